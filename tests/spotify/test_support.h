#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTemporaryFile>
#include <QUrl>

// Captures everything written to standard output (the tagged diagnostic lines) while alive.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    QString text() const;

private:
    int _saved = -1;
    QTemporaryFile _file;
};

// Plays the user's browser: registered for http URLs through QDesktopServices, it follows the
// authorize redirect to the sign-in callback and keeps the page it ends on.
class FakeBrowser : public QObject
{
    Q_OBJECT
public:
    FakeBrowser();
    ~FakeBrowser() override;

    bool follow = true; // false: only record the URL, follow it later with follow(url)
    QList<QUrl> opened;
    QByteArray last_page;
    int finished = 0;

public slots:
    void open(const QUrl &url);
    void follow_url(const QUrl &url);

private:
    QNetworkAccessManager _nam;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 free_port();
