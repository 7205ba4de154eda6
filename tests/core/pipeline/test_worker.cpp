/*
 * Checks the worker that ties a data source, a parser, an optional CSV export and the per-channel
 * buffers together. Readings wait on an output queue until consume_queue() moves them into the
 * buffers, so tests call it before they look at buffered data. The first tests fill the queues by
 * hand with no stage running. The later ones start real stages on the simulator or a loopback
 * socket and check the stop order, the final drain and the replacement of an ended source.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "support/logCapture.h"
#include "support/loopbackListener.h"
#include "support/virtualChipProcess.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/Simulator.h"

namespace {

Reading reading(double time, long long channel, double raw, double smooth, double base)
{
    Reading r;
    r.time = time;
    r.channel = channel;
    r.values = {raw, smooth, base};
    return r;
}

class WorkerBuffers : public ::testing::Test {
protected:
    // The worker is never started in these tests; reset_buffers() alone gives it buffers, with
    // room for 4 readings per channel.
    WorkerBuffers() : worker("", 0.002, 4, SourceType::simulator) { worker.reset_buffers(4); }
    LogCapture log;
    Worker worker;
};

TEST_F(WorkerBuffers, LoadsReadingsNewestFirstPerChannel)
{
    // The number of value lines is unknown until a reading has been loaded. It becomes 3 below
    // because each reading carries three values.
    EXPECT_EQ(worker.get_lines(), 0);
    worker.passer_out_queue()->put(reading(1.0, 3, 10, 11, 12));
    worker.passer_out_queue()->put(reading(2.0, 3, 20, 21, 22));
    worker.passer_out_queue()->put(reading(5.0, 0, 50, 51, 52));  // slot 0 accepts readings too
    worker.consume_queue();

    EXPECT_TRUE(worker.passer_out_queue()->empty());
    EXPECT_EQ(worker.get_lines(), 3);
    EXPECT_EQ(worker.get_time_buffer(3), (std::vector<double>{2.0, 1.0}));
    // Without a line index the first value is meant; 1 and 2 pick the smooth and base values.
    EXPECT_EQ(worker.get_values_buffer(3), (std::vector<double>{20, 10}));
    EXPECT_EQ(worker.get_values_buffer(3, 1), (std::vector<double>{21, 11}));
    EXPECT_EQ(worker.get_values_buffer(3, 2), (std::vector<double>{22, 12}));
    EXPECT_EQ(worker.get_values_buffer(0, 2), (std::vector<double>{52}));
    // Channel 4 is valid but has had no reading, so it is empty and not an error.
    EXPECT_TRUE(worker.get_values_buffer(4).empty());
    ASSERT_NE(worker.values_buffer(3, 1), nullptr);
    EXPECT_EQ((*worker.values_buffer(3, 1))[0], 21);
}

TEST_F(WorkerBuffers, ReadingOutsideChannelRangeIsDroppedAndLoadingGoesOn)
{
    worker.passer_out_queue()->put(reading(1.0, 15, 1, 1, 1));
    worker.passer_out_queue()->put(reading(1.0, -1, 1, 1, 1));
    // 14 is the highest valid channel. It follows the two bad readings to show that they do not
    // stop the loading.
    worker.passer_out_queue()->put(reading(1.0, 14, 7, 8, 9));
    worker.consume_queue();

    EXPECT_TRUE(log.contains(Loggerlevel::error, "Worker", "invalid channel number 15"));
    EXPECT_TRUE(log.contains(Loggerlevel::error, "Worker", "invalid channel number -1"));
    // Channel -1 must not end up in slot 0.
    EXPECT_TRUE(worker.get_time_buffer(0).empty());
    EXPECT_EQ(worker.get_values_buffer(14), (std::vector<double>{7}));
}

TEST_F(WorkerBuffers, QueryErrorsLogAndYieldEmptyLists)
{
    struct Case {
        int channel, idx;
        std::string error;
    };
    const Case cases[] = {
        {15, 0, "invalid channel number 15"},
        {-1, 0, "invalid channel number -1"},
        {3, 3, "invalid line number 3"},
        {3, -1, "invalid line number -1"},
        {99, 7, "invalid channel number 99"},  // the channel is tested first
    };
    worker.passer_out_queue()->put(reading(1.0, 3, 1, 2, 3));
    worker.consume_queue();
    for (const auto& c : cases) {
        // Cleared for each case, so that exactly one error can be asked for.
        log.clear();
        EXPECT_TRUE(worker.get_values_buffer(c.channel, c.idx).empty()) << c.error;
        // Taken before values_buffer() is called, so the entries come from get_values_buffer()
        // alone.
        const auto errors = log.with_tag("Worker");
        ASSERT_EQ(errors.size(), 1u) << c.error;
        EXPECT_EQ(errors[0].level, Loggerlevel::error);
        EXPECT_EQ(errors[0].msg, c.error);
        EXPECT_EQ(worker.values_buffer(c.channel, c.idx), nullptr);
    }
    // No range log for times; out-of-range slots simply give nothing.
    EXPECT_TRUE(worker.get_time_buffer(15).empty());
    // The pointer form answers a bad channel with nullptr, so a caller has to test it before use.
    EXPECT_EQ(worker.time_buffer(-1), nullptr);
}

TEST_F(WorkerBuffers, ResetEmptiesBuffersAndOutputQueueButKeepsLines)
{
    worker.passer_out_queue()->put(reading(1.0, 2, 1, 2, 3));
    worker.consume_queue();
    worker.passer_out_queue()->put(reading(2.0, 2, 4, 5, 6));  // waiting, discarded by the reset
    worker.trigger_config_queue()->put({"tg", "1", "2", "3", "4", "5", "6", "7", "8"});
    worker.send_command("restart");
    // Drops earlier messages, so the "Buffers cleared" found below can only come from the reset
    // under test.
    log.clear();

    worker.reset_buffers(100);

    EXPECT_TRUE(log.contains(Loggerlevel::info, "Worker", "Buffers cleared"));
    EXPECT_TRUE(worker.passer_out_queue()->empty());
    for (int ch = 0; ch <= 14; ++ch) {
        EXPECT_TRUE(worker.get_time_buffer(ch).empty());
        for (int idx = 0; idx < 3; ++idx) EXPECT_TRUE(worker.get_values_buffer(ch, idx).empty());
    }
    // The capacity was 4 before, so 100 shows that the reset took the new size.
    EXPECT_EQ(worker.time_buffer(2)->size_max(), 100u);
    // The line count was learned from the first reading and is kept, although the buffers it came
    // from are empty.
    EXPECT_EQ(worker.get_lines(), 3);
    // Other queues are untouched by a reset.
    EXPECT_EQ(worker.get_trigger_config_buffer().size(), 9u);
    // A command sent before the reset must still go out.
    EXPECT_EQ(worker.command_out_queue()->size(), 1u);
}

TEST_F(WorkerBuffers, ZeroCapacityBuffersStayEmpty)
{
    worker.reset_buffers(0);
    worker.passer_out_queue()->put(reading(1.0, 2, 1, 2, 3));
    // With no room the reading is taken off the queue and leaves no trace in the buffers.
    worker.consume_queue();
    EXPECT_TRUE(worker.get_time_buffer(2).empty());
    EXPECT_TRUE(worker.get_values_buffer(2).empty());
}

TEST_F(WorkerBuffers, QueueGettersReturnOneItemOrEmptyAtOnce)
{
    EXPECT_TRUE(worker.get_trigger_config_buffer().empty());
    EXPECT_TRUE(worker.get_raw_buffer().empty());
    worker.raw_data_queue()->put("vl,1\r\n");
    worker.raw_data_queue()->put("vl,2\r\n");
    // Each call takes one item from the queue and wraps it in a vector; an empty vector means that
    // nothing was waiting.
    EXPECT_EQ(worker.get_raw_buffer(), (std::vector<std::string>{"vl,1\r\n"}));
    EXPECT_EQ(worker.get_raw_buffer(), (std::vector<std::string>{"vl,2\r\n"}));
    EXPECT_TRUE(worker.get_raw_buffer().empty());
}

TEST(WorkerQueries, AnswerBeforeStartAndStopReturnsAtOnce)
{
    // This worker never gets reset_buffers() or start(), so the getters must cope without any
    // buffers.
    Worker worker;
    EXPECT_TRUE(worker.get_time_buffer(1).empty());
    EXPECT_TRUE(worker.get_values_buffer(1).empty());
    EXPECT_FALSE(worker.is_running());
    worker.stop();
}

TEST(WorkerSources, PortAndSpeedListsBySource)
{
    LogCapture log;
    EXPECT_EQ(Worker::get_source_ports(SourceType::simulator), (std::vector<std::string>{"Sine Simulator"}));
    EXPECT_EQ(Worker::get_source_speeds(SourceType::simulator),
              (std::vector<std::string>{"0.002", "0.004", "0.005", "0.01", "0.02", "0.05", "0.1", "0.25"}));
    // The source can also be given as a plain integer, where 1 is the simulator.
    EXPECT_EQ(Worker::get_source_speeds(1), Worker::get_source_speeds(SourceType::simulator));
    // Only the presence of a list is checked, as the serial ports found depend on the machine.
    EXPECT_TRUE(Worker::get_source_ports(SourceType::serial).has_value());
    EXPECT_TRUE(Worker::get_source_ports(SourceType::SocketClient).has_value());

    EXPECT_FALSE(Worker::get_source_ports(3).has_value());
    EXPECT_FALSE(Worker::get_source_speeds(-1).has_value());
    EXPECT_FALSE(Worker::get_source_ports(static_cast<SourceType>(7)).has_value());
    // One warning for each of the three unknown sources, 3, -1 and 7; the valid queries above must
    // log nothing.
    EXPECT_EQ(log.with_tag("Worker").size(), 3u);
    EXPECT_TRUE(log.contains(Loggerlevel::warning, "Worker", "Unknown source selected"));
}

TEST(WorkerRun, SerialPortThatIsNotListedStartsNothing)
{
    LogCapture log;
    Worker worker("no-such-port-here", 921600, 10, SourceType::serial);
    EXPECT_FALSE(worker.start());
    EXPECT_TRUE(log.contains(Loggerlevel::info, "Worker", "Port is not available"));
    EXPECT_FALSE(worker.is_running());
    EXPECT_TRUE(worker.get_values_buffer(1).empty());
    // The port is checked before any stage is started, so a refused start leaves no parser behind.
    EXPECT_FALSE(log.contains(Loggerlevel::debug, "Parser", "Process starting..."));
    // Stopping after a refused start must return as it does for a worker that never ran.
    worker.stop();
}

TEST(WorkerRun, SimulatorWithoutExportFeedsBuffersAndStopsInOrder)
{
    LogCapture log;
    // The last argument turns the export off, which is why no CSV stage exists and the store queue
    // stays empty below.
    Worker worker("", 0.002, 50, SourceType::simulator, false);
    ASSERT_TRUE(worker.start());
    EXPECT_TRUE(worker.is_running());
    EXPECT_FALSE(worker.has_csv_stage());
    worker.send_command("tpctrl 1");  // nobody takes commands with this source

    ASSERT_TRUE(testsupport::wait_until([&] {
        // Loading happens here on the test's own thread; the stages only feed the queue.
        worker.consume_queue();
        return worker.get_values_buffer(14).size() >= 3;
    }, 30.0));
    worker.stop();
    EXPECT_FALSE(worker.is_running());

    for (int ch = 1; ch <= 14; ++ch) EXPECT_FALSE(worker.get_time_buffer(ch).empty()) << ch;
    // The simulator's readings use channels 1 to 14, so slot 0 stays empty.
    EXPECT_TRUE(worker.get_time_buffer(0).empty());
    EXPECT_TRUE(worker.store_queue()->empty());
    // With no stage to take it, the command is still waiting after the stop.
    EXPECT_EQ(worker.command_out_queue()->size(), 1u);

    // Source stops before the parser finishes.
    std::vector<std::string> order;
    // Entries are read in the order they were logged, so this list shows which stage finished
    // first. Were the parser to end first, lines the source still sent would stay unparsed.
    for (const auto& e : log.entries())
        if (e.msg == "Process finished") order.push_back(e.tag);
    EXPECT_EQ(order, (std::vector<std::string>{"Simulator", "Parser"}));
}

TEST(WorkerRun, ItemsQueuedBeforeStopAreParsedAndLoaded)
{
    LogCapture log;
    // A long simulator period: the test's own lines dominate and the source is asleep at stop.
    Worker worker("", 1000.0, 100, SourceType::simulator, true, ::testing::TempDir() + "senvik_worker_run.csv");
    ASSERT_TRUE(worker.start());
    EXPECT_TRUE(worker.has_csv_stage());
    // The lines carry times 1000 to 1199 on channel 0, which the simulator does not use, so its
    // own readings cannot mix with them.
    for (int i = 0; i < 200; ++i)
        worker.passer_in_queue()->put({0.0, "vl," + std::to_string(1000 + i) + ",0,1,2,3\r\n", false});
    worker.stop();  // drains what is loaded, then the parser's final drain parses the rest

    // The parser's final drain put the remaining readings on the output queue; load them now.
    worker.consume_queue();
    // 200 readings went into room for 100, so times 1100 to 1199 remain, with 1199 in front.
    EXPECT_EQ(worker.get_time_buffer(0).size(), 100u);
    EXPECT_EQ(worker.get_time_buffer(0).front(), 1199.0);
    EXPECT_TRUE(worker.passer_in_queue()->empty());
}

}  // namespace

// A socket peer that hangs up ends the source stage alone; reopening replaces only the source,
// so the parser keeps counting (one run, one export) and readings of both peers reach the buffers.
TEST(WorkerRun, ReopenReplacesOnlyTheEndedSource)
{
    LogCapture log;  // stage threads log too
    int port = 0;
    // The socket already listens before the worker starts, so a connection can wait in its backlog
    // until serve_one() accepts it.
    const int listener = testsupport::listen_on_loopback(4, port);
    ASSERT_GE(listener, 0);
    const auto serve_one = [&](const char* line) {
        const int peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test program.
        ASSERT_GT(::send(peer, line, std::strlen(line), MSG_NOSIGNAL), 0);
        ::close(peer);
    };
    Worker worker("127.0.0.1", port, 10, SourceType::SocketClient);
    ASSERT_TRUE(worker.start());
    EXPECT_FALSE(worker.begin_reopen("127.0.0.1"));  // still running: nothing to reopen
    serve_one("vl,1,1,10,11,12\n");
    ASSERT_TRUE(testsupport::wait_until([&] { return !worker.is_running(); }));
    // The source's end does not mean that its line is parsed yet, so the parser's count is awaited
    // separately.
    ASSERT_TRUE(testsupport::wait_until([&] { return worker.parser_counts().handled == 1; }));

    // The first source logged its start too; clearing here lets the count of 1 below stand for the
    // reopened one.
    log.clear();
    ASSERT_TRUE(worker.begin_reopen("127.0.0.1"));
    EXPECT_FALSE(worker.begin_reopen("127.0.0.1"));  // one open at a time
    // begin_reopen() only starts the attempt; its outcome appears later in open_state().
    ASSERT_TRUE(testsupport::wait_until([&] { return worker.open_state() != Worker::OpenState::opening; }));
    ASSERT_EQ(worker.open_state(), Worker::OpenState::opened);
    EXPECT_TRUE(worker.is_running());
    // The new stage logs from its own thread, possibly after the state already says opened, so the
    // message is waited for.
    EXPECT_TRUE(testsupport::wait_until([&] { return log.count("Socket", "Process starting...") == 1; }));
    serve_one("vl,2,1,20,21,22\n");
    // The same parser counts on: it was not replaced.
    ASSERT_TRUE(testsupport::wait_until([&] { return worker.parser_counts().handled == 2; }));
    worker.consume_queue();
    // The first peer's reading was still waiting on the output queue. Times 2 and 1 together show
    // that the reopen did not discard it.
    EXPECT_EQ(worker.get_time_buffer(1), (std::vector<double>{2, 1}));
    worker.stop();
    ::close(listener);
}

// A reopen that finds nobody fails quietly (it is retried) and leaves the run stoppable.
TEST(WorkerRun, FailedReopenIsQuietAndStops)
{
    LogCapture log;
    int port = 0;
    int listener = testsupport::listen_on_loopback(1, port);
    Worker worker("127.0.0.1", port, 10, SourceType::SocketClient);
    ASSERT_TRUE(worker.start());
    ::close(::accept(listener, nullptr, nullptr));
    ::close(listener);  // refused from now on
    // begin_reopen() refuses while the source still runs, so its end has to be seen first.
    ASSERT_TRUE(testsupport::wait_until([&] { return !worker.is_running(); }));
    log.clear();
    // True means only that an attempt was started; that nobody listens shows up as the failed
    // state.
    ASSERT_TRUE(worker.begin_reopen("127.0.0.1"));
    ASSERT_TRUE(testsupport::wait_until([&] { return worker.open_state() != Worker::OpenState::opening; }));
    EXPECT_EQ(worker.open_state(), Worker::OpenState::failed);
    // The first start reports an unavailable port in the log, but a repeated attempt would fill
    // the log with that line.
    EXPECT_EQ(log.count("Worker", "Port is not available"), 0);
    // A failed attempt leaves the parser of the same run in place, and stop() still has to end it.
    worker.stop();
}
