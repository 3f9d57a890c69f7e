#pragma once

#include <QString>

namespace remote {

// The computer's IPv4 address on the network that carries the default route, in dotted form,
// or "127.0.0.1" without one. Connects a datagram socket to the probe address (setting
// app_settings::probe_address(), port 80), which sends nothing; only the route is looked up.
QString _local_ip();
// The same with an explicit probe address (dotted IPv4).
QString _local_ip(const QString &probe_address);

// The remote page's address as the QR code carries it: "http://{ip}:{port}", followed by
// "/?key={key}" when access needs a key (key not empty).
QString page_address(const QString &ip, int port, const QString &key);

// The program's logo for the remote page: "Logos/horizontal_transparente.PNG" in the resource
// folder.
QString _logo_path();
// The base64 text of that logo, or empty text.
QString _logo_b64();

// The whole file at `path` in standard base64 (padding, no line breaks), or empty text when
// it cannot be read. Used for the logo "Logos/horizontal_transparente.PNG" of the remote page.
QString _logo_b64(const QString &path);

} // namespace remote
