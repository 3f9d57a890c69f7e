#pragma once

#include <QObject>
#include <QTcpServer>
#include <QUrlQuery>

// The sign-in callback server on 127.0.0.1: it answers every GET with the fixed success page
// and reports the query of each request. Several browser connections may be open at once
// (browsers open spare ones); each has a bounded request head and a time limit. GUI thread.
class SpotifyCallbackServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int MAX_HEAD = 8192; // bytes of request line and headers
    static constexpr int CONNECTION_TIMEOUT_MS = 10000;
    static constexpr int MAX_CONNECTIONS = 16;

    explicit SpotifyCallbackServer(QObject *parent = nullptr);
    ~SpotifyCallbackServer() override;

    // Listens on 127.0.0.1:`port`; false when the port cannot be bound.
    bool listen(quint16 port);
    // Stops accepting; answers already being written still go out.
    void close();

    // The success page exactly as the browser receives it (status line, headers and body).
    static QByteArray success_answer();

signals:
    // One GET request was answered; `query` is its decoded query string.
    void request_received(const QUrlQuery &query);

private:
    void _on_new_connection();

    QTcpServer _server;
    int _open = 0;
};
