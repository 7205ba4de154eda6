/*
 * Drives a Worker and a ChipSession as one connection, moved forward by the caller's calls to
 * poll(). Samples go straight from the worker to the sample sink, while records pass through the
 * session before the record sink. The session reaches the worker through callbacks that hold a raw
 * pointer, so close() drops the session first.
 */
#include "senvik/core/pipeline/chipLink.h"

#include <thread>

#include "senvik/core/pipeline/worker.h"
#include "senvik/core/session/chipSession.h"

ChipLink::ChipLink(Options options) : options_(std::move(options)) {}

ChipLink::~ChipLink() { close(); }

bool ChipLink::open(std::string& error)
{
    close();
    worker_ = std::make_unique<Worker>(options_.port, options_.speed, options_.samples, options_.source,
                                       options_.export_csv, options_.export_path);
    if (!worker_->start()) {
        // The reason is copied before the reset destroys the stage that holds it; without one, the
        // message names the port.
        const SourceStage* source = worker_->source_stage();
        error = source && !source->end_reason().empty() ? source->end_reason() : "cannot open " + options_.port;
        worker_.reset();
        return false;
    }
    Worker* worker = worker_.get();
    session_ = std::make_unique<ChipSession>(ChipSession::Link{
        [worker](const std::string& command) { worker->send_command(command); },
        [worker] {
            while (worker->command_out_queue()->get_nowait()) {
            }
        }});
    lost_ = false;
    return true;
}

void ChipLink::close()
{
    if (!worker_) return;
    worker_->stop();
    // Read after the stop and before the worker goes, so export_counts() can still answer once the
    // connection is closed.
    closed_export_ = worker_->export_counts();
    session_.reset();
    worker_.reset();
}

Stage::Counts ChipLink::export_counts() const { return worker_ ? worker_->export_counts() : closed_export_; }

bool ChipLink::running() const
{
    const SourceStage* source = worker_ ? worker_->source_stage() : nullptr;
    return source && source->is_running();
}

std::string ChipLink::end_reason() const
{
    if (!worker_) return "not connected";
    const SourceStage* source = worker_->source_stage();
    return source ? source->end_reason() : std::string();
}

void ChipLink::send(const std::string& command)
{
    if (worker_) worker_->send_command(command);
}

void ChipLink::poll(const FreshSamples::Sink& on_sample, const RecordSink& on_record)
{
    if (!worker_) return;
    worker_->consume_queue();
    fresh_.take(*worker_, on_sample ? on_sample : [](const FreshSamples::Sample&) {});
    for (Fields record = worker_->get_trigger_config_buffer(); !record.empty();
         record = worker_->get_trigger_config_buffer()) {
        session_->take(record);
        if (on_record) on_record(record);
    }
    // Records taken above reach the session before it hears of the loss, and lost_ lets it hear
    // only once per open().
    if (!lost_ && !running()) {
        lost_ = true;
        session_->source_lost();
    }
    session_->tick();
}

bool ChipLink::poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                          const FreshSamples::Sink& on_sample, const RecordSink& on_record,
                          std::chrono::milliseconds step)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The deadline is tested only after a poll, so even a zero timeout polls once. With 25 ms
        // and a 10 ms step, polls fall near 0, 10, 20 and 30 ms.
        poll(on_sample, on_record);
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}
