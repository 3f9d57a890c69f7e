#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Gives each test its own empty $XDG_CONFIG_HOME (so the setup flag and the application folder
// live in a temporary folder) and clears the variables that would redirect settings.
class GuideEnvTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The flag file inside the temporary configuration folder.
    QString flag_path() const;
    // Writes `text` as the whole flag file.
    void write_flag_file(const QByteArray &text) const;

    QTemporaryDir xdg;
};
