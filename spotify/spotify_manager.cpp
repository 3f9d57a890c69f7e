/*
 * Runs the Spotify connection from sign-in to playback polling. A connection starts from the cache
 * (_use_cache) or from the browser (_open_signin, then _on_callback), and both ways end in
 * _connect_with, which builds _sp and emits auth_changed. _signin holds a waiting browser sign-in,
 * _pending the authorizer whose exchange or renewal is under way, _sp the live connection. Late
 * renewals are recognised by comparing _pending, late polls and commands by comparing _generation,
 * with the value captured at the start. Playback commands pass through a short queue that runs one
 * at a time.
 */
#include "spotify/spotify_manager.h"

#include "platform/app_paths.h"
#include "platform/app_settings.h"
#include "spotify/spotify_api.h"
#include "spotify/spotify_authorizer.h"
#include "spotify/spotify_callback_server.h"
#include "spotify/spotify_error.h"
#include "spotify/spotify_log.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSslSocket>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <algorithm>

using spotify::SpotifyApi;
using spotify::SpotifyAuthorizer;

namespace {

constexpr std::size_t MAX_QUEUED_COMMANDS = 2; // the running one included; more are dropped

QString error_text(const std::exception &e)
{
    return QString::fromStdString(e.what());
}

} // namespace

struct SpotifyManager::SignIn
{
    std::unique_ptr<SpotifyCallbackServer> server;
    std::shared_ptr<SpotifyAuthorizer> auth;
    QTimer limit;
};

SpotifyManager::SpotifyManager(QObject *parent) : SpotifyManager(Tuning {}, parent) { }

SpotifyManager::SpotifyManager(Tuning tuning, QObject *parent) : QObject(parent), _tuning(tuning)
{
    qRegisterMetaType<SpotifyTrack>();
    _poll_timer.setInterval(_tuning.poll_interval_ms);
    connect(&_poll_timer, &QTimer::timeout, this, &SpotifyManager::_poll_async);
    // Connected here, before anyone outside can connect, so the manager's own state is up to date
    // when later listeners run.
    connect(this, &SpotifyManager::auth_changed, this, &SpotifyManager::_on_auth_changed);
    _renew_retry.setSingleShot(true);
    connect(&_renew_retry, &QTimer::timeout, this, [this] {
        // The empty callback keeps the retries going: _on_renewed waits and tries again only when
        // no fallback is given.
        if (_pending && !_sp)
            _renew(_pending, _renew_attempt, {});
    });
}

SpotifyManager::~SpotifyManager()
{
    // Every call in flight is aborted; none of their results runs.
    if (_sp)
        _sp->close();
    if (_pending)
        _pending->cancel();
    _signin.reset();
    _commands.clear();
}

bool SpotifyManager::client_available()
{
    // TLS is needed as soon as one of the two addresses uses https; with plain http for both, a Qt
    // without it will do.
    const bool needs_tls = QUrl(app_settings::spotify_accounts_base()).scheme() == u"https"
        || QUrl(app_settings::spotify_api_base()).scheme() == u"https";
    return !needs_tls || QSslSocket::supportsSsl();
}

bool SpotifyManager::_ready() const
{
    return !app_settings::spotify_client_id().isEmpty() && client_available();
}

QString SpotifyManager::redirect_uri() const
{
    return QStringLiteral("http://127.0.0.1:%1/callback").arg(_tuning.callback_port);
}

QString SpotifyManager::cache_path()
{
    return QDir(app_dir()).filePath(QString::fromLatin1(_SPOTIFY_CACHE_NAME));
}

// Builds a new authorizer from the settings for each attempt, so an old verifier and state are not
// reused.
std::shared_ptr<SpotifyAuthorizer> SpotifyManager::_make_oauth()
{
    SpotifyAuthorizer::Config c;
    c.client_id = app_settings::spotify_client_id();
    c.client_secret = app_settings::spotify_client_secret();
    c.redirect_uri = redirect_uri();
    c.scope = QString::fromLatin1(_SPOTIFY_SCOPE);
    c.cache_path = cache_path();
    c.accounts_base = app_settings::spotify_accounts_base();
    c.timeout_ms = _tuning.token_timeout_ms;
    return std::make_shared<SpotifyAuthorizer>(std::move(c), _http);
}

void SpotifyManager::connect_async()
{
    if (!_ready())
        return;
    // A sign-in already waiting keeps the port; the busy line says so.
    if (_signin || _sp || !_use_cache([this] { _open_signin(); }))
        _open_signin();
}

