/*
 * Turns design sizes into screen pixels and builds the application's style sheet from them. One
 * global scale, taken from the primary screen's usable height, feeds px, and px feeds the sheet.
 * The scale therefore has to be set by _init_scale before install_app_style runs or widgets ask
 * for sizes: results already handed out do not follow a later change.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStringView>

#include <algorithm>
#include <cmath>

namespace theme {

namespace {

// Stays at 1.0, design size, until _init_scale or set_scale changes it.
double g_scale = 1.0;

constexpr double DESIGN_HEIGHT = 1080.0;
constexpr double MIN_SCALE = 0.82;
constexpr double MAX_SCALE = 1.6;

} // namespace

void detail::set_scale(double value)
{
    g_scale = value;
}

double scale()
{
    return g_scale;
}

// A height of 1080 gives 1.0; 720 would give 0.67 and is raised to 0.82; 2160 would give 2.0 and
// is held at 1.6.
double scale_for_height(double available_height)
{
    return std::clamp(available_height / DESIGN_HEIGHT, MIN_SCALE, MAX_SCALE);
}

void _init_scale()
{
    // Without a GUI application there is no screen to ask; here, and when no usable height is
    // found, the scale keeps its present value.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const int height = screen->availableGeometry().height();
    if (height <= 0)
        return;
    g_scale = scale_for_height(height);
}

int px(double n)
{
    // std::nearbyint under the default rounding mode sends exact halves to the even neighbour.
    const double rounded = std::nearbyint(n * g_scale);
    // At scale 0.82, px(44) is 36.08, so 36. At 1.5, px(3) is 4.5 and goes to 4, while px(5) is
    // 7.5 and goes to 8. The floor of 1 keeps thin parts visible, but it also means px(0) gives 1,
    // so a true zero must be written without px.
    return std::max(static_cast<int>(rounded), 1);
}

// Needs an existing QApplication, as the sheet is set on it.
void install_app_style()
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    qApp->setStyleSheet(_build_app_style());
}

QString _build_app_style()
{
    const auto p = [](double n) { return QString::number(px(n)) + QStringLiteral("px"); };
    QString s;
    s += QStringLiteral("* { font-family: 'Segoe UI', 'Inter', Arial, sans-serif; }\n");
    s += QStringLiteral("QMainWindow { background: %1; }\n").arg(BG);
    // This rule matches every widget class, so it must come before the rules for labels, buttons
    // and the rest: between equally specific rules the later one wins.
    s += QStringLiteral("QWidget { background: transparent; color: %1; }\n").arg(TEXT);
    s += QStringLiteral("QLabel { color: %1; background: transparent; }\n").arg(TEXT);
    s += QStringLiteral("QPushButton { border: 2px solid %1; border-radius: %2; padding: %3 %4; "
                        "font-size: %5; font-weight: 700; color: %6; background: %7; "
                        "min-height: %8; }\n")
             .arg(BORDER2, p(10), p(10), p(22), p(14), WHITE, CARD2, p(44));
    s += QStringLiteral("QPushButton:hover { background: %1; border-color: %2; }\n")
             .arg(BORDER2, PURPLE);
    // Placed after the hover rule because a button pressed with the mouse is hovered too, and the
    // later rule decides its background.
    s += QStringLiteral("QPushButton:pressed { background: %1; }\n").arg(BORDER);
    s += QStringLiteral("QLineEdit { background: %1; border: 2px solid %2; border-radius: %3; "
                        "padding: %4 %5; color: %6; font-size: %7; min-height: %8; "
                        "selection-background-color: %9; }\n")
             .arg(CARD2, BORDER2, p(10), p(10), p(14), WHITE, p(14), p(44), PURPLE);
    s += QStringLiteral("QLineEdit:focus { border-color: %1; }\n").arg(PURPLE);
    // Arguments go to the markers by number, not by place in the text: %7, the first marker here,
    // takes the seventh argument, SELECT_BG.
    s += QStringLiteral("QComboBox { background: %7; border: 2px solid %8; "
                        "border-radius: %1; padding: %2 %3; color: %4; font-size: %5; "
                        "min-height: %6; font-weight: 600; }\n")
             .arg(p(10), p(8), p(12), WHITE, p(13), p(44), SELECT_BG, SELECT_BORDER);
    s += QStringLiteral("QComboBox:hover { border-color: %1; background: %2; }\n")
             .arg(PURPLE, SELECT_HOVER);
    s += QStringLiteral("QComboBox::drop-down { border: none; width: %1; }\n").arg(p(28));
    s += QStringLiteral("QComboBox::down-arrow { width: 0; height: 0; "
                        "border-left: 5px solid transparent; border-right: 5px solid transparent; "
                        "border-top: 7px solid %2; margin-right: %1; }\n")
             .arg(p(10), SELECT_ARROW);
    s += QStringLiteral("QComboBox QAbstractItemView { background: %5; "
                        "border: 2px solid %6; outline: none; color: %1; font-size: %2; "
                        "selection-background-color: %3; padding: %4; }\n")
             .arg(WHITE, p(13), PURPLE, p(6), SELECT_BG, SELECT_BORDER);
    s += QStringLiteral("QSlider::groove:horizontal { height: %1; background: %4; "
                        "border-radius: %2; margin: 0 %3; border: 1px solid %5; }\n")
             .arg(p(8), p(4), p(6), GROOVE, GROOVE_BORDER);
    s += QStringLiteral("QSlider::handle:horizontal { background: %1; width: %2; height: %3; "
                        "margin: -%4 -%5; border-radius: %6; border: 3px solid %7; }\n")
             .arg(WHITE, p(26), p(26), p(10), p(4), p(13), PURPLE);
    s += QStringLiteral("QSlider::handle:horizontal:hover { background: %1; border-color: %2; }\n")
             .arg(PURPLE, WHITE);
    s += QStringLiteral("QSlider::sub-page:horizontal { background: qlineargradient(x1:0, y1:0, "
                        "x2:1, y2:0, stop:0 %1, stop:0.5 %2, stop:1 %3); border-radius: %4; "
                        "margin: 0 %5; }\n")
             .arg(GREEN, CYAN, PURPLE, p(4), p(6));
    s += QStringLiteral("QScrollBar:vertical { background: transparent; width: %1; margin: 0; }\n")
             .arg(p(6));
    s += QStringLiteral("QScrollBar::handle:vertical { background: %1; border-radius: %2; "
                        "min-height: %3; }\n")
             .arg(BORDER2, p(3), p(24));
    s += QStringLiteral(
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }\n");
    s += QStringLiteral("QStatusBar { background: %1; color: %2; border-top: 1px solid %3; "
                        "font-size: %4; }\n")
             .arg(CARD, TEXT2, BORDER, p(12));
    return s;
}

// The result has at most n characters, the ellipsis included: "abcdef" with n = 4 becomes "abc…",
// while a text of exactly 4 characters comes back whole.
QString shorten(const QString &s, int n)
{
    if (n <= 0)
        return {};
    // Walk code points over UTF-16 units; a surrogate pair is one character. The cut keeps the
    // original units, so lone surrogates pass through unchanged.
    qsizetype cut = -1; // UTF-16 index after the first n - 1 code points
    int count = 0;
    for (qsizetype i = 0; i < s.size();) {
        const bool pair
            = s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate();
        i += pair ? 2 : 1;
        ++count;
        if (count == n - 1)
            cut = i;
        // One character beyond n already proves the text too long, so the rest of a long text is
        // not walked.
        if (count > n)
            break;
    }
    if (count <= n)
        return s;
    // With n = 1 the count never equals n - 1 = 0, so cut is still -1, and left(-1) would return
    // the whole text; the explicit 0 leaves just the ellipsis.
    return s.left(n == 1 ? 0 : cut) + QChar(0x2026);
}

} // namespace theme
