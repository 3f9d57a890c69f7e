#pragma once

#include <QMetaType>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// What the Spotify connection reports about the playing track. Texts are empty and numbers 0
// where the playback state lacks the field or carries it as null.
struct SpotifyTrack
{
    QString id;
    QString name;
    QString artist; // every artist's name, in order, joined with ", "
    QString album;
    QString art_url; // the album's first image
    bool is_playing = false;
    qint64 progress_ms = 0;
    qint64 duration_ms = 0;

    bool operator==(const SpotifyTrack &) const = default;
};
Q_DECLARE_METATYPE(SpotifyTrack)

namespace spotify {

// The track record of a Web API playback state; nothing when the state has no "item" (or is
// not an object). Throws SpotifyError when a field has an unexpected type.
std::optional<SpotifyTrack> track_from_state(const nlohmann::json &state);

} // namespace spotify
