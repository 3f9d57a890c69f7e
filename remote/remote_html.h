#pragma once

namespace remote::detail {

// The phone's remote control page: one self-contained ASCII document with inline style sheet
// and script. It holds the mark "%%LOGO%%" exactly once, where the server puts the logo's
// base64 text.
extern const char REMOTE_HTML[];

// The short page shown instead when the address carries no key or an old one.
extern const char RESCAN_HTML[];

} // namespace remote::detail
