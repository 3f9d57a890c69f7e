#pragma once

// Figures of a series of measurements for the measuring programs.
#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

// The `q` quantile (0-1) of `v`, NaN entries (measurements that failed) left out; NaN when
// nothing is left.
inline double quantile(std::vector<double> v, double q)
{
    std::erase_if(v, [](double x) { return std::isnan(x); });
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[std::size_t(std::lround(q * double(v.size() - 1)))];
}

} // namespace bench
