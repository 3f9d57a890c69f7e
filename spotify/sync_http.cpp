/*
 * Carries out one HTTP exchange on the calling thread by running a local event loop until the
 * reply finishes. One timer enforces the time limit and another polls the caller's cancel flag.
 * Both only set a local flag and abort the reply, whose finished signal then ends the loop, and
 * these flags decide afterwards whether an answer or an error text is returned.
 */
#include "spotify/sync_http.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace spotify {

HttpResponse http_call(const HttpRequest &request)
{
    HttpResponse response;
    if (request.cancel && request.cancel->load()) {
        response.error = QStringLiteral("cancelled");
        return response;
    }

    QNetworkAccessManager nam;
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest req(request.url);
    for (const auto &[name, value] : request.headers)
        req.setRawHeader(name, value);

    QNetworkReply *reply = nullptr;
    if (request.method == "GET")
        reply = nam.get(req);
    else if (request.method == "POST")
        reply = nam.post(req, request.body);
    else if (request.method == "PUT")
        reply = nam.put(req, request.body);
    else
        reply = nam.sendCustomRequest(req, request.method, request.body);

    QEventLoop loop;
    bool timed_out = false;
    bool cancelled = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        reply->abort();
    });
    QTimer watch; // notices a cancel request from another thread
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (request.cancel && request.cancel->load()) {
            cancelled = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(request.timeout_ms);
    if (request.cancel)
        watch.start(50);
    // A reply that has already finished does not emit the signal again, so entering the loop then
    // would leave nothing to quit it.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An error status such as 404 counts as an answer too: the body is kept and `error` stays
    // empty. A call that timed out after its headers came is still a failure, since the body may
    // be cut short.
    if (!timed_out && !cancelled && status.isValid()) {
        response.status = status.toInt();
        response.body = reply->readAll();
        response.retry_after = reply->rawHeader("Retry-After");
    } else if (timed_out) {
        response.error = QStringLiteral("no answer within %1 ms").arg(request.timeout_ms);
    } else if (cancelled) {
        response.error = QStringLiteral("cancelled");
    } else {
        response.error = reply->errorString();
    }
    delete reply;
    return response;
}

} // namespace spotify
