#pragma once

#include "audio/base/locked_value.h"
#include "remote/access_guard.h"
#include "remote/http_serve_loop.h"
#include "remote/pending_record.h"
#include "remote/remote_api.h"
#include "remote/scene_board.h"
#include "remote/source_offer.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

class ZonePlayer;

namespace remote::detail {

// The product's TCP port for the remote control and the address shown to the user.
inline constexpr int REMOTE_PORT = 7171;

// The remote control's LAN server: serves the phone page at "/" and the zone interface under
// "/api/zones" on its own thread, many connections at once. Phone changes never touch a zone from
// that thread: they go into the pending record, which the GUI thread takes every sync tick.
// The server reads each zone's name, volume, muted and source id as whole values (the zone's own
// locks and atomics) and never writes a zone.
//
// Threads: construction, start, stop and pop_changes on the GUI thread (pop_changes may run
// on any thread).
class RemoteServer
{
public:
    // zones: the engine's zone players, not owned; they outlive the server.
    // logo_path: the logo image inserted into the page; unreadable or empty means no logo.
    // key: the access key every request must carry; empty means open access for everyone who
    // reaches the port.
    explicit RemoteServer(std::vector<ZonePlayer *> zones, QString logo_path = {},
                          ServeOptions options = {}, const QString &key = {});
    ~RemoteServer();

    // Prepares the page, opens the listening socket on every IPv4 interface (port 0: any free
    // port) and starts the serving thread; returns at once. On failure returns false with the
    // system's reason in `error`; the server can be started again later.
    bool start(int port = REMOTE_PORT, QString *error = nullptr);
    // Takes the pending changes: copies the record, clears it and returns the copy.
    PendingChanges pop_changes() { return _pending.pop_changes(); }
    // Ends the serving loop (waiting until it has ended) and forgets the listening server.
    void stop();

    // Replaces the access key at once (a server made with a key only); the old key stops
    // working with the next request.
    void set_key(const QString &key);
    bool open_access() const { return _access == nullptr; }

    // The scenes the phone lists and recalls (GET /api/scenes); any time, before or after start.
    void publish_scenes(SceneListing listing) { _scenes.publish(std::move(listing)); }
    // The sources the desktop offers for a zone (GET /api/sources lists them first, and each
    // zone's own source shows under its name there); any time, before or after start.
    void publish_sources(SourceOffer offered) { _offered.store(std::move(offered)); }
    // Takes the pending changes with the scene recall among them, in order (see PendingBatch).
    PendingBatch pop_batch() { return _pending.pop_batch(); }

    bool running() const { return _server != nullptr; }
    int port() const { return _server ? _server->port() : 0; }

private:
    std::vector<ZoneState> _snapshot() const;
    static std::vector<std::string> _host_names();

    std::vector<ZonePlayer *> _zones;
    std::unique_ptr<AccessGuard> _access; // outlives _server, which uses it
    std::unique_ptr<HttpServeLoop> _server;
    PendingRecord _pending; // holds the map and its lock
    SceneBoard _scenes; // read by the serving loop, which the destructor ends first
    LockedValue<SourceOffer> _offered; // the same
    QString _logo_path;
    ServeOptions _options;
};

} // namespace remote::detail
