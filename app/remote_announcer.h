#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QTimer;
class RemoteController;

// What headless mode tells the operator about the running remote control, kept true while it
// runs: one "[Remote]" line on standard output and the QR image remote-qr.png beside the
// configuration (readable by the user only). The key is a credential: the line holds it only
// when standard output is a terminal; under a service manager standard output goes to a journal
// that other administrators read, so the line then gives the address without the key and says
// where the QR image and the key file are and that `velmora --remote-address` shows it.
// The address is worked out again every `check_ms`: at boot the network often comes up after
// the program (127.0.0.1 until a route appears), and a changed address is printed again and the
// image rewritten. GUI (main) thread; lives no longer than the controller it announces.
class RemoteAnnouncer : public QObject
{
    Q_OBJECT

public:
    // The computer's address on the network, as remote::_local_ip gives it (tests pass their own).
    using AddressSource = std::function<QString()>;
    static constexpr int CHECK_MS = 3000;
    // The QR image's width in pixels: large enough to scan from a phone held to a screen or print.
    static constexpr int QR_WIDTH = 440;

    struct Options
    {
        bool terminal = stdout_is_terminal();
        AddressSource address; // empty: remote::_local_ip
        int check_ms = CHECK_MS;
        QString qr_path; // empty: "remote-qr.png" in the application folder
    };

    // remote: a controller whose server runs.
    RemoteAnnouncer(const RemoteController &remote, Options options, QObject *parent = nullptr);

    // Prints the line and writes the image now, then starts watching the address.
    void start();
    QString address() const { return _address; }
    QString qr_path() const { return _options.qr_path; }

    static bool stdout_is_terminal();

private:
    void check();
    void announce();
    void write_qr(const QString &url);

    const RemoteController &_remote;
    Options _options;
    QTimer *_timer = nullptr;
    QString _address;
};
