/*
 * Checks how the settings folder and the installed data folder are chosen. The first function
 * takes the environment values as plain arguments, so no real variable is changed; the second is
 * tried on folders built step by step under a temporary root.
 */
#include "platform/app_paths.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(AppPaths, FolderFollowsTheEnvironment)
{
    struct Case
    {
        const char *appdata, *xdg, *home, *expected;
    };
    // Each row empties one more source, which shows the order: appdata, xdg, home with ".config"
    // added, then the last argument.
    const Case cases[] = {
        {"/data/roaming", "/x", "/home/u", "/data/roaming/Velmora"},
        {"", "/x", "/home/u", "/x/Velmora"},
        {"", "", "/home/u", "/home/u/.config/Velmora"},
        {"", "", "", "/opt/velmora/Velmora"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(app_dir_for(c.appdata, c.xdg, c.home, "/opt/velmora").toStdString(), c.expected)
            << c.appdata << "|" << c.xdg << "|" << c.home;
}

TEST(AppPaths, InstalledDataFolderOnlyBesideAnInstalledBin)
{
    QTemporaryDir root;
    const QString bin = root.filePath(QStringLiteral("usr/bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    EXPECT_TRUE(installed_data_dir_for(bin).isEmpty()); // a build tree: resources beside it

    const QString data = root.filePath(QStringLiteral("usr/share/velmora"));
    ASSERT_TRUE(QDir().mkpath(data));
    EXPECT_EQ(installed_data_dir_for(bin), data);
    // Only a "bin" folder is an installation's; "PREFIX/lib/../share" is not looked at.
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("usr/lib"))));
    // The data folder exists by now, so only the folder name "lib" can make this empty.
    EXPECT_TRUE(installed_data_dir_for(root.filePath(QStringLiteral("usr/lib"))).isEmpty());
}
