// The now-playing panel, the header Spotify button, the painted controls and the spectrum.
#include "fake_spotify_server.h"
#include "test_support.h"

#include "spotify/art_widget.h"
#include "spotify/ctrl_btn.h"
#include "spotify/spectrum_visualizer.h"
#include "spotify/spotify_button.h"
#include "spotify/spotify_manager.h"
#include "spotify/spotify_panel.h"
#include "ui/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using spotify::detail::ArtWidget;
using spotify::detail::CtrlBtn;

namespace {

// Encodes in memory. PNG is lossless, so the colours a test draws are the ones the panel decodes.
QByteArray png(const QImage &img)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// A picture in three horizontal stripes: red (top quarter), green (middle half), blue.
QImage striped(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    // With h = 400 the stripes cover rows 0-99, 100-299 and 300-399. The middle square of a
    // picture 200 wide is then green all over, which is how the crop test recognises it.
    p.fillRect(0, 0, w, h / 4, Qt::red);
    p.fillRect(0, h / 4, w, h / 2, Qt::green);
    p.fillRect(0, 3 * h / 4, w, h - 3 * h / 4, Qt::blue);
    return img;
}

// Compares each channel on its own. The tolerance allows for antialiasing and scaling, where an
// exact match would be too strict.
bool near(QColor a, QColor b, int tol = 40)
{
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol
        && std::abs(a.blue() - b.blue()) <= tol;
}

// Answers the next modal message box with OK and keeps its title and text.
struct BoxCatcher
{
    QString title, text;
    // Call this before the click that opens the box. A modal box blocks its caller, so the answer
    // has to be queued beforehand; the timer then fires inside the box's own event loop. It works
    // once, and the catcher must still exist when it fires.
    void arm()
    {
        QTimer::singleShot(0, [this] {
            // Without an open message box the cast gives null and both texts stay empty, so the
            // comparison in the test fails instead of hanging.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                box->accept();
            }
        });
    }
};

// QDesktopServices calls its handler by slot name, so this has to be a QObject with a real slot. A
// lambda would not do.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// Sets only what the panel tests look at. The other fields keep their defaults.
SpotifyTrack track(const QString &name, const QString &artist, const QString &art = {},
                   bool playing = true, qint64 progress = 0, qint64 duration = 0)
{
    SpotifyTrack t;
    t.name = name;
    t.artist = artist;
    t.art_url = art;
    t.is_playing = playing;
    t.progress_ms = progress;
    t.duration_ms = duration;
    return t;
}

} // namespace

// Most tests here need no server: they emit the manager's signals themselves, or call the tick and
// input methods directly, and then read the widget's state or the pixels of a grab. That keeps
// timing out of the results. Covers are the exception, as they are really downloaded from a local
// server.
class TestSpotifyWidgets : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _appdata;

