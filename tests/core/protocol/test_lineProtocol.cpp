#include <gtest/gtest.h>

#include <string>

#include "senvik/core/protocol/lineProtocol.h"

// Every line boundary cuts the line wherever it stands, also inside or at the edge of a block of
// eight bytes; characters that are not boundaries never cut, wherever they stand.
TEST(LineProtocol, FirstLineEndsAtEveryBoundaryInEveryPosition)
{
    const std::string boundaries[] = {"\n", "\r", "\r\n", "\v", "\f", "\x1c", "\x1d", "\x1e",
                                      "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};
    const std::string others[] = {"\t", "\x1f", " ", "~", "\x7f", "\xc2\xa0", "\xe2\x80\xa7", "\xc3\xa9"};
    for (std::size_t at = 0; at <= 20; ++at) {
        const std::string before(at, 'v');
        for (const std::string& b : boundaries) {
            const std::string text = before + b + "vl,1,2,3,4,5";
            EXPECT_EQ(LineProtocol::first_line(text), before) << at << " " << testing::PrintToString(b);
        }
        for (const std::string& o : others) {
            const std::string text = before + o + "vl,1,2,3";
            EXPECT_EQ(LineProtocol::first_line(text), text) << at << " " << testing::PrintToString(o);
        }
    }
    EXPECT_EQ(LineProtocol::first_line(""), "");
}
