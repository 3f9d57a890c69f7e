// Navigation, the step indicator, the two looks of Next, scrolling and the documentation button.
#include "guide_test_env.h"
#include "url_catcher.h"

#include "guide/first_run.h"
#include "guide/user_guide.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <string>
#include <vector>

namespace {

// "background: X; color: Y" of a style sheet, as "X/Y" (first rule only).
std::string colours(const QString &style, const char *bg_property)
{
    // The space after the colon and the closing semicolon are both part of the match. Asking for
    // "background" therefore does not match "background-color: ...", and a property without a
    // semicolon yields an empty text.
    const QRegularExpression bg(QStringLiteral("%1: ([^;]+);").arg(QLatin1String(bg_property)));
    // The character before "color" must not be a hyphen, which keeps "background-color" from being
    // taken for the text colour. For "background-color: #8b5cf6; color: white;" the result is
    // "#8b5cf6/white".
    const QRegularExpression fg(QStringLiteral("[^-]color: ([^;]+);"));
    return (bg.match(style).captured(1) + u'/' + fg.match(style).captured(1)).toStdString();
}

struct NavState
{
    // Counted from 0, while the counter text counts from 1: page 2 shows "3 / 6".
    int page;
    const char *counter;
    bool back_visible;
    const char *next_text;
    const char *next_look; // background-color/color of Next
    const char *dots; // per indicator label: c = current, b = before, a = after
};

constexpr const char *NEXT_LOOK = "#8b5cf6/white";
constexpr const char *FINISH_LOOK = "#166534/#4ade80";

// After 0 to 5 clicks on Next, then one click on Back from the last page.
const std::vector<NavState> STATES = {
    {0, "1 / 6", false, "Next →", NEXT_LOOK, "caaaaa"},
    {1, "2 / 6", true, "Next →", NEXT_LOOK, "bcaaaa"},
    {2, "3 / 6", true, "Next →", NEXT_LOOK, "bbcaaa"},
    {3, "4 / 6", true, "Next →", NEXT_LOOK, "bbbcaa"},
    {4, "5 / 6", true, "Next →", NEXT_LOOK, "bbbbca"},
    {5, "6 / 6", true, "Start using Velmora ✓", FINISH_LOOK, "bbbbbc"},
    {4, "5 / 6", true, "Next →", NEXT_LOOK, "bbbbca"},
};

class UserGuideTest : public GuideEnvTest
{
protected:
    void SetUp() override
    {
        GuideEnvTest::SetUp();
        // The last-page test depends on the false here: it expects _is_first_run() to be true
        // still after the guide has finished.
        guide = std::make_unique<UserGuide>(false, QStringLiteral("https://docs.example.org/help"));
        guide->show();
        // Child widgets report isVisible() only inside a shown window, and expect_state relies on
        // that for Back. A failed assertion here also keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(guide.get()));
        // The buttons are looked up once and belong to the guide, so the tests rely on the same
        // two objects staying in place while pages change.
        next = guide->findChild<QPushButton *>(QStringLiteral("next_btn"));
        back = guide->findChild<QPushButton *>(QStringLiteral("back_btn"));
    }

    void click(QPushButton *b) { QTest::mouseClick(b, Qt::LeftButton); }

    void expect_state(const NavState &s)
    {
        EXPECT_EQ(guide->page(), s.page);
        EXPECT_EQ(guide->findChild<QLabel *>(QStringLiteral("page_lbl"))->text().toStdString(),
                  s.counter);
        EXPECT_EQ(back->isVisible(), s.back_visible);
        EXPECT_EQ(next->text().toStdString(), s.next_text);
        EXPECT_EQ(colours(next->styleSheet(), "background-color"), s.next_look);
        const auto dots = guide->findChildren<QLabel *>(QStringLiteral("dot"));
        // Guards the indexing below. A failure leaves only this helper; the calling test goes on.
        ASSERT_EQ(dots.size(), 6);
        // Label i is compared with letter i, so findChildren has to return the labels in page
        // order. For "bbcaaa", labels 0 and 1 must look passed, label 2 current and labels 3 to 5
        // still to come.
        for (int i = 0; i < 6; ++i) {
            const char *want = s.dots[i] == 'c' ? "#8b5cf6/white"
                : s.dots[i] == 'b'              ? "#1a3a2a/#4ade80"
                                                : "#18182c/#5a5a80";
            EXPECT_EQ(colours(dots[i]->styleSheet(), "background"), want) << "label " << i;
        }
    }

    std::unique_ptr<UserGuide> guide;
    QPushButton *next = nullptr;
    QPushButton *back = nullptr;
};

TEST_F(UserGuideTest, NextAndBackWalkThroughTheStates)
{
    // Row 0 is checked before any click, rows 1 to 5 after one click on Next each, and row 6 after
    // one on Back. Rows 4 and 6 are equal, so leaving the last page backwards must restore the
    // text and look of Next.
    for (size_t k = 0; k < STATES.size(); ++k) {
        SCOPED_TRACE("state " + std::to_string(k));
        if (k > 0 && k <= 5)
            click(next);
        else if (k == 6)
            click(back);
        expect_state(STATES[k]);
    }
}

TEST_F(UserGuideTest, ButtonsKeepTheirSizesUnderTheApplicationStyleSheet)
{
    // The test application installs the program's style sheet, whose push-button padding and
    // minimum height must not grow the guide's buttons.
    guide->_show_page(5);
    // Lets pending layout and style events run before the sizes are read.
    QTest::qWait(50);
    EXPECT_EQ(back->size(), QSize(110, 44));
    EXPECT_EQ(next->size(), QSize(160, 44));
    auto *doc = guide->findChild<QPushButton *>(QStringLiteral("url_btn"));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->height(), 44);
    // Next changes from its long last-page text to the short one here, yet must stay 160 wide.
    guide->_show_page(0);
    QTest::qWait(50);
    EXPECT_EQ(next->size(), QSize(160, 44));
}

