#pragma once

#include "spotify/http_client.h"
#include "spotify/spotify_track.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <deque>
#include <functional>
#include <memory>

class SpotifyCallbackServer;
class QUrlQuery;
namespace spotify {
class SpotifyApi;
class SpotifyAuthorizer;
} // namespace spotify

// The connection to the user's Spotify account: sign-in (authorization code with PKCE through
// a one-request callback server and the default browser), silent reconnect from the token
// cache, a 3000 ms playback poll while connected, and the transport commands.
//
// Lives on the GUI thread; every public operation is for the GUI thread and returns at once.
// Network calls go out asynchronously through one network access manager on the GUI thread,
// each failing when no byte moves for its time-out; no other thread is involved. A poll result
// that arrives after a disconnect (or a newer connection) is dropped. Poll and command failures
// are silent; the connection stays up.
class SpotifyManager : public QObject
{
    Q_OBJECT
public:
    static constexpr char _SPOTIFY_SCOPE[]
        = "user-read-currently-playing user-read-playback-state user-modify-playback-state";
    static constexpr char _SPOTIFY_CACHE_NAME[] = ".spotify_cache";
    static constexpr quint16 CALLBACK_PORT = 8888;

    // Timings and the callback port. Only tests change them; the defaults are the product's.
    struct Tuning
    {
        quint16 callback_port = CALLBACK_PORT;
        int poll_interval_ms = 3000;
        int request_timeout_ms = 5000; // each Web API call: the longest wait for a byte
        int token_timeout_ms = 10000; // each accounts service call: the longest wait for a byte
        int signin_timeout_ms = 5 * 60 * 1000; // the wait for the browser's callback
        // Waits between failed renewals of the cached token at start (the network may not be
        // up yet); the last one repeats.
        std::array<int, 4> renew_retry_ms {5000, 15000, 60000, 5 * 60 * 1000};
    };

    explicit SpotifyManager(QObject *parent = nullptr);
    SpotifyManager(Tuning tuning, QObject *parent = nullptr);
    ~SpotifyManager() override;

    // True when the Spotify client can run here: HTTPS support is present for https addresses.
    static bool client_available();
    // Client available and a client ID set (the client secret is optional).
    bool _ready() const;
    bool is_connected() const { return bool(_sp); }
    // "http://127.0.0.1:{port}/callback".
    QString redirect_uri() const;
    // The token cache file in the application folder.
    static QString cache_path();

    // Starts a sign-in and returns at once; nothing unless _ready(). A cached sign-in is tried
    // first (a valid token connects at once, an expired one is renewed in the background); the
    // browser opens only when there is none or it cannot be renewed. Prints the busy line when
    // the callback port is taken (also by a sign-in still waiting).
    void connect_async();
    // Reconnects from the token cache; a valid token connects before this returns, an expired
    // one with a refresh token connects once it has been renewed in the background. A failed
    // renewal is tried again after growing waits (renew_retry_ms) until it succeeds, a sign-in
    // or disconnect replaces it, or the service refuses the refresh token for good, which
    // deletes the cache.
    void try_reconnect();
    // Deletes the token cache (a failure is ignored) and emits auth_changed(false).
    void disconnect();

    // Transport commands: run one at a time (at most one more waits; later clicks are dropped)
    // and never wait on the GUI thread; the views change with the next poll. Nothing while
    // disconnected.
    void play_pause();
    void next_track();
    void prev_track();

    // The Spotify client's one network access manager, also for the panel's covers.
    spotify::HttpClient &http() { return _http; }

    // The poll timer's slot: one playback-state call. Public so that tests need not wait 3 s.
    void _poll_async();

signals:
    void track_updated(const SpotifyTrack &track);
    void playback_stopped();
    void auth_changed(bool connected);

private:
    std::shared_ptr<spotify::SpotifyAuthorizer> _make_oauth();
    void _on_auth_changed(bool connected);
    void _on_callback(const QUrlQuery &query);
    void _end_signin();
    void _connect_with(std::shared_ptr<spotify::SpotifyAuthorizer> auth);
    void _open_signin();
    // Connects from the cache, or starts its renewal; false when the cache offers nothing.
    // `on_failure` runs when the renewal fails; without one, failures are retried.
    bool _use_cache(std::function<void()> on_failure);
    void _renew(std::shared_ptr<spotify::SpotifyAuthorizer> auth, int attempt,
                std::function<void()> on_failure);
    void _on_renewed(std::shared_ptr<spotify::SpotifyAuthorizer> auth, int attempt,
                     const std::function<void()> &on_failure, const QString &error, bool revoked);
    // A transport command: its calls on the API, then `done` (after a failure too).
    using Command = std::function<void(const std::shared_ptr<spotify::SpotifyApi> &,
                                       std::function<void(const QString &error)> done)>;
    void _run_command(Command command);
    void _next_command();
    // A new generation: results of the previous connection are dropped, its commands forgotten.
    void _new_generation();

    const Tuning _tuning;
    // Declared first so that it goes last: the clients below cancel their calls through it.
    spotify::HttpClient _http;
    std::shared_ptr<spotify::SpotifyApi> _sp; // present exactly while connected
    QTimer _poll_timer;
    int _generation = 0; // changes with every connect and disconnect; stale results are dropped

    struct SignIn; // the callback server, its authorizer and the bounded wait
    std::unique_ptr<SignIn> _signin;
    std::shared_ptr<spotify::SpotifyAuthorizer> _pending; // an exchange or renewal under way
    QTimer _renew_retry; // the wait before the next renewal of the cached token
    int _renew_attempt = 0; // failed renewals so far, for the next wait

    std::deque<Command> _commands; // waiting behind the one running
    bool _command_running = false;
};
