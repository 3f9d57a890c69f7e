#include "app/main_window.h"

#include "app/cable_gate.h"
#include "app/message_box_look.h"
#include "app/second_cable_setup.h"
#include "audio/backend/audio_devices.h"
#include "audio/base/zone_source.h"
#include "audio/engine/audio_engine.h"
#include "remote/remote_controller.h"
#include "ui/zone_card.h"

#include <QMessageBox>

// The main window's sources: the list the zone cards name and their popups offer, and the
// second cable that adds one.

DeviceList MainWindow::sources_from(const DeviceList &speaker_list,
                                    const DeviceList &microphone_list)
{
    return zone_source::listing(speaker_list, microphone_list);
}

void MainWindow::_setup_sources()
{
    // The layer outlives the setup, which joins its listing before the engine goes.
    EndpointLayer *layer = &engine->layer();
    _second_cable = std::make_unique<SecondCableSetup>(
        cable_gate::installer_path(), [layer](std::stop_token stop) {
            const devices::DeviceSources found = devices::live_sources(*layer, stop);
            return sources_from(devices::speakers(found), devices::microphones(found));
        });
    connect(_second_cable.get(), &SecondCableSetup::running_changed, this, [this](bool running) {
        for (ZoneCard *card : std::as_const(zone_cards))
            card->set_cable_busy(running);
    });
    connect(_second_cable.get(), &SecondCableSetup::sources_listed, this,
            &MainWindow::_set_sources);
    connect(_second_cable.get(), &SecondCableSetup::failed, this, &MainWindow::_show_cable_error);
    for (ZoneCard *card : std::as_const(zone_cards))
        connect(card, &ZoneCard::add_second_cable, _second_cable.get(), &SecondCableSetup::start);
    _set_sources(sources_from(speakers, microphones));
}

void MainWindow::_set_sources(const DeviceList &list)
{
    sources = list;
    for (ZoneCard *card : std::as_const(zone_cards))
        card->set_sources(sources);
    _remote->set_sources(sources); // what a phone may pick
}

void MainWindow::_show_cable_error(const QString &message)
{
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    prepare_message_box(*box, QStringLiteral("Velmora — Second cable"), QMessageBox::Warning);
    box->setText(message.toHtmlEscaped()); // the script's own words: text, never markup
    box->addButton(QMessageBox::Ok);
    box->open();
}
