/*
 * Checks format_shortest in two ways: a table fixes the notation, and random doubles must survive
 * being formatted and read back. The table alone would miss lost digits, the round trip alone a
 * changed notation.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "senvik/core/protocol/numberFormat.h"

namespace {

TEST(NumberFormat, NotationTable)
{
    struct Case {
        double value;
        const char* text;
    };
    // The entries sit on both sides of the switch to an exponent: 0.0001 is written out but 1e-05
    // is not, and 9999999999999998.0 is written out but 1e+16 is not. Whole numbers written out
    // keep a trailing ".0".
    const Case cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {0.0020003318786621094, "0.0020003318786621094"},
        {6.123233995736766e-17, "6.123233995736766e-17"},
        {-1.8369701987210297e-16, "-1.8369701987210297e-16"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1e+16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e15, "1000000000000000.0"},
        {123456.789, "123456.789"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {0.1, "0.1"},
        {100.0, "100.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_shortest(c.value), c.text) << c.text;
}

TEST(NumberFormat, ReadsBackToTheSameDouble)
{
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = rng();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Random bits can also form infinities and NaNs, which the table covers instead.
        if (!std::isfinite(value)) continue;
        const std::string text = format_shortest(value);
        double back = 0.0;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
        // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    }
}

}  // namespace
