/*
 * Points XDG_CONFIG_HOME at a temporary folder before each test and clears it afterwards, so that
 * a flag file written through the helpers lands in that folder and not among real settings.
 */
#include "guide_test_env.h"

#include <QDir>
#include <QFile>

void GuideEnvTest::SetUp()
{
    ASSERT_TRUE(xdg.isValid());
    qputenv("XDG_CONFIG_HOME", xdg.path().toLocal8Bit());
    qunsetenv("APPDATA");
    qunsetenv("VELMORA_HELP_URL");
}

void GuideEnvTest::TearDown()
{
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("VELMORA_HELP_URL");
}

QString GuideEnvTest::flag_path() const
{
    return QDir(xdg.path()).filePath(QStringLiteral("VelmoraPro.conf"));
}

void GuideEnvTest::write_flag_file(const QByteArray &text) const
{
    QFile f(flag_path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}
