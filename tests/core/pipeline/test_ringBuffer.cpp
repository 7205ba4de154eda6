/*
 * Checks a fixed-capacity buffer of doubles that is read newest first and drops its oldest value
 * once full. Small cases pin the edges: capacity zero and one, a custom default value, and copies
 * that later appends must not change. A randomized test then drives the buffer and a simple
 * shifting model with the same values and compares them after every append, so an error at a wrap
 * position shows at the step where it happens.
 */
#include <deque>
#include <random>

#include <gtest/gtest.h>

#include "senvik/core/pipeline/ringBuffer.h"

namespace {

using V = std::vector<double>;

// Straightforward newest-first model: every append shifts the storage by one place.
struct ModelBuffer {
    std::size_t size_max;
    double default_value;
    std::deque<double> filled;
    void append(double v)
    {
        if (size_max == 0) return;
        filled.push_front(v);
        if (filled.size() > size_max) filled.pop_back();
    }
    V partial() const { return V(filled.begin(), filled.end()); }
    V all() const
    {
        V out = partial();
        // Pads behind the filled values: with capacity 3 and 1, 2 appended, {2, 1} becomes {2, 1,
        // 0}. It never cuts, as append() keeps filled within size_max.
        out.resize(size_max, default_value);
        return out;
    }
};

TEST(RingBuffer, FillsNewestFirstThenDropsOldest)
{
    RingBuffer buffer(3);
    EXPECT_EQ(buffer.get_partial(), V{});
    EXPECT_EQ(buffer.get_all(), (V{0.0, 0.0, 0.0}));
    buffer.append(1);
    buffer.append(2);
    EXPECT_EQ(buffer.get_all(), (V{2, 1, 0.0}));
    EXPECT_EQ(buffer.get_partial(), (V{2, 1}));
    EXPECT_FALSE(buffer.full());
    buffer.append(3);
    buffer.append(4);
    EXPECT_TRUE(buffer.full());
    EXPECT_EQ(buffer.size(), 3u);
    EXPECT_EQ(buffer.get_all(), (V{4, 3, 2}));
    EXPECT_EQ(buffer.get_partial(), (V{4, 3, 2}));
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[2], 2);
}

TEST(RingBuffer, CapacityOneKeepsOnlyTheLatest)
{
    RingBuffer buffer(1);
    buffer.append(5);
    EXPECT_TRUE(buffer.full());
    buffer.append(6);
    EXPECT_EQ(buffer.get_all(), (V{6}));
    EXPECT_EQ(buffer.size(), 1u);
}

TEST(RingBuffer, CapacityZeroStaysEmpty)
{
    RingBuffer buffer(0);
    for (int i = 0; i < 5; ++i) buffer.append(i + 1.0);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_TRUE(buffer.get_all().empty());
    EXPECT_TRUE(buffer.get_partial().empty());
    EXPECT_TRUE(buffer.older_run().empty());
    EXPECT_TRUE(buffer.newer_run().empty());
    EXPECT_FALSE(buffer.any_nonzero());
    // Indexing a buffer without storage must give the default value instead of reading or dividing
    // by a zero capacity.
    EXPECT_EQ(buffer[0], 0.0);
}

TEST(RingBuffer, DefaultValueFillsTheTail)
{
    RingBuffer buffer(4, -1.5);
    buffer.append(7);
    EXPECT_EQ(buffer.get_all(), (V{7, -1.5, -1.5, -1.5}));
    // An index inside the capacity but past the filled part also reads the default value.
    EXPECT_EQ(buffer[3], -1.5);
    EXPECT_EQ(buffer.get_partial(), (V{7}));
}

TEST(RingBuffer, ReturnedSequencesAreSnapshots)
{
    RingBuffer buffer(3);
    buffer.append(1);
    const V partial = buffer.get_partial();
    const V all = buffer.get_all();
    buffer.append(2);
    buffer.append(3);
    buffer.append(4);
    EXPECT_EQ(partial, (V{1}));
    EXPECT_EQ(all, (V{1, 0, 0}));
}

// Against the shifting model over many capacities and wrap positions: contents, size, the
// no-copy runs (oldest to newest), the append counter and the non-zero count.
TEST(RingBuffer, MatchesShiftingModelIncludingNoCopyApi)
{
    // The fixed seed repeats the same values in every run, so a failing capacity and step can be
    // reproduced.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> pick(-2, 2);  // plenty of zeros for the non-zero count
    for (std::size_t capacity : {1u, 2u, 3u, 5u, 8u, 13u}) {
        RingBuffer buffer(capacity);
        ModelBuffer model{capacity, 0.0, {}};
        // Forty steps are more than three times the largest capacity, 13, so each buffer wraps
        // several times.
        for (int step = 0; step < 40; ++step) {
            const double v = pick(rng);
            buffer.append(v);
            model.append(v);
            ASSERT_EQ(buffer.get_partial(), model.partial()) << capacity << " " << step;
            ASSERT_EQ(buffer.get_all(), model.all());
            ASSERT_EQ(buffer.size(), model.filled.size());
            // The counter includes values that were overwritten long ago, unlike size(), which
            // stops at the capacity.
            ASSERT_EQ(buffer.appended(), static_cast<std::uint64_t>(step + 1));

            // older_run() is called once for begin and once for end, so both calls must give views
            // of the same storage, not fresh copies.
            V chronological(buffer.older_run().begin(), buffer.older_run().end());
            chronological.insert(chronological.end(), buffer.newer_run().begin(), buffer.newer_run().end());
            // The model holds newest first, so it is read backwards to match the two runs joined
            // oldest first.
            ASSERT_EQ(chronological, V(model.filled.rbegin(), model.filled.rend()));

            // Counted over the values still held: the buffer's count has to fall when a non-zero
            // value is overwritten by a zero.
            const auto nonzero = static_cast<std::size_t>(
                std::count_if(model.filled.begin(), model.filled.end(), [](double x) { return x != 0.0; }));
            ASSERT_EQ(buffer.nonzero_count(), nonzero);
            ASSERT_EQ(buffer.any_nonzero(), nonzero != 0);
        }
    }
}

TEST(RingBuffer, TextFormShowsStorageSizeAndOldestFirstViews)
{
    RingBuffer buffer(3);
    buffer.append(1);
    buffer.append(2);
    // The tab-separated parts are the padded storage newest first, the size, the padded storage
    // oldest first, and the filled values oldest first.
    EXPECT_EQ(buffer.to_string(), "[2, 1, 0]\t2\t[0, 1, 2]\t[1, 2]");
}

}  // namespace
