#include "audio/zone_equaliser.h"

// Placeholder until the equaliser lands: a flat curve, blocks pass unchanged.
std::vector<float> ZoneEqualiser::_build_eq_gains(int n, double, double, double)
{
    return std::vector<float>(std::size_t(n / 2 + 1), 1.0f);
}

void ZoneEqualiser::apply(float *, std::size_t, double, double, double) { }
