#include "platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A private $XDG_CONFIG_HOME for one test; the previous value comes back afterwards.
class AutostartTest : public testing::Test
{
protected:
    void SetUp() override
    {
        _saved = qgetenv("XDG_CONFIG_HOME");
        _had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", _dir.path().toLocal8Bit());
    }
    void TearDown() override
    {
        if (_had)
            qputenv("XDG_CONFIG_HOME", _saved);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    QTemporaryDir _dir;
    QByteArray _saved;
    bool _had = false;
};

// Returns the raw text after the first "Exec=", with quotes and escapes left in, or an empty
// string if the file cannot be opened or has no such line.
QString exec_line(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    return {};
}

} // namespace

TEST_F(AutostartTest, CheckWritesTheEntryUncheckRemovesIt)
{
    const QString entry = _dir.filePath(QStringLiteral("autostart/velmora.desktop"));
    EXPECT_EQ(autostart::entry_path(), entry);
    EXPECT_FALSE(autostart::is_enabled());

    ASSERT_TRUE(autostart::set_enabled(true, QStringLiteral("/opt/velmora/bin/velmora")));
    EXPECT_TRUE(autostart::is_enabled());
    EXPECT_EQ(exec_line(entry), QStringLiteral("\"/opt/velmora/bin/velmora\""));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nName=Velmora\n"));

    // Checking again rewrites the entry (a moved program gets its new path).
    ASSERT_TRUE(autostart::set_enabled(true, QStringLiteral("/usr/bin/velmora")));
    EXPECT_EQ(exec_line(entry), QStringLiteral("\"/usr/bin/velmora\""));

    EXPECT_TRUE(autostart::set_enabled(false, QStringLiteral("/usr/bin/velmora")));
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(autostart::is_enabled());
    // Unchecking when the entry is already gone is no error and changes nothing.
    EXPECT_TRUE(autostart::set_enabled(false, QStringLiteral("/usr/bin/velmora")));
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_EQ(QDir(_dir.filePath(QStringLiteral("autostart"))).entryList(QDir::Files).size(), 0);
}

TEST_F(AutostartTest, EntryMadeOutsideCountsAsOn)
{
    ASSERT_TRUE(QDir().mkpath(_dir.filePath(QStringLiteral("autostart"))));
    QFile file(autostart::entry_path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(autostart::is_enabled());
}

TEST_F(AutostartTest, UnwritableFolderFailsQuietly)
{
    // A file where the autostart folder should be.
    QFile blocker(_dir.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(autostart::set_enabled(true, QStringLiteral("/usr/bin/velmora")));
    EXPECT_FALSE(autostart::is_enabled());
}

TEST(Autostart, ExecQuotesThePathAndEscapesSpecialCharacters)
{
    struct Case
    {
        const char *path, *exec;
    };
    // Inside quotes `"`, `` ` ``, `$` and `\` are backslash-escaped, `%` is doubled, and the key
    // file doubles every backslash on top.
    const Case cases[] = {
        {"/opt/velmora/velmora", R"("/opt/velmora/velmora")"},
        {"/home/u/My Apps/velmora", R"("/home/u/My Apps/velmora")"},
        {"/opt/a$HOME/v", R"("/opt/a\\$HOME/v")"},
        {"/opt/a\"b/v", R"("/opt/a\\"b/v")"},
        {"/opt/a`id`/v", R"("/opt/a\\`id\\`/v")"},
        {"/opt/a\\b/v", R"("/opt/a\\\\b/v")"},
        {"/opt/100%/v", R"("/opt/100%%/v")"},
        {"/opt/caf\xc3\xa9/v", "\"/opt/caf\xc3\xa9/v\""},
        {"/opt/a\nb/v", ""},
        {"", ""},
    };
    // For "/opt/a$HOME/v" the quoting turns "$" into "\$", and the key file doubles that backslash
    // to give "\\$". A single backslash becomes two, then four. A path with a line break, or an
    // empty one, gives an empty command.
    for (const Case &c : cases)
        EXPECT_EQ(autostart::launch_command(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec))
            << c.path;
}

TEST(Autostart, InstalledProgramUsesItsDesktopEntryName)
{
    QTemporaryDir root;
    const QString bin = root.filePath(QStringLiteral("usr/bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    // Without a share/applications folder beside bin, the default name applies.
    EXPECT_EQ(autostart::entry_name_for(bin), QStringLiteral("velmora.desktop"));

    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("usr/share/applications"))));
    QFile entry(
        root.filePath(QStringLiteral("usr/share/applications/") + autostart::INSTALLED_ENTRY));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.close();
    // The same bin folder now gives the other name; the empty entry file made above is the only
    // difference.
    EXPECT_EQ(autostart::entry_name_for(bin), autostart::INSTALLED_ENTRY);
}

TEST_F(AutostartTest, EntryUnderTheOtherNameIsReplaced)
{
    // An entry left by an installed copy counts as on, and checking from this build tree (or
    // unchecking) leaves a single entry, never two launches at log-in.
    const QDir dir(_dir.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(QDir().mkpath(dir.path()));
    QFile installed(dir.filePath(autostart::INSTALLED_ENTRY));
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    installed.close();
    EXPECT_TRUE(autostart::is_enabled());

    ASSERT_TRUE(autostart::set_enabled(true, QStringLiteral("/usr/bin/velmora")));
    EXPECT_EQ(dir.entryList(QDir::Files), QStringList {QStringLiteral("velmora.desktop")});

    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    installed.close();
    ASSERT_TRUE(autostart::set_enabled(false, QStringLiteral("/usr/bin/velmora")));
    EXPECT_TRUE(dir.entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(autostart::is_enabled());
}
