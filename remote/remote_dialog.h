#pragma once

#include <QDialog>
#include <QString>

class QLabel;

// The window that tells the user how to reach the remote page: the page's address as a QR code
// and as selectable text, and a Close button. Not modal; it only shows the address it is given.
// Closing hides it; the owner makes a new one for the next showing. GUI thread.
class RemoteDialog : public QDialog
{
    Q_OBJECT

public:
    // url: shown and encoded exactly as given, e.g. "http://192.168.1.23:7171".
    explicit RemoteDialog(const QString &url, QWidget *parent = nullptr);

    QString url() const { return _url; }

private:
    void _draw_qr();

    QString _url;
    QLabel *_qr_lbl = nullptr;
};
