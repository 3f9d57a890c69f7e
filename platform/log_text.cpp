/*
 * Replaces control characters with visible escapes, one UTF-16 unit at a time.
 */
#include "platform/log_text.h"

#include <algorithm>

namespace log_text {

namespace {

bool is_control(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

} // namespace

QString escaped(const QString &text)
{
    // Text with nothing to escape goes back as it is; QString shares its data, so the characters
    // are not copied.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return is_control(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        // Units below 0x100 get two padded digits, 0x07 giving \x07; only the two separators reach
        // the four-digit form.
        const char16_t u = c.unicode();
        if (!is_control(u))
            out += c;
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else if (u < 0x100)
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace log_text
