#include "app/config/config_writer.h"

#include "platform/json_string.h"

#include <QString>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace {

void write_value(std::string &out, const nlohmann::ordered_json &value, int depth)
{
    const std::string indent(std::size_t(2 * (depth + 1)), ' ');
    const std::string closing_indent(std::size_t(2 * depth), ' ');
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto &[key, item] : value.items()) {
            if (!first)
                out += ",\n";
            first = false;
            out += indent;
            out += ConfigWriter::quoted(key);
            out += ": ";
            write_value(out, item, depth + 1);
        }
        out += '\n';
        out += closing_indent;
        out += '}';
        return;
    }
    case nlohmann::ordered_json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto &item : value) {
            if (!first)
                out += ",\n";
            first = false;
            out += indent;
            write_value(out, item, depth + 1);
        }
        out += '\n';
        out += closing_indent;
        out += ']';
        return;
    }
    case nlohmann::ordered_json::value_t::string:
        out += ConfigWriter::quoted(value.get_ref<const std::string &>());
        return;
    case nlohmann::ordered_json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case nlohmann::ordered_json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    case nlohmann::ordered_json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    case nlohmann::ordered_json::value_t::number_float:
        out += ConfigWriter::number(value.get<double>());
        return;
    default: // null, and the binary and discarded kinds, which this file never holds
        out += "null";
        return;
    }
}

} // namespace

std::string ConfigWriter::text(const nlohmann::ordered_json &value)
{
    std::string out;
    write_value(out, value, 0);
    return out;
}

std::string ConfigWriter::number(double value)
{
    if (!std::isfinite(value))
        return "null";
    // Shortest round-trip digits, in scientific form: "-5.7e-01".
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const std::size_t e_pos = sci.find('e');
    std::string mantissa = sci.substr(0, e_pos);
    const int exponent = std::atoi(sci.c_str() + e_pos + 1);

    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;

    if (exponent < -4 || exponent >= 16) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char exp_text[16];
        std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+',
                      std::abs(exponent));
        return out + exp_text;
    }
    if (exponent < 0)
        return sign + "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    const std::size_t int_len = std::size_t(exponent) + 1;
    if (digits.size() <= int_len)
        return sign + digits + std::string(int_len - digits.size(), '0') + ".0";
    return sign + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

double ConfigWriter::from_float(float value)
{
    if (!std::isfinite(value))
        return double(value);
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    double out = 0.0;
    std::from_chars(buf, res.ptr, out);
    return out;
}

std::string ConfigWriter::quoted(const std::string &utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    json_string::append_escaped(
        out, std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), text.size()));
    out += '"';
    return out;
}
