#include "spotify/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>
#include <vector>

namespace spotify {

HttpClient::HttpClient(QObject *parent) : QObject(parent), _nam(new QNetworkAccessManager(this))
{
    _nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient()
{
    // The callbacks may own the last reference to an owner whose destructor calls cancel():
    // they are destroyed only after the table is empty.
    const auto calls = std::exchange(_calls, {});
    for (auto it = calls.begin(); it != calls.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        delete it.key();
    }
}

void HttpClient::send(const HttpRequest &request, const void *owner, Done done)
{
    QNetworkRequest req(request.url);
    for (const auto &[name, value] : request.headers)
        req.setRawHeader(name, value);
    req.setTransferTimeout(request.timeout_ms);
    if (request.follow_redirects)
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);

    QNetworkReply *reply = nullptr;
    if (request.method == "GET")
        reply = _nam->get(req);
    else if (request.method == "POST")
        reply = _nam->post(req, request.body);
    else if (request.method == "PUT")
        reply = _nam->put(req, request.body);
    else
        reply = _nam->sendCustomRequest(req, request.method, request.body);
    _calls.insert(reply, Call {owner, request.timeout_ms, std::move(done)});
    connect(reply, &QNetworkReply::finished, this, [this, reply] { _finished(reply); });
}

void HttpClient::cancel(const void *owner)
{
    // The callbacks are destroyed last: the last reference to another owner may go with them,
    // whose destructor cancels its own calls.
    std::vector<Call> ended;
    for (auto it = _calls.begin(); it != _calls.end();) {
        if (it->owner == owner) {
            it.key()->disconnect(this);
            it.key()->abort();
            it.key()->deleteLater();
            ended.push_back(std::move(it.value()));
            it = _calls.erase(it);
        } else {
            ++it;
        }
    }
}

void HttpClient::_finished(QNetworkReply *reply)
{
    reply->deleteLater();
    const auto found = _calls.find(reply);
    if (found == _calls.end())
        return;
    const Call call = std::move(found.value());
    _calls.erase(found);

    HttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() == QNetworkReply::OperationCanceledError
        || reply->error() == QNetworkReply::TimeoutError) {
        // A call still in the table is aborted only by its transfer time-out.
        response.error = QStringLiteral("no answer within %1 ms").arg(call.timeout_ms);
    } else if (status.isValid()) {
        response.status = status.toInt();
        response.body = reply->readAll();
        response.retry_after = reply->rawHeader("Retry-After");
    } else {
        response.error = reply->errorString();
    }
    call.done(response);
}

} // namespace spotify
