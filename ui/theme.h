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
inline constexpr char RED_TEXT[] = "#ff6b6b"; // light red text on dark red or on hover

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
