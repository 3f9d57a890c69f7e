#pragma once

#include <string_view>

namespace remote::detail {

// Whether `a` and `b` are the same text when the letters A-Z and a-z are taken as equal, as HTTP
// compares header names, schemes and host names. Every other byte (UTF-8 too) must match exactly,
// so the result never depends on the process locale.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

} // namespace remote::detail
