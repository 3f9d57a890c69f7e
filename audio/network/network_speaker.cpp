#include "audio/network/network_speaker.h"

#include <QStringList>

namespace {

constexpr int MAX_HOST = 253;
constexpr int MAX_LABEL = 63;
constexpr int MAX_SINK = 200;
constexpr int MAX_DESCRIPTION = 80;

bool ascii_alnum(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool hex_digit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A host name or IPv4 address: dot-separated labels of letters, digits and inner hyphens.
bool is_host_name(const QString &host)
{
    if (host.isEmpty() || host.size() > MAX_HOST)
        return false;
    const QStringList labels = host.split(u'.');
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > MAX_LABEL || label.front() == u'-'
            || label.back() == u'-')
            return false;
        for (const QChar c : label)
            if (!ascii_alnum(c) && c != u'-')
                return false;
    }
    return true;
}

// An IPv6 address: hex digits and colons (at least two), an IPv4 tail allowed.
bool is_ipv6(const QString &host)
{
    if (host.size() < 2 || host.size() > 45 || host.count(u':') < 2)
        return false;
    for (const QChar c : host)
        if (!hex_digit(c) && c != u':' && c != u'.')
            return false;
    return true;
}

std::optional<int> port_of(const QString &text)
{
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Splits "HOST", "HOST:PORT", "[V6]", "[V6]:PORT" or a bare IPv6 address; `port_text` is
// nullopt when no port is given.
bool split_host_port(const QString &text, QString &host, std::optional<QString> &port_text)
{
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.isEmpty())
            return true;
        if (!rest.startsWith(u':'))
            return false;
        port_text = rest.mid(1);
        return true;
    }
    if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        host = text.left(colon);
        port_text = text.mid(colon + 1);
        return true;
    }
    host = text;
    return true;
}

QString safe_part(const QString &text)
{
    QString out;
    for (const QChar c : text)
        out += ascii_alnum(c) || c == u'.' || c == u'-' || c == u'_' ? c : QChar(u'_');
    return out;
}

} // namespace

bool is_sink_name(const QString &name)
{
    if (name.isEmpty() || name.size() > MAX_SINK)
        return false;
    for (const QChar c : name)
        if (!ascii_alnum(c) && c != u'.' && c != u'-' && c != u'_')
            return false;
    return true;
}

std::optional<NetworkSpeaker> NetworkSpeaker::parse(const QString &host_port, const QString &sink,
                                                    QString *error)
{
    NetworkSpeaker s;
    std::optional<QString> port_text;
    const QString text = host_port.trimmed();
    if (!split_host_port(text, s.host, port_text)) {
        fail(error, QStringLiteral("'%1' is not a host name or address.").arg(text));
        return std::nullopt;
    }
    const bool v6 = is_ipv6(s.host);
    if (!v6 && !is_host_name(s.host)) {
        fail(error,
             QStringLiteral("'%1' is not a host name or address (letters, digits, '.', '-'; an "
                            "IPv6 address in [ ]).")
                 .arg(text));
        return std::nullopt;
    }
    if (port_text) {
        const std::optional<int> port = port_of(*port_text);
        if (!port) {
            fail(error, QStringLiteral("The port must be a number from 1 to 65535."));
            return std::nullopt;
        }
        s.port = *port;
    }
    s.sink = sink.trimmed();
    if (!s.sink.isEmpty() && !is_sink_name(s.sink)) {
        fail(error,
             QStringLiteral("'%1' is not a speaker name (letters, digits, '.', '-', '_').")
                 .arg(s.sink));
        return std::nullopt;
    }
    return s;
}

QString NetworkSpeaker::label() const
{
    const QString h = host.contains(u':') ? u'[' + host + u']' : host;
    return h + u':' + QString::number(port);
}

QString NetworkSpeaker::server() const
{
    return QStringLiteral("tcp:") + label();
}

QString NetworkSpeaker::local_sink_name() const
{
    QString name = QStringLiteral("velmora_net_") + safe_part(host) + u'_' + QString::number(port);
    if (!sink.isEmpty())
        name += u'_' + safe_part(sink);
    return name;
}

QString network_speaker_description(const QString &name, const QString &host)
{
    static const QString punctuation = QStringLiteral(".,-_()&+#/");
    QString clean;
    for (const QChar c : name) {
        if (c.isLetterOrNumber() || punctuation.contains(c))
            clean += c;
        else if (c.isSpace() && !clean.endsWith(u' '))
            clean += u' ';
    }
    clean = clean.trimmed().left(MAX_DESCRIPTION);
    if (clean.isEmpty())
        clean = QStringLiteral("Speaker");
    return clean + QStringLiteral(" on ") + host;
}

QString tunnel_module_arguments(const NetworkSpeaker &speaker, const QString &remote_sink,
                                const QString &description)
{
    // Values are bare (validated characters only) except the description, which holds spaces:
    // it sits in double quotes inside single ones, and can hold neither. The "abstract" class
    // ranks the sink with the virtual ones, below a real sound card: a tunnel that comes back
    // never becomes the server's default by itself, which would take with it the streams that
    // follow the default (a music player playing into the cable).
    return QStringLiteral("server=%1 sink=%2 sink_name=%3 "
                          "sink_properties='device.description=\"%4\" device.class=abstract' "
                          "reconnect_interval_ms=%5 rate=48000 channels=2")
        .arg(speaker.server(), remote_sink, speaker.local_sink_name(), description)
        .arg(TUNNEL_RECONNECT_MS);
}
