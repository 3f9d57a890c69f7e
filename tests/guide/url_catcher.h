#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Records the addresses that QDesktopServices would hand to the browser (set it as the handler
// of a scheme with the slot "open").
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};
