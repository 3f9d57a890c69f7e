// The setup flag, the first-run hand-over to the main window, the Help button's action and the
// user documentation installed beside the executable.
#include "guide_test_env.h"
#include "url_catcher.h"

#include "guide/first_run.h"
#include "guide/user_guide.h"
#include "platform/setup_flag.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

namespace {

using FlagTest = GuideEnvTest;

TEST_F(FlagTest, StoreLivesUnderXdgConfigHome)
{
    EXPECT_EQ(setup_flag::store_path(), flag_path());
}

TEST_F(FlagTest, OnlyTheText1CountsAsDone)
{
    struct Case
    {
        const char *file; // null: no file at all
        bool first_run;
    };
    const std::vector<Case> cases = {
        {nullptr, true},
        {"[General]\nsetup_done=1\n", false},
        {"setup_done=1\n", false},
        {"setup_done=\"1\"\n", false},
        {"setup_done=0\n", true},
        {"setup_done=yes\n", true},
        {"setup_done=1.0\n", true},
        {"setup_done=\n", true},
        // An integer 1 in its typed form (how QSettings keeps a non-text value in INI).
        {"setup_done=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n", true},
        {"setup_done=@ByteArray(1)\n", true},
        {"[other]\nsetup_done=1\n", true},
        {"\x01\x02\xff\xfe garbage [[[\n", true},
    };
    for (const Case &c : cases) {
        QFile::remove(flag_path());
        if (c.file)
            write_flag_file(c.file);
        EXPECT_EQ(guide::_is_first_run(), c.first_run) << (c.file ? c.file : "(no file)");
    }
}

TEST_F(FlagTest, TypedIntegerFixtureReallyReadsAsAnInteger)
{
    // Guards the case above: the @Variant line must be what QSettings reads as an int 1.
    write_flag_file("setup_done=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n");
    const QVariant v = QSettings(flag_path(), QSettings::IniFormat).value("setup_done");
    EXPECT_EQ(v.typeId(), QMetaType::Int);
    EXPECT_EQ(v.toInt(), 1);
}

TEST_F(FlagTest, UnreadableStoreIsFirstRunAndUnwritableStoreIsIgnored)
{
    // The store path taken by a folder: neither readable nor writable as a file.
    ASSERT_TRUE(QDir().mkpath(flag_path()));
    EXPECT_TRUE(guide::_is_first_run());
    EXPECT_FALSE(setup_flag::mark_done());
    guide::_mark_setup_done(); // silently does nothing
    EXPECT_TRUE(guide::_is_first_run());

    // A configuration base that is a file: the folder cannot be made.
    const QString file_base = QDir(xdg.path()).filePath(QStringLiteral("plain-file"));
    QFile f(file_base);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    qputenv("XDG_CONFIG_HOME", QDir(file_base).filePath(QStringLiteral("sub")).toLocal8Bit());
    EXPECT_FALSE(setup_flag::mark_done());
    EXPECT_TRUE(guide::_is_first_run());
}

TEST_F(FlagTest, MarkingWritesTheText1AndKeepsOtherKeys)
{
    write_flag_file("[General]\nother=kept\n");
    guide::_mark_setup_done();
    EXPECT_FALSE(guide::_is_first_run());
    QFile f(flag_path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("setup_done=1\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("other=kept")) << text.toStdString();
}

// Start-up's side of the hand-over, as start-up does it: the main window is created and kept by
// the callback. A plain widget stands in for the main window.
class HandoverTest : public GuideEnvTest
{
protected:
    std::function<void()> factory()
    {
        return [this] {
            ++created;
            first_run_when_created = guide::_is_first_run();
            guide_visible_when_created = guide && guide->isVisible();
            main_window = std::make_unique<QWidget>();
            main_window->show();
        };
    }

    void finish_guide()
    {
        auto *next = guide->findChild<QPushButton *>(QStringLiteral("next_btn"));
        for (int i = 0; i < UserGuide::PAGE_COUNT; ++i)
            QTest::mouseClick(next, Qt::LeftButton);
    }

    void TearDown() override
    {
        delete guide.data();
        main_window.reset();
        GuideEnvTest::TearDown();
    }

    QPointer<UserGuide> guide;
    std::unique_ptr<QWidget> main_window;
    int created = 0;
    bool first_run_when_created = true;
    bool guide_visible_when_created = false;
};

TEST_F(HandoverTest, FinishingRecordsSetupThenOpensTheMainWindowAndKeepsRunning)
{
    guide = guide::run_first_run_handover(factory());
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
    EXPECT_EQ(guide->page(), 0);
    EXPECT_EQ(created, 0);

    // Inside the event loop, as in the program; the loop must survive the guide's closing.
    QTimer::singleShot(0, [&] {
        finish_guide();
        QTimer::singleShot(100, [] { QApplication::exit(42); });
    });
    EXPECT_EQ(QApplication::exec(), 42);

    EXPECT_EQ(created, 1);
    EXPECT_FALSE(first_run_when_created); // flag written before the main window exists
    EXPECT_TRUE(guide_visible_when_created); // a window is open at every moment
    EXPECT_TRUE(main_window->isVisible());
    EXPECT_TRUE(guide.isNull()); // the closed guide has deleted itself

    // The next start goes straight to the main window.
    main_window.reset();
    EXPECT_EQ(guide::run_first_run_handover(factory()), nullptr);
    EXPECT_EQ(created, 2);
    EXPECT_TRUE(main_window->isVisible());
}

TEST_F(HandoverTest, ClosingTheGuideEndsTheProgramAndRecordsNothing)
{
    // Also for an application that does not quit on its last window by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    guide = guide::run_first_run_handover(factory());
    ASSERT_NE(guide, nullptr);
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(guide->findChild<QPushButton *>(QStringLiteral("next_btn")),
                          Qt::LeftButton);
        guide->close();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(99); });
    watchdog.start(5000);

    EXPECT_EQ(QApplication::exec(), 0); // quit, not the watchdog
    QApplication::setQuitOnLastWindowClosed(true);
    EXPECT_EQ(created, 0);
    EXPECT_TRUE(guide::_is_first_run());
    EXPECT_FALSE(QFile::exists(flag_path()));

    // The next start shows the guide again, from its first page.
    guide = guide::run_first_run_handover(factory());
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->page(), 0);
}

