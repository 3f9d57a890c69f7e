// The LAN address probe and the logo's base64 text.
#include "remote/remote_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>

namespace {

TEST(RemoteSupport, LocalAddressIsDottedIPv4OrLoopback)
{
    // A datagram connect sends nothing; it only asks the system for the route.
    const QString address = remote::_local_ip(QStringLiteral("192.0.2.1"));
    in_addr parsed {};
    EXPECT_EQ(::inet_pton(AF_INET, address.toLatin1().constData(), &parsed), 1)
        << address.toStdString();

    EXPECT_EQ(remote::_local_ip(QStringLiteral("127.0.0.1")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(remote::_local_ip(QStringLiteral("not an address")), QStringLiteral("127.0.0.1"));

    // The probe address comes from the settings (environment first).
    ::setenv("VELMORA_PROBE_ADDRESS", "256.1.1.1", 1);
    EXPECT_EQ(remote::_local_ip(), QStringLiteral("127.0.0.1"));
    ::unsetenv("VELMORA_PROBE_ADDRESS");
}

TEST(RemoteSupport, LogoIsWholeFileBase64OrEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logo.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\x89PNG\r\n\x1a\n\0\xff", 10));
    file.close();
    EXPECT_EQ(remote::_logo_b64(path), QStringLiteral("iVBORw0KGgoA/w=="));
    EXPECT_EQ(remote::_logo_b64(dir.filePath(QStringLiteral("missing.png"))), QString());
    EXPECT_EQ(remote::_logo_b64(QString()), QString());
}

} // namespace
