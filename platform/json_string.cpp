/*
 * Escapes UTF-16 text for JSON one unit at a time, appending to the caller's string without adding
 * the surrounding quotes.
 */
#include "platform/json_string.h"

namespace json_string {

void append_escaped(std::string &out, std::u16string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    for (const char16_t c : text) {
        switch (c) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        default:
            if (c >= 0x20 && c <= 0x7e) {
                out += char(c);
            } else {
                out += "\\u";
                out += HEX[(c >> 12) & 0xf];
                out += HEX[(c >> 8) & 0xf];
                out += HEX[(c >> 4) & 0xf];
                out += HEX[c & 0xf];
            }
        }
    }
}

} // namespace json_string
