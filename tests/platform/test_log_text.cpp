// Outside text in a diagnostic line: control characters escaped, so a name can neither forge a
// second line nor drive the terminal; everything else kept as it is.
#include "platform/log_text.h"

#include <gtest/gtest.h>

namespace {

TEST(LogText, ControlCharactersAreEscapedAndTheRestKept)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Bar Speakers"), QStringLiteral("Bar Speakers")},
        {QStringLiteral("Bar\n[Remote] http://10.0.0.9:7171/?key=x"),
         QStringLiteral("Bar\\n[Remote] http://10.0.0.9:7171/?key=x")},
        {QStringLiteral("a\r\nb\tc"), QStringLiteral("a\\r\\nb\\tc")},
        {QStringLiteral("\x1b[2J\x1b]0;title\x07"), QStringLiteral("\\x1b[2J\\x1b]0;title\\x07")},
        {QString(QChar(0)) + QStringLiteral("x\x7f"), QStringLiteral("\\x00x\\x7f")},
        {QString::fromUtf8("C1 \u0085 and \u2028 \u2029"),
         QStringLiteral("C1 \\x85 and \\u2028 \\u2029")},
        {QString::fromUtf8("Caf\u00e9 \u2615 <b> \\ \"q\""),
         QString::fromUtf8("Caf\u00e9 \u2615 <b> \\ \"q\"")},
        {QString(), QString()},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(log_text::escaped(text), expected) << text.toStdString();
}

} // namespace
