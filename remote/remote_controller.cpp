#include "remote/remote_controller.h"

#include "audio/engine/zone_player.h"
#include "platform/app_settings.h"
#include "remote/remote_dialog.h"
#include "remote/remote_key.h"
#include "remote/remote_support.h"

#include <QMessageBox>
#include <QWidget>

#include <variant>

remote::RemoteAccess remote::RemoteAccess::from_settings()
{
    return {app_settings::remote_open_lan(), {}};
}

RemoteController::RemoteController(std::vector<ZonePlayer *> zones, QWidget *window,
                                   QString logo_path, int port,
                                   remote::detail::ServeOptions options,
                                   std::optional<remote::RemoteAccess> access)
    : _zones(std::move(zones))
    , _window(window)
    , _logo_path(logo_path.isEmpty() ? remote::_logo_path() : std::move(logo_path))
    , _port(port)
    , _options(options)
    , _access(std::move(access))
{ }

RemoteController::~RemoteController() = default;

RemoteDialog *RemoteController::dialog() const
{
    return _remote_dlg;
}

bool RemoteController::start_server(QString *reason)
{
    if (_remote_server)
        return true;
    if (!_access)
        _access = remote::RemoteAccess::from_settings();
    _key = _access->open_lan ? QString() : remote::RemoteKey(_access->key_file).load_or_create();
    auto server
        = std::make_unique<remote::detail::RemoteServer>(_zones, _logo_path, _options, _key);
    if (!server->start(_port, reason))
        return false;
    server->publish_scenes(_scene_listing);
    server->publish_sources(_source_offer);
    _remote_server = std::move(server);
    return true;
}

void RemoteController::_on_remote_btn_clicked()
{
    if (!_remote_server) {
        QString reason;
        if (!start_server(&reason)) {
            // No dialog: its address would lead nowhere. The next click tries again.
            auto *box = new QMessageBox(
                QMessageBox::Warning, QStringLiteral("Remote Control"),
                QStringLiteral("The remote control could not be started: port %1 could not be "
                               "opened (%2).\n\nAnother program may be using port %1. Close it "
                               "and click Remote again.")
                    .arg(_port)
                    .arg(reason),
                QMessageBox::Ok, _window);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return;
        }
    }

    // A closed dialog is replaced, not shown again, so its address follows the current network
    // address and key.
    if (!_remote_dlg || !_remote_dlg->isVisible()) {
        if (_remote_dlg)
            _remote_dlg->deleteLater();
        _remote_dlg = new RemoteDialog(page_url(), _window, !_key.isEmpty());
        connect(_remote_dlg, &RemoteDialog::new_key_requested, this,
                &RemoteController::_on_new_key);
    }
    _remote_dlg->show();
    _remote_dlg->raise();
    _remote_dlg->activateWindow();
}

QString RemoteController::page_url() const
{
    return page_url(remote::_local_ip());
}

QString RemoteController::page_url(const QString &ip) const
{
    if (!_remote_server)
        return {};
    return remote::page_address(ip, _remote_server->port(), _key);
}

QString RemoteController::key_path() const
{
    return _access ? remote::RemoteKey(_access->key_file).path() : QString();
}

void RemoteController::_on_new_key()
{
    // Past this check _access is set, because start_server fills it before it stores a server.
    if (!_remote_server || _key.isEmpty())
        return;
    _key = remote::RemoteKey(_access->key_file).renew();
    // The server learns the key before the dialog shows it, so a freshly scanned code already
    // matches.
    _remote_server->set_key(_key);
    if (_remote_dlg)
        _remote_dlg->set_url(page_url());
}

void RemoteController::apply_pending_changes()
{
    if (!_remote_server)
        return;
    const remote::PendingBatch batch = _remote_server->pop_batch();
    bool changed = apply_changes(batch.before);
    // With a volume change, then a scene, then a mute, the order is zones_changed,
    // scene_recall_requested, zones_changed. Without a scene both parts share one signal.
    if (batch.scene) {
        if (changed)
            emit zones_changed();
        changed = false;
        emit scene_recall_requested(QString::fromStdU16String(*batch.scene));
    }
    // apply_changes stands on the left of || so that it runs even when changed is already true.
    changed = apply_changes(batch.after) || changed;
    if (changed)
        emit zones_changed();
}

bool RemoteController::apply_changes(const remote::PendingChanges &changes)
{
    bool changed = false;
    for (const auto &[key, value] : changes) {
        const auto &[index, field] = key;
        if (index < 0 || index >= int(_zones.size()))
            continue;
        ZonePlayer *zone = _zones[std::size_t(index)];
        if (field == "volume" && std::holds_alternative<double>(value)) {
            zone->volume.store(zone->limited_volume(float(std::get<double>(value))));
            changed = true;
        } else if (field == "muted" && std::holds_alternative<bool>(value)) {
            zone->muted.store(std::get<bool>(value));
            changed = true;
        } else if (field == "source" && std::holds_alternative<std::u16string>(value)) {
            zone->set_source_id(QString::fromStdU16String(std::get<std::u16string>(value)));
            changed = true;
        }
    }
    return changed;
}

void RemoteController::publish_scenes(const QStringList &names, const QString &in_force)
{
    remote::detail::SceneListing listing;
    for (const QString &name : names)
        listing.names.push_back(name.toStdU16String());
    // A name that is not in the list also gives -1, the same as none; the second of two names
    // gives 1.
    listing.in_force = in_force.isEmpty() ? -1 : int(names.indexOf(in_force));
    _scene_listing = listing;
    if (_remote_server)
        _remote_server->publish_scenes(std::move(listing));
}

void RemoteController::set_sources(const DeviceList &offered)
{
    remote::detail::SourceOffer offer;
    for (const DeviceInfo &source : offered)
        if (!source.id.isEmpty())
            offer.push_back({source.id.toStdU16String(), source.name.toStdU16String()});
    _source_offer = offer;
    if (_remote_server)
        _remote_server->publish_sources(std::move(offer));
}
