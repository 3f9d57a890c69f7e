// The Spotify connection against a local fake of the accounts service and the Web API.
#include "fake_spotify_server.h"
#include "test_support.h"

#include "spotify/private_file.h"
#include "spotify/spotify_manager.h"
#include "spotify/spotify_token.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

#include <sys/stat.h>

#include <memory>

namespace {

// init() puts this ID into the environment for each test. SECRET is added by the sign-in row that
// tests the secret, and init() removes it again.
const char CLIENT_ID[] = "0123456789abcdef0123456789abcdef";
const char SECRET[] = "fedcba9876543210fedcba9876543210";

// Splices raw JSON text into a player reply. Item and progress go in unquoted, so a caller can
// pass null for either, but item must be one complete JSON value or the whole body becomes
// unreadable.
QByteArray track_json(const char *item, bool playing = true, const char *progress = "1000")
{
    return QByteArray(R"({"is_playing":)") + (playing ? "true" : "false") + R"(,"progress_ms":)"
        + progress + R"(,"item":)" + item + "}";
}

// Two artists and two images let a test see that the names are joined as "Ann, Bob" and that the
// first image address is the one taken.
const char TWO_ARTISTS[] = R"({"id":"t1","name":"Song","duration_ms":200000,
    "artists":[{"name":"Ann"},{"name":"Bob"}],
    "album":{"name":"Album","images":[{"url":"http://img/1.jpg"},{"url":"http://img/2.jpg"}]}})";

// Gives the permission bits alone, without the file type. A failed stat gives -1, so a missing
// file cannot pass for one with mode 0600.
int file_mode(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Probes the port by binding it, which fails while a sign-in listener holds it. The local server
// closes on return, so the probe itself does not keep the port occupied.
bool port_free(quint16 port)
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, port);
}

} // namespace

