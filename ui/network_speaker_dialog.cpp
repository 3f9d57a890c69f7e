#include "ui/network_speaker_dialog.h"

#include "ui/theme.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

NetworkSpeakerDialog::NetworkSpeakerDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add a speaker on another computer"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(8);
    auto *intro = new QLabel(
        QStringLiteral("The other computer's sound server must accept connections from this "
                       "one (see the user guide, \"Speakers on another computer\")."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addWidget(new QLabel(QStringLiteral("Computer (name or address, optional :port)")));
    host_edit = new QLineEdit;
    host_edit->setPlaceholderText(QStringLiteral("E.g.: garden-pc.local or 192.168.1.20:4713"));
    layout->addWidget(host_edit);
    layout->addWidget(new QLabel(QStringLiteral("Speaker there (empty: its default speaker)")));
    sink_edit = new QLineEdit;
    sink_edit->setPlaceholderText(QStringLiteral("E.g.: alsa_output.usb-Amp.analog-stereo"));
    layout->addWidget(sink_edit);
    keep_check = new QCheckBox(QStringLiteral("Add it again whenever this computer starts"));
    keep_check->setChecked(true);
    layout->addWidget(keep_check);
    status_lbl = new QLabel;
    status_lbl->setTextFormat(Qt::PlainText); // names the other computer and its errors
    status_lbl->setWordWrap(true);
    status_lbl->hide();
    layout->addWidget(status_lbl);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_btn = new QPushButton(QStringLiteral("Cancel"));
    add_btn = new QPushButton(QStringLiteral("Add speaker"));
    // Makes Enter in a text field start the adding.
    add_btn->setDefault(true);
    buttons->addWidget(cancel_btn);
    buttons->addWidget(add_btn);
    layout->addLayout(buttons);
    connect(cancel_btn, &QPushButton::clicked, this, &NetworkSpeakerDialog::reject);
    connect(add_btn, &QPushButton::clicked, this, &NetworkSpeakerDialog::_on_add);
    setMinimumWidth(theme::px(420));
}

NetworkSpeakerDialog::~NetworkSpeakerDialog() = default; // the worker joins

void NetworkSpeakerDialog::reject()
{
    if (!_busy)
        QDialog::reject();
}

void NetworkSpeakerDialog::set_busy(bool busy)
{
    _busy = busy;
    for (QWidget *w : {static_cast<QWidget *>(host_edit), static_cast<QWidget *>(sink_edit),
                       static_cast<QWidget *>(keep_check), static_cast<QWidget *>(add_btn),
                       static_cast<QWidget *>(cancel_btn)})
        w->setEnabled(!busy);
}

void NetworkSpeakerDialog::_on_add()
{
    QString error;
    const std::optional<NetworkSpeaker> speaker
        = NetworkSpeaker::parse(host_edit->text(), sink_edit->text(), &error);
    status_lbl->show();
    if (!speaker) {
        status_lbl->setText(error);
        return;
    }
    status_lbl->setText(QStringLiteral("Connecting to %1…").arg(speaker->label()));
    set_busy(true);
    if (_worker.joinable())
        _worker.join(); // the previous attempt has already reported
    const bool persistent = keep_check->isChecked();
    QPointer<NetworkSpeakerDialog> self(this);
    _worker = std::jthread([self, speaker = *speaker, persistent] {
        const NetworkSpeakers::Result r = NetworkSpeakers::add(speaker, persistent);
        // Back on the GUI thread; the dialog joins this thread before it goes, so it is there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, r] {
                if (self)
                    self->finished(r);
            },
            Qt::QueuedConnection);
    });
}

void NetworkSpeakerDialog::finished(const NetworkSpeakers::Result &result)
{
    // Unlocks first, so after a failure the fields can be corrected and tried again.
    set_busy(false);
    status_lbl->setText(result.message);
    if (!result.ok)
        return;
    // Emitted before accept, so directly connected listeners run while the dialog is still open.
    emit speaker_added({result.sink_name, result.description});
    accept();
}
