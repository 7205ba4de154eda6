// Socket stage against a loopback peer that the test itself runs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/SocketClient.h"
#include "support/loopbackListener.h"
#include "support/virtualChipProcess.h"

using testsupport::LogCapture;
using testsupport::wait_until;

namespace {

// A listening socket on 127.0.0.1 with one accepted peer.
class LoopbackPeer {
public:
    LoopbackPeer()
    {
        // The backlog of 1 lets the kernel complete a connection before accept() is called, so one
        // thread can connect first and accept afterwards.
        _listener = testsupport::listen_on_loopback(1, _port);
    }
    ~LoopbackPeer()
    {
        close_peer();
        if (_listener >= 0) ::close(_listener);
    }
    int port() const { return _port; }
    bool accept()
    {
        // Blocks until a client has connected. The previous descriptor is overwritten, so
        // close_peer() comes before a second accept().
        _peer = ::accept(_listener, nullptr, nullptr);
        // Without Nagle's algorithm a small send goes out at once instead of being merged with the
        // next, which keeps the segment cuts the tests choose.
        const int one = 1;
        ::setsockopt(_peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return _peer >= 0;
    }
    // Sends `bytes` as one segment; a short pause lets the receiver take it on its own.
    void send(const std::string& bytes, int pause_ms = 30)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(::send(_peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    void close_peer()
    {
        if (_peer >= 0) ::close(_peer);
        // The reset to -1 makes a second call harmless, as when the destructor follows a test that
        // already hung up.
        _peer = -1;
    }

private:
    int _listener = -1, _peer = -1, _port = 0;
};

// A port on which nothing listens.
int closed_port()
{
    // The system picked this port for a real listener. Its destructor closes the listener once the
    // return value is taken, so a later connect is refused.
    LoopbackPeer gone;
    return gone.port();
}

class SocketStageTest : public ::testing::Test {
protected:
    void TearDown() override { end_stage(); }
    void end_stage()
    {
        // Tests may have ended or destroyed the stage themselves before TearDown comes here.
        if (stage) {
            stage->stop();
            stage->join(30);
        }
        stage.reset();
    }
    void connect_stage()
    {
        stage = std::make_unique<SocketProcess>(parser_in);
        // open() returns before accept() because the listener's backlog holds the connection;
        // accepting first would block this thread for good.
        ASSERT_TRUE(stage->open("127.0.0.1", peer.port()));
        ASSERT_TRUE(peer.accept());
        stage->start();
    }
    // Moves what the queue holds into `items` and returns the text of everything gathered so far.
    // Repeated calls therefore add up, which lets wait_until poll it, and a test that starts over
    // must clear `items`.
    std::vector<std::string> lines()
    {
        while (auto item = parser_in->get_nowait()) items.push_back(*item);
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.line);
        return out;
    }

    LogCapture log;  // outlives the stage, whose thread logs into it
    LoopbackPeer peer;
    std::shared_ptr<ParserInQueue> parser_in = std::make_shared<ParserInQueue>();
    // Members are destroyed in reverse order, so the stage goes before the queue and the peer it
    // works with.
    std::unique_ptr<SocketProcess> stage;
    std::vector<ParserInput> items;
};

TEST_F(SocketStageTest, OpenLogsTheConnectionAndHostListStartsWithLoopback)
{
    stage = std::make_unique<SocketProcess>(parser_in);
    EXPECT_TRUE(log.contains("Socket", "Process Ready"));
    ASSERT_TRUE(stage->open("localhost", peer.port()));
    EXPECT_TRUE(log.contains("Socket", "Socket open localhost:" + std::to_string(peer.port())));
    EXPECT_EQ(SocketProcess::get_default_host().front(), "localhost");
    EXPECT_EQ(SocketProcess::get_default_port(), (std::vector<std::string>{"5555", "8080", "9090"}));
}

TEST_F(SocketStageTest, RefusedOrInvalidConnectionsFail)
{
    const struct {
        // The port is a double, so the computed int needs a cast: braces reject a narrowing
        // conversion of a non-constant. 70000 lies above the largest TCP port, 65535.
        std::string host;
        double port;
    } cases[] = {{"127.0.0.1", static_cast<double>(closed_port())}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}};
    for (const auto& c : cases) {
        // Each case counts its own warnings, so those of the previous one must go.
        log.clear();
        SocketProcess s(parser_in);
        EXPECT_FALSE(s.open(c.host, c.port)) << c.port;
        EXPECT_EQ(log.messages("Socket", Loggerlevel::warning).size(), 1u) << c.port;
    }
}

TEST_F(SocketStageTest, WorkerReportsARefusedConnectionAsUnavailable)
{
    Worker worker("localhost", closed_port(), 100, SourceType::SocketClient);
    EXPECT_FALSE(worker.start());
    EXPECT_TRUE(log.contains("Worker", "Port is not available"));
    EXPECT_FALSE(worker.is_running());
}

// However the peer cuts its stream into segments, each complete line is one text item.
TEST_F(SocketStageTest, SegmentsBecomeOneItemPerLine)
{
    // Expected lines keep their own ending, \r\n or \n. In the multi-byte case é (C3 A9) is cut
    // after one byte and € (E2 82 AC) after two, so a check of single segments would reject valid
    // text. FF and FE never occur in UTF-8; that line is dropped with one warning while its
    // neighbours arrive.
    const struct {
        const char* name;
        std::vector<std::string> segments;
        std::vector<std::string> lines;
    } cases[] = {
        {"two lines in one segment",
         {"vl,1,2,10,11,12\r\nvl,1,3,20,21,22\r\n"},
         {"vl,1,2,10,11,12\r\n", "vl,1,3,20,21,22\r\n"}},
        {"line split over two segments", {"vl,1,2,10,1", "1,12\n"}, {"vl,1,2,10,11,12\n"}},
        {"tail of one line with the next", {"tg,5,3,5", "20,1,0,0,0,0\ncf,5,-1,re", "fh,int,3\n"},
         {"tg,5,3,520,1,0,0,0,0\n", "cf,5,-1,refh,int,3\n"}},
        {"multi-byte character split", {"cf,1,-1,note,str,caf\xC3", "\xA9 \xE2\x82", "\xAC\n"},
         {"cf,1,-1,note,str,caf\xC3\xA9 \xE2\x82\xAC\n"}},
        {"invalid line between valid ones", {"vl,1,1,1,1,1\n\xFF\xFE,bad\nvl,2,1,2,2,2\n"},
         {"vl,1,1,1,1,1\n", "vl,2,1,2,2,2\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        items.clear();
        connect_stage();
        for (const std::string& segment : c.segments) peer.send(segment);
        ASSERT_TRUE(wait_until([&] { return lines().size() >= c.lines.size(); }));
        // The wait above ends as soon as enough lines are there; this pause gives a surplus item
        // time to show up before the exact comparison.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(lines(), c.lines);
        for (const auto& item : items) EXPECT_TRUE(item.is_text);
        // The case's name decides the expected warnings, so only a case that should warn may have
        // "invalid" in it.
        const bool invalid = std::string(c.name).find("invalid") != std::string::npos;
        EXPECT_EQ(log.messages("Socket", Loggerlevel::warning).size(), invalid ? 1u : 0u);
        EXPECT_TRUE(stage->is_running());
        // The stage ends before the peer hangs up, so the hang-up does not reach a running stage.
        // The listener stays open for the next case.
        end_stage();
        peer.close_peer();
    }
}

TEST_F(SocketStageTest, StopEndsAReceiveThatWaitsOnASilentPeer)
{
    connect_stage();
    ASSERT_TRUE(log.wait_for("Socket", "Process starting..."));
    // The start message comes before the receive, so the thread gets a moment to block in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = std::chrono::steady_clock::now();
    stage->stop();
    ASSERT_TRUE(wait_until([&] { return !stage->is_running(); }, 30));
    // The wait above is generous so that a slow stop fails here, on the measured time, and not as
    // a timeout.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3.0);
    EXPECT_TRUE(log.contains("Socket", "Process finished"));
    EXPECT_TRUE(log.messages("Socket", Loggerlevel::warning).empty());
    EXPECT_TRUE(log.messages("Socket", Loggerlevel::error).empty());
}

TEST_F(SocketStageTest, DestroyingAStageThatWaitsOnASilentPeerReturns)
{
    connect_stage();
    ASSERT_TRUE(log.wait_for("Socket", "Process starting..."));
    stage.reset();  // no stop first: the destructor must end the receive itself
    // Checked without waiting: the message must already be there when the destructor returns.
    EXPECT_TRUE(log.contains("Socket", "Process finished"));
}

// A peer that hangs up ends the stage by itself, with one warning and the reason for the window.
TEST_F(SocketStageTest, ClosedPeerWarnsOnceAndEndsTheStage)
{
    connect_stage();
    peer.send("vl,1,2,10,11,12\nvl,1,2,1");  // the unfinished line is not delivered
    peer.close_peer();
    ASSERT_TRUE(log.wait_for("Socket", "Connection closed by the peer"));
    ASSERT_TRUE(wait_until([&] { return !stage->is_running(); }, 30));
    EXPECT_EQ(stage->end_reason(), "connection closed by the peer");
    EXPECT_EQ(lines(), std::vector<std::string>{"vl,1,2,10,11,12\n"});
    EXPECT_EQ(log.messages("Socket", Loggerlevel::warning).size(), 1u);
    EXPECT_TRUE(log.contains("Socket", "Process finished"));
}

TEST_F(SocketStageTest, WorkerLoadsEveryReadingOfAFragmentedStream)
{
    Worker worker("127.0.0.1", peer.port(), 100, SourceType::SocketClient);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(peer.accept());
    std::string stream;
    // The first reading is "vl,0,4,100,2,3\r\n", 16 bytes, and so spans at least three segments of
    // 7. All 50 lines make 840 bytes, or 120 segments.
    for (int i = 0; i < 50; ++i) stream += "vl," + std::to_string(i) + ",4," + std::to_string(100 + i) + ",2,3\r\n";
    // Segments of 7 bytes: almost every line is cut, several times.
    for (std::size_t at = 0; at < stream.size(); at += 7) peer.send(stream.substr(at, 7), 2);
    ASSERT_TRUE(wait_until([&] {
        // Consumed on every poll, so that readings which arrived since the last one count towards
        // the 50.
        worker.consume_queue();
        return worker.get_values_buffer(4, 0).size() >= 50;
    }));
    const std::vector<double> raw = worker.get_values_buffer(4, 0);
    ASSERT_EQ(raw.size(), 50u);
    // The buffer is newest first: raw[49] holds the first reading, 100, and raw[0] the last, 149.
    for (int i = 0; i < 50; ++i) EXPECT_DOUBLE_EQ(raw[49 - i], 100.0 + i);
    worker.stop();
    EXPECT_FALSE(worker.is_running());
}

}  // namespace
