#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>

namespace spotify {

struct HttpRequest
{
    QByteArray method = "GET"; // GET, PUT or POST
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int timeout_ms = 5000; // limit for the whole call, from start to the last byte
    const std::atomic<bool> *cancel = nullptr; // when it turns true the call is aborted
};

struct HttpResponse
{
    int status = 0; // HTTP status; 0 when no answer arrived (see error)
    QByteArray body;
    QByteArray retry_after; // the Retry-After header, when present
    QString error; // transport failure (timeout, refused, cancelled); empty when status > 0

    bool ok() const { return status >= 200 && status < 300; }
};

// One blocking HTTP call with its own network access manager and a local event loop.
// For worker threads: on the GUI thread the local loop would re-enter the application.
// Redirects are not followed.
HttpResponse http_call(const HttpRequest &request);

} // namespace spotify