void SpotifyManager::_open_signin()
{
    // The port is bound before the browser opens, so the redirect finds a listener. _signin is
    // filled only after both steps succeed, so a failure leaves no half-started sign-in.
    auto server = std::make_unique<SpotifyCallbackServer>();
    if (!server->listen(_tuning.callback_port)) {
        spotify::log_line(QStringLiteral("Port %1 busy \u2014 cannot start OAuth server")
                              .arg(_tuning.callback_port));
        return;
    }
    std::shared_ptr<SpotifyAuthorizer> auth;
    try {
        auth = _make_oauth();
        if (!QDesktopServices::openUrl(auth->authorize_url()))
            throw spotify::SpotifyError(QStringLiteral("could not open the web browser"));
    } catch (const std::exception &e) {
        spotify::log_line(QStringLiteral("Auth error: %1").arg(error_text(e)));
        return; // the server closes with `server`
    }

    _signin = std::make_unique<SignIn>();
    _signin->server = std::move(server);
    _signin->auth = std::move(auth);
    connect(_signin->server.get(), &SpotifyCallbackServer::request_received, this,
            &SpotifyManager::_on_callback);
    _signin->limit.setSingleShot(true);
    connect(&_signin->limit, &QTimer::timeout, this, [this] {
        _end_signin();
        spotify::log_line(QStringLiteral("Auth error: no answer from the browser in time"));
    });
    _signin->limit.start(_tuning.signin_timeout_ms);
}

void SpotifyManager::_end_signin()
{
    if (!_signin)
        return;
    _signin->server->close();
    // Deleted later: this may run inside the server's own signal.
    _signin->server.release()->deleteLater();
    _signin.reset();
}

void SpotifyManager::_on_callback(const QUrlQuery &query)
{
    if (!_signin || query.queryItemValue(QStringLiteral("state")) != _signin->auth->state())
        return; // not our browser's answer: it got the page, the wait goes on
    // Copied out first, because _end_signin destroys the holder and this shared pointer keeps the
    // authorizer, with its verifier, for the exchange.
    auto auth = _signin->auth;
    _end_signin();
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty())
        return; // consent refused or no code: nothing happens

    _renew_retry.stop(); // the new sign-in replaces a renewal waiting for its next try
    _pending = auth;
    auth->exchange_code(code, [this, auth](const SpotifyAuthorizer::Outcome &outcome) {
        if (_pending == auth)
            _pending.reset();
        if (!outcome.ok())
            spotify::log_line(QStringLiteral("Auth error: %1").arg(outcome.error));
        else
            _connect_with(auth);
    });
}

void SpotifyManager::try_reconnect()
{
    if (_ready())
        _use_cache({});
}

// True means the cache is being used: either connected now, or renewing with `on_failure` kept for
// later. False means the caller must find another way, and `on_failure` is not called.
bool SpotifyManager::_use_cache(std::function<void()> on_failure)
{
    try {
        auto auth = _make_oauth();
        const auto token = auth->cached_token();
        if (!token)
            return false;
        if (!SpotifyAuthorizer::is_token_expired(*token)) {
            _connect_with(auth);
            return true;
        }
        if (token->refresh_token.isEmpty())
            return false;
        // Expired but renewable: renew in the background, connect when that succeeds.
        _renew_retry.stop();
        _renew(std::move(auth), 0, std::move(on_failure));
        return true;
    } catch (const std::exception &e) {
        spotify::log_line(QStringLiteral("Reconnect: %1").arg(error_text(e)));
        return false;
    }
}

void SpotifyManager::_renew(std::shared_ptr<SpotifyAuthorizer> auth, int attempt,
                            std::function<void()> on_failure)
{
    // Set before refresh(), which may answer at once, because _on_renewed drops results whose
    // authorizer is not _pending.
    _pending = auth;
    // The authorizer keeps the answer; it must not keep itself alive through it.
    auth->refresh([this, weak = std::weak_ptr(auth), attempt,
                   on_failure = std::move(on_failure)](const SpotifyAuthorizer::Outcome &outcome) {
        if (const auto auth = weak.lock())
            _on_renewed(auth, attempt, on_failure, outcome.error, outcome.revoked);
    });
}

// Sorts the outcome four ways: connect, sign out, fall back to `on_failure`, or retry.
// connect_async supplies a fallback, the browser sign-in; try_reconnect passes none and so gets
// the retries.
void SpotifyManager::_on_renewed(std::shared_ptr<SpotifyAuthorizer> auth, int attempt,
                                 const std::function<void()> &on_failure, const QString &error,
                                 bool revoked)
{
    if (_pending != auth)
        return; // superseded by a sign-in or a disconnect
    if (error.isEmpty()) {
        _pending.reset();
        if (!_sp)
            _connect_with(std::move(auth));
        return;
    }
    if (revoked) {
        // The refresh token is no longer accepted: retrying cannot help, and the cache is
        // useless from now on.
        _pending.reset();
        QFile::remove(cache_path());
        spotify::log_line(QStringLiteral("Reconnect: %1; signed out").arg(error));
        if (on_failure)
            on_failure();
        return;
    }
    if (on_failure) {
        _pending.reset();
        spotify::log_line(QStringLiteral("Reconnect: %1").arg(error));
        on_failure();
        return;
    }
    // Most often the network is not up yet (an autostart): try again after a growing wait. The
    // authorizer stays pending, so a sign-in or a disconnect ends the retries.
    const auto &waits = _tuning.renew_retry_ms;
    // The last wait repeats once the list is used up: with three entries, attempts 0, 1, 2 and 3
    // use entries 0, 1, 2 and 2. The log rounds up, so 1500 ms reads as 2 s.
    const int wait = waits[std::size_t(std::min<int>(attempt, int(waits.size()) - 1))];
    spotify::log_line(
        QStringLiteral("Reconnect: %1; trying again in %2 s").arg(error).arg((wait + 999) / 1000));
    _renew_attempt = attempt + 1;
    _renew_retry.start(wait);
}

