#include <gtest/gtest.h>

#include "senvik/core/view/cursorReadout.h"

namespace {

TEST(CursorReadout, ValuesAtCursorsAndSpanPerSeries)
{
    const SeriesSnapshot raw({0, 20, 40, 60, 80}, {10, 12, 11, 15, 13});
    const SeriesSnapshot base({0, 20, 40, 60, 80}, {5, 5, 5, 5, 6});
    const std::vector<CursorReadout::Series> series{{"CH1 raw value", &raw}, {"none", nullptr}, {"CH1 baseline value", &base}};

    // A alone: values at A, no span.
    auto lines = CursorReadout::lines(series, 22.0, std::nullopt);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].name, "CH1 raw value");
    EXPECT_EQ(lines[0].at_a, 12.0);
    EXPECT_FALSE(lines[0].at_b || lines[0].span);
    EXPECT_EQ(CursorReadout::delta_t(22.0, std::nullopt), std::nullopt);

    // Both, B before A: values at each, the span between them, negative delta t.
    lines = CursorReadout::lines(series, 65.0, 15.0);
    EXPECT_EQ(lines[0].at_a, 15.0);
    EXPECT_EQ(lines[0].at_b, 12.0);
    ASSERT_TRUE(lines[0].span);
    EXPECT_EQ(lines[0].span->count, 3u);  // 20, 40, 60
    EXPECT_EQ(lines[0].span->min, 11.0);
    EXPECT_EQ(lines[0].span->peak_to_peak(), 4.0);
    EXPECT_EQ(lines[1].span->stddev, 0.0);
    EXPECT_EQ(CursorReadout::delta_t(65.0, 15.0), -50.0);

    // Cursors outside the data read the nearest end.
    lines = CursorReadout::lines(series, -100.0, 1e6);
    EXPECT_EQ(lines[0].at_a, 10.0);
    EXPECT_EQ(lines[0].at_b, 13.0);
    EXPECT_EQ(lines[0].span->count, 5u);
}

}  // namespace
