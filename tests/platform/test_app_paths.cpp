#include "platform/app_paths.h"

#include <gtest/gtest.h>

TEST(AppPaths, FolderFollowsTheEnvironment)
{
    struct Case
    {
        const char *appdata, *xdg, *home, *expected;
    };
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
