// The main window against a private PulseAudio server: header, capture selector, status
// indicator, real capture started and stopped from the selector, the stored source selected
// without a restart, and the missing-components warning.
#include "app/main_window.h"
#include "app/sound_server_gate.h"

#include "app/header_fit.h"

#include "audio/engine/audio_engine.h"
#include "audio/engine/zone_player.h"
#include "spotify/spotify_button.h"
#include "spotify/spotify_manager.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"
#include "ui/mic_bar.h"
#include "ui/mic_row.h"
#include "ui/resources.h"
#include "ui/status_indicator.h"
#include "ui/theme.h"
#include "ui/vu_meter.h"
#include "ui/zone_card.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

using test_support::PulseServer;

namespace {

const QString LONG_NAME = QStringLiteral("Terrace Speakers Behind The Long Bar 40"); // 40 chars

class MainWindowTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The stream layer on makes every capture start print its paired-input lookup, which
        // the stored-source test counts. Set before anything probes the layers.
        qputenv("VELMORA_STREAM_LAYER", "portaudio");
        server = new PulseServer;
        if (!server->running())
            return;
        server->add_cable();
        server->add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
        server->add_null_sink(QStringLiteral("terrace"), LONG_NAME);
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        if (!server->running())
            GTEST_SKIP() << "no PulseAudio: " << server->error().toStdString();
        ASSERT_TRUE(appdata.isValid());
        qputenv("APPDATA", appdata.path().toUtf8());
        resources::detail::set_resource_dir(QStringLiteral(VELMORA_BIN_DIR));
    }
    void TearDown() override
    {
        qunsetenv("APPDATA");
        resources::detail::set_resource_dir({});
    }

    void write_config(const QByteArray &json)
    {
        QDir().mkpath(appdata.filePath(QStringLiteral("Velmora")));
        QFile f(appdata.filePath(QStringLiteral("Velmora/config.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }

    static int index_of(const QComboBox *combo, const QString &id) { return combo->findData(id); }

    // Waits until a level above `threshold` arrives on `spy`.
    static bool wait_for_sound(QSignalSpy &spy, float threshold, int timeout_ms)
    {
        QDeadlineTimer deadline(timeout_ms);
        while (!deadline.hasExpired()) {
            for (const QList<QVariant> &args : std::as_const(spy))
                if (args.at(1).toFloat() > threshold)
                    return true;
            QTest::qWait(50);
        }
        return false;
    }

    // Lets a resize reach the window and the layouts it sets off (each may post another)
    // settle, however slowly the machine runs.
    static void settle()
    {
        for (int round = 0; round < 6; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // Every shown control of the header lies inside it, left to right without overlapping.
    static void expect_header_fits(QWidget *header, const std::string &where)
    {
        QLayout *row = header->layout();
        int right = -1;
        for (int i = 0; i < row->count(); ++i) {
            QWidget *control = row->itemAt(i)->widget();
            if (!control || !control->isVisible())
                continue;
            const QRect at = control->geometry();
            EXPECT_TRUE(header->rect().contains(at)) << where << ": control " << i;
            EXPECT_GT(at.left(), right) << where << ": control " << i << " overlaps";
            // A fixed width (the selector, which cuts its text) counts rather than the content.
            const int needed = control->minimumWidth() > 0 ? control->minimumWidth()
                                                           : control->minimumSizeHint().width();
            EXPECT_GE(at.width(), needed) << where << ": control " << i << " squeezed";
            right = at.right();
        }
    }

    static inline PulseServer *server = nullptr;
    QTemporaryDir appdata;
};

TEST_F(MainWindowTest, HeaderShowsLogoSelectorStatusAndButtons)
{
    MainWindow w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Velmora"));
    EXPECT_EQ(w.minimumSize(), MainWindow::minimum_size());

    // The selector: "No source" first, then every speaker in list order with its id as data.
    QComboBox *combo = w.src_combo;
    ASSERT_EQ(combo->count(), 1 + w.speakers.size());
    EXPECT_EQ(combo->itemText(0), QStringLiteral("🔊  No source"));
    EXPECT_FALSE(combo->itemData(0).isValid());
    for (int i = 0; i < w.speakers.size(); ++i) {
        EXPECT_EQ(combo->itemData(i + 1).toString(), w.speakers[i].id);
        EXPECT_EQ(combo->itemText(i + 1),
                  QStringLiteral("🔊  ") + theme::shorten(w.speakers[i].name, 38));
    }
    const int terrace = index_of(combo, QStringLiteral("terrace"));
    ASSERT_GT(terrace, 0);
    EXPECT_EQ(combo->itemText(terrace), QStringLiteral("🔊  ") + LONG_NAME.left(37) + QChar(0x2026));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->width(), theme::px(280));

    // Status: "running" until the first refresh; no source makes it incomplete.
    EXPECT_EQ(w._status_dot->text(), QStringLiteral("● All systems running"));
    EXPECT_TRUE(w._status_dot->styleSheet().contains(QStringLiteral("#4ade80")));
    EXPECT_EQ(w._status_timer->interval(), 2000);
    EXPECT_TRUE(w._status_timer->isActive());
    EXPECT_EQ(w._remote_sync_timer->interval(), 300);
    w._refresh_status_dot();
    EXPECT_EQ(w._status_dot->text(), QStringLiteral("● Setup incomplete"));
    EXPECT_TRUE(w._status_dot->styleSheet().contains(QStringLiteral("#f59e0b")));

    struct Button
    {
        QPushButton *button;
        const char *text;
        const char *tooltip;
        const char *colour;
    };
    const Button buttons[] = {
        {w._spotify_btn, "  Spotify  ",
         "Connect Spotify to see what's playing and control playback", "#0f2a14"},
        {w._remote_btn, "  ⚡ Remote  ", "Open remote control on your phone", "#0d1f3a"},
        {w._help_btn, "  ? Help  ", "Setup Guide", theme::CARD2},
    };
    for (const Button &b : buttons) {
        EXPECT_EQ(b.button->text(), QString::fromUtf8(b.text));
        EXPECT_EQ(b.button->toolTip(), QString::fromUtf8(b.tooltip));
        EXPECT_EQ(b.button->height(), theme::px(36));
        EXPECT_EQ(b.button->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_TRUE(b.button->styleSheet().contains(QLatin1String(b.colour)));
    }
    EXPECT_FALSE(w._spotify_btn->is_connected());
    EXPECT_TRUE(w._tray_first_hide);

    // The logo image from the resource folder, scaled to px(180) wide.
    const auto labels = w.findChildren<QLabel *>();
    const auto logo = std::find_if(labels.begin(), labels.end(),
                                   [](QLabel *l) { return !l->pixmap().isNull(); });
    ASSERT_NE(logo, labels.end());
    EXPECT_EQ((*logo)->pixmap().width(), theme::px(180));
}

TEST_F(MainWindowTest, HeaderFitsFromTheSmallestWindowUp)
{
    const auto restore = qScopeGuard([] {
        theme::detail::set_scale(1.0);
        theme::install_app_style();
    });
    for (const double scale : {0.82, 1.0, 1.25}) {
        const std::string where = "scale " + std::to_string(scale);
        theme::detail::set_scale(scale);
        theme::install_app_style();
        MainWindow w;
        QWidget *header = w.src_combo->parentWidget();
        w.resize(MainWindow::minimum_size());
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        settle();

        // The narrowest window: the compact header, every control whole and apart.
        ASSERT_EQ(header->width(), MainWindow::minimum_size().width()) << where;
        EXPECT_TRUE(w._header_fit->compact()) << where;
        EXPECT_TRUE(w._status_dot->compact()) << where;
        EXPECT_EQ(w._status_dot->text(), MainWindow::STATUS_OK) << where;
        EXPECT_GE(w.src_combo->width(), theme::px(210)) << where;
        expect_header_fits(header, where + ", narrowest");

        // Wide enough: the full header as designed.
        w.resize(theme::px(1280), w.height());
        settle();
        EXPECT_FALSE(w._header_fit->compact()) << where;
        EXPECT_FALSE(w._status_dot->compact()) << where;
        EXPECT_EQ(w.src_combo->width(), theme::px(280)) << where;
        expect_header_fits(header, where + ", wide");

        // And back.
        w.resize(MainWindow::minimum_size());
        settle();
        EXPECT_TRUE(w._header_fit->compact()) << where;
        expect_header_fits(header, where + ", narrowest again");
        w.hide();
    }
}

// A 1366 × 768 laptop (scale 0.82) with Spotify connected: at the default window size the AUX
// rows stay on one line and a whole row of zone cards, mute buttons included, shows without
// scrolling. Prints the room the zone cards get.
TEST_F(MainWindowTest, SmallLaptopShowsAWholeRowOfZoneCards)
{
    const auto restore = qScopeGuard([] {
        theme::detail::set_scale(1.0);
        theme::install_app_style();
    });
    for (const int panel : {0, 32, 40}) { // without and with a desktop panel taking height
        const QSize available(1366, 768 - panel);
        const std::string where = "available height " + std::to_string(available.height());
        theme::detail::set_scale(theme::scale_for_height(available.height()));
        theme::install_app_style();
        MainWindow w;
        emit w.spotify->auth_changed(true); // the connected panel, the tallest
        w.resize(MainWindow::initial_size(available));
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        settle();

        EXPECT_FALSE(w.mic_bar->stacked()) << where << ", window width " << w.width();
        const QWidget *viewport = w.zone_cards[0]->parentWidget()->parentWidget();
        std::printf("[Layout] %dx%d: window %dx%d, zone cards get %d px (a card is %d px)\n",
                    available.width(), available.height(), w.width(), w.height(),
                    viewport->height(), w.zone_cards[0]->height());
        for (const ZoneCard *card : {w.zone_cards[0], w.zone_cards[1]}) {
            const QRect mute(card->mute_btn->mapTo(viewport, QPoint(0, 0)), card->mute_btn->size());
            const QRect whole(card->mapTo(viewport, QPoint(0, 0)), card->size());
            EXPECT_TRUE(viewport->rect().contains(mute)) << where;
            EXPECT_TRUE(viewport->rect().contains(whole)) << where;
        }
        emit w.spotify->auth_changed(false);
        w.hide();
    }
}

TEST_F(MainWindowTest, TextLogoWhenTheImageIsMissing)
{
    QTemporaryDir empty;
    resources::detail::set_resource_dir(empty.path());
    MainWindow w;
    const auto labels = w.findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel *l) {
        return l->text() == QStringLiteral("Velmora") && l->pixmap().isNull();
    }));
}

TEST_F(MainWindowTest, ChoosingASourceCapturesItAndNoSourceStopsIt)
{
    MainWindow w;
    QSignalSpy levels(w.engine, &AudioEngine::level_signal);
    test_support::SinkPlayer music(*server, QStringLiteral("cable"),
                                   test_support::two_tone(12.0, 48000, 440, 1000, 0.5f));

    QTest::qWait(500);
    EXPECT_EQ(levels.count(), 0) << "capture ran before a source was chosen";

    w.src_combo->setCurrentIndex(index_of(w.src_combo, QStringLiteral("cable")));
    EXPECT_EQ(w.engine->loopback_id(), QStringLiteral("cable"));
    EXPECT_TRUE(wait_for_sound(levels, 0.5f, 8000)) << "no sound reached the engine";

    // A source and a zone with a device: setup complete.
    w.engine->zones[0]->set_device_id(QStringLiteral("bar"));
    w._refresh_status_dot();
    EXPECT_EQ(w._status_dot->text(), QStringLiteral("● All systems running"));

    w.src_combo->setCurrentIndex(0);
    EXPECT_TRUE(w.engine->loopback_id().isEmpty());
    QTest::qWait(400); // a level the capture left unread may still be reported
    levels.clear();
    QTest::qWait(1000);
    EXPECT_EQ(levels.count(), 0) << "capture went on after choosing no source";
    w._refresh_status_dot();
    EXPECT_EQ(w._status_dot->text(), QStringLiteral("● Setup incomplete"));
}

TEST_F(MainWindowTest, StoredSourceIsSelectedWithoutRestartingCapture)
{
    write_config(R"({"loopback_id": "cable"})");
    test_support::SinkPlayer music(*server, QStringLiteral("cable"),
                                   test_support::two_tone(12.0, 48000, 440, 1000, 0.5f));
    testing::internal::CaptureStdout();
    std::string out;
    {
        MainWindow w;
        EXPECT_EQ(w.src_combo->currentIndex(), index_of(w.src_combo, QStringLiteral("cable")));
        EXPECT_EQ(w.engine->loopback_id(), QStringLiteral("cable"));
        QSignalSpy levels(w.engine, &AudioEngine::level_signal);
        EXPECT_TRUE(wait_for_sound(levels, 0.5f, 8000)) << "the stored source is not captured";
        out = testing::internal::GetCapturedStdout();
    }
    // One capture thread, started by the configuration's post-load: each start looks for the
    // paired input once.
    const QString text = QString::fromStdString(out);
    EXPECT_EQ(text.count(QStringLiteral("[sd_find_loopback] ")), 1) << out;
}

TEST_F(MainWindowTest, StoredSourceMissingFromTheListIsKept)
{
    write_config(R"({"loopback_id": "unplugged_interface"})");
    MainWindow w;
    EXPECT_EQ(w.src_combo->currentIndex(), 0);
    EXPECT_EQ(w.engine->loopback_id(), QStringLiteral("unplugged_interface"));
}

TEST_F(MainWindowTest, MissingComponentsWarning)
{
    MainWindow w;
    w.show();
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = -1;
    QWidget *parent = nullptr;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = int(box->buttons().size());
        parent = box->parentWidget();
        box->accept();
    });
    w._show_install_warning();
    EXPECT_EQ(title, QStringLiteral("Missing dependencies"));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(parent, &w);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("<b style='font-size:14px'>Audio dependencies not installed</b>")));
    EXPECT_TRUE(text.contains(QStringLiteral("Open a terminal (cmd) in this folder and run:")));
    EXPECT_TRUE(text.contains(
        MainWindow::install_command(sound_server_gate::pipewire_installed()).toHtmlEscaped()));
    EXPECT_TRUE(text.contains(QStringLiteral("background:#1a1a2e; padding:6px 12px; "
                                             "border-radius:6px;")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("Then restart the application.")));
    // With PipeWire the command keeps it: its own PulseAudio service, never pulseaudio.
    EXPECT_TRUE(MainWindow::install_command(false).contains(QStringLiteral(" pulseaudio ")));
    EXPECT_TRUE(MainWindow::install_command(true).contains(QStringLiteral(" pipewire-pulse ")));
    EXPECT_FALSE(MainWindow::install_command(true).contains(QStringLiteral("pulseaudio")));
    for (const bool pipewire : {false, true})
        EXPECT_TRUE(
            MainWindow::install_command(pipewire).contains(QStringLiteral("libportaudio2")));
}

} // namespace

