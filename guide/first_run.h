#pragma once

#include <functional>

class UserGuide;

// The first-run flag and the hand-over from start-up to the first window. GUI thread only.
namespace guide {

// True unless setup has been recorded as done for this user: only the stored text "1" counts;
// a missing, unreadable or different value means first run.
bool _is_first_run();

// Records setup as done. A store that cannot be written is ignored without a message; the
// guide then shows again at the next start.
void _mark_setup_done();

// Opens the help page address (the user documentation) in the default web browser; nothing
// else. This is the main window's `_show_guide`, the handler of the header's Help button.
void open_help_page();

// The first-run hand-over, for start-up after the virtual-cable gate and before the event loop.
// `open_main_window` must create the main window, keep it alive until the event loop ends, and
// show it.
// - First run: creates the setup guide (recording setup when finished), shows it and returns
//   it; `open_main_window` runs when the guide finishes, after the flag is written and before
//   the guide closes. The guide deletes itself once closed. Closed without finishing, it
//   records nothing and quits the application (exit code 0), whatever quitOnLastWindowClosed
//   says.
// - Otherwise: runs `open_main_window` at once and returns null.
UserGuide *run_first_run_handover(std::function<void()> open_main_window);

} // namespace guide
