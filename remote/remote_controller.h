#pragma once

#include "audio/base/device_info.h"
#include "remote/remote_server.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QWidget;
class RemoteDialog;
class ZonePlayer;

namespace remote {

// Who may use the remote: by default only phones that carry the access key kept in `key_file`
// (empty: "remote_key" in the application folder); open_lan lets everyone in, as the setting
// remote_open_lan asks.
struct RemoteAccess
{
    bool open_lan = false;
    QString key_file;

    static RemoteAccess from_settings();
};

} // namespace remote

// The main window's side of the remote control: the header's Remote button handler and the
// 300 ms tick that applies the phone's changes to the zones. It owns the server (made at the first successful click and then kept until
// the controller ends) and the current remote dialog. GUI thread only.
//
// The serving thread reads the zone players, so the controller must end before they do: the
// main window holds it in a std::unique_ptr member (destroyed before the window's child
// objects, the engine among them), or deletes it first thing in its destructor.
//
// Wiring in the main window:
//   _remote = std::make_unique<RemoteController>(zone_list, this);   // after the engine
//   void MainWindow::_on_remote_btn_clicked() { _remote->_on_remote_btn_clicked(); }
//   void MainWindow::_sync_remote_state() { _remote->apply_pending_changes(); }
//   connect(_remote.get(), &RemoteController::zones_changed, ...);   // the cards show them
class RemoteController : public QObject
{
    Q_OBJECT

public:
    // zones: the engine's four zone players, not owned. window: the main window, parent of the
    // dialog and of the message shown when the port cannot be opened. logo_path: the page's
    // logo; empty means the program's "Logos/horizontal_transparente.PNG". port: 7171 in the
    // product; tests pass another (0 picks any free port) and may limit the server to loopback.
    // access: read from the settings when the server starts, unless given.
    RemoteController(std::vector<ZonePlayer *> zones, QWidget *window, QString logo_path = {},
                     int port = remote::detail::REMOTE_PORT,
                     remote::detail::ServeOptions options = {},
                     std::optional<remote::RemoteAccess> access = std::nullopt);
    ~RemoteController() override;

    // The Remote button: starts the server on the first click (a port that cannot be opened
    // gives a message naming it, no dialog, and the next click tries again), then shows a new
    // dialog with a freshly computed URL, or raises the one already visible.
    void _on_remote_btn_clicked();

    // Starts the server unless it runs (reading the access settings and the key first); false
    // with the system's reason when the port cannot be opened. The headless mode's start; the
    // Remote button's first step.
    bool start_server(QString *reason = nullptr);

    // The dialog's "New key": a new access key at once; phones with the old one are shut out,
    // and the dialog shows the new address.
    void _on_new_key();

    // The sync tick: writes each of the phone's pending values into its zone player (index in
    // range only; a source through set_source_id, so the engine's listener runs on this
    // thread), then emits zones_changed once when it wrote any. Nothing else happens to the
    // zones: no save. A scene recall from the phone is asked for with scene_recall_requested
    // (handled at once, on this thread) between the changes that came before and after it.
    void apply_pending_changes();

    // The scenes the phone lists, in menu order, and the one in force (empty: none). Kept for a
    // server started later.
    void publish_scenes(const QStringList &names, const QString &in_force);

    // The sources a phone may pick for a zone besides the main one: the window's speakers, then
    // its microphones with ids through zone_source::microphone (entries without an id are
    // left out). Kept for a server started later.
    void set_sources(const DeviceList &offered);

    bool server_running() const { return _remote_server && _remote_server->running(); }
    int server_port() const { return _remote_server ? _remote_server->port() : 0; }
    RemoteDialog *dialog() const;
    // The page address with its key (when access needs one), as the dialog shows it.
    QString page_url() const;
    // The same on the address `ip` instead of the one the default route gives now.
    QString page_url(const QString &ip) const;
    // Whether the running server lets everyone in (remote_open_lan): its address has no key.
    bool open_access() const { return _remote_server && _key.isEmpty(); }
    // The key file the server's key comes from (empty before the server has started).
    QString key_path() const;

signals:
    // The phone changed the volume, mute or source of one or more zones.
    void zones_changed();
    // The phone asked for this scene (by the name it saw listed).
    void scene_recall_requested(const QString &name);

private:
    std::vector<ZonePlayer *> _zones;
    QWidget *_window;
    QString _logo_path;
    int _port;
    remote::detail::ServeOptions _options;
    std::optional<remote::RemoteAccess> _access;
    QString _key; // empty with open access; a credential, never printed
    std::unique_ptr<remote::detail::RemoteServer> _remote_server;
    QPointer<RemoteDialog> _remote_dlg;
    remote::detail::SceneListing _scene_listing;
    remote::detail::SourceOffer _source_offer;

    // Writes one batch of pending values into the zones; true when it wrote any.
    bool apply_changes(const remote::PendingChanges &changes);
};
