#pragma once

#include "audio/base/device_info.h"
#include "audio/network/network_speakers.h"

#include <QDialog>

#include <thread>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Add a speaker on another computer": asks for the other computer (HOST[:PORT]) and, when it is
// not that computer's default, the name of its speaker; adds it on this computer's sound server
// (optionally at every start) and reports what happened in one line. The adding runs on a worker
// thread (the other computer may take seconds to answer), so the window never freezes; the
// dialog cannot be closed meanwhile and joins the worker when it goes. GUI thread.
class NetworkSpeakerDialog : public QDialog
{
    Q_OBJECT

public:
    explicit NetworkSpeakerDialog(QWidget *parent = nullptr);
    ~NetworkSpeakerDialog() override;

    QLineEdit *host_edit = nullptr;
    QLineEdit *sink_edit = nullptr;
    QCheckBox *keep_check = nullptr;
    QLabel *status_lbl = nullptr;
    QPushButton *add_btn = nullptr;
    QPushButton *cancel_btn = nullptr;

    // Checks the fields and starts adding; a field that is not valid is reported at once.
    void _on_add();

signals:
    // The speaker is on this computer's sound server now (id: the local sink's name).
    void speaker_added(const DeviceInfo &speaker);

public slots:
    void reject() override;

private:
    void finished(const NetworkSpeakers::Result &result);
    void set_busy(bool busy);

    bool _busy = false;
    std::jthread _worker;
};
