// settings.ini values read as numbers: the AUX path's delay.
#include "platform/app_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

TEST(AppSettings, AuxLatencyIsANumberWithinItsRangeOrTheDefault)
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("APPDATA");
    qputenv("APPDATA", QFile::encodeName(dir.path()));
    QDir().mkpath(dir.filePath(QStringLiteral("Velmora")));
    const std::pair<const char *, int> cases[] = {
        {"", app_settings::AUX_LATENCY_DEFAULT_MS},
        {"aux_latency_ms=30\n", 30},
        {"[General]\naux_latency_ms= 75 \n", 75},
        {"aux_latency_ms=5\n", app_settings::AUX_LATENCY_MIN_MS},
        {"aux_latency_ms=100000\n", app_settings::AUX_LATENCY_MAX_MS},
        {"aux_latency_ms=-40\n", app_settings::AUX_LATENCY_MIN_MS},
        {"aux_latency_ms=fast\n", app_settings::AUX_LATENCY_DEFAULT_MS},
        {"aux_latency_ms=30ms\n", app_settings::AUX_LATENCY_DEFAULT_MS},
    };
    for (const auto &[text, ms] : cases) {
        QFile ini(dir.filePath(QStringLiteral("Velmora/settings.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(text);
        ini.close();
        EXPECT_EQ(app_settings::aux_latency_ms(), ms) << text;
    }
    // The environment wins over the file.
    qputenv("VELMORA_AUX_LATENCY_MS", "45");
    EXPECT_EQ(app_settings::aux_latency_ms(), 45);
    qunsetenv("VELMORA_AUX_LATENCY_MS");
    if (saved.isNull())
        qunsetenv("APPDATA");
    else
        qputenv("APPDATA", saved);
}