TEST_F(HandoverTest, NotFirstRunOpensTheMainWindowAtOnce)
{
    write_flag_file("[General]\nsetup_done=1\n");
    EXPECT_EQ(guide::run_first_run_handover(factory()), nullptr);
    EXPECT_EQ(created, 1);
    ASSERT_TRUE(main_window);
    EXPECT_TRUE(main_window->isVisible());
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<UserGuide *>(w), nullptr);
}

TEST_F(GuideEnvTest, HelpOpensTheConfiguredAddressOrTheInstalledGuide)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");

    guide::open_help_page();
    qputenv("VELMORA_HELP_URL", "https://help.example.org/velmora");
    guide::open_help_page();

    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_TRUE(catcher.urls[0].isLocalFile());
    EXPECT_TRUE(catcher.urls[0].toLocalFile().endsWith(QLatin1String("/docs/user-guide.html")));
    EXPECT_EQ(catcher.urls[1], QUrl(QStringLiteral("https://help.example.org/velmora")));
    EXPECT_TRUE(guide::_is_first_run()); // the flag is left alone
}

QByteArray read_all(const char *path)
{
    QFile f(QString::fromUtf8(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(UserDocumentation, InstalledBesideTheExecutableAndSelfContained)
{
    const QByteArray doc = read_all(VELMORA_USER_GUIDE_SOURCE);
    ASSERT_FALSE(doc.isEmpty());
    EXPECT_EQ(read_all(VELMORA_USER_GUIDE_BUILT), doc);

    // Opens offline: nothing is loaded from elsewhere.
    for (const char *external : {"src=", "<link", "@import", "url(", "<script", "<iframe"})
        EXPECT_FALSE(doc.contains(external)) << external;
    EXPECT_TRUE(doc.contains("<meta charset=\"UTF-8\">"));
    // Every in-page link leads to a section that exists.
    const QString text = QString::fromUtf8(doc);
    QRegularExpression href(QStringLiteral("href=\"#([a-z-]+)\""));
    for (auto it = href.globalMatch(text); it.hasNext();) {
        const QString id = it.next().captured(1);
        EXPECT_TRUE(text.contains(QStringLiteral("id=\"%1\"").arg(id))) << id.toStdString();
    }
}

} // namespace
