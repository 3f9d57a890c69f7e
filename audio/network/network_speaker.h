#pragma once

#include <QString>

#include <optional>

// A speaker on another computer's sound server, as the user names it: HOST[:PORT] and the
// name of a sink there (empty: that server's default sink). The fields end up inside the
// local sound server's module argument string, so parse() accepts only host-name and address
// characters, a port of 1-65535 and sink-name characters: nothing a value could be closed with
// or another argument started with.
struct NetworkSpeaker
{
    static constexpr int DEFAULT_PORT = 4713; // the sound servers' native protocol port

    QString host; // a host name, an IPv4 address or an IPv6 address (without brackets)
    int port = DEFAULT_PORT;
    QString sink; // empty: the other server's default sink

    // "HOST", "HOST:PORT", "[IPV6]:PORT" or a bare IPv6 address, and the sink name (may be
    // empty). nullopt with `error` set to a sentence for the user when either is not valid.
    static std::optional<NetworkSpeaker> parse(const QString &host_port, const QString &sink,
                                               QString *error = nullptr);

    // "HOST:PORT" ("[IPV6]:PORT"), for messages.
    QString label() const;
    // The address the sound server connects to: "tcp:HOST:PORT" ("tcp:[IPV6]:PORT").
    QString server() const;
    // The local sink's name: "velmora_net_" and host, port and sink with every character that
    // is not a letter, digit, '.', '-' or '_' made '_'. Stable, so a speaker is found again.
    QString local_sink_name() const;
};

// "NAME on HOST" for the local sink's description, NAME (the other server's description of its
// sink, text from outside) reduced to letters, digits, spaces and harmless punctuation.
QString network_speaker_description(const QString &name, const QString &host);

// The argument string of the tunnel module: the other server's sink `remote_sink` (the parsed
// sink, or the default sink's name that server gave), shown as `description`. The tunnel tries
// to reconnect every RECONNECT_MS when its connection fails, so its sink comes back by itself.
// `remote_sink` and `description` must have passed the same character rules (see the source).
inline constexpr int TUNNEL_RECONNECT_MS = 2000;
QString tunnel_module_arguments(const NetworkSpeaker &speaker, const QString &remote_sink,
                                const QString &description);

// Whether `name` is made only of sink-name characters (letters, digits, '.', '-', '_'), 1-200.
bool is_sink_name(const QString &name);
