#pragma once

#include <nlohmann/json.hpp>

#include <string>

// The text form of config.json: two spaces of indentation per level, one key or element per
// line, ": " after keys, "[]" and "{}" for empty containers, integers as digits, other numbers
// in the shortest form that reads back to the same double and always shows a decimal point or an
// exponent (0.8, -3.0, 1e-05, 1e+16), lower-case literals, every character outside printable
// ASCII as a \u escape (UTF-16 surrogate pairs beyond U+FFFF), and no line break at the end. The
// result is plain ASCII. Pure functions; any thread.
class ConfigWriter
{
public:
    // The whole value in the text form. Strings must be UTF-8 (invalid bytes become U+FFFD).
    static std::string text(const nlohmann::ordered_json &value);

    // One non-integer number: Python's repr style (fixed notation for exponents -4 to 15, else
    // d.ddde+XX). Non-finite values have no JSON form and are written as null.
    static std::string number(double value);

    // The double that a float field means: the shortest decimal that reads back to the float,
    // read as a double (0.57f becomes 0.57, not 0.5699999928474426).
    static double from_float(float value);

    // A JSON string literal, quotes included, escaped as above.
    static std::string quoted(const std::string &utf8);
};