namespace {

TEST_F(MainWindowTest, CardsAndAuxBarAreWiredToTheEngine)
{
    MainWindow window;
    ASSERT_EQ(window.zone_cards.size(), 4);
    ASSERT_NE(window.mic_bar, nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(window.zone_cards[i]->player, &window.engine->zone(i)) << i;
        // Zone i sits at row i / 2, column i % 2.
        const int at = window._zone_grid->indexOf(window.zone_cards[i]);
        int row = -1, column = -1, row_span = 0, column_span = 0;
        window._zone_grid->getItemPosition(at, &row, &column, &row_span, &column_span);
        EXPECT_EQ(row, i / 2) << i;
        EXPECT_EQ(column, i % 2) << i;
    }

    // Level indices 0-3 go to the cards, 4 and 5 to the AUX rows.
    window._on_level(2, 0.5f);
    window._on_level(5, 0.25f);
    EXPECT_DOUBLE_EQ(window.zone_cards[2]->vu->level, 0.5);
    EXPECT_DOUBLE_EQ(window.zone_cards[0]->vu->level, 0.0);
    EXPECT_DOUBLE_EQ(window.mic_bar->rows[1]->vu->level, 0.25);
    EXPECT_DOUBLE_EQ(window.mic_bar->rows[0]->vu->level, 0.0);

    // A speaker on another computer added from one card is offered by every card, once.
    const DeviceInfo garden {QStringLiteral("tunnel.garden"), QStringLiteral("Garden on pi")};
    emit window.zone_cards[0]->speaker_added(garden);
    emit window.zone_cards[3]->speaker_added(garden);
    for (const ZoneCard *card : window.zone_cards)
        EXPECT_EQ(std::count_if(card->speakers.begin(), card->speakers.end(),
                                [&](const DeviceInfo &d) { return d.id == garden.id; }),
                  1);

    // A name typed in a card's popup relabels that zone's AUX buttons.
    emit window.zone_cards[1]->name_changed(1, QStringLiteral("Terrace"));
    EXPECT_TRUE(window.mic_bar->rows[0]->zone_btns[1]->text().contains(QStringLiteral("Terrace")));

    // Choosing an AUX device starts that AUX input on it; "Not assigned" clears it.
    emit window.mic_bar->mic_device_changed(0, QStringLiteral("cable_out"));
    EXPECT_EQ(window.engine->mic(0).device_id(), QStringLiteral("cable_out"));
    emit window.mic_bar->mic_device_changed(0, QString());
    EXPECT_TRUE(window.engine->mic(0).device_id().isEmpty());
}

} // namespace
