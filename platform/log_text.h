#pragma once

#include <QString>

namespace log_text {

// `text` made safe for one diagnostic line: control characters (C0, DEL, C1, and the Unicode
// line and paragraph separators) written as escapes ("\n", "\r", "\t", "\x1b", "\u2028"), so
// that outside text in a line (a device, zone or song name) can neither end the line and forge
// another nor send terminal control sequences. Everything else is kept. Pure; any thread.
QString escaped(const QString &text);

} // namespace log_text
