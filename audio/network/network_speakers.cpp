#include "audio/network/network_speakers.h"

#include "audio/backend/endpoint_layer.h"
#include "audio/backend/pulse/pulse_context.h"
#include "audio/network/network_speaker_list.h"
#include "audio/network/network_speaker_store.h"

#include <pulse/introspect.h>

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// How long the tunnel may take to connect and show its sink.
constexpr auto TUNNEL_UP_WITHIN = 6s;

struct ServerInfo
{
    QString default_sink;
    bool pipewire = false;
};

std::optional<ServerInfo> server_info(PulseContext &c, const std::stop_token &stop = {})
{
    ServerInfo info;
    const bool ok = c.request(stop, [&](pa_context *ctx) {
        return pa_context_get_server_info(
            ctx,
            [](pa_context *, const pa_server_info *i, void *user) {
                auto *r = static_cast<ServerInfo *>(user);
                if (!i)
                    return;
                r->default_sink = QString::fromUtf8(i->default_sink_name);
                r->pipewire = QString::fromUtf8(i->server_name).contains(QLatin1String("PipeWire"));
            },
            &info);
    });
    return ok ? std::optional(info) : std::nullopt;
}

// The description of sink `name` on `c`; nullopt when there is none.
std::optional<QString> sink_description(PulseContext &c, const QString &name,
                                        const std::stop_token &stop = {})
{
    struct Found
    {
        bool found = false;
        QString description;
    } r;
    const QByteArray n = name.toUtf8();
    const bool ok = c.request(stop, [&](pa_context *ctx) {
        return pa_context_get_sink_info_by_name(
            ctx, n.constData(),
            [](pa_context *, const pa_sink_info *i, int eol, void *user) {
                auto *f = static_cast<Found *>(user);
                if (i && eol == 0) {
                    f->found = true;
                    f->description = QString::fromUtf8(i->description);
                }
            },
            &r);
    });
    return ok && r.found ? std::optional(r.description) : std::nullopt;
}

// Indexes of the tunnel modules whose local sink is `sink_name`; nullopt when the server did
// not answer.
std::optional<std::vector<std::uint32_t>> tunnel_modules(PulseContext &c, const QString &sink_name,
                                                         const std::stop_token &stop = {})
{
    struct Search
    {
        QString token;
        std::vector<std::uint32_t> found;
    } s {QStringLiteral("sink_name=") + sink_name, {}};
    const bool ok = c.request(stop, [&](pa_context *ctx) {
        return pa_context_get_module_info_list(
            ctx,
            [](pa_context *, const pa_module_info *i, int eol, void *user) {
                auto *s = static_cast<Search *>(user);
                if (!i || eol != 0 || !i->name || !i->argument
                    || !QByteArray(i->name).startsWith("module-tunnel-sink"))
                    return;
                const QStringList words
                    = QString::fromUtf8(i->argument).split(u' ', Qt::SkipEmptyParts);
                if (words.contains(s->token))
                    s->found.push_back(i->index);
            },
            &s);
    });
    return ok ? std::optional(s.found) : std::nullopt;
}

std::optional<std::uint32_t> load_module(PulseContext &c, const QString &module,
                                         const QString &arguments, const std::stop_token &stop = {})
{
    std::uint32_t index = PA_INVALID_INDEX;
    const QByteArray m = module.toUtf8();
    const QByteArray a = arguments.toUtf8();
    const bool ok = c.request(stop, [&](pa_context *ctx) {
        return pa_context_load_module(
            ctx, m.constData(), a.constData(),
            [](pa_context *, std::uint32_t idx, void *user) {
                *static_cast<std::uint32_t *>(user) = idx;
            },
            &index);
    });
    return ok && index != PA_INVALID_INDEX ? std::optional(index) : std::nullopt;
}

bool unload_module(PulseContext &c, std::uint32_t index, const std::stop_token &stop = {})
{
    int success = 0;
    const bool ok = c.request(stop, [&](pa_context *ctx) {
        return pa_context_unload_module(
            ctx, index, [](pa_context *, int s, void *user) { *static_cast<int *>(user) = s; },
            &success);
    });
    return ok && success;
}

