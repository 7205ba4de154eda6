#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "senvik/core/constants.h"
#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/pipeline/stage.h"

// Reads the device line protocol from a TCP peer; one parser item per complete line.
//
// Received bytes are split at line feeds; the unfinished tail waits for the next chunk, so a
// line (or a multi-byte character) cut between two chunks reaches the parser whole. Each line is
// checked as UTF-8 and queued as text; an invalid line is dropped with a warning. When the peer
// ends the stream the stage logs one warning and ends.
class SocketProcess : public SourceStage {
public:
    // Bound of the connect attempt made by `open`, in seconds.
    static constexpr double connect_timeout_s = 10.0;
    // Slice of that wait after which a stop is noticed, in milliseconds.
    static constexpr int connect_poll_ms = 20;

    explicit SocketProcess(std::shared_ptr<ParserInQueue> out_queue);
    ~SocketProcess() override;

    // Connects to host `port`, TCP port `speed`. Logs "Socket open {}:{}" on success. May run on
    // a thread of its own; a `stop` meanwhile cancels the attempt.
    bool open(const std::string& port, double speed = Constants::SocketClient::port_default[0]) override;
    void stop() override;

    static std::vector<std::string> get_default_host();
    static std::vector<std::string> get_default_port();

protected:
    void run() override;
    std::string tag() const override { return "Socket"; }
    // Shuts the connection down, which ends a receive that is waiting.
    void interrupt() override;

private:
    void _close();

    std::shared_ptr<ParserInQueue> _out_queue;
    std::mutex _fd_mutex;  // `stop` (window thread) and the end of `run` both touch the descriptor
    int _fd = -1;
};
