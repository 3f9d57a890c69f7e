// Whole-number settings read from the environment (which wins over settings.ini).
#include "platform/app_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct AuxLatencyCase
{
    const char *env; // nullptr: unset
    int expected;
};

TEST(AppSettings, AuxLatencyIsAWholeNumberOrTheFallback)
{
    // The whole text must be an integer, sign allowed: "12.5" is not cut to 12 but gives the
    // fallback 50.
    const AuxLatencyCase cases[]
        = {{"35", 35}, {"-5", -5}, {"abc", 50}, {"12.5", 50}, {"", 50}, {nullptr, 50}};
    for (const AuxLatencyCase &c : cases) {
        // The null row needs unsetenv, since an empty value is a case of its own.
        if (c.env)
            ::setenv("VELMORA_AUX_LATENCY_MS", c.env, 1);
        else
            ::unsetenv("VELMORA_AUX_LATENCY_MS");
        EXPECT_EQ(app_settings::aux_latency_ms(50), c.expected) << (c.env ? c.env : "unset");
    }
    ::unsetenv("VELMORA_AUX_LATENCY_MS");
}

} // namespace
