/*
 * Checks how a screen height becomes a scale, how design sizes and the application style sheet
 * follow that scale, and how long names are cut. The scale is shared by the whole process: a test
 * gets a value from scale_for_height or picks one, sets it through a guard, and px and the style
 * sheet then read it. The guard must outlive those reads, because its end puts the scale back to
 * 1.0. Cutting names does not involve the scale.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

namespace {

// The destructor sets 1.0, not the value found on entry, so guards must not be nested: the end of
// an inner one would leave the outer scope at 1.0. It also runs when a failed ASSERT returns
// early, which keeps the next test unaffected.
class ScaleGuard
{
public:
    explicit ScaleGuard(double value) { theme::detail::set_scale(value); }
    ~ScaleGuard() { theme::detail::set_scale(1.0); }
};

struct PxCase
{
    double available_height;
    int design;
    int expected;
};

// px multiplies by the scale, rounds to the nearest pixel with ties going to the even one, and
// returns at least 1. At height 1040, 14 × 0.96296 = 13.48 gives 13; at 600, 3 × 0.82 = 2.46 gives
// 2.
TEST(Theme, PxFollowsTheScreenHeightWithHalvesToEven)
{
    const PxCase cases[] = {
        // 1080: identity
        {1080, 1, 1},
        {1080, 10, 10},
        {1080, 44, 44},
        {1080, 220, 220},
        // 1040 (a 1080 screen with a task bar): 0.96296…
        {1040, 10, 10},
        {1040, 14, 13},
        {1040, 44, 42},
        {1040, 220, 212},
        // 600: clamped to 0.82
        {600, 3, 2},
        {600, 10, 8},
        {600, 44, 36},
        {600, 62, 51},
        {600, 1, 1},
        // 1350: exactly 1.25; 12.5 → 12, 32.5 → 32, 17.5 → 18, 7.5 → 8
        {1350, 10, 12},
        {1350, 26, 32},
        {1350, 14, 18},
        {1350, 6, 8},
        // 1728 and more: clamped to 1.6
        {1728, 10, 16},
        {1728, 44, 70},
        {2160, 10, 16},
        {2160, 1, 2},
    };
    for (const auto &c : cases) {
        ScaleGuard guard(theme::scale_for_height(c.available_height));
        EXPECT_EQ(theme::px(c.design), c.expected)
            << "height " << c.available_height << ", px(" << c.design << ")";
    }
}

TEST(Theme, ScaleClampsAndPxNeverReachesZero)
{
    EXPECT_DOUBLE_EQ(theme::scale_for_height(1080), 1.0);
    EXPECT_NEAR(theme::scale_for_height(1040), 0.96296, 1e-5);
    // 885.6 is 0.82 × 1080 and 1728 is 1.6 × 1080, so both bounds are checked exactly at the edge
    // as well as beyond it.
    EXPECT_DOUBLE_EQ(theme::scale_for_height(885.6), 0.82);
    EXPECT_DOUBLE_EQ(theme::scale_for_height(100), 0.82);
    EXPECT_DOUBLE_EQ(theme::scale_for_height(1728), 1.6);
    EXPECT_DOUBLE_EQ(theme::scale_for_height(4000), 1.6);
    // scale_for_height only computes a value; this would fail if it also stored one.
    EXPECT_DOUBLE_EQ(theme::scale(), 1.0); // untouched until start-up sets it
    for (double s : {0.82, 0.96296, 1.0, 1.25, 1.6}) {
        ScaleGuard guard(s);
        // 1 × 1.6 rounds to 2; below 1.5 a one-pixel design size stays one pixel.
        EXPECT_EQ(theme::px(1), s < 1.5 ? 1 : 2) << s;
        EXPECT_EQ(theme::px(0), 1) << s;
    }
}

TEST(Theme, ShortenCountsCodePoints)
{
    const QString name34 = QString(34, QLatin1Char('a'));
    EXPECT_EQ(theme::shorten(name34, 34), name34);
    const QString name35 = QString(33, QLatin1Char('a')) + QStringLiteral("bc");
    // The ellipsis counts towards the limit: 35 characters cut to 34 keep the first 33.
    const QString cut = theme::shorten(name35, 34);
    EXPECT_EQ(cut, QString(33, QLatin1Char('a')) + QChar(0x2026));
    EXPECT_EQ(cut.toUcs4().size(), 34);

    // Emoji outside the BMP are one character each, never split into half a pair.
    const QString emoji = QStringLiteral("🔊🎵🎧x");
    // Each emoji takes two UTF-16 units, so size() is 7 here although the limit counts 4
    // characters.
    EXPECT_EQ(theme::shorten(emoji, 4), emoji);
    EXPECT_EQ(theme::shorten(emoji, 3), QStringLiteral("🔊🎵…"));
    EXPECT_EQ(theme::shorten(emoji, 1), QStringLiteral("…"));

    // Default length 42.
    const QString name43 = QString(43, QLatin1Char('z'));
    EXPECT_EQ(theme::shorten(name43).toUcs4().size(), 42);
    EXPECT_EQ(theme::shorten(QString(42, QLatin1Char('z'))), QString(42, QLatin1Char('z')));
    EXPECT_EQ(theme::shorten(QString()), QString());
}

TEST(Theme, AppStyleHoldsEveryRuleInOrderAndScales)
{
    ScaleGuard guard(1.25);
    const QString sheet = theme::_build_app_style();
    const char *selectors[] = {
        "* {",
        "QMainWindow {",
        "QWidget {",
        "QLabel {",
        "QPushButton {",
        "QPushButton:hover {",
        "QPushButton:pressed {",
        "QLineEdit {",
        "QLineEdit:focus {",
        "QComboBox {",
        "QComboBox:hover {",
        "QComboBox::drop-down {",
        "QComboBox::down-arrow {",
        "QComboBox QAbstractItemView {",
        "QSlider::groove:horizontal {",
        "QSlider::handle:horizontal {",
        "QSlider::handle:horizontal:hover {",
        "QSlider::sub-page:horizontal {",
        "QScrollBar:vertical {",
        "QScrollBar::handle:vertical {",
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {",
        "QStatusBar {",
    };
    // Each search starts one past the previous match, so a rule that is missing or out of order
    // gives -1 and fails. Starting from -1 makes the first search begin at 0 and still fail when
    // nothing is found.
    qsizetype at = -1;
    for (const char *sel : selectors) {
        const qsizetype found = sheet.indexOf(QLatin1String(sel), at + 1);
        ASSERT_GT(found, at) << sel;
        at = found;
    }
    // A few scaled values at 1.25: px(10)=12, px(44)=55, px(26)=32, px(13)=16.
    EXPECT_TRUE(sheet.contains(QStringLiteral("border-radius: 12px; padding: 12px 28px;")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("min-height: 55px")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("width: 32px; height: 32px; margin: -12px -5px;")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("stop:0 #1DB954, stop:0.5 #06b6d4, stop:1 #8b5cf6")));
    EXPECT_FALSE(sheet.contains(QLatin1Char('%'))); // every placeholder filled
}

} // namespace
