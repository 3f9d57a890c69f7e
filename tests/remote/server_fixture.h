#pragma once

#include "audio/engine/zone_player.h"
#include "remote/remote_server.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Four zone players (no devices, nothing started) and a real remote server over them on a free
// loopback port; open to everyone unless given an access key.
struct ServerFixture
{
    explicit ServerFixture(remote::detail::ServeOptions options = loopback_options(),
                           const QString &logo_path = {}, const QString &key = {})
    {
        for (int i = 0; i < 4; ++i) {
            zones.push_back(std::make_unique<ZonePlayer>(i));
            pointers.push_back(zones.back().get());
        }
        server = std::make_unique<remote::detail::RemoteServer>(pointers, logo_path, options, key);
    }

    static remote::detail::ServeOptions loopback_options()
    {
        remote::detail::ServeOptions options;
        options.loopback_only = true;
        return options;
    }

    bool start() { return server->start(0); }
    int port() const { return server->port(); }

    std::vector<std::unique_ptr<ZonePlayer>> zones;
    std::vector<ZonePlayer *> pointers;
    std::unique_ptr<remote::detail::RemoteServer> server;
};

// The access key of a server open to everyone.
inline constexpr char OPEN_ACCESS[] = "";

// A server shared by the cases of one parameterised suite: made before the first case, ended
// after the last. Key: the access key, empty for open access.
template<class Case, const char *Key> class SharedServerTest : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite()
    {
        fixture
            = new ServerFixture(ServerFixture::loopback_options(), {}, QString::fromLatin1(Key));
        ASSERT_TRUE(fixture->start());
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        fixture = nullptr;
    }
    static inline ServerFixture *fixture = nullptr;
};
