#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The program's entry: command line, then the application. Returns the process exit code.
int velmora_main(int argc, char *argv[]);

namespace startup {

// Qt's diagnostics as this program shows them: nullopt for a message that is dropped, else the
// line "[Qt] {message}" for standard error. Drops texts containing "OleInitialize" or, in any
// case, "coinit"; shows warnings, critical and fatal messages; drops the other kinds.
std::optional<QString> _qt_message_line(QtMsgType type, const QString &message);

// The process-wide Qt message handler: writes _qt_message_line to standard error. Any thread.
void _qt_message_handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace startup
