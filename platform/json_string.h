#pragma once

#include <string>
#include <string_view>

namespace json_string {

// Appends `text` to `out` as the inside of a JSON string literal: quote and backslash escaped,
// the usual short escapes (\n \r \t \b \f), printable ASCII as is, and every other UTF-16 unit
// as \uXXXX in lower-case hex (a character beyond U+FFFF as its two surrogates). The result is
// plain ASCII. Pure; any thread.
void append_escaped(std::string &out, std::u16string_view text);

} // namespace json_string
