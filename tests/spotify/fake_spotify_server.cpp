/*
 * Answers HTTP requests on a loopback port from a thread of its own, with just enough state for a
 * sign-in, token refreshes and player calls. The listener collects a request from its socket,
 * passes it to handle(), and writes the returned bytes after a delay or leaves the socket silent.
 * The test's thread changes the same state through the setters, so both sides take its mutex. In a
 * sign-in, /authorize records a code with its challenge, /api/token trades the code for a token
 * pair, and the /v1/ calls check the access token.
 */
#include "fake_spotify_server.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

// Everything here is guarded by m, because setters and request handling run on different threads.
struct FakeSpotifyServer::State
{
    mutable std::mutex m;
    int player_status = 204;
    QByteArray player_body;
    QByteArray retry_after;
    int command_status = 204;
    bool hang = false;
    int delay_ms = 0;
    int token_delay_ms = 0;
    bool token_down = false;
    AuthorizeMode mode = AuthorizeMode::Grant;
    QHash<QString, QPair<QString, QString>> codes; // code -> (challenge, redirect_uri)
    // Tokens accepted at present. No clock removes them: the expires_in sent to the client is not
    // enforced here, and access tokens last until expire_access_tokens() clears them.
    std::set<QString> access;
    std::set<QString> refresh;
    // Shared by codes and token pairs, so no number is used twice: after code-1 the first pair is
    // acc-2 and ref-2.
    int serial = 0;
    QList<Request> log;
    QHash<QString, QByteArray> files;
};

namespace {

// Builds a whole response. extra must be complete header lines, each ending in CRLF, because it is
// pasted in before Content-Length. An empty body drops the content type but still sends a length
// of 0.
QByteArray answer(int status, const QByteArray &body = {}, const QByteArray &extra = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nConnection: close\r\n"
        + (body.isEmpty() ? QByteArray() : "Content-Type: application/json\r\n") + extra
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

class Listener : public QTcpServer
{
public:
    explicit Listener(FakeSpotifyServer *owner) : _owner(owner) { }

protected:
    void incomingConnection(qintptr fd) override
    {
        // The listener is the parent, so sockets left open by a hang are deleted with it, on the
        // server thread.
        auto *s = new QTcpSocket(this);
        s->setSocketDescriptor(fd);
        // A request may arrive in several pieces, so the buffer has to survive between readyRead
        // signals; the lambda's copy of the pointer keeps it alive.
        auto buf = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
            buf->append(s->readAll());
            const qsizetype end = buf->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            FakeSpotifyServer::Request r;
            // Splitting at the line feed leaves a carriage return on each line, which trimmed()
            // removes below.
            const QList<QByteArray> lines = buf->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            // The request line holds only a path and query, so a dummy host is put in front to
            // make a full URL for QUrl to take apart.
            const QUrl target = QUrl::fromEncoded("http://x" + first.value(1));
            r.path = target.path();
            // Kept encoded so that an escaped & or = inside a value such as redirect_uri is not
            // taken for a separator. Values are decoded one at a time when read.
            r.query = QUrlQuery(target.query(QUrl::FullyEncoded));
            for (int i = 1; i < lines.size(); ++i) {
                const qsizetype c = lines[i].indexOf(':');
                if (c > 0)
                    r.headers.insert(lines[i].left(c).trimmed().toLower(),
                                     lines[i].mid(c + 1).trimmed());
            }
            const int length = r.headers.value("content-length", "0").toInt();
            // Waits for the whole body; the next readyRead parses again from the start. With the
            // blank line at offset 200 and a length of 50, 254 bytes are needed.
            if (buf->size() < end + 4 + length)
                return;
            r.body = buf->mid(end + 4, length);
            buf->clear();
            int delay = 0;
            bool hang = false;
            const QByteArray out = _owner->handle(r, &delay, &hang);
            // The socket stays open without a byte sent, so the client meets its own timeout and
            // not a connection error.
            if (hang)
                return;
            // A timer instead of a sleep keeps the thread free for other connections. With s as
            // context, the answer is dropped if the socket is deleted first.
            QTimer::singleShot(delay, s, [s, out] {
                s->write(out);
                s->disconnectFromHost();
            });
        });
    }

private:
    FakeSpotifyServer *_owner;
};

} // namespace

