/*
 * Checks a queue that passes items between threads, first without a limit and then bounded by item
 * count or by bytes. A full queue either drops its oldest items and counts them, or makes the
 * producer wait until a consumer has taken some. The threaded tests give each item a running
 * number, so a loss, a repeat or a swap shows at the first wrong item. Their loops also have a
 * deadline, so that lost items end in a failed count and not in an endless loop.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "senvik/core/pipeline/safeQueue.h"

namespace {

TEST(SafeQueue, FifoWithNonBlockingGet)
{
    SafeQueue<std::string> queue;
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.get_nowait().has_value());
    queue.put("a");
    queue.put("b");
    EXPECT_FALSE(queue.empty());
    EXPECT_EQ(queue.get_nowait(), "a");
    EXPECT_EQ(queue.get(0.0), "b");
    EXPECT_TRUE(queue.empty());
}

TEST(SafeQueue, BoundedGetTimesOutEmptyAndWakesOnPut)
{
    SafeQueue<int> queue;
    EXPECT_FALSE(queue.get(0.01).has_value());
    // A negative wait counts as no wait, not as wait for ever.
    EXPECT_FALSE(queue.get(-1.0).has_value());

    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.put(7);
    });
    // The 60 seconds are only an upper bound; the producer puts its item after about 20 ms.
    const auto item = queue.get(60.0);  // returns as soon as the item is there
    producer.join();
    EXPECT_EQ(item, 7);
}

TEST(SafeQueue, ItemsPassByValue)
{
    SafeQueue<std::vector<int>> queue;
    std::vector<int> item{1, 2};
    queue.put(item);
    // Changing the original after put() must not reach the queued item.
    item.push_back(3);
    EXPECT_EQ(queue.get_nowait(), (std::vector<int>{1, 2}));
}

TEST(SafeQueue, ConcurrentProducersLoseNothingAndKeepPerProducerOrder)
{
    SafeQueue<std::pair<int, int>> queue;
    constexpr int producers = 4, per_producer = 5000;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i) queue.put({p, i});
        });

    // next[p] is the number expected from producer p. Items of different producers may mix freely,
    // but each producer's own numbers must arrive as 0, 1, 2 and so on.
    std::vector<int> next(producers, 0);
    int received = 0;
    std::deque<std::pair<int, int>> batch;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received < producers * per_producer && std::chrono::steady_clock::now() < deadline) {
        // get() waits up to 10 ms for one item, which keeps the loop from spinning. That item goes
        // into batch first, so what drain_into() appends after it stays in queue order.
        if (auto one = queue.get(0.01)) batch.push_back(*one);
        queue.drain_into(batch);
        for (auto [p, i] : batch) {
            ASSERT_EQ(i, next[p]);
            ++next[p];
            ++received;
        }
        // drain_into() appends, so without the clear old items would be checked a second time.
        batch.clear();
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(received, producers * per_producer);
    EXPECT_TRUE(queue.empty());
}

}  // namespace

namespace {

// Byte-bounded queue of strings; an item costs its length.
SafeQueue<std::string> byte_queue(std::size_t max_bytes, QueueOverflow overflow)
{
    // SIZE_MAX switches the item limit off, which leaves the bytes as the only bound.
    return SafeQueue<std::string>(QueueLimit{SIZE_MAX, max_bytes, overflow},
                                  [](const std::string& s) { return s.size(); });
}

TEST(BoundedSafeQueue, DropOldestKeepsTheNewestWithinTheBoundAndCountsTheRest)
{
    auto queue = byte_queue(10, QueueOverflow::drop_oldest);
    queue.put("aaaa");
    queue.put("bbbb");
    queue.put("cccc");  // 12 bytes: "aaaa" goes
    EXPECT_EQ(queue.bytes(), 8u);
    EXPECT_EQ(queue.dropped_items(), 1u);
    EXPECT_EQ(queue.dropped_bytes(), 4u);
    // One item larger than the bound is still delivered, alone.
    queue.put(std::string(25, 'x'));
    EXPECT_EQ(queue.size(), 1u);
    // "bbbb" and "cccc" both had to go for the large item: 4 + 8 = 12 bytes dropped so far.
    EXPECT_EQ(queue.dropped_bytes(), 12u);
    EXPECT_EQ(queue.get_nowait()->size(), 25u);
    EXPECT_EQ(queue.bytes(), 0u);

    SafeQueue<int> by_items(QueueLimit{3, SIZE_MAX, QueueOverflow::drop_oldest});
    // With room for three of five items, 0 and 1 are dropped and 2, 3, 4 stay.
    for (int i = 0; i < 5; ++i) by_items.put(i);
    std::deque<int> out;
    by_items.drain_into(out);
    EXPECT_EQ(out, (std::deque<int>{2, 3, 4}));
    EXPECT_EQ(by_items.dropped_items(), 2u);
}

TEST(BoundedSafeQueue, WaitingProducerLosesNothingAndNeverExceedsTheBound)
{
    auto queue = byte_queue(64, QueueOverflow::wait);
    constexpr int items = 2000;
    std::atomic<std::size_t> peak{0};
    std::thread producer([&] {
        for (int i = 0; i < items; ++i) {
            queue.put(std::to_string(i) + "-item");
            std::size_t seen = queue.bytes();
            // Raises peak to seen if seen is larger. A failed exchange loads the current peak into
            // p, so the loop ends when the store succeeds or peak is already high enough.
            for (std::size_t p = peak.load(); seen > p && !peak.compare_exchange_weak(p, seen);) {}
        }
    });
    int next = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (next < items && std::chrono::steady_clock::now() < deadline) {
        if (auto item = queue.get(0.01)) {
            ASSERT_EQ(*item, std::to_string(next) + "-item");
            ++next;
        }
    }
    // The join comes before peak is judged, so every sample the producer took is included.
    producer.join();
    EXPECT_EQ(next, items);
    EXPECT_LE(peak.load(), 64u);
    EXPECT_EQ(queue.dropped_items(), 0u);
}

// A burst larger than the bound: the producer must hand over what it queued so far before it
// waits for room, or a consumer asleep on the queue would never make that room.
TEST(BoundedSafeQueue, BurstLargerThanTheBoundReachesASleepingConsumerInOrder)
{
    auto queue = byte_queue(64, QueueOverflow::wait);
    std::vector<std::string> burst;
    // The burst is 690 bytes: ten items of 6 and ninety of 7. Ten items fill 60 of the 64 bytes
    // and an eleventh would make 67, so put_all() has to wait many times.
    for (int i = 0; i < 100; ++i) burst.push_back(std::to_string(i) + "-item");
    // The copy is made before the thread starts, as burst is in the producer's hands from then on.
    const std::vector<std::string> expected = burst;
    std::thread producer([&] { queue.put_all(burst); });
    std::deque<std::string> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        // The stop condition is never true, so only a queued item or the 60 second limit ends this
        // sleep.
        queue.wait_for_item([] { return false; }, 60.0);
        EXPECT_LE(queue.bytes(), 64u);
        queue.drain_into(got);
    }
    producer.join();
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), expected);
    EXPECT_EQ(queue.dropped_items(), 0u);
}

}  // namespace
