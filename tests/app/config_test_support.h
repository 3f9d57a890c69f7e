#pragma once

#include "audio/engine/audio_engine.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

// Shared helpers of the configuration tests.
namespace config_test {

// Whole file contents as bytes (empty when unreadable).
std::string read_file(const QString &path);
void write_file(const QString &path, const std::string &bytes);

// Expects every zone, AUX input and the capture source at the values a new engine has.
void expect_initial(AudioEngine &engine);

} // namespace config_test
