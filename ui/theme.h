#pragma once

#include <QString>

// The shared dark theme: the palette, the design-pixel scale and the application style sheet.
// Everything here is for the GUI thread; the scale is written once at start-up, before any
// widget exists, and only read afterwards.
namespace theme {

// The palette: CSS hex colours, usable in style sheets (QString::arg) and painters (QColor).
inline constexpr char BG[] = "#0a0a14"; // window background
inline constexpr char CARD[] = "#111120"; // panel background
inline constexpr char CARD2[] = "#18182c"; // control background
inline constexpr char BORDER[] = "#1e1e38"; // hairlines between areas; pressed button
inline constexpr char BORDER2[] = "#2a2a48"; // control borders; hover; unlit meter track
inline constexpr char GREEN[] = "#1DB954"; // positive accent; first gradient stop
inline constexpr char PURPLE[] = "#8b5cf6"; // main accent: hover, focus, selection
inline constexpr char CYAN[] = "#06b6d4"; // middle gradient stop
inline constexpr char RED[] = "#ef4444"; // alarm accent
inline constexpr char ORANGE[] = "#f59e0b"; // warning colour
inline constexpr char TEXT[] = "#dde1f0"; // default text
inline constexpr char TEXT2[] = "#5a5a80"; // dim text
inline constexpr char WHITE[] = "#f0f2ff"; // emphasised text (a faintly blue white)

// Shades of the palette for particular controls.
inline constexpr char POPUP_BG[] = "#16162e"; // pop-up panel background
inline constexpr char FIELD_BG[] = "#0e0e22"; // text field background
inline constexpr char OUTLINE[] = "#3a3a62"; // raised control outline; its hover background
inline constexpr char BLACK[] = "#000000"; // text on the lit orange
// Selectors and sliders of the application style sheet.
inline constexpr char SELECT_BG[] = "#1a1a30";
inline constexpr char SELECT_HOVER[] = "#20203a";
inline constexpr char SELECT_BORDER[] = "#3a3a60";
inline constexpr char SELECT_ARROW[] = "#9090d0";
inline constexpr char GROOVE[] = "#1e1e3a";
inline constexpr char GROOVE_BORDER[] = "#2e2e50";
// Header band, menus and dialogs.
inline constexpr char HEADER_BG[] = "#0c0c20"; // also the first gradient stop of the header
inline constexpr char HEADER_BG2[] = "#14142e"; // the header gradient's last stop
inline constexpr char CAPTION[] = "#9090c0"; // small capitals beside a control
inline constexpr char MENU_BG[] = "#1a1a2e"; // tray menu; command boxes in messages
// An unlit toggle (a zone route, "Duck" off, the zone gear).
inline constexpr char IDLE_BG[] = "#1c1c38";
inline constexpr char IDLE_TEXT[] = "#8888bb";
inline constexpr char IDLE_HOVER[] = "#22224a";
inline constexpr char IDLE_PRESSED[] = "#161628";
inline constexpr char GEAR_HOVER[] = "#28285a";
inline constexpr char GEAR_PRESSED[] = "#141430";
// Purple: a lit route, an active AUX input, the guide's main buttons.
inline constexpr char PURPLE_HOVER[] = "#7c3aed";
inline constexpr char PURPLE_PRESSED[] = "#5b21b6";
inline constexpr char PURPLE_EDGE[] = "#6d28d9";
inline constexpr char PURPLE_DARK[] = "#1a0e40";
inline constexpr char PURPLE_DARK_HOVER[] = "#221255";
inline constexpr char PURPLE_DARK_PRESSED[] = "#110830";
inline constexpr char PURPLE_TEXT[] = "#b09af0";
// Red: a muted zone or input.
inline constexpr char RED_DARK[] = "#3d0f0f";
inline constexpr char RED_DARK_HOVER[] = "#4d1515";
inline constexpr char RED_DARK_PRESSED[] = "#2d0808";
inline constexpr char RED_EDGE[] = "#c53030";
inline constexpr char RED_TEXT[] = "#ff6b6b"; // light red text on dark red or on hover
inline constexpr char RED_TEXT_HOVER[] = "#ff8888";
// Green: an active zone, a finished step, the status "All systems running".
inline constexpr char LIME[] = "#4ade80";
inline constexpr char LIME_HOVER[] = "#6ee7a0";
inline constexpr char LIME_EDGE[] = "#16a34a";
inline constexpr char ACTIVE_BG[] = "#0a2e1a";
inline constexpr char ACTIVE_HOVER[] = "#0f3d22";
inline constexpr char ACTIVE_PRESSED[] = "#071f11";
inline constexpr char FOREST[] = "#166534"; // the guide's "done" button and note frame
inline constexpr char FOREST_HOVER[] = "#14532d";
inline constexpr char FOREST_BG[] = "#0a2a14";
inline constexpr char DOT_DONE[] = "#1a3a2a"; // a visited step of the guide
// Spotify green (GREEN) and the now-playing panel.
inline constexpr char GREEN_HOVER[] = "#1ed760";
inline constexpr char GREEN_INK[] = "#071208"; // text on GREEN
inline constexpr char GREEN_DARK[] = "#0f2a14";
inline constexpr char GREEN_EDGE[] = "#1a4a20";
inline constexpr char PANEL_BG[] = "#0a0f0a";
inline constexpr char PANEL_EDGE[] = "#1a3020";
inline constexpr char PANEL_LINE[] = "#1e2e1e";
inline constexpr char PANEL_BTN_EDGE[] = "#2a3a2a";
inline constexpr char PANEL_TRACK[] = "#1a2510"; // the progress strip's unfilled part
inline constexpr char ARTIST_TEXT[] = "#9999bb";
// Blue: the remote control.
inline constexpr char BLUE[] = "#4a8fff";
inline constexpr char BLUE_DARK[] = "#0d1f3a";
inline constexpr char BLUE_EDGE[] = "#1a3a6a";
inline constexpr char GREY[] = "#888888"; // secondary text in the remote dialog
inline constexpr char GREY_DIM[] = "#666666";
inline constexpr char ORANGE_INK[] = "#1a1000"; // text on the lit orange

namespace detail {
// Test seam: sets the scale directly, as _init_scale would for a screen. Not for widgets.
void set_scale(double value);
} // namespace detail

// The process-wide scale: 1.0 until _init_scale sets it.
double scale();

// The scale for a screen whose available height is `available_height` device-independent
// pixels: height / 1080, clamped to [0.82, 1.6].
double scale_for_height(double available_height);

// Sets the scale from the primary screen's available height. Needs a QGuiApplication; with
// no primary screen (or no application) the scale stays as it was, silently.
void _init_scale();

// Design size to pixels: n × scale, rounded to nearest with halves to even, at least 1.
int px(double n);

// The application style sheet, built from the palette and px(); install after _init_scale.
QString _build_app_style();

// Gives the running QApplication the Fusion style and the application style sheet (the scale
// as it is now). GUI thread.
void install_app_style();

// `s` cut to at most `n` Unicode code points, ending in "…" (U+2026) when cut.
QString shorten(const QString &s, int n = 42);

} // namespace theme
