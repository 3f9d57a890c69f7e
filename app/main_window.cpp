#include "app/main_window.h"

#include "app/config/config_exit_watcher.h"
#include "app/message_box_look.h"
#include "app/second_cable_setup.h"
#include "app/sound_server_gate.h"
#include "app/tray_controller.h"
#include "audio/backend/audio_devices.h"
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"
#include "guide/first_run.h"
#include "platform/app_settings.h"
#include "remote/remote_controller.h"
#include "spotify/spotify_manager.h"
#include "spotify/spotify_panel.h"
#include "spotify/spotify_setup.h"
#include "ui/mic_bar.h"
#include "ui/theme.h"
#include "ui/zone_card.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using theme::px;

namespace {

constexpr int STATUS_INTERVAL_MS = 2000;
constexpr int REMOTE_SYNC_INTERVAL_MS = 300;
constexpr int INSTALL_WARNING_DELAY_MS = 400;

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Velmora"));
    setMinimumSize(minimum_size());
    std::optional<QSize> available;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        available = screen->availableGeometry().size();
    resize(initial_size(available));

    // The engine emits its levels and spectrum on this thread, from its own timers.
    engine = new AudioEngine(std::make_shared<PulseEndpointLayer>(), this);
    connect(engine, &AudioEngine::level_signal, this, &MainWindow::_on_level);
    connect(engine, &AudioEngine::spectrum_signal, this, &MainWindow::_on_spectrum);
    _remote = std::make_unique<RemoteController>(engine->zone_list(), this, QString(),
                                                 app_settings::remote_port());
    connect(_remote.get(), &RemoteController::zones_changed, this, &MainWindow::_sync_zone_cards);
    _config = std::make_unique<ConfigSession>(*engine, this);
    _setup_scenes();

    spotify = new SpotifyManager(this);

    // The zones' settings are in place before the cards show them and before the engine opens
    // their devices; the AUX routes follow once the engine runs.
    _pre_load_config();
    _build_ui(); // lists the sources for the cards and the phone
    engine->start();
    _post_load_config();

    _status_timer = new QTimer(this);
    _status_timer->setInterval(STATUS_INTERVAL_MS);
    connect(_status_timer, &QTimer::timeout, this, &MainWindow::_refresh_status_dot);
    _status_timer->start();
    _remote_sync_timer = new QTimer(this);
    _remote_sync_timer->setInterval(REMOTE_SYNC_INTERVAL_MS);
    connect(_remote_sync_timer, &QTimer::timeout, this, &MainWindow::_sync_remote_state);
    _remote_sync_timer->start();

    _tray_first_hide = true;
    _setup_tray();
    _start_scenes();

    spotify->try_reconnect(); // silently, from the cached token

    if (devices::backend(engine->layer()).isEmpty())
        QTimer::singleShot(INSTALL_WARNING_DELAY_MS, this, &MainWindow::_show_install_warning);
}

// The remote and the config session are members and go first; the engine they refer to is a child
// object, deleted afterwards by the QObject base.
MainWindow::~MainWindow() = default;

QSize MainWindow::initial_size(std::optional<QSize> available)
{
    // Also covers a screen that reports a zero width or height, which would give a window of no
    // size.
    if (!available || available->isEmpty())
        return {px(1280), px(860)};
    // The smaller of the design size and a share of the screen. With px() leaving sizes unchanged,
    // 1366 x 728 gives 1120 x 640, while 1920 x 1080 keeps the full 1280 x 860. On a very small
    // screen the minimum size set earlier still holds.
    return {std::min(px(1280), int(0.82 * available->width())),
            std::min(px(860), int(0.88 * available->height()))};
}

QSize MainWindow::minimum_size()
{
    return {px(900), px(620)};
}

QString MainWindow::install_command(bool pipewire)
{
    // The sound server's PulseAudio service, its client library and the stream layer. On a
    // PipeWire system the pulseaudio package would replace PipeWire's own service.
    return pipewire ? QStringLiteral("sudo apt install pipewire-pulse libpulse0 libportaudio2")
                    : QStringLiteral("sudo apt install pulseaudio libpulse0 libportaudio2");
}

