/*
 * Accepts loopback connections, reads one request head from each, answers it and closes the
 * socket. The state of a connection lives in the lambdas of _on_new_connection: the head collected
 * so far, and a timer that is both the time limit and the mark that no answer has been given yet.
 * A socket has no parent and deletes itself when it disconnects, so it may outlive the server;
 * _open counts the admitted ones.
 */
#include "spotify/spotify_callback_server.h"

#include "ui/theme.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

SpotifyCallbackServer::SpotifyCallbackServer(QObject *parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, &SpotifyCallbackServer::_on_new_connection);
}

SpotifyCallbackServer::~SpotifyCallbackServer() = default;

bool SpotifyCallbackServer::listen(quint16 port)
{
    return _server.listen(QHostAddress::LocalHost, port);
}

void SpotifyCallbackServer::close()
{
    _server.close();
}

QByteArray SpotifyCallbackServer::success_answer()
{
    // Converted to UTF-8 before size() is taken, because Content-Length counts bytes and not
    // characters.
    const QByteArray body
        = QStringLiteral("<html><body style=\"font-family:sans-serif;text-align:center;"
                         "padding:80px;background:%1;color:%2\">"
                         "<h2 style=\"color:%3\">Velmora connected to Spotify!</h2>"
                         "<p>You can close this tab and return to the app.</p>"
                         "</body></html>")
              .arg(theme::BG, theme::TEXT, theme::PURPLE)
              .toUtf8();
    return "HTTP/1.0 200 OK\r\n"
           "Content-type: text/html; charset=utf-8\r\n"
           "Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

void SpotifyCallbackServer::_on_new_connection()
{
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        // Sockets outlive the server object so that an answer being written still goes out.
        socket->setParent(nullptr);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (_open >= MAX_CONNECTIONS) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++_open;
        QPointer<SpotifyCallbackServer> self(this);
        // With `this` as context the handler is dropped when the server goes, so a late socket
        // touches no dead counter.
        connect(socket, &QObject::destroyed, this, [this] { --_open; });

        auto *limit = new QTimer(socket);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        limit->start(CONNECTION_TIMEOUT_MS);

        auto head = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, head, self, limit] {
            if (!limit->isActive())
                return; // already answered
            head->append(socket->readAll());
            const qsizetype end = head->indexOf("\r\n\r\n");
            // The head may come in pieces: up to 8192 bytes without a blank line mean wait, 8193
            // mean refuse.
            if (end < 0 && head->size() <= MAX_HEAD)
                return;
            limit->stop();
            const QList<QByteArray> line = head->left(head->indexOf("\r\n")).split(' ');
            if (end < 0 || end > MAX_HEAD) {
                socket->write("HTTP/1.0 431 Request Header Fields Too Large\r\n\r\n");
            } else if (line.size() < 2 || line[0] != "GET") {
                socket->write("HTTP/1.0 501 Unsupported method\r\n\r\n");
            } else {
                socket->write(success_answer());
                // The target is the second word of a line such as `GET /callback?code=x HTTP/1.1`;
                // the prefix makes it a full URL to parse.
                const QUrl target = QUrl::fromEncoded("http://127.0.0.1" + line[1]);
                // The page is already queued by now, so the receiver may close the server from
                // this signal.
                if (self)
                    emit self->request_received(QUrlQuery(target.query(QUrl::FullyEncoded)));
            }
            socket->disconnectFromHost();
            // A peer that never reads the answer cannot hold the socket either.
            QTimer::singleShot(CONNECTION_TIMEOUT_MS, socket, [socket] { socket->abort(); });
        });
    }
}
