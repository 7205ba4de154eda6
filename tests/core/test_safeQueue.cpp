/*
 * Checks a thread-safe FIFO queue, first from one thread, then with producers running beside the
 * consumer. Reads come back as optionals, so an empty queue or an expired wait shows as no value.
 * Timeouts are in seconds.
 */
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "senvik/core/safeQueue.h"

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
    EXPECT_FALSE(queue.get(-1.0).has_value());

    std::thread producer([&] {
        // The pause makes it likely, not certain, that get() is already waiting when the item
        // arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.put(7);
    });
    const auto item = queue.get(60.0);  // returns as soon as the item is there
    producer.join();
    EXPECT_EQ(item, 7);
}

TEST(SafeQueue, ItemsPassByValue)
{
    SafeQueue<std::vector<int>> queue;
    std::vector<int> item{1, 2};
    queue.put(item);
    // Changing the source after put() would show up as {1, 2, 3} if the queue shared it.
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

    std::vector<int> next(producers, 0);
    int received = 0;
    std::deque<std::pair<int, int>> batch;
    // If items were lost, received would never reach 20000; the deadline turns that hang into a
    // failed count.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received < producers * per_producer && std::chrono::steady_clock::now() < deadline) {
        // This item left the queue before the drained ones, so it must enter batch first to keep
        // the order.
        if (auto one = queue.get(0.01)) batch.push_back(*one);
        queue.drain_into(batch);
        for (auto [p, i] : batch) {
            // With next[p] at 5, only item 5 passes: a gap, repeat or swap fails.
            ASSERT_EQ(i, next[p]);
            ++next[p];
            ++received;
        }
        batch.clear();
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(received, producers * per_producer);
    EXPECT_TRUE(queue.empty());
}

}  // namespace