void MainWindow::_build_ui()
{
    speakers = engine->get_speakers();
    microphones = engine->get_microphones();

    auto *central = new QWidget(this);
    _root_layout = new QVBoxLayout(central);
    _root_layout->setContentsMargins(0, 0, 0, 0);
    _root_layout->setSpacing(0);
    _root_layout->addWidget(_build_header());
    spotify_panel = new SpotifyPanel(
        spotify, [this] { _show_spotify_setup(); }, central);
    _root_layout->addWidget(spotify_panel);
    _root_layout->addWidget(_build_zone_area(), 1);
    std::vector<MicChannel *> channels;
    for (auto &channel : engine->mic_channels)
        channels.push_back(&channel);
    mic_bar = new MicBar(channels, engine->zone_list(), microphones, central);
    connect(mic_bar, &MicBar::mic_device_changed, this, &MainWindow::_on_mic_device_change);
    _root_layout->addWidget(mic_bar);
    setCentralWidget(central);
    _setup_sources();
}

QWidget *MainWindow::_build_zone_area()
{
    auto *grid_widget = new QWidget;
    grid_widget->setObjectName(QStringLiteral("zone_area"));
    // Selected by object name so that the background applies to this widget alone and is not
    // inherited by the cards inside it.
    grid_widget->setStyleSheet(
        QStringLiteral("QWidget#zone_area { background: %1; }").arg(theme::BG));
    _zone_grid = new QGridLayout(grid_widget);
    _zone_grid->setContentsMargins(px(20), px(8), px(20), px(12));
    _zone_grid->setSpacing(px(14));
    _zone_grid->setColumnStretch(0, 1);
    _zone_grid->setColumnStretch(1, 1);
    zone_cards.clear();
    // Four cards in two columns: zone 1 goes to row 0, column 1, and zone 2 to row 1, column 0.
    // Position i in zone_cards is zone i, which _on_level() relies on.
    for (int i = 0; i < 4; ++i) {
        auto *card = new ZoneCard(&engine->zone(i), speakers, this, engine);
        connect(card, &ZoneCard::name_changed, this, &MainWindow::_on_zone_name_changed);
        // A speaker added from one card is offered by all of them.
        connect(card, &ZoneCard::speaker_added, this, [this](const DeviceInfo &speaker) {
            // The list is read when the signal arrives, not when it is connected, so cards added
            // later in this loop are included, as is the sender.
            for (ZoneCard *other : zone_cards)
                other->offer_speaker(speaker);
        });
        _zone_grid->addWidget(card, i / 2, i % 2);
        zone_cards.append(card);
    }

    auto *scroll = new QScrollArea;
    // The scroll area takes ownership of the grid, which is why that was made without a parent.
    scroll->setWidget(grid_widget);
    // Lets the grid follow the visible width. With the horizontal bar switched off, anything wider
    // could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: %1; border: none; }").arg(theme::BG));
    return scroll;
}

void MainWindow::_on_source_selected(int index)
{
    // The id is stored as the item's data; the visible text is only a label.
    engine->set_loopback_source(src_combo->itemData(index).toString());
}

void MainWindow::_refresh_status_dot()
{
    bool zone_with_device = false;
    for (const auto &zone : engine->zones)
        zone_with_device = zone_with_device || !zone->device_id().isEmpty();
    _set_status(!engine->loopback_id().isEmpty() && zone_with_device, engine->server_answering());
    // A source that went (or came back) shows on its zones' cards.
    for (ZoneCard *card : std::as_const(zone_cards))
        card->_refresh_source();
}

void MainWindow::_on_level(int index, float level)
{
    // One index covers both kinds of channel: 0 to 3 are zones and 4 upwards are AUX inputs, so 5
    // reaches the bar as AUX 1. Negative values, and zones without a card, are dropped.
    if (index < 4) {
        if (index >= 0 && index < zone_cards.size())
            zone_cards[index]->update_level(level);
    } else if (mic_bar) {
        mic_bar->update_level(index - 4, level);
    }
}

void MainWindow::_on_spectrum(const QVector<float> &bands)
{
    if (spotify_panel)
        spotify_panel->set_spectrum(bands);
}