// Each test runs a real manager against its own fake server and its own data folder. Environment
// variables carry the addresses and credentials, and _tuning carries the port and the time limits.
// The usual order is: prepare the server, the tuning and the cache, create the manager, attach the
// signal spies, then act.
class TestSpotifyManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _appdata;
    std::unique_ptr<FakeSpotifyServer> _server;
    // Tests that need other time limits must change this before make_manager(), which hands it to
    // the constructor.
    SpotifyManager::Tuning _tuning;

    std::unique_ptr<SpotifyManager> make_manager()
    {
        return std::make_unique<SpotifyManager>(_tuning);
    }

    // expires_in counts seconds from now and may be negative: 3600 gives a token good for an hour,
    // -10 one that ran out ten seconds ago. The file goes to the path the manager itself reads, so
    // it must be written before try_reconnect() or connect_async().
    void write_cache(const QString &access, const QString &refresh, qint64 expires_in)
    {
        spotify::SpotifyToken t;
        t.access_token = access;
        t.refresh_token = refresh;
        t.expires_at = QDateTime::currentSecsSinceEpoch() + expires_in;
        spotify::write_private_file(SpotifyManager::cache_path(), t.to_cache_text());
    }

    // A manager connected from a valid cache, as at a normal start.
    std::unique_ptr<SpotifyManager> connected_manager()
    {
        // The server issues the pair itself, so it will accept the access token on API calls and
        // the refresh token on a renewal. Made-up strings would be refused.
        const auto [a, r] = _server->issue_tokens();
        write_cache(a, r, 3600);
        auto m = make_manager();
        // An unexpired token connects within this call, so callers need no wait. Spies attached to
        // the returned manager therefore miss this first auth_changed(true) and count later
        // changes only.
        m->try_reconnect();
        return m;
    }

    // Returns an empty string if the file cannot be opened, so callers cannot tell a missing cache
    // from an empty one by this alone.
    QString cache_text() const
    {
        QFile f(SpotifyManager::cache_path());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    // Qt Test calls this before each data row too, so rows of one test share neither a cache file
    // nor a request log.
    void init()
    {
        _appdata = std::make_unique<QTemporaryDir>();
        _server = std::make_unique<FakeSpotifyServer>();
        qputenv("APPDATA", _appdata->path().toUtf8());
        qputenv("VELMORA_SPOTIFY_CLIENT_ID", CLIENT_ID);
        // The environment outlives a test. Without this, the row that sets the secret would change
        // the token requests of the tests after it.
        qunsetenv("VELMORA_SPOTIFY_CLIENT_SECRET");
        // Both base addresses lead to the same server, so one request log shows the token calls
        // and the API calls together.
        qputenv("VELMORA_SPOTIFY_ACCOUNTS_BASE", _server->base().toUtf8());
        qputenv("VELMORA_SPOTIFY_API_BASE", _server->base().toUtf8());
        // Back to the defaults first, because a previous test may have left a 50 ms poll interval
        // or shortened time limits here.
        _tuning = {};
        _tuning.callback_port = free_port();
        _tuning.poll_interval_ms = 60000; // tests poll through _poll_async
        _tuning.request_timeout_ms = 2000;
    }

    // Managers are locals of the tests and are gone by now, so none still talks to the server or
    // uses the folder when these are destroyed.
    void cleanup()
    {
        _server.reset();
        _appdata.reset();
    }

    // Both rows must end connected. They differ in the Authorization header of the token request:
    // absent with the ID alone, Basic with a secret.
    void sign_in_connects_and_writes_a_private_cache_data()
    {
        QTest::addColumn<bool>("with_secret");
        QTest::newRow("client ID only (PKCE)") << false;
        QTest::newRow("client ID and secret") << true;
    }
    void sign_in_connects_and_writes_a_private_cache()
    {
        QFETCH(bool, with_secret);
        if (with_secret)
            qputenv("VELMORA_SPOTIFY_CLIENT_SECRET", SECRET);
        // The capture is declared before the manager, so it is already running at construction and
        // is still there when the manager is destroyed.
        StdoutCapture out;
        FakeBrowser browser;
        auto m = make_manager();
        QSignalSpy auth(m.get(), &SpotifyManager::auth_changed);

        m->connect_async();
        // There is no cache file here, so connect_async() goes straight to the browser and has
        // asked for the page by the time it returns. No wait is needed.
        QCOMPARE(browser.opened.size(), 1);
        const QUrlQuery q(browser.opened[0]);
        QCOMPARE(q.queryItemValue("client_id"), QString(CLIENT_ID));
        QCOMPARE(q.queryItemValue("response_type"), QString("code"));
        QCOMPARE(q.queryItemValue("code_challenge_method"), QString("S256"));
        // By default queryItemValue can leave percent-encoded characters in place. Full decoding
        // makes the address comparable with plain text, and the same holds for the spaces in the
        // scope below.
        QCOMPARE(q.queryItemValue("redirect_uri", QUrl::FullyDecoded),
                 QStringLiteral("http://127.0.0.1:%1/callback").arg(_tuning.callback_port));
        QCOMPARE(q.queryItemValue("scope", QUrl::FullyDecoded),
                 QString("user-read-currently-playing user-read-playback-state "
                         "user-modify-playback-state"));
        // The test cannot know the state value beforehand, so it checks the length alone.
        QVERIFY(q.queryItemValue("state").size() >= 16);

        // Runs the event loop while the redirect reaches the callback port and the code is
        // exchanged for tokens.
        QTRY_COMPARE(auth.size(), 1);
        QCOMPARE(auth[0][0].toBool(), true);
        QVERIFY(m->is_connected());
        QVERIFY(browser.last_page.contains("Velmora connected to Spotify!"));
        QVERIFY(browser.last_page.contains("You can close this tab and return to the app."));
        // Mode 0600 lets the owner alone read and write the file, which holds the tokens.
        QCOMPARE(file_mode(SpotifyManager::cache_path()), 0600);
        // The listener has to close after a successful sign-in, or the next sign-in would find its
        // own port busy.
        QVERIFY(port_free(_tuning.callback_port));

        // Held in one local so that begin() and end() belong to the same list and the iterator
        // stays valid for the checks below.
        const auto token_calls = _server->requests();
        const auto it = std::find_if(token_calls.begin(), token_calls.end(),
                                     [](const auto &r) { return r.path == u"/api/token"; });
        QVERIFY(it != token_calls.end());
        // HTTP Basic authentication sends the base64 form of "id:secret". For a row without a
        // secret the header is expected to be missing, which reads as an empty QByteArray.
        const QByteArray basic = "Basic " + (QByteArray(CLIENT_ID) + ':' + SECRET).toBase64();
        QCOMPARE(it->headers.value("authorization"), with_secret ? basic : QByteArray());
        // Holds for both rows: a secret travels in the header and is not repeated in the form
        // body.
        QVERIFY(!QString::fromUtf8(it->body).contains("client_secret"));
        QCOMPARE(out.text(), QString());
    }

    // The second column says whether the listener stays up. A refusal that carries our own state
    // is the answer to this sign-in and ends it. A callback with another state is not, so the
    // manager goes on waiting for the real one.
    void callback_without_a_matching_code_connects_nothing_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("still_waiting");
        QTest::newRow("consent refused: our state, no code")
            << int(FakeSpotifyServer::AuthorizeMode::Deny) << false;
        QTest::newRow("code with a forged state")
            << int(FakeSpotifyServer::AuthorizeMode::WrongState) << true;
    }
    void callback_without_a_matching_code_connects_nothing()
    {
        // The enum travels through the table as an int and is cast back below, which spares it a
        // metatype of its own.
        QFETCH(int, mode);
        QFETCH(bool, still_waiting);
        _server->set_authorize_mode(FakeSpotifyServer::AuthorizeMode(mode));
        StdoutCapture out;
        FakeBrowser browser;
        auto m = make_manager();
        QSignalSpy auth(m.get(), &SpotifyManager::auth_changed);

        m->connect_async();
        // auth_changed must not fire here, so the test waits for the browser to finish with the
        // callback page instead.
        QTRY_COMPARE(browser.finished, 1);
        // The page reads the same whatever the outcome, so it says nothing about whether the
        // manager connected.
        QVERIFY(browser.last_page.contains("Velmora connected to Spotify!"));
        // Gives a mistaken signal or token request time to turn up before the checks that there
        // was none.
        QTest::qWait(100);
        QCOMPARE(auth.size(), 0);
        QVERIFY(!m->is_connected());
        QCOMPARE(port_free(_tuning.callback_port), !still_waiting);
        // Neither callback may lead to a code exchange: one brings no code, the other a code under
        // the wrong state.
        QCOMPARE(_server->count("POST", "/api/token"), 0);
        QCOMPARE(out.text(), QString());
    }

    void second_sign_in_while_one_waits_is_refused()
    {
        StdoutCapture out;
        FakeBrowser browser;
        // The consent page stays unanswered, so the first sign-in still holds the callback port
        // when the second one asks for it.
        browser.follow = false;
        auto m = make_manager();
        QSignalSpy auth(m.get(), &SpotifyManager::auth_changed);

        m->connect_async();
        m->connect_async();
        QCOMPARE(browser.opened.size(), 1);
        // The second call stops at the busy port, before it opens a browser page. The message is
        // compared whole, so nothing else may be printed either.
        QCOMPARE(out.text(),
                 QStringLiteral("[Spotify] Port %1 busy \u2014 cannot start OAuth server\n")
                     .arg(_tuning.callback_port));

        browser.follow_url(browser.opened[0]); // the first sign-in still completes
        QTRY_COMPARE(auth.size(), 1);
        QVERIFY(m->is_connected());
    }

    void abandoned_sign_in_frees_the_port()
    {
        // Short enough to run out well within the wait of QTRY_VERIFY below, which is five seconds
        // by default.
        _tuning.signin_timeout_ms = 200;
        StdoutCapture out;
        FakeBrowser browser;
        browser.follow = false;
        auto m = make_manager();
        m->connect_async();
        // The port must be taken as soon as connect_async() returns, since a redirect could arrive
        // at once.
        QVERIFY(!port_free(_tuning.callback_port));
        QTRY_VERIFY(port_free(_tuning.callback_port));
        QVERIFY(out.text().startsWith("[Spotify] Auth error: "));
        QVERIFY(!m->is_connected());
    }

    void nothing_happens_without_a_client_id()
    {
        qputenv("VELMORA_SPOTIFY_CLIENT_ID", "");
        // A valid cache is laid out on purpose. It would connect a configured manager at once, so
        // the missing client ID is the only thing left that can hold this one back.
        const auto [a, r] = _server->issue_tokens();
        write_cache(a, r, 3600);
        FakeBrowser browser;
        auto m = make_manager();
        QVERIFY(!m->_ready());
        m->connect_async();
        m->try_reconnect();
        QVERIFY(browser.opened.isEmpty());
        QVERIFY(!m->is_connected());
        QVERIFY(_server->requests().isEmpty());
    }

    // The first flag is read straight after try_reconnect(), the second after the event loop has
    // run. A renewable token gives false, then true, because the renewal needs an answer from the
    // server. The printed text is a prefix, as the rest of the message depends on the error.
    void reconnect_from_the_cache_data()
    {
        QTest::addColumn<QString>("cache");
        QTest::addColumn<bool>("connected_at_once");
        QTest::addColumn<bool>("connected_later");
        QTest::addColumn<QString>("printed");
        QTest::newRow("valid token") << "valid" << true << true << "";
        QTest::newRow("no cache file") << "missing" << false << false << "";
        QTest::newRow("expired, renewable") << "expired" << false << true << "";
        QTest::newRow("expired, no refresh token") << "expired-final" << false << false << "";
        QTest::newRow("expired, refresh token revoked")
            << "expired-revoked" << false << false << "[Spotify] Reconnect: ";
        QTest::newRow("unreadable file") << "corrupt" << false << false << "[Spotify] Reconnect: ";
    }
    void reconnect_from_the_cache()
    {
        QFETCH(QString, cache);
        QFETCH(bool, connected_at_once);
        QFETCH(bool, connected_later);
        QFETCH(QString, printed);
        // Issued for every row, even those that write no valid cache, because the check that no
        // token is printed needs both values.
        const auto [a, r] = _server->issue_tokens();
        if (cache == u"valid")
            write_cache(a, r, 3600);
        else if (cache == u"expired")
            write_cache(a, r, -10);
        else if (cache == u"expired-final")
            write_cache(a, QString(), -10);
        else if (cache == u"expired-revoked") {
            // The order is what makes the case: the pair is issued and cached first, then the
            // server stops taking its refresh token.
            write_cache(a, r, -10);
            _server->revoke_refresh_tokens();
        } else if (cache == u"corrupt")
            spotify::write_private_file(SpotifyManager::cache_path(), "{not json");

        StdoutCapture out;
        auto m = make_manager();
        QSignalSpy auth(m.get(), &SpotifyManager::auth_changed);
        m->try_reconnect();
        // No event loop has run since try_reconnect(), so true here proves that a valid token
        // connects without waiting for the network.
        QCOMPARE(m->is_connected(), connected_at_once);
        if (connected_later)
            QTRY_VERIFY(m->is_connected());
        // Catches a late change: a row that should stay unconnected has this long to connect by
        // mistake, and a connected one to send a second signal.
        QTest::qWait(100);
        QCOMPARE(m->is_connected(), connected_later);
        QCOMPARE(auth.size(), connected_later ? 1 : 0);
        // A failure may print exactly one line, hence the newline count. The rows that end well,
        // have no cache or have nothing to renew with must stay silent.
        if (printed.isEmpty())
            QCOMPARE(out.text(), QString());
        else
            QVERIFY2(out.text().startsWith(printed) && out.text().count('\n') == 1,
                     qPrintable(out.text()));
        QVERIFY(!out.text().contains(r) && !out.text().contains(a));

        if (cache == u"expired") { // the renewed token was cached, privately
            QVERIFY(!cache_text().contains(a));
            QCOMPARE(file_mode(SpotifyManager::cache_path()), 0600);
        }
        if (cache == u"expired-revoked") // a refused refresh token is of no further use
            QVERIFY(!QFile::exists(SpotifyManager::cache_path()));
    }

    // At an autostart the network is often not up yet: a failed renewal is tried again after
    // growing waits until it succeeds; a refresh token refused meanwhile ends the retries and
    // deletes the cache.
    void failed_renewal_is_retried_data()
    {
        QTest::addColumn<bool>("revoke");
        QTest::newRow("the network comes up") << false;
        QTest::newRow("the token is revoked meanwhile") << true;
    }
    void failed_renewal_is_retried()
    {
        QFETCH(bool, revoke);
        // The shorter limit and waits keep the test quick. The four waits add up to two seconds,
        // so several tries fit easily into the 10 s allowed below.
        _tuning.token_timeout_ms = 300;
        _tuning.renew_retry_ms = {200, 400, 600, 800};
        const auto [a, r] = _server->issue_tokens();
        write_cache(a, r, -10);
        _server->set_token_down(true);
        StdoutCapture out;
        FakeBrowser browser;
        auto m = make_manager();
        m->try_reconnect();
        // Three requests mean the first try and at least two retries, so one failed retry does not
        // end the series.
        QTRY_VERIFY_WITH_TIMEOUT(_server->count("POST", "/api/token") >= 3, 10000);
        QVERIFY(!m->is_connected());
        // Revoked before the token service answers again, so the next try that gets an answer
        // meets a refusal and cannot slip through as a success.
        if (revoke)
            _server->revoke_refresh_tokens();
        _server->set_token_down(false);
        if (revoke) {
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(SpotifyManager::cache_path()), 10000);
            // Counted once the cache is gone, which marks the end of the retries. The number must
            // then stand still.
            const int tries = _server->count("POST", "/api/token");
            QTest::qWait(1500); // longer than the longest wait: no further try
            QCOMPARE(_server->count("POST", "/api/token"), tries);
            QVERIFY(!m->is_connected());
            QVERIFY2(out.text().contains("; signed out\n"), qPrintable(out.text()));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(m->is_connected(), 10000);
            QVERIFY(cache_text().contains("refresh"));
        }
        // The waits set above are all shorter than a second, yet the message says 1 s: the printed
        // wait does not drop to 0.
        QVERIFY2(out.text().startsWith("[Spotify] Reconnect: ")
                     && out.text().contains("; trying again in 1 s\n"),
                 qPrintable(out.text()));
        // Renewing at start-up happens without the user asking, so it must not open a browser
        // page, not even after a refusal.
        QVERIFY(browser.opened.isEmpty());
        QVERIFY(!out.text().contains(r) && !out.text().contains(a));
    }

    // "Connect Spotify" renews a cached sign-in before it opens the browser; a refused one
    // goes on to the browser.
    void connect_tries_the_cached_sign_in_first_data()
    {
        QTest::addColumn<bool>("revoked");
        QTest::newRow("renewable") << false;
        QTest::newRow("revoked") << true;
    }
    // Both rows end connected, so that alone does not show the route taken. The number of opened
    // pages does: none if the renewal worked, one if it was refused and the sign-in went on in the
    // browser.
    void connect_tries_the_cached_sign_in_first()
    {
        QFETCH(bool, revoked);
        const auto [a, r] = _server->issue_tokens();
        write_cache(a, r, -10);
        if (revoked)
            _server->revoke_refresh_tokens();
        StdoutCapture out;
        FakeBrowser browser;
        auto m = make_manager();
        m->connect_async();
        QTRY_VERIFY(m->is_connected());
        QCOMPARE(browser.opened.size(), revoked ? 1 : 0);
    }

    void disconnect_deletes_the_cache_and_stops_polling()
    {
        auto m = connected_manager();
        QVERIFY(m->is_connected());
        QSignalSpy auth(m.get(), &SpotifyManager::auth_changed);
        // The signal, the state and the file are checked with no wait in between, so disconnect()
        // has to finish all three before it returns.
        m->disconnect();
        QCOMPARE(auth.size(), 1);
        QCOMPARE(auth[0][0].toBool(), false);
        QVERIFY(!m->is_connected());
        QVERIFY(!QFile::exists(SpotifyManager::cache_path()));

        // Empties the log, so any request found below was made after the disconnect.
        _server->clear_requests();
        m->_poll_async();
        m->play_pause();
        QTest::qWait(100);
        QVERIFY(_server->requests().isEmpty());

        m->disconnect(); // without a cache file it still reports the change
        QCOMPARE(auth.size(), 2);
        QCOMPARE(auth[1][0].toBool(), false);
    }

    // "nothing" means that neither signal is sent. An unusable reply or an error status must not
    // be taken for a stop, which would clear the track shown to the user.
    void poll_maps_the_playback_state_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expect"); // "track", "stopped" or "nothing"
        QTest::addColumn<SpotifyTrack>("track");

        // The braces fill the fields in their declared order, so a change of that order in
        // SpotifyTrack would shift these values.
        SpotifyTrack two {"t1", "Song", "Ann, Bob", "Album", "http://img/1.jpg",
                          true, 1000,   200000};
        QTest::newRow("two artists, two images")
            << 200 << track_json(TWO_ARTISTS) << "track" << two;

        // The progress of 1000 is the default of track_json. The item has no duration, which
        // counts as 0.
        SpotifyTrack bare {"t2", "Bare", "", "", "", true, 1000, 0};
        QTest::newRow("no artists, no album")
            << 200 << track_json(R"({"id":"t2","name":"Bare"})") << "track" << bare;

        SpotifyTrack no_img {"t3", "S", "Ann", "Al", "", true, 1000, 5};
        QTest::newRow("album without images")
            << 200
            << track_json(R"({"id":"t3","name":"S","duration_ms":5,"artists":[{"name":"Ann"}],
                                  "album":{"name":"Al","images":[]}})")
            << "track" << no_img;

        // Progress is null as well in this row, so every text comes out empty and both times 0.
        // The track is still reported, not treated as stopped.
        SpotifyTrack nulls {"", "", "", "", "", true, 0, 0};
        QTest::newRow("nulls count as missing")
            << 200
            << track_json(R"({"id":null,"name":null,"duration_ms":null,"artists":null,
                                  "album":{"name":null,"images":null}})",
                          true, "null")
            << "track" << nulls;

        SpotifyTrack paused = two;
        paused.is_playing = false;
        QTest::newRow("paused track") << 200 << track_json(TWO_ARTISTS, false) << "track" << paused;

        QTest::newRow("204 nothing playing") << 204 << QByteArray() << "stopped" << SpotifyTrack {};
        // A reply with status 200 can still mean that nothing is playing: a null item is reported
        // the same way as a 204.
        QTest::newRow("state without item")
            << 200 << QByteArray(R"({"is_playing":false,"item":null})") << "stopped"
            << SpotifyTrack {};
        // A number where the name should be text drops the whole reply. No half-filled track is
        // sent.
        QTest::newRow("field of a wrong type")
            << 200 << track_json(R"({"name":5})") << "nothing" << SpotifyTrack {};
        QTest::newRow("unreadable body")
            << 200 << QByteArray("<html>") << "nothing" << SpotifyTrack {};
        QTest::newRow("403") << 403 << QByteArray() << "nothing" << SpotifyTrack {};
        QTest::newRow("502") << 502 << QByteArray() << "nothing" << SpotifyTrack {};
    }
    void poll_maps_the_playback_state()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expect);
        QFETCH(SpotifyTrack, track);
        _server->set_player(status, body);
        StdoutCapture out;
        auto m = connected_manager();
        QSignalSpy tracks(m.get(), &SpotifyManager::track_updated);
        QSignalSpy stopped(m.get(), &SpotifyManager::playback_stopped);

        m->_poll_async();
        // Waiting for the request first matters for the "nothing" rows, which have no signal to
        // wait for. Without it their zero counts could be read before the poll had even gone out.
        QTRY_COMPARE(_server->count("GET", "/v1/me/player"), 1);
        if (expect == u"track") {
            QTRY_COMPARE(tracks.size(), 1);
            QCOMPARE(tracks[0][0].value<SpotifyTrack>(), track);
        } else if (expect == u"stopped") {
            QTRY_COMPARE(stopped.size(), 1);
        }
        QTest::qWait(100);
        QCOMPARE(tracks.size(), expect == u"track" ? 1 : 0);
        QCOMPARE(stopped.size(), expect == u"stopped" ? 1 : 0);
        // This covers the 403 and 502 rows too: a failed poll does not sign the user out.
        QVERIFY(m->is_connected());
        QCOMPARE(out.text(), QString());
    }

    void poll_timer_runs_while_connected()
    {
        _tuning.poll_interval_ms = 50;
        _server->set_player(204);
        auto m = connected_manager();
        QSignalSpy stopped(m.get(), &SpotifyManager::playback_stopped);
        // A second signal shows that the timer repeats, and that an unchanged 204 is reported
        // again on the next poll.
        QTRY_VERIFY(stopped.size() >= 2);
        m->disconnect();
        const int polls = _server->count("GET", "/v1/me/player");
        QTest::qWait(200);
        QVERIFY(_server->count("GET", "/v1/me/player") <= polls + 1); // one may be in flight
    }

    void expired_access_token_is_renewed_on_401()
    {
        _server->set_player(200, track_json(TWO_ARTISTS));
        auto m = connected_manager();
        const QString before = cache_text();
        // The cache still promises almost an hour, so the manager has no reason of its own to
        // renew. The 401 from the server is what sets off the renewal.
        _server->expire_access_tokens();
        QSignalSpy tracks(m.get(), &SpotifyManager::track_updated);
        m->_poll_async();
        // One _poll_async() is enough for the track to arrive: after the renewal the refused
        // request is sent again with the new token.
        QTRY_COMPARE(tracks.size(), 1);
        QCOMPARE(_server->count("POST", "/api/token"), 1);
        QVERIFY(cache_text() != before); // the rotated refresh token survives a restart
        QVERIFY(m->is_connected());
    }

    void disconnect_during_a_renewal_leaves_no_cache()
    {
        _server->set_player(200, track_json(TWO_ARTISTS));
        auto m = connected_manager();
        _server->expire_access_tokens();
        // Holds the token reply back for 300 ms, which leaves room for the disconnect between
        // request and reply.
        _server->set_token_delay_ms(300);
        m->_poll_async(); // 401, then a renewal that is still under way at the disconnect
        QTRY_COMPARE(_server->count("POST", "/api/token"), 1);
        m->disconnect();
        // Longer than the delay, so the late reply has had its chance. If it were still written,
        // the cache would come back and the next start would sign the user in again.
        QTest::qWait(600);
        QVERIFY(!QFile::exists(SpotifyManager::cache_path()));
    }

    void rate_limit_is_respected_and_the_connection_stays()
    {
        _server->set_player(429, {}, "30");
        auto m = connected_manager();
        QSignalSpy tracks(m.get(), &SpotifyManager::track_updated);
        QSignalSpy stopped(m.get(), &SpotifyManager::playback_stopped);
        m->_poll_async();
        QTRY_COMPARE(_server->count("GET", "/v1/me/player"), 1);
        // From here on the server would answer normally. A second poll that got out would
        // therefore show up in the count and as a track.
        _server->set_player(200, track_json(TWO_ARTISTS));
        m->_poll_async();
        // The wait covers commands as well as polls, so this one is dropped without a request.
        m->next_track();
        QTest::qWait(200);
        QCOMPARE(_server->count("GET", "/v1/me/player"), 1); // waited for Retry-After
        QCOMPARE(_server->count("POST", "/v1/me/player/next"), 0);
        QCOMPARE(tracks.size() + stopped.size(), 0);
        QVERIFY(m->is_connected());
    }

    void silent_server_never_freezes_the_window()
    {
        _tuning.request_timeout_ms = 600;
        _server->set_player(200, track_json(TWO_ARTISTS));
        auto m = connected_manager();
        QSignalSpy tracks(m.get(), &SpotifyManager::track_updated);
        // Switched on after connecting, so that the hang affects only the four calls timed below.
        _server->set_hang(true);

        QElapsedTimer clock;
        clock.start();
        m->_poll_async();
        m->play_pause();
        m->next_track();
        m->prev_track();
        // Each call only hands its work over: far less than one call's time limit.
        QVERIFY(clock.elapsed() < _tuning.request_timeout_ms / 2);
        // play_pause() first asks for the playback state to choose between pause and play, which
        // makes the second GET.
        QTRY_VERIFY(_server->count("GET", "/v1/me/player") >= 2); // poll and play/pause
        // Two time limits, 1200 ms, let requests run into their timeouts. These must end quietly
        // and leave the connection up.
        QTest::qWait(2 * _tuning.request_timeout_ms);
        QCOMPARE(tracks.size(), 0);
        QVERIFY(m->is_connected());

        _server->set_hang(false); // the network is back: updates resume without a sign-in
        m->_poll_async();
        QTRY_COMPARE(tracks.size(), 1);
    }

    // The player columns matter for play_pause, which picks its path from the state: playing leads
    // to pause, while paused and 204 lead to play. The last two rows show that a refused command
    // is no reason to disconnect or print.
    void commands_reach_the_web_api_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("player_status");
        QTest::addColumn<QByteArray>("player_body");
        QTest::addColumn<int>("command_status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        const QByteArray playing = track_json(TWO_ARTISTS, true);
        const QByteArray paused = track_json(TWO_ARTISTS, false);
        QTest::newRow("play/pause while playing pauses")
            << "play_pause" << 200 << playing << 204 << QByteArray("PUT") << "/v1/me/player/pause";
        QTest::newRow("play/pause while paused resumes")
            << "play_pause" << 200 << paused << 204 << QByteArray("PUT") << "/v1/me/player/play";
        QTest::newRow("play/pause with nothing playing resumes")
            << "play_pause" << 204 << QByteArray() << 204 << QByteArray("PUT")
            << "/v1/me/player/play";
        QTest::newRow("next") << "next" << 204 << QByteArray() << 204 << QByteArray("POST")
                              << "/v1/me/player/next";
        QTest::newRow("previous") << "prev" << 204 << QByteArray() << 204 << QByteArray("POST")
                                  << "/v1/me/player/previous";
        QTest::newRow("next, no active device (404)")
            << "next" << 204 << QByteArray() << 404 << QByteArray("POST") << "/v1/me/player/next";
        QTest::newRow("previous, free account (403)")
            << "prev" << 204 << QByteArray() << 403 << QByteArray("POST")
            << "/v1/me/player/previous";
    }
    void commands_reach_the_web_api()
    {
        QFETCH(QString, command);
        QFETCH(int, player_status);
        QFETCH(QByteArray, player_body);
        QFETCH(int, command_status);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        _server->set_player(player_status, player_body);
        _server->set_command_status(command_status);
        StdoutCapture out;
        auto m = connected_manager();
        QSignalSpy auth(m.get(), &SpotifyManager::auth_changed);
        if (command == u"play_pause")
            m->play_pause();
        else if (command == u"next")
            m->next_track();
        else
            m->prev_track();
        QTRY_COMPARE(_server->count(method, path), 1);
        QTest::qWait(50);
        int transport = 0;
        // The trailing slash leaves out the plain state request to /v1/me/player, so the sum
        // counts commands alone. It must be 1: none sent twice and no second kind sent along.
        for (const auto &r : _server->requests())
            transport += r.path.startsWith(u"/v1/me/player/") ? 1 : 0;
        QCOMPARE(transport, 1);
        QVERIFY(m->is_connected());
        QCOMPARE(auth.size(), 0);
        QCOMPARE(out.text(), QString());
    }

    void poll_result_after_disconnect_is_dropped()
    {
        _server->set_player(200, track_json(TWO_ARTISTS));
        auto m = connected_manager();
        QSignalSpy tracks(m.get(), &SpotifyManager::track_updated);
        // The 200 ms delay keeps the reply outstanding at the disconnect. The wait of 400 ms
        // afterwards outlasts it, so a reply that was still handled would be noticed.
        _server->set_delay_ms(200);
        m->_poll_async();
        QTRY_COMPARE(_server->count("GET", "/v1/me/player"), 1);
        m->disconnect(); // the call in flight is aborted
        QTest::qWait(400);
        QCOMPARE(tracks.size(), 0);
        QVERIFY(!QFile::exists(SpotifyManager::cache_path()));

        // A poll that has finished but whose result still waits for the GUI thread.
        auto m2 = connected_manager();
        QSignalSpy tracks2(m2.get(), &SpotifyManager::track_updated);
        _server->set_delay_ms(0);
        m2->_poll_async();
        QThread::msleep(300); // the worker finishes; its result stays queued meanwhile
        // The sleep blocked this thread, so the queued result has not been delivered yet. Aborting
        // the request no longer helps here: the result has to be dropped on delivery, in the wait
        // that follows.
        m2->disconnect();
        QTest::qWait(100);
        QCOMPARE(tracks2.size(), 0);
    }
};

// A class with Q_OBJECT declared in a .cpp file needs the moc output included after it, or the
// program does not link.
QTEST_MAIN(TestSpotifyManager)
#include "test_spotify_manager.moc"