// What the other computer's server says: its sink's name and description.
struct Remote
{
    QString sink;
    QString description;
};

std::optional<Remote> look_at_remote(const NetworkSpeaker &speaker, QString &error,
                                     const std::stop_token &stop = {})
{
    std::shared_ptr<PulseContext> c;
    try {
        c = PulseContext::make({}, speaker.server().toStdString(), stop);
    } catch (const EndpointError &e) {
        QString why = QString::fromUtf8(e.what());
        why.remove(QStringLiteral("cannot connect to PulseAudio: "));
        error = QStringLiteral("Cannot reach the sound server at %1 (%2). Is network access "
                               "enabled on that computer, and does it accept this one?")
                    .arg(speaker.label(), why);
        return std::nullopt;
    }
    Remote r {speaker.sink, {}};
    if (r.sink.isEmpty()) {
        const std::optional<ServerInfo> info = server_info(*c, stop);
        if (!info || !is_sink_name(info->default_sink)) {
            error = QStringLiteral("The sound server at %1 has no default speaker; name one.")
                        .arg(speaker.label());
            return std::nullopt;
        }
        r.sink = info->default_sink;
    }
    const std::optional<QString> description = sink_description(*c, r.sink, stop);
    if (!description) {
        error = QStringLiteral("The sound server at %1 has no speaker named '%2'.")
                    .arg(speaker.label(), r.sink);
        return std::nullopt;
    }
    r.description = *description;
    return r;
}

NetworkSpeakers::Result failure(const QString &message)
{
    NetworkSpeakers::Result r;
    r.message = message;
    return r;
}

std::shared_ptr<PulseContext> local_server(QString &error)
{
    try {
        return PulseContext::make();
    } catch (const EndpointError &e) {
        error = QStringLiteral("This computer's sound server cannot be reached (%1).")
                    .arg(QString::fromUtf8(e.what()));
        return nullptr;
    }
}

QString tunnel_module(bool pipewire)
{
    return pipewire ? QStringLiteral("module-tunnel-sink")
                    : QStringLiteral("module-tunnel-sink-new");
}

// Loads the tunnel to `remote` on `local` unless one is loaded (`present`), and waits for its
// sink. ok with the sink's name and description, or why not.
NetworkSpeakers::Result load_tunnel(PulseContext &local, const NetworkSpeaker &speaker,
                                    const Remote &remote, bool pipewire, bool &present,
                                    const std::stop_token &stop = {})
{
    NetworkSpeakers::Result r;
    r.sink_name = speaker.local_sink_name();
    r.description = network_speaker_description(remote.description, speaker.host);
    const QString arguments = tunnel_module_arguments(speaker, remote.sink, r.description);
    present
        = !tunnel_modules(local, r.sink_name, stop).value_or(std::vector<std::uint32_t> {}).empty();
    if (!present) {
        const std::optional<std::uint32_t> index
            = load_module(local, tunnel_module(pipewire), arguments, stop);
        if (!index)
            return failure(QStringLiteral("The sound server refused the tunnel to %1 (%2).")
                               .arg(speaker.label(), QString::fromStdString(local.error_text())));
        if (!NetworkSpeakers::wait_for_sink(local, r.sink_name, stop)) {
            unload_module(local, *index, stop);
            return failure(QStringLiteral("The tunnel to %1 did not come up; the other computer "
                                          "may refuse this one.")
                               .arg(speaker.label()));
        }
    }
    r.ok = true;
    return r;
}

} // namespace

// Looks every 100 ms; the pause between looks ends with the stop too.
bool NetworkSpeakers::wait_for_sink(PulseContext &local, const QString &name, std::stop_token stop)
{
    const auto deadline = std::chrono::steady_clock::now() + TUNNEL_UP_WITHIN;
    std::mutex mutex;
    std::condition_variable_any pause;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
        if (sink_description(local, name, stop))
            return true;
        std::unique_lock lock(mutex);
        pause.wait_for(lock, stop, 100ms, [] { return false; });
    }
    return false;
}

