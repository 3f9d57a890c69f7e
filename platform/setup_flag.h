#pragma once

#include <QString>

// The per-user record that the setup guide has been finished. On Linux it is an INI file,
// "VelmoraPro.conf" under $XDG_CONFIG_HOME (default ~/.config), read and written with QSettings;
// the key is "setup_done". GUI thread; reads the environment afresh on every call.
namespace setup_flag {

// The file that holds the flag.
QString store_path();

// True only when "setup_done" holds the text "1". Anything else counts as not done: a missing
// or unreadable store, a missing key, other text ("0", "yes", " 1"), or a value of another
// type, such as an integer 1 stored as a typed variant.
bool is_done();

// Writes "setup_done" = "1", creating the folder and the file when needed. Returns false when
// the store cannot be written; callers that do not care may ignore the result.
bool mark_done();

} // namespace setup_flag
