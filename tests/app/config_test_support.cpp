#include "config_test_support.h"

#include <QFile>

namespace config_test {

std::string read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// The ASSERT macros leave only this function; the calling test goes on with the failure recorded.
void write_file(const QString &path, const std::string &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

void expect_initial(AudioEngine &engine)
{
    EXPECT_EQ(engine.loopback_id(), QString());
    for (int i = 0; i < 4; ++i) {
        ZonePlayer &z = engine.zone(i);
        EXPECT_EQ(z.name(), QStringLiteral("Zone %1").arg(i + 1)) << i;
        EXPECT_EQ(z.device_id(), QString()) << i;
        EXPECT_EQ(z.source_id(), QString()) << i;
        EXPECT_FLOAT_EQ(z.volume.load(), 0.8f) << i;
        EXPECT_FALSE(z.muted.load()) << i;
        EXPECT_EQ(z.channel(), QStringLiteral("stereo")) << i;
        EXPECT_EQ(z.eq_bass.load(), 0.0f) << i;
        EXPECT_EQ(z.eq_mid.load(), 0.0f) << i;
        EXPECT_EQ(z.eq_treble.load(), 0.0f) << i;
        EXPECT_EQ(z.max_volume.load(), 1.0f) << i;
        EXPECT_EQ(z.delay_ms(), 0) << i;
    }
    for (int i = 0; i < 2; ++i) {
        MicChannel &m = engine.mic(i);
        EXPECT_EQ(m.device_id(), QString()) << i;
        EXPECT_FLOAT_EQ(m.volume.load(), 0.8f) << i;
        EXPECT_FALSE(m.muted.load()) << i;
        EXPECT_TRUE(m.active_zones().empty()) << i;
        EXPECT_FALSE(m.duck.load()) << i;
        EXPECT_EQ(m.duck_db.load(), MicChannel::DUCK_DB_DEFAULT) << i;
    }
}

} // namespace config_test