NetworkSpeakers::Result NetworkSpeakers::add(const NetworkSpeaker &speaker, bool persistent)
{
    QString error;
    const std::optional<Remote> remote = look_at_remote(speaker, error);
    if (!remote)
        return failure(error);
    const std::shared_ptr<PulseContext> local = local_server(error);
    if (!local)
        return failure(error);
    const std::optional<ServerInfo> info = server_info(*local);
    if (!info)
        return failure(QStringLiteral("This computer's sound server does not answer."));

    bool present = false;
    Result r = load_tunnel(*local, speaker, *remote, info->pipewire, present);
    if (!r.ok)
        return r;
    if (persistent
        && !NetworkSpeakerStore::save(r.sink_name, tunnel_module(info->pipewire),
                                      tunnel_module_arguments(speaker, remote->sink, r.description),
                                      info->pipewire, &error))
        return failure(error);
    if (!NetworkSpeakerList::add(speaker))
        return failure(QStringLiteral("Cannot write %1.").arg(NetworkSpeakerList::path()));
    r.message = QStringLiteral("%1 \"%2\" (%3)%4.")
                    .arg(present ? QStringLiteral("Already added:") : QStringLiteral("Added"),
                         r.description, r.sink_name,
                         persistent ? QStringLiteral(", loaded again at every start of the sound "
                                                     "server")
                                    : QString());
    return r;
}

NetworkSpeakers::Restore NetworkSpeakers::restore(const NetworkSpeaker &speaker,
                                                  PulseContext &local, std::stop_token stop)
{
    Restore out;
    const std::optional<std::vector<std::uint32_t>> modules
        = tunnel_modules(local, speaker.local_sink_name(), stop);
    if (!modules) {
        out.outcome = Restore::Outcome::LocalServerAway;
        return out;
    }
    if (!modules->empty())
        return out; // Present: loaded, connected or reconnecting by itself
    QString error;
    const std::optional<Remote> remote = look_at_remote(speaker, error, stop);
    if (!remote) {
        out.outcome = Restore::Outcome::Unreachable;
        out.message = error;
        return out;
    }
    const std::optional<ServerInfo> info = server_info(local, stop);
    if (!info) {
        out.outcome = Restore::Outcome::LocalServerAway;
        return out;
    }
    // Removed meanwhile (the other server took a while to answer): it stays removed.
    if (!NetworkSpeakerList::contains(speaker))
        return out;
    bool present = false;
    const Result r = load_tunnel(local, speaker, *remote, info->pipewire, present, stop);
    out.outcome = r.ok ? Restore::Outcome::Loaded : Restore::Outcome::Failed;
    out.message = r.ok ? QStringLiteral("\"%1\" (%2)").arg(r.description, r.sink_name) : r.message;
    return out;
}

NetworkSpeakers::Result NetworkSpeakers::remove(const NetworkSpeaker &speaker)
{
    Result r;
    r.sink_name = speaker.local_sink_name();
    // Off the list first: Velmora no longer loads it again, whatever the server says.
    const bool listed = NetworkSpeakerList::remove(speaker);
    QString kept_in_file;
    const bool forgotten = NetworkSpeakerStore::forget(r.sink_name, &kept_in_file) || listed;
    QString error;
    const std::shared_ptr<PulseContext> local = local_server(error);
    if (!local)
        return failure(error);
    const std::vector<std::uint32_t> modules
        = tunnel_modules(*local, r.sink_name).value_or(std::vector<std::uint32_t> {});
    bool unloaded = !modules.empty();
    for (const std::uint32_t index : modules)
        unloaded = unload_module(*local, index) && unloaded;
    if (!kept_in_file.isEmpty())
        return failure(QStringLiteral("%1 is still in the sound server's start-up file: %2.")
                           .arg(r.sink_name, kept_in_file));
    if (modules.empty() && !forgotten)
        return failure(
            QStringLiteral("No speaker of %1 was added (%2).").arg(speaker.label(), r.sink_name));
    if (!modules.empty() && !unloaded)
        return failure(QStringLiteral("The sound server did not remove %1.").arg(r.sink_name));
    r.ok = true;
    r.message = QStringLiteral("Removed the speaker of %1 (%2).").arg(speaker.label(), r.sink_name);
    return r;
}