void MainWindow::_on_zone_name_changed(int zone, const QString &name)
{
    if (mic_bar)
        mic_bar->update_zone_name(zone, name);
}

void MainWindow::_on_mic_device_change(int aux, const QString &device_id)
{
    engine->set_mic_source(aux, device_id);
}

void MainWindow::_show_install_warning()
{
    QMessageBox box(this);
    prepare_message_box(box, QStringLiteral("Missing dependencies"), QMessageBox::Warning);
    // The numbers, not the order in the text, pair the arguments: %1 is the command and %2 the
    // background colour. The command is escaped because the text is rich text.
    box.setText(QStringLiteral("<b style='font-size:14px'>Audio dependencies not installed</b>"
                               "<br><br>Open a terminal (cmd) in this folder and run:<br><br>"
                               "<code style='background:%2; padding:6px 12px; "
                               "border-radius:6px;'>%1</code><br><br>"
                               "Then restart the application.")
                    .arg(install_command(sound_server_gate::pipewire_installed()).toHtmlEscaped(),
                         theme::MENU_BG));
    // Blocks this slot until the box is closed, but runs its own event loop, so the timers and the
    // queued engine signals go on.
    box.exec();
}

void MainWindow::_pre_load_config()
{
    _config->load_before_start();
}

void MainWindow::_post_load_config()
{
    // Called with an AUX input, a zone and the on/off state, so the buttons built before the load
    // can show the routes.
    _config->load_after_start([this](int aux, int zone, bool on) {
        if (mic_bar)
            mic_bar->refresh_zone_btn(aux, zone, on);
    });
}

void MainWindow::_save_config()
{
    _config->save();
}

void MainWindow::_setup_tray()
{
    _tray_ctl = new TrayController(this);
    // Shortcuts to objects the controller made; _quit_app() uses _tray to hide the icon.
    _tray = _tray_ctl->_tray;
    _autostart_act = _tray_ctl->_autostart_act;
    connect(_tray_ctl, &TrayController::quit_requested, this, &MainWindow::_quit_app);

    // Ended from outside (SIGTERM, SIGINT, SIGHUP): the same exit, so the configuration is
    // saved. The session's end saves; the session then ends the process.
    _exit_watcher = new ConfigExitWatcher(this);
    connect(_exit_watcher, &ConfigExitWatcher::termination_requested, this, &MainWindow::_quit_app);
    // Saves without quitting, unlike the termination request above.
    connect(_exit_watcher, &ConfigExitWatcher::session_ending, this, &MainWindow::_save_config);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The exit is already under way, so the window may really close this time.
    if (_quitting) {
        event->accept();
        return;
    }
    // Refused first, so the window survives whether it is hidden in the tray or, where there is no
    // tray, _quit_app() ends the program.
    event->ignore();
    if (!_tray_ctl
        || _tray_ctl->close_to_tray(_tray_first_hide) == TrayController::CloseResult::NoTray)
        _quit_app();
}

void MainWindow::_quit_app()
{
    if (_quitting)
        return;
    // Set before anything else: a second signal or tray click then returns at once, and
    // closeEvent() lets the window close.
    _quitting = true;
    if (_tray)
        _tray->hide();
    // The document is built from the engine's fields, so it is written before the engine is
    // stopped.
    _save_config();
    engine->stop();
    // exit() rather than quit(): quit() first asks every window to close, and this window
    // refuses while it lives in the tray.
    QCoreApplication::exit(0);
}

void MainWindow::_show_spotify_setup()
{
    show_spotify_setup(this, spotify);
}

void MainWindow::_on_remote_btn_clicked()
{
    _remote->_on_remote_btn_clicked();
}

void MainWindow::_sync_remote_state()
{
    // Run by the 300 ms timer, so changes left pending by the remote are applied on the GUI
    // thread, where the widgets live.
    _remote->apply_pending_changes();
}

void MainWindow::_sync_zone_cards()
{
    // as_const keeps the loop from detaching, and so copying, the Qt list.
    for (ZoneCard *card : std::as_const(zone_cards))
        card->sync_from_zone();
}

void MainWindow::_show_guide()
{
    guide::open_help_page();
}
