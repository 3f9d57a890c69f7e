#pragma once

#include "audio/zone_player.h"

#include <QSignalBlocker>
#include <QString>

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>

namespace remote {

// The card slider's value for a zone volume: volume x 100 to the nearest whole number, exact
// halves to the even neighbour (0.125 gives 12, 0.375 gives 38).
inline int volume_percent(double volume)
{
    return int(std::nearbyint(volume * 100.0));
}

template<class T> decltype(auto) deref(T &&value)
{
    using Plain = std::remove_cvref_t<T>;
    if constexpr (std::is_pointer_v<Plain>)
        return (*value);
    else if constexpr (requires {
                           value.get();
                           *value;
                       })
        return (*value); // smart pointers, QPointer
    else
        return std::forward<T>(value);
}

// Brings one zone card in line with its zone player without running the card's own handlers,
// so the zone keeps its exact value (0.293 stays 0.293 while the slider shows 29). A card offers
// `player` (ZonePlayer, pointer or reference), `vol_slider` (QSlider *), `vol_lbl` (QLabel *),
// `mute_btn` (checkable QPushButton *), `_set_card_style(bool active)` and `_refresh_mute()`.
// The slider's maximum follows the zone's volume limit. Touches a widget only when its value
// differs. GUI thread.
template<class Card> void align_zone_card(Card &card)
{
    const ZonePlayer &zone = deref(card.player);
    const int limit = std::clamp(int(std::lround(double(zone.max_volume.load()) * 100.0)), 0, 100);
    if (card.vol_slider->maximum() != limit) {
        const QSignalBlocker block(card.vol_slider);
        card.vol_slider->setMaximum(limit); // may move the value down to it
        card.vol_lbl->setText(QStringLiteral("%1%").arg(card.vol_slider->value()));
    }
    const int expected = volume_percent(double(zone.volume.load()));
    if (card.vol_slider->value() != expected) {
        const QSignalBlocker block(card.vol_slider);
        card.vol_slider->setValue(expected);
        card.vol_lbl->setText(QStringLiteral("%1%").arg(expected));
    }
    const bool muted = zone.muted.load();
    if (card.mute_btn->isChecked() != muted) {
        {
            const QSignalBlocker block(card.mute_btn);
            card.mute_btn->setChecked(muted);
        }
        card._set_card_style(!muted);
        card._refresh_mute();
    }
}

} // namespace remote
