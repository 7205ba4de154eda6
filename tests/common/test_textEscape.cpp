/*
 * Checks that control characters, invalid UTF-8 and invisible or direction-changing code points
 * become visible escapes while ordinary text, accents included, passes unchanged. One table feeds
 * both escape_control and needs_escape, so the two must agree on each row. A separate test covers
 * the option that keeps line feeds.
 */
#include <string>

#include <gtest/gtest.h>

#include "senvik/common/textEscape.h"

namespace {

struct Case {
    const char* what;
    std::string in;
    std::string out;
};

class EscapeControl : public ::testing::TestWithParam<Case> {};

TEST_P(EscapeControl, ShowsEveryControlAsAVisibleEscape)
{
    const Case& c = GetParam();
    EXPECT_EQ(escape_control(c.in), c.out);
    // needs_escape must be true exactly when escaping changes the text, so a lone backslash counts
    // too, since it is doubled.
    EXPECT_EQ(needs_escape(c.in), c.in != c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeControl,
    ::testing::Values(
        Case{"plain", "vl,1,2,3,4,5", "vl,1,2,3,4,5"},
        Case{"non-ASCII text stays", "cf,1,na\xc3\xafve,str,\xe2\x82\xac", "cf,1,na\xc3\xafve,str,\xe2\x82\xac"},
        Case{"terminal sequences", "\x1b[2J\x1b]0;owned\x07", "\\e[2J\\e]0;owned\\x07"},
        Case{"CR and LF cannot forge a record", "ok\r2024-01-01 00:00:00,000,ERROR,[x] y\n",
             "ok\\r2024-01-01 00:00:00,000,ERROR,[x] y\\n"},
        Case{"TAB, NUL and DEL", std::string("a\tb\0c\x7f", 6), "a\\tb\\x00c\\x7f"},
        Case{"backslash doubled so escapes stay unambiguous", "a\\x1b", "a\\\\x1b"},
        Case{"C1 next line", "a\xc2\x85" "b", "a\\u{0085}b"},
        Case{"line separator and bidi override", "\xe2\x80\xa8\xe2\x80\xae", "\\u{2028}\\u{202e}"},
        Case{"invalid UTF-8 bytes", "ab\xff\xc3", "ab\\xff\\xc3"},
        Case{"overlong form", "\xc0\xaf", "\\xc0\\xaf"}),
    [](const auto& param_info) {
        std::string name;
        // GoogleTest accepts only letters, digits and underscores in these names, so "TAB, NUL and
        // DEL" becomes TAB__NUL_and_DEL; descriptions must stay distinct after this. The cast
        // matters because isalnum is undefined for negative char values.
        for (char c : std::string(param_info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(EscapeControlLineFeeds, KeptOnlyWhenAsked)
{
    EXPECT_EQ(escape_control("table:\n", true), "table:\n");
    // Only the line feed is exempt; a carriage return is still escaped.
    EXPECT_EQ(escape_control("a\rb\n", true), "a\\rb\n");
    EXPECT_EQ(escape_control("table:\n"), "table:\\n");
}

}  // namespace
