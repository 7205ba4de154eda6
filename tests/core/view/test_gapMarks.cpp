/*
 * Checks where gaps in the recorded data are marked when a source drops out and comes back. Each
 * reading goes through a real worker's queue and is consumed at once, so a test controls exactly
 * what the buffers and the clock have seen. A loss is marked by the call that reports it, whereas
 * a return is only announced and gets its mark from a later poll, once a reading has arrived.
 */
#include <gtest/gtest.h>

#include "senvik/core/view/gapMarks.h"
#include "senvik/core/pipeline/worker.h"

namespace {

class Gaps : public ::testing::Test {
protected:
    void SetUp() override { worker.reset_buffers(4); }
    void feed(double time, int channel)
    {
        worker.passer_out_queue()->put(Reading{time, channel, {1.0, 2.0, 3.0}, 3});
        worker.consume_queue();
    }
    Worker worker;
    GapMarks gaps;
};

TEST_F(Gaps, LossAtNewestReadingAndReturnAtFirstReadingAfter)
{
    feed(100, 1);
    feed(120, 2);
    feed(110, 3);
    const auto loss = gaps.source_lost(worker);
    ASSERT_TRUE(loss);
    EXPECT_EQ(loss->kind, GapMarks::Kind::loss);
    // The newest time over all channels counts, not the last arrival: 110 came in after 120.
    EXPECT_EQ(loss->time, 120);

    gaps.source_back(worker);
    EXPECT_FALSE(gaps.poll(worker));  // nothing arrived yet
    EXPECT_TRUE(gaps.awaiting_return());
    // The new chip's clock starts again at 5 and is placed after the old data; its earliest
    // reading marks the return.
    feed(5, 2);
    feed(7, 1);
    feed(9, 1);
    const auto back = gaps.poll(worker);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, GapMarks::Kind::back);
    // Placing 5 after the old 120 needs 5 + offset > 120, hence more than 115.
    EXPECT_GT(worker.clock().offset(), 115);
    EXPECT_EQ(back->time, 5 + worker.clock().offset());
    EXPECT_FALSE(gaps.poll(worker));
    EXPECT_EQ(gaps.marks().size(), 2u);
}

TEST_F(Gaps, ReturnFoundWhenMoreArrivedThanTheBufferHolds)
{
    feed(50, 1);
    ASSERT_TRUE(gaps.source_lost(worker));
    gaps.source_back(worker);
    for (double t : {1, 2, 3, 4, 5, 6}) feed(t, 1);  // capacity 4: reading 1 and 2 are gone
    EXPECT_EQ(gaps.poll(worker)->time, 3 + worker.clock().offset());
}

TEST_F(Gaps, OneGapWhenTheSourceFallsAgainBeforeAnyReading)
{
    feed(30, 1);
    ASSERT_TRUE(gaps.source_lost(worker));
    gaps.source_back(worker);
    EXPECT_FALSE(gaps.source_lost(worker));  // reopened, then lost again without data
    gaps.source_back(worker);
    feed(2, 1);
    EXPECT_EQ(gaps.poll(worker)->time, 2 + worker.clock().offset());
    EXPECT_EQ(gaps.marks().size(), 2u);
}

TEST_F(Gaps, NoLossMarkWithoutReadings)
{
    EXPECT_FALSE(gaps.source_lost(worker));
    EXPECT_TRUE(gaps.marks().empty());
}

}  // namespace
