// The comparison the request reader, the origin check and the number reading share: ASCII
// letters fold, nothing else does.
#include "remote/equals_ignoring_ascii_case.h"

#include <gtest/gtest.h>

#include <string_view>

using remote::detail::equals_ignoring_ascii_case;

TEST(EqualsIgnoringAsciiCase, FoldsOnlyAsciiLetters)
{
    struct Case
    {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Length", "content-length", true},
        {"content-length", "CONTENT-LENGTH", true}, // either side may be upper case
        {"", "", true},
        {"host", "hos", false},
        {"host", "hosts", false},
        // Neighbours of the letters that a bit trick (c | 0x20) would fold as well.
        {"@", "`", false},
        {"[", "{", false},
        {"^", "~", false},
        // UTF-8: "É" and "é" differ in their second byte and are not folded.
        {"\xC3\x89", "\xC3\xA9", false},
        {"caf\xC3\xA9", "CAF\xC3\xA9", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}
