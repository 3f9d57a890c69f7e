/*
 * Turns a parsed playback state into a flat track record. The small readers share one lookup that
 * treats an absent key and an explicit null alike, so both leave the record's default, while a
 * value of another type ends the whole conversion with an exception. Song data comes from the
 * nested item object, but the playing flag and the progress are read from the top level of the
 * state.
 */
#include "spotify/spotify_track.h"

#include "spotify/spotify_error.h"

#include <QStringList>

#include <nlohmann/json.hpp>

namespace spotify {

namespace {

using json = nlohmann::json;

// The result points into `obj`, so it must not be used after that value changes or goes away.
const json *field(const json &obj, const char *key)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    return (it == obj.end() || it->is_null()) ? nullptr : &*it;
}

// Throws on every call, which lets the readers use the value after their type check without a
// branch of their own.
void wrong_type(const char *key)
{
    throw SpotifyError(
        QStringLiteral("playback state field \"%1\" has an unexpected type").arg(key));
}

QString text(const json &obj, const char *key)
{
    const json *v = field(obj, key);
    if (!v)
        return {};
    if (!v->is_string())
        wrong_type(key);
    return QString::fromStdString(v->get<std::string>());
}

qint64 number(const json &obj, const char *key)
{
    const json *v = field(obj, key);
    if (!v)
        return 0;
    if (!v->is_number())
        wrong_type(key);
    // A fraction is cut off toward zero: 1234.9 gives 1234.
    return v->is_number_float() ? qint64(v->get<double>()) : v->get<qint64>();
}

const json *object(const json &obj, const char *key)
{
    const json *v = field(obj, key);
    if (v && !v->is_object())
        wrong_type(key);
    return v;
}

const json *array(const json &obj, const char *key)
{
    const json *v = field(obj, key);
    if (v && !v->is_array())
        wrong_type(key);
    return v;
}

} // namespace

std::optional<SpotifyTrack> track_from_state(const json &state)
{
    const json *item = object(state, "item");
    if (!item)
        return std::nullopt;

    SpotifyTrack t;
    t.id = text(*item, "id");
    t.name = text(*item, "name");
    if (const json *artists = array(*item, "artists")) {
        QStringList names;
        for (const json &a : *artists) {
            if (!a.is_object())
                wrong_type("artists");
            // An artist without a name is left out, so "A", null, "B" joins to "A, B" with no
            // empty entry.
            if (field(a, "name"))
                names.append(text(a, "name"));
        }
        t.artist = names.join(QStringLiteral(", "));
    }
    if (const json *album = object(*item, "album")) {
        t.album = text(*album, "name");
        if (const json *images = array(*album, "images"); images && !images->empty())
            t.art_url = text((*images)[0], "url");
    }
    if (const json *playing = field(state, "is_playing")) {
        if (!playing->is_boolean())
            wrong_type("is_playing");
        t.is_playing = playing->get<bool>();
    }
    t.progress_ms = number(state, "progress_ms");
    t.duration_ms = number(*item, "duration_ms");
    return t;
}

} // namespace spotify