// Listening starts before the move to the thread, so the port, chosen by the system because 0 is
// asked for, is known when the constructor returns. The listener has no parent, as moveToThread()
// requires.
FakeSpotifyServer::FakeSpotifyServer() : _state(std::make_shared<State>())
{
    _thread = new QThread;
    auto *listener = new Listener(this);
    listener->listen(QHostAddress::LocalHost, 0);
    _port = listener->serverPort();
    listener->moveToThread(_thread);
    _listener = listener;
    _thread->start();
}

// The listener must be deleted on the thread it lives on, and the blocking call ensures that no
// request is still using this object afterwards. Calling this from the server thread would
// deadlock. The thread has to finish before its QThread is deleted.
FakeSpotifyServer::~FakeSpotifyServer()
{
    QMetaObject::invokeMethod(
        _listener, [l = _listener] { delete l; }, Qt::BlockingQueuedConnection);
    _thread->quit();
    _thread->wait();
    delete _thread;
}

QString FakeSpotifyServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

// Replaces all three values under one lock, so a request never sees a new status with an old body.
// Arguments left out clear what was set before.
void FakeSpotifyServer::set_player(int status, const QByteArray &body, const QByteArray &retry)
{
    std::lock_guard l(_state->m);
    _state->player_status = status;
    _state->player_body = body;
    _state->retry_after = retry;
}

void FakeSpotifyServer::set_command_status(int status)
{
    std::lock_guard l(_state->m);
    _state->command_status = status;
}

void FakeSpotifyServer::set_hang(bool hang)
{
    std::lock_guard l(_state->m);
    _state->hang = hang;
}

void FakeSpotifyServer::set_delay_ms(int ms)
{
    std::lock_guard l(_state->m);
    _state->delay_ms = ms;
}

void FakeSpotifyServer::set_token_delay_ms(int ms)
{
    std::lock_guard l(_state->m);
    _state->token_delay_ms = ms;
}

void FakeSpotifyServer::set_token_down(bool down)
{
    std::lock_guard l(_state->m);
    _state->token_down = down;
}

void FakeSpotifyServer::set_authorize_mode(AuthorizeMode mode)
{
    std::lock_guard l(_state->m);
    _state->mode = mode;
}

void FakeSpotifyServer::expire_access_tokens()
{
    std::lock_guard l(_state->m);
    _state->access.clear();
}

void FakeSpotifyServer::revoke_refresh_tokens()
{
    std::lock_guard l(_state->m);
    _state->refresh.clear();
}

// The path is matched whole, leading slash included. Files are looked up before the /v1/ calls and
// need no token.
void FakeSpotifyServer::set_file(const QString &path, const QByteArray &bytes)
{
    std::lock_guard l(_state->m);
    _state->files.insert(path, bytes);
}

QPair<QString, QString> FakeSpotifyServer::issue_tokens()
{
    std::lock_guard l(_state->m);
    const int n = ++_state->serial;
    const QString a = QStringLiteral("acc-%1").arg(n), r = QStringLiteral("ref-%1").arg(n);
    _state->access.insert(a);
    _state->refresh.insert(r);
    return {a, r};
}

// Returns a copy, so the caller can go through it while the server thread keeps logging.
QList<FakeSpotifyServer::Request> FakeSpotifyServer::requests() const
{
    std::lock_guard l(_state->m);
    return _state->log;
}

int FakeSpotifyServer::count(const QByteArray &method, const QString &path) const
{
    std::lock_guard l(_state->m);
    int n = 0;
    for (const auto &r : _state->log)
        n += (r.method == method && r.path == path) ? 1 : 0;
    return n;
}

void FakeSpotifyServer::clear_requests()
{
    std::lock_guard l(_state->m);
    _state->log.clear();
}