TEST_F(UserGuideTest, BackOnFirstPageAndShowPageOutOfRangeChangeNothing)
{
    // Called directly because Back is hidden on page 0. The values -1 and 6 below are the nearest
    // ones outside the valid pages 0 to 5.
    guide->_go_back();
    guide->_show_page(-1);
    guide->_show_page(6);
    expect_state(STATES[0]);
}

TEST_F(UserGuideTest, LeavingTheLastPageEmitsFinishedOnceAndCloses)
{
    QSignalSpy finished(guide.get(), &UserGuide::finished);
    bool visible_when_finished = false;
    // The lambda runs during the emission itself, so it captures whether the guide was still on
    // screen at that moment; checking afterwards would only see it closed.
    QObject::connect(guide.get(), &UserGuide::finished,
                     [&] { visible_when_finished = guide->isVisible(); });
    // Five clicks go from page 0 to page 5, which must not finish the guide; the sixth click does.
    for (int i = 0; i < 5; ++i)
        click(next);
    EXPECT_EQ(finished.count(), 0);
    click(next);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(visible_when_finished);
    EXPECT_FALSE(guide->isVisible());
    // Not asked to record setup: the flag stays unwritten.
    EXPECT_TRUE(guide::_is_first_run());
}

TEST_F(UserGuideTest, ReplacedPagesAreFreedAndNewPagesStartAtTheTop)
{
    // Looked up before any page change and inspected again at the end: this container stays, and
    // only its contents are replaced.
    QWidget *page = guide->findChild<QWidget *>(QStringLiteral("page"));
    auto *scroll = guide->findChild<QScrollArea *>();

    guide->_show_page(5);
    // The last page, with its seven cards and button, is taller than the content area: it
    // scrolls inside it while the bars keep their places.
    QScrollBar *bar = scroll->verticalScrollBar();
    // The scroll range is known only after the layout has run. With a maximum still at 0, the
    // setValue below would move nothing and the position checks would prove nothing.
    EXPECT_TRUE(QTest::qWaitFor([bar] { return bar->maximum() > 0; }, 2000));
    const QPoint next_at = next->mapTo(guide.get(), QPoint());
    const QPoint counter_at
        = guide->findChild<QLabel *>(QStringLiteral("page_lbl"))->mapTo(guide.get(), QPoint());
    bar->setValue(bar->maximum());
    QTest::qWait(20);
    EXPECT_EQ(next->mapTo(guide.get(), QPoint()), next_at);
    EXPECT_EQ(guide->findChild<QLabel *>(QStringLiteral("page_lbl"))->mapTo(guide.get(), QPoint()),
              counter_at);
    // That is, the top of Next lies below y = 512.
    EXPECT_GT(next_at.y(), 580 - 68); // the navigation bar stays at the bottom
    EXPECT_EQ(guide->size(), QSize(620, 580));

    click(back);
    QTest::qWait(50);
    // The bar was left at its maximum, so a 0 shows that the old position was not carried over.
    EXPECT_EQ(bar->value(), 0);

    // Widgets released with deleteLater() exist until this event is delivered; forcing it here
    // keeps them out of the child count below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int in_layout = 0;
    // Spacers and nested layouts have no widget and add 0.
    for (int i = 0; i < page->layout()->count(); ++i)
        in_layout += page->layout()->itemAt(i)->widget() != nullptr;
    // A replaced widget that was taken out of the layout but not freed would still be a direct
    // child and make the left side larger.
    EXPECT_EQ(page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(),
              in_layout);
}

TEST_F(UserGuideTest, DocumentationButtonOpensTheHelpAddressAndTheGuideStays)
{
    UrlCatcher catcher;
    // The registration is process-wide and covers only the https scheme, which the address given
    // in SetUp uses. It is taken off again right after the click.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    guide->_show_page(5);
    auto *doc = guide->findChild<QPushButton *>(QStringLiteral("url_btn"));
    ASSERT_NE(doc, nullptr);
    click(doc);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl(QStringLiteral("https://docs.example.org/help")));
    EXPECT_TRUE(guide->isVisible());
    EXPECT_EQ(guide->page(), 5);
    EXPECT_TRUE(guide::_is_first_run());
}

TEST(AddressWithoutScheme, Table)
{
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"https://velmora.app/docs", "velmora.app/docs"},
        {"http://help.example.org:8080/guide?lang=en#zones",
         "help.example.org:8080/guide?lang=en#zones"},
        {"file:///opt/velmora/docs/user-guide.html", "/opt/velmora/docs/user-guide.html"},
        {"velmora.app/docs", "velmora.app/docs"},
        {"", ""},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(UserGuide::address_without_scheme(QString::fromUtf8(in)).toStdString(), out)
            << in;
}

} // namespace
