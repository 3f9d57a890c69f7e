#include "remote/remote_server.h"

#include "audio/base/zone_source.h"
#include "audio/engine/zone_player.h"
#include "remote/remote_api.h"
#include "remote/remote_html.h"
#include "remote/remote_support.h"

#include <QSysInfo>

namespace remote::detail {

// Whether a key is needed is settled here for the object's whole life: an empty key leaves the
// guard null, and nothing creates one later.
RemoteServer::RemoteServer(std::vector<ZonePlayer *> zones, QString logo_path, ServeOptions options,
                           const QString &key)
    : _zones(std::move(zones))
    , _access(key.isEmpty() ? nullptr : std::make_unique<AccessGuard>(key.toStdString()))
    , _logo_path(std::move(logo_path))
    , _options(options)
{ }

void RemoteServer::set_key(const QString &key)
{
    // An empty key is ignored, so a server that began with a key cannot turn into an open one.
    // Without a guard there is nothing to update, and access stays open.
    if (_access && !key.isEmpty())
        _access->set_key(key.toStdString());
}

RemoteServer::~RemoteServer()
{
    // Members are destroyed in reverse order of declaration, so the pending record and the scene
    // board would go before the loop that still uses them. Stopping here ends the loop while both
    // are alive.
    stop();
}

bool RemoteServer::start(int port, QString *error)
{
    if (_server)
        return true;
    // The page is built once per server; every GET of "/" sends these bytes.
    QString html = QString::fromLatin1(REMOTE_HTML);
    html.replace(QStringLiteral("%%LOGO%%"), remote::_logo_b64(_logo_path));
    QByteArray page = html.toUtf8();

    auto api = std::make_shared<RemoteApi>(
        std::string(page.constData(), std::size_t(page.size())), int(_zones.size()),
        [this] { return _snapshot(); }, _pending, _access.get(), _host_names());
    api->set_scene_board(&_scenes);
    api->set_offered_sources([this] { return _offered.load(); });
    auto server = std::make_unique<HttpServeLoop>(
        [api](const HttpRequest &request) { return api->answer(request); }, _options);
    std::string reason;
    if (!server->start(port, &reason)) {
        if (error)
            *error = QString::fromStdString(reason);
        return false;
    }
    _server = std::move(server);
    return true;
}

void RemoteServer::stop()
{
    // Does nothing when the server is not running, so the destructor may follow an explicit stop.
    // The pending record and the scene listing are separate members and stay for the next start.
    if (_server) {
        _server->stop();
        _server.reset();
    }
}

std::vector<std::string> RemoteServer::_host_names()
{
    // The names a phone may type or resolve for this machine: its host name and, through
    // multicast DNS, that name under ".local".
    const std::string name = QSysInfo::machineHostName().toStdString();
    // Without this check an empty host name would yield the bare entry ".local".
    if (name.empty())
        return {};
    // A name with a dot is taken as already complete: "studio.lan" is returned alone, while
    // "studio" gives "studio" and "studio.local".
    if (name.find('.') != std::string::npos)
        return {name};
    return {name, name + ".local"};
}

namespace {

std::u16string utf16_of(const QString &text)
{
    return std::u16string(reinterpret_cast<const char16_t *>(text.utf16()),
                          std::size_t(text.size()));
}

// Source `id` (not empty) under its offered name, or under its device id when it is not offered
// (a device that has gone, or one the desktop lists no more).
SourceEntry source_entry(const QString &id, const SourceOffer &offered)
{
    SourceEntry entry {utf16_of(id), {}};
    for (const SourceEntry &listed : offered)
        if (listed.id == entry.id)
            return listed;
    entry.name = utf16_of(zone_source::device(id));
    return entry;
}

} // namespace

std::vector<ZoneState> RemoteServer::_snapshot() const
{
    const SourceOffer offered = _offered.load();
    std::vector<ZoneState> zones;
    zones.reserve(_zones.size());
    for (const ZonePlayer *zone : _zones) {
        ZoneState state;
        state.name = utf16_of(zone->name());
        state.volume = double(zone->volume.load());
        state.muted = zone->muted.load();
        state.max_volume = double(zone->max_volume.load());
        const QString source = zone->source_id();
        if (!source.isEmpty())
            state.source = source_entry(source, offered);
        zones.push_back(std::move(state));
    }
    return zones;
}

} // namespace remote::detail
