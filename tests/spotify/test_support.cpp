/*
 * Redirects the process's standard output at descriptor level into a temporary file, stands in for
 * the desktop's http handler, and asks the system for an unused port. The browser's replies arrive
 * through the event loop, so a test has to keep it running until `finished` goes up.
 */
#include "test_support.h"

#include <QDesktopServices>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>

#include <unistd.h>

#include <cstdio>

StdoutCapture::StdoutCapture()
{
    _file.open();
    // Text still buffered from before belongs to the real output; unflushed, it would land in the
    // capture file.
    std::fflush(stdout);
    _saved = ::dup(STDOUT_FILENO);
    ::dup2(_file.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    ::dup2(_saved, STDOUT_FILENO);
    ::close(_saved);
    // A failing check reports into the capture too: hand everything on so it is not lost.
    if (QTest::currentTestFailed())
        std::fputs(text().toUtf8().constData(), stdout);
}

QString StdoutCapture::text() const
{
    std::fflush(stdout);
    // A second handle has its own offset, so reading leaves the position that stdout writes at
    // alone.
    QFile f(_file.fileName());
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

FakeBrowser::FakeBrowser()
{
    _nam.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
}

FakeBrowser::~FakeBrowser()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void FakeBrowser::open(const QUrl &url)
{
    opened.append(url);
    if (follow)
        follow_url(url);
}

void FakeBrowser::follow_url(const QUrl &url)
{
    QNetworkReply *reply = _nam.get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        last_page = reply->readAll();
        ++finished;
        reply->deleteLater();
    });
}

quint16 free_port()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}