private slots:
    // The sizes and pixel positions below are written for scale 1.0. At another scale they would
    // point at other parts of the widgets.
    void initTestCase() { theme::detail::set_scale(1.0); }

    void init()
    {
        _appdata = std::make_unique<QTemporaryDir>();
        qputenv("APPDATA", _appdata->path().toUtf8());
        // Set again for each test, because the header button test puts a real-looking ID here.
        qputenv("VELMORA_SPOTIFY_CLIENT_ID", "");
        qputenv("VELMORA_PRODUCT_SITE", "https://example.test/velmora");
    }

    // The limit includes the ellipsis: 49 letters with a limit of 48 keep 47 and gain one
    // character. A text of exactly the limit stays whole.
    void elide_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        const QString a48(48, 'a');
        QTest::newRow("48 of 48 whole") << a48 << 48 << a48;
        QTest::newRow("49 of 48 cut") << a48 + "b" << 48 << QString(47, 'a') + "\u2026";
        QTest::newRow("artist 53 of 52") << QString(53, 'x') << 52 << QString(51, 'x') + "\u2026";
        QTest::newRow("empty") << QString() << 48 << QString();
        // Each of these characters takes two QChars, so 48 of them have a size() of 96. Counting
        // QChars would cut a text that fits.
        QString emoji;
        for (int i = 0; i < 48; ++i)
            emoji += QString::fromUcs4(U"\U0001F3B5");
        QTest::newRow("48 emoji are 48 code points") << emoji << 48 << emoji;
        // 94 QChars are 47 whole emoji, which with the ellipsis makes 48. An odd number would
        // split a surrogate pair and show a broken character.
        QTest::newRow("49 emoji cut on a code point")
            << emoji + "z" << 48 << emoji.left(94) + "\u2026";
    }
    void elide()
    {
        QFETCH(QString, text);
        QFETCH(int, n);
        QFETCH(QString, expected);
        QCOMPARE(SpotifyPanel::_elide(text, n), expected);
    }

    void bar_color_data()
    {
        QTest::addColumn<int>("bar");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("0") << 0 << QColor(29, 185, 84);
        QTest::newRow("31") << 31 << QColor(6, 182, 209);
        QTest::newRow("59") << 59 << QColor(137, 91, 245);
        QTest::newRow("60") << 60 << QColor(142, 90, 239);
        QTest::newRow("79") << 79 << QColor(239, 68, 68);
    }
    void bar_color()
    {
        QFETCH(int, bar);
        QFETCH(QColor, colour);
        // Dividing by 79, the index of the last of 80 bars, maps the row onto 0.0 to 1.0, so bar
        // 79 gets the very end of the gradient.
        QCOMPARE(SpectrumVisualizer::_bar_color(bar / 79.0), colour);
        // The second argument sets the opacity.
        QCOMPARE(SpectrumVisualizer::_bar_color(bar / 79.0, 40).alpha(), 40);
    }

    void visualizer_rises_at_once_and_falls_per_tick()
    {
        SpectrumVisualizer v;
        QVERIFY(!v.is_active());
        v.set_spectrum(QList<float>(3, 0.0f)); // zeros still switch to active mode
        QVERIFY(v.is_active());

        // A list shorter than the 80 bars is accepted and sets the first ones. A new peak starts
        // with a hold of 22 ticks.
        v.set_spectrum({1.0f, 0.5f});
        QCOMPARE(v.bars[0], 1.0);
        QCOMPARE(v.peaks[0], 1.0);
        QCOMPARE(v.hold(0), 22);
        v.set_spectrum({0.4f, 0.5f}); // smaller: no fall; equal peak: hold restarts
        QCOMPARE(v.bars[0], 1.0);
        QCOMPARE(v.hold(1), 22);

        // The hold counts down from 22 to 0 while the peak stays put. The bar has no hold and
        // loses 0.035 per tick, so 22 ticks leave 0.23.
        for (int i = 0; i < 22; ++i)
            v._tick();
        QCOMPARE(v.peaks[0], 1.0); // held 22 ticks
        QCOMPARE(v.hold(0), 0);
        QVERIFY(qAbs(v.bars[0] - (1.0 - 22 * 0.035)) < 1e-9);
        v._tick();
        // The first tick after the hold lowers the peak by 0.018, from 1.0 to 0.982.
        QVERIFY(qAbs(v.peaks[0] - 0.982) < 1e-9);
        for (int i = 0; i < 5; ++i)
            v._tick();
        QVERIFY(v.bars[0] > 0.0); // 28 ticks: 0.02 left
        // The 29th tick would take the bar from 0.02 to -0.015, so it has to stop at 0.
        v._tick();
        QCOMPARE(v.bars[0], 0.0); // empty after 29 ticks, never below 0
        // The peak needs 56 falls of 0.018 to get down from 1.0. These 60 ticks are enough and
        // also show that it stops at 0.
        for (int i = 0; i < 60; ++i)
            v._tick();
        QCOMPARE(v.peaks[0], 0.0);

        v.set_spectrum(QList<float>(100, 0.3f)); // cut at 80
        // Compared with the float value widened to double. A plain 0.3 is a slightly different
        // number and would not match.
        QCOMPARE(v.bars[79], double(0.3f));
        v.set_spectrum({-1.0f}); // negative values change nothing
        QCOMPARE(v.bars[0], double(0.3f));
    }

    void visualizer_idle_mode()
    {
        SpectrumVisualizer v;
        v.bars[5] = 0.5;
        v.peaks[5] = 0.5;
        // Idle mode has its own speeds: in one tick the bar loses 0.06 and the peak 0.04, with no
        // hold first.
        v._tick();
        QVERIFY(qAbs(v.bars[5] - 0.44) < 1e-9);
        QVERIFY(qAbs(v.peaks[5] - 0.46) < 1e-9);
        QVERIFY(qAbs(v.idle_phase() - 0.04) < 1e-9);
        // Together with the first tick that makes 158 steps of 0.04, or 6.32. This is just past
        // 6.28318, so the phase has wrapped once, to about 0.037.
        for (int i = 0; i < 157; ++i)
            v._tick();
        QVERIFY(v.idle_phase() >= 0.0 && v.idle_phase() < 6.28318);
        QVERIFY(qAbs(v.idle_phase() - std::fmod(158 * 0.04, 6.28318)) < 1e-6);
        QVERIFY(!v.is_active());
    }

    void visualizer_painting()
    {
        SpectrumVisualizer v;
        v.setFixedSize(400, 68); // as in the panel
        // The wave runs around row 62. The counted rows, 56 to 64, stop short of the three lowest
        // ones, where the resting bars would add colour of their own.
        const int wave_y = int(68 * 0.92);
        const auto wave_pixels = [&v, wave_y] {
            const QImage img = v.grab().toImage();
            int n = 0;
            for (int x = 0; x < img.width(); ++x)
                for (int y = wave_y - 6; y < 68 - 3; ++y) // above the 3-px bars
                    n += img.pixelColor(x, y).blue() > 60 ? 1 : 0;
            return n;
        };
        QVERIFY(wave_pixels() > 100); // the purple wave near the bottom
        // Zeros add no height to any bar, so what removes the wave is the switch to active mode.
        v.set_spectrum(QList<float>(80, 0.0f));
        QCOMPARE(wave_pixels(), 0); // gone for good

        v.set_spectrum({1.0f});
        QImage img = v.grab().toImage();
        // 80 bars over 400 px leave 5 px for each, so x = 1 lies in bar 0, which at 1.0 reaches
        // the top.
        QVERIFY(near(img.pixelColor(1, 2), QColor(29, 185, 84).lighter(130), 60));
        QVERIFY(near(img.pixelColor(10, 2), QColor(theme::BG), 20)); // bar 1 stays at 3 px

        for (int i = 0; i < 23; ++i) // bar falls, the peak holds, then drops below the top
            v._tick();
        img = v.grab().toImage();
        // After 23 ticks the peak is at 0.982, which gives 68 - 66 - 2 = 0. The bar is down to
        // 0.195, about 13 px high, so the colour up here can only come from the peak mark.
        const int py = 68 - int(68 * v.peaks[0]) - 2;
        QVERIFY(near(img.pixelColor(2, py + 1), QColor(29, 185, 84).lighter(160), 60));
    }

    void ctrl_btn_click_only_on_left_release_inside()
    {
        CtrlBtn b(QStringLiteral("next"));
        b.show();
        QSignalSpy clicks(&b, &CtrlBtn::clicked);
        QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(28, 28));
        QCOMPARE(clicks.size(), 1);
        QTest::mouseClick(&b, Qt::RightButton, {}, QPoint(28, 28));
        QCOMPARE(clicks.size(), 1);
        QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(28, 28));
        // x = 80 is outside the 56 px wide button. Dragging off before letting go takes the click
        // back.
        QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(80, 28));
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(b.size(), QSize(56, 56));
        // Without a focus policy, a click leaves the keyboard focus where it was.
        QCOMPARE(b.focusPolicy(), Qt::NoFocus);
    }

    void ctrl_btn_symbols()
    {
        const QColor white(255, 255, 255);
        CtrlBtn play(QStringLiteral("play"));
        // The centre pixel tells the two symbols apart: the triangle covers it, while the pause
        // bars leave a gap there.
        QVERIFY(near(play.grab().toImage().pixelColor(28, 28), white, 10)); // triangle
        play.setSymbol(QStringLiteral("\u23F8"));
        QVERIFY(play.is_paused());
        QImage img = play.grab().toImage();
        QVERIFY(!near(img.pixelColor(28, 28), white, 60)); // gap between the bars
        QVERIFY(near(img.pixelColor(22, 28), white, 10)); // left bar
        QVERIFY(near(img.pixelColor(33, 28), white, 10)); // right bar
        play.setSymbol(QStringLiteral("\u25B6"));
        QVERIFY(!play.is_paused());
        QVERIFY(near(play.grab().toImage().pixelColor(28, 28), white, 10));

        // Just right of the first triangle's left edge it is tall pointing forward, thin
        // pointing back; unknown kinds point back.
        const auto at = [](const char *kind) {
            return CtrlBtn(QString::fromLatin1(kind)).grab().toImage().pixelColor(17, 20);
        };
        QVERIFY(near(at("next"), white, 10));
        QVERIFY(!near(at("prev"), white, 60));
        QVERIFY(!near(at("shuffle"), white, 60));
        // Compared exactly, since both should take the same drawing path and not merely look
        // alike.
        QCOMPARE(at("shuffle"), at("prev"));
        QCOMPARE(CtrlBtn(QStringLiteral("next")).grab().toImage().pixelColor(0, 0),
                 QColor(0x0a, 0x0f, 0x0a));
    }

    void art_widget_placeholder_and_cover()
    {
        ArtWidget art(260, 10);
        QCOMPARE(art.size(), QSize(260, 260));
        QCOMPARE(art.note_pixel_size(), 109);
        QImage img = art.grab().toImage();
        QCOMPARE(img.pixelColor(130, 8), QColor(0x14, 0x20, 0x10)); // placeholder fill
        QVERIFY(img.pixelColor(130, 1).green() > 80); // the green outline (antialiased)

        // A cover that ignored the clip would also paint the corners, which the pixel at 0, 0
        // would show.
        QPixmap red(300, 300); // larger than the widget: cut by the clip
        red.fill(Qt::red);
        art.setArtPixmap(red);
        img = art.grab().toImage();
        QCOMPARE(img.pixelColor(130, 130), QColor(Qt::red));
        QCOMPARE(img.pixelColor(259, 130), QColor(Qt::red));
        QCOMPARE(img.pixelColor(0, 0), QColor(0x0a, 0x0f, 0x0a)); // rounded corner

        // A null pixmap takes the cover away and brings the placeholder back.
        art.setArtPixmap(QPixmap());
        QCOMPARE(art.grab().toImage().pixelColor(130, 8), QColor(0x14, 0x20, 0x10));
    }

    void panel_follows_the_connection()
    {
        SpotifyManager m;
        int connect_clicks = 0;
        SpotifyPanel panel(&m, [&connect_clicks] { ++connect_clicks; });
        panel.resize(1200, panel.height());
        panel.show();
        QVERIFY(!panel.showing_connected());
        QCOMPARE(panel.height(), 52);
        // The children are found by object name. Renaming one in the panel makes findChild return
        // null here.
        QTest::mouseClick(panel.findChild<QPushButton *>("spotify_connect"), Qt::LeftButton);
        QCOMPARE(connect_clicks, 1);

        // Signals are public in Qt, so the test can send them for the manager. The panel's slots
        // run within the emit, and the results can be read on the next line.
        emit m.auth_changed(true);
        QVERIFY(panel.showing_connected());
        QCOMPARE(panel.height(), 284);
        const auto *name = panel.findChild<QLabel *>("spotify_track");
        const auto *artist = panel.findChild<QLabel *>("spotify_artist");
        QCOMPARE(name->text(), QString("\u2014"));

        // A duration of 0 must not be divided by: 5000 of 0 shows as no progress.
        emit m.track_updated(track(QString(49, 'n'), "Ann, Bob", {}, true, 5000, 0));
        QCOMPARE(name->text(), QString(47, 'n') + "\u2026");
        QCOMPARE(artist->text(), QString("Ann, Bob"));
        QCOMPARE(panel.progress_val(), 0.0); // no duration, no progress
        const auto *play = panel.findChild<CtrlBtn *>("spotify_play");
        // The button shows what a click would do, so a playing track gets the pause symbol.
        QVERIFY(play->is_paused());

        emit m.track_updated(track("Song", "Ann", {}, false, 50000, 200000));
        QCOMPARE(panel.progress_val(), 0.25);
        QVERIFY(!play->is_paused());

        emit m.playback_stopped();
        QCOMPARE(name->text(), QString("Paused"));
        QCOMPARE(artist->text(), QString());
        QVERIFY(!play->is_paused());
        QCOMPARE(panel.progress_val(), 0.25); // kept

        panel.resize(1000, panel.height()); // labels may use the width beside the cover
        // At a panel width of 1000 both labels may take 680 px. The limit has to follow each
        // resize.
        QCOMPARE(name->maximumWidth(), 1000 - 284 - 36);
        QCOMPARE(artist->maximumWidth(), 1000 - 284 - 36);

        QSignalSpy auth(&m, &SpotifyManager::auth_changed);
        // The button goes through the manager, and the signal from there switches the panel back.
        // This manager was not really connected, but it reports the disconnect all the same.
        QTest::mouseClick(panel.findChild<QPushButton *>("spotify_disconnect"), Qt::LeftButton);
        QCOMPARE(auth.size(), 1);
        QVERIFY(!panel.showing_connected());
        QCOMPARE(panel.height(), 52);
    }

    void panel_covers_are_fetched_once_cropped_and_cached()
    {
        FakeSpotifyServer server;
        // The crop keeps rows 100-299 of this picture, all of them green. An uncropped or squeezed
        // picture would show red at the top and blue at the bottom.
        server.set_file("/a.png", png(striped(200, 400))); // tall: the middle square stays
        // Its middle square is 200 px high and still holds all three stripes, so this cover cannot
        // be mistaken for the first one.
        server.set_file("/b.png", png(striped(400, 200))); // wide
        server.set_file("/junk.png", "not an image");
        const QString a = server.base() + "/a.png", b = server.base() + "/b.png";
        SpotifyManager m;
        SpotifyPanel panel(&m);
        auto *art = panel.findChild<ArtWidget *>();

        emit m.track_updated(track("A", "x", a));
        // The download runs in the background, so the cover appears some time after the emit.
        QTRY_VERIFY(!art->pixmap().isNull());
        QCOMPARE(art->pixmap().size(), QSize(260, 260));
        const QImage ca = art->pixmap().toImage();
        QVERIFY(near(ca.pixelColor(130, 3), Qt::green)); // not the red top
        QVERIFY(near(ca.pixelColor(130, 256), Qt::green)); // not the blue bottom
        QCOMPARE(server.requests().last().headers.value("user-agent"), QByteArray("Mozilla/5.0"));

        emit m.track_updated(track("A", "x", a)); // every poll of the same track: no download
        emit m.track_updated(track("A", "x", {})); // no address: the cover stays
        QCOMPARE(art->pixmap().toImage(), ca);

        emit m.track_updated(track("B", "x", b));
        QTRY_VERIFY(art->pixmap().toImage() != ca);
        QCOMPARE(art->pixmap().size(), QSize(260, 260));
        emit m.track_updated(track("A", "x", a)); // back to a: from the cache, at once
        // Checked without a wait. A second download could not have finished by now, so the cover
        // must come from the cache.
        QCOMPARE(art->pixmap().toImage(), ca);
        QCOMPARE(server.count("GET", "/a.png"), 1);
        QCOMPARE(server.count("GET", "/b.png"), 1);

        emit m.track_updated(track("J", "x", server.base() + "/junk.png"));
        // The request count shows that the picture was asked for. The short wait after it lets the
        // reply arrive and be rejected.
        QTRY_COMPARE(server.count("GET", "/junk.png"), 1);
        QTest::qWait(50);
        QCOMPARE(art->pixmap().toImage(), ca); // undecodable: the previous cover stays
    }

    void header_button_looks_and_clicks()
    {
        SpotifyManager m;
        SpotifyButton button(&m);
        QCOMPARE(button.text(), QString("  Spotify  "));
        QCOMPARE(button.toolTip(),
                 QString("Connect Spotify to see what's playing and control playback"));
        QCOMPARE(button.height(), 36);

        BoxCatcher box; // no client ID: the "not configured" note
        box.arm();
        // click() returns only once the catcher has accepted the box, so its texts can be read
        // straight away.
        button.click();
        QCOMPARE(box.title, QString("Spotify not configured"));
        QCOMPARE(box.text,
                 QString("Spotify integration is not yet enabled in this build.\n\n"
                         "Check for an updated version at "
                         "https://example.test/velmora."));

        // Button and manager already exist, so this works only because the ID is looked up at the
        // click and not at construction.
        qputenv("VELMORA_SPOTIFY_CLIENT_ID", "0123456789abcdef0123456789abcdef");
        // Nothing has to answer at this address: the browser does not follow the page, and the
        // test looks only at how the address begins.
        qputenv("VELMORA_SPOTIFY_ACCOUNTS_BASE", "http://127.0.0.1:9");
        FakeBrowser browser; // with a client ID the click starts a sign-in
        browser.follow = false;
        button.click();
        QCOMPARE(browser.opened.size(), 1);
        QVERIFY(browser.opened[0].toString().startsWith("http://127.0.0.1:9/authorize?"));

        emit m.auth_changed(true);
        QCOMPARE(button.text(), QString("  \u25B6 Open Spotify  "));
        QCOMPARE(button.toolTip(), QString("Click to open the Spotify app"));
        UrlCatcher app;
        // Takes over the spotify: scheme, so the click reaches the catcher and does not start an
        // installed app.
        QDesktopServices::setUrlHandler("spotify", &app, "open");
        button.click();
        // Removed while the catcher still exists, so that the scheme is not left pointing at a
        // destroyed object.
        QDesktopServices::unsetUrlHandler("spotify");
        QCOMPARE(app.urls, QList<QUrl>({QUrl("spotify:")}));

        // The same button goes back to its first look, so it can be used to sign in again.
        emit m.auth_changed(false);
        QCOMPARE(button.text(), QString("  Spotify  "));
    }
};

QTEST_MAIN(TestSpotifyWidgets)
#include "test_spotify_widgets.moc"
