#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QTextEdit;

// The window that tells the user how to reach the remote page: the page's address as a QR code
// and as selectable text, an optional "New key" button, and a Close button. Not modal; it only
// shows the address it is given. Closing hides it; the owner makes a new one for the next
// showing. GUI thread.
class RemoteDialog : public QDialog
{
    Q_OBJECT

public:
    // url: shown and encoded exactly as given, e.g. "http://192.168.1.23:7171/?key=...".
    // offer_new_key: show the "New key" button (when the address carries an access key).
    explicit RemoteDialog(const QString &url, QWidget *parent = nullptr,
                          bool offer_new_key = false);

    QString url() const { return _url; }
    // Shows and encodes another address (after a new key).
    void set_url(const QString &url);

signals:
    // "New key" was clicked; the owner makes the key and calls set_url.
    void new_key_requested();

private:
    void _draw_qr();
    void _show_address();

    QString _url;
    QLabel *_qr_lbl = nullptr;
    QTextEdit *_address = nullptr;
};
