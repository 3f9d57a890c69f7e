#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace spotify {

struct HttpRequest
{
    QByteArray method = "GET"; // GET, PUT or POST
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int timeout_ms = 5000; // the call fails when no byte moves for this long
    bool follow_redirects = false; // to the same or a safer scheme only
};

struct HttpResponse
{
    int status = 0; // HTTP status; 0 when no answer arrived (see error)
    QByteArray body;
    QByteArray retry_after; // the Retry-After header, when present
    QString error; // transport failure (time-out, refused); empty when status > 0

    bool ok() const { return status >= 200 && status < 300; }
};

// The Spotify client's one network access manager, so connections (and their TLS sessions) are
// kept between calls. GUI thread only: send() returns at once and `done` runs later on the GUI
// thread, from the event loop, never inside send(). Redirects are followed only on request.
class HttpClient : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const HttpResponse &)>;

    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // Sends `request` on behalf of `owner` (any address that names the caller).
    void send(const HttpRequest &request, const void *owner, Done done);
    // Aborts every call `owner` has in flight; their `done` never runs.
    void cancel(const void *owner);

private:
    struct Call
    {
        const void *owner = nullptr;
        int timeout_ms = 0;
        Done done;
    };
    void _finished(QNetworkReply *reply);

    QNetworkAccessManager *_nam;
    QHash<QNetworkReply *, Call> _calls;
};

} // namespace spotify