// Runs on the server thread and holds the lock throughout; the delay is only reported, and the
// caller waits after the lock is released. The caller must pass in 0 and false, since many
// branches leave both untouched.
QByteArray FakeSpotifyServer::handle(const Request &r, int *delay_ms, bool *hang)
{
    std::unique_lock l(_state->m);
    State &s = *_state;
    // Logged before any decision, so hung and rejected requests count too.
    s.log.append(r);

    if (r.method == "GET" && r.path == u"/authorize") {
        const QString redirect = r.query.queryItemValue("redirect_uri", QUrl::FullyDecoded);
        QString state = r.query.queryItemValue("state", QUrl::FullyDecoded);
        QUrlQuery back;
        if (s.mode == AuthorizeMode::Deny) {
            back.addQueryItem("error", "access_denied");
        } else {
            const QString code = QStringLiteral("code-%1").arg(++s.serial);
            s.codes.insert(code, {r.query.queryItemValue("code_challenge"), redirect});
            back.addQueryItem("code", code);
        }
        // Only the state is spoiled; the code sent along is a real one, so it is up to the client
        // to notice the mismatch.
        if (s.mode == AuthorizeMode::WrongState)
            state = QStringLiteral("forged");
        back.addQueryItem("state", state);
        QUrl to(redirect);
        to.setQuery(back);
        return answer(302, {}, "Location: " + to.toEncoded() + "\r\n");
    }

    if (r.method == "POST" && r.path == u"/api/token") {
        if (s.token_down) {
            *hang = true; // as unreachable: nothing is processed, nothing rotated
            return {};
        }
        *delay_ms = s.token_delay_ms;
        const QUrlQuery form(QString::fromUtf8(r.body));
        const auto value = [&form](const char *k) {
            return form.queryItemValue(QString::fromLatin1(k), QUrl::FullyDecoded);
        };
        const QString grant = value("grant_type");
        const auto bad = [] { return answer(400, json({{"error", "invalid_grant"}})); };
        if (grant == u"authorization_code") {
            const QString code = value("code");
            if (!s.codes.contains(code))
                return bad();
            // take() removes the code before the checks, so it works once at most, even if the
            // verifier turns out wrong.
            const auto [challenge, redirect] = s.codes.take(code);
            // PKCE S256: the challenge is the unpadded base64url form of the verifier's SHA-256.
            // The 32-byte digest gives 43 characters; with padding there would be a 44th, "=", and
            // no comparison would succeed.
            const QByteArray computed
                = QCryptographicHash::hash(value("code_verifier").toLatin1(),
                                           QCryptographicHash::Sha256)
                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            if (computed != challenge.toLatin1() || redirect != value("redirect_uri"))
                return bad();
        } else if (grant == u"refresh_token") {
            // Erasing is both the check and the rotation: the first use of ref-2 yields a new
            // pair, a second use gets invalid_grant.
            if (s.refresh.erase(value("refresh_token")) == 0)
                return bad();
        } else {
            return answer(400, json({{"error", "unsupported_grant_type"}}));
        }
        const int n = ++s.serial;
        const QString a = QStringLiteral("acc-%1").arg(n), f = QStringLiteral("ref-%1").arg(n);
        s.access.insert(a);
        s.refresh.insert(f);
        return answer(200,
                      json({{"access_token", a},
                            {"token_type", "Bearer"},
                            {"scope", "user-read-playback-state"},
                            {"expires_in", 3600},
                            {"refresh_token", f}}));
    }

    if (r.method == "GET" && s.files.contains(r.path))
        return answer(200, s.files[r.path]); // the client goes by the bytes, not the type

    if (r.path.startsWith(u"/v1/")) {
        *hang = s.hang;
        *delay_ms = s.delay_ms;
        // Hang and delay are already set at this point, so they apply to a 401 as well. mid(7)
        // skips "Bearer " with its space.
        const QByteArray auth = r.headers.value("authorization");
        if (!auth.startsWith("Bearer ") || !s.access.count(QString::fromUtf8(auth.mid(7))))
            return answer(
                401,
                json({{"error",
                       QJsonObject {{"status", 401}, {"message", "The access token expired"}}}}));
        if (r.method == "GET" && r.path == u"/v1/me/player") {
            const QByteArray extra
                = s.retry_after.isEmpty() ? QByteArray() : "Retry-After: " + s.retry_after + "\r\n";
            return answer(s.player_status, s.player_body, extra);
        }
        // The method has to fit the path; a POST to pause, for example, falls through to the 404
        // at the end.
        if ((r.method == "PUT"
             && (r.path == u"/v1/me/player/pause" || r.path == u"/v1/me/player/play"))
            || (r.method == "POST"
                && (r.path == u"/v1/me/player/next" || r.path == u"/v1/me/player/previous")))
            return answer(
                s.command_status,
                s.command_status == 404 ? json(
                    {{"error", QJsonObject {{"status", 404}, {"reason", "NO_ACTIVE_DEVICE"}}}})
                                        : QByteArray());
    }
    return answer(404);
}