void SpotifyManager::_connect_with(std::shared_ptr<SpotifyAuthorizer> auth)
{
    // The old API is closed first so that none of its answers reach the new connection and its
    // authorizer stops writing the cache.
    if (_sp)
        _sp->close();
    _sp = std::make_shared<SpotifyApi>(std::move(auth), _http, app_settings::spotify_api_base(),
                                       _tuning.request_timeout_ms);
    _new_generation();
    emit auth_changed(true);
}

void SpotifyManager::disconnect()
{
    // Close first: a renewal in flight must not write the cache back after it is deleted.
    if (_sp)
        _sp->close();
    _renew_retry.stop();
    if (_pending) {
        _pending->cancel();
        _pending.reset();
    }
    QFile::remove(cache_path());
    // _on_auth_changed runs within this emit and drops _sp and the queue; until then _sp is closed
    // but still set.
    emit auth_changed(false);
}

void SpotifyManager::_on_auth_changed(bool connected)
{
    if (connected) {
        _poll_timer.start();
        return;
    }
    _poll_timer.stop();
    _sp.reset();
    _new_generation();
}

void SpotifyManager::_new_generation()
{
    // Answers from the former connection compare unequal from now on. The flag is cleared by hand
    // because a command whose call was aborted never reports back.
    ++_generation;
    _commands.clear();
    _command_running = false;
}

void SpotifyManager::_poll_async()
{
    if (!_sp)
        return;
    const int generation = _generation;
    _sp->current_playback(
        [this, generation](const QString &error, const std::optional<nlohmann::json> &state) {
            if (!error.isEmpty() || generation != _generation || !_sp)
                return; // silent: the next tick tries again; or disconnected (or reconnected)
            // A missing state and a state that gives no track both leave this empty, and both are
            // reported as stopped.
            std::optional<SpotifyTrack> track;
            try {
                if (state)
                    track = spotify::track_from_state(*state);
            } catch (const std::exception &) {
                return; // silent, as a failed call
            }
            if (track)
                emit track_updated(*track);
            else
                emit playback_stopped();
        });
}

void SpotifyManager::_run_command(Command command)
{
    // Counts the running command too: with one running and one waiting a third is dropped, so fast
    // clicks do not pile up.
    if (!_sp || _commands.size() + (_command_running ? 1 : 0) >= MAX_QUEUED_COMMANDS)
        return;
    _commands.push_back(std::move(command));
    if (!_command_running)
        _next_command();
}

void SpotifyManager::_next_command()
{
    if (_commands.empty() || !_sp)
        return;
    // Taken off the queue before it runs, because a call that cannot start reports at once and
    // re-enters _next_command from its callback.
    const Command command = std::move(_commands.front());
    _commands.pop_front();
    _command_running = true;
    const int generation = _generation;
    // Failures are silent: no active device, a free account, a slow or failing API.
    command(_sp, [this, generation](const QString &) {
        if (generation != _generation)
            return; // the queue belonged to an earlier connection
        _command_running = false;
        _next_command();
    });
}

// Reads the live state and then sends the opposite, so the toggle follows changes made on other
// devices. No state, or one without a boolean is_playing, counts as paused and starts playback.
// `done` goes on to the second call, so the queue stays busy until both have ended.
void SpotifyManager::play_pause()
{
    _run_command([](const std::shared_ptr<SpotifyApi> &sp, SpotifyApi::Done done) {
        // A weak pointer, so the waiting callback does not keep the API alive after a disconnect.
        sp->current_playback([weak = std::weak_ptr(sp), done](
                                 const QString &error, const std::optional<nlohmann::json> &state) {
            const auto sp = weak.lock();
            if (!sp || !error.isEmpty())
                return done(error);
            const bool playing = state && state->is_object() && state->contains("is_playing")
                && (*state)["is_playing"].is_boolean() && (*state)["is_playing"].get<bool>();
            if (playing)
                sp->pause_playback(done);
            else
                sp->start_playback(done);
        });
    });
}

// Goes through the same queue as play_pause, so a skip waits for a toggle still under way.
void SpotifyManager::next_track()
{
    _run_command([](const std::shared_ptr<SpotifyApi> &sp, SpotifyApi::Done done) {
        sp->next_track(std::move(done));
    });
}

void SpotifyManager::prev_track()
{
    _run_command([](const std::shared_ptr<SpotifyApi> &sp, SpotifyApi::Done done) {
        sp->previous_track(std::move(done));
    });
}
