#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "senvik/core/constants.h"
#include "senvik/core/pipeline/freshSamples.h"
#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/pipeline/stage.h"

class ChipSession;
class Worker;

// A connection to a chip without a window, for the terminal commands: the same Worker, stages,
// parser and CSV export as the window's, and the same ChipSession, polled by the caller's loop.
// Every record the parser delivers goes through the session (its mirror, its boot text, its
// apply) before it is handed on.
class ChipLink {
public:
    struct Options {
        SourceType source = SourceType::serial;
        std::string port;                                    // device, or HOST:PORT for a socket
        double speed = Constants::serial_default_speed;      // baud rate (serial) or TCP port
        int samples = 4096;                                  // ring buffer length per channel
        bool export_csv = false;                             // the usual CSV export of the records
        std::string export_path;                             // folder of the export when on
    };
    using RecordSink = std::function<void(const Fields&)>;

    explicit ChipLink(Options options);
    ~ChipLink();
    ChipLink(const ChipLink&) = delete;
    ChipLink& operator=(const ChipLink&) = delete;

    // Opens the source and starts the stages; false with `error` set when it cannot be opened.
    bool open(std::string& error);
    // Stops the stages (the export is written whole). Safe to call twice.
    void close();
    // False once the source ended by itself (unplugged, peer closed); `end_reason` says why.
    bool running() const;
    std::string end_reason() const;

    void send(const std::string& command);

    // Takes what arrived since the last poll: every new sample (oldest first per channel), then
    // every trigger and configuration record and text line in arrival order, through the session
    // first. Either sink may be empty.
    void poll(const FreshSamples::Sink& on_sample, const RecordSink& on_record);

    // Polls every `step` until `done` holds or `timeout` passes; true when `done` held.
    bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                    const FreshSamples::Sink& on_sample, const RecordSink& on_record,
                    std::chrono::milliseconds step = std::chrono::milliseconds(10));

    // The CSV export's rows written and lost, of the connection open now or of the last one
    // closed (final once close() returned).
    Stage::Counts export_counts() const;

    Worker* worker() { return worker_.get(); }
    // The session of the open connection; nullptr while none is open.
    ChipSession* session() { return session_.get(); }

private:
    Options options_;
    std::unique_ptr<Worker> worker_;
    std::unique_ptr<ChipSession> session_;
    FreshSamples fresh_;
    bool lost_ = false;
    Stage::Counts closed_export_;  // the export's counts when the last connection closed
};
