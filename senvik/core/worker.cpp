/*
 * Builds a worker with its queues and settings in place, but runs no processing: start() returns
 * false, is_running() stays false and the buffer reads come back empty. Only send_command() passes
 * anything on, by putting the command on its queue.
 */
#include "senvik/core/worker.h"

#include "senvik/processors/Csv.h"
#include "senvik/processors/Parser.h"

// The queues are shared pointers, the form in which CSVProcess takes its StoreQueue, so a stage
// can own a queue jointly with the worker.
Worker::Worker(std::string port, double speed, int samples, SourceType source, bool export_enabled,
               std::string export_path)
    : _passer_in_queue(std::make_shared<ParserInQueue>()),
      _passer_out_queue(std::make_shared<ParserOutQueue>()),
      _trigger_config_queue(std::make_shared<TriggerConfigQueue>()),
      _raw_data_queue(std::make_shared<RawDataQueue>()),
      _store_queue(std::make_shared<StoreQueue>()),
      _command_out_queue(std::make_shared<CommandQueue>()),
      _port(std::move(port)), _speed(speed), _samples(samples), _source(source), _export(export_enabled),
      _path(std::move(export_path))
{
}
Worker::~Worker() = default;
bool Worker::start() { return false; }
void Worker::stop() {}
void Worker::consume_queue() {}
void Worker::send_command(const std::string& command) { _command_out_queue->put(command); }
// The index arguments are ignored, so any index, even one out of range, gives an empty vector.
std::vector<double> Worker::get_time_buffer(int) const { return {}; }
std::vector<double> Worker::get_values_buffer(int, int) const { return {}; }
Fields Worker::get_trigger_config_buffer() { return {}; }
std::vector<std::string> Worker::get_raw_buffer() { return {}; }
bool Worker::is_running() const { return false; }
void Worker::reset_buffers(int) {}
// Callers must test for null before using the buffer.
const RingBuffer* Worker::time_buffer(int) const { return nullptr; }
const RingBuffer* Worker::values_buffer(int, int) const { return nullptr; }
// Returns nullopt, not an empty list, so callers must check before dereferencing.
std::optional<std::vector<std::string>> Worker::get_source_ports(SourceType) { return std::nullopt; }
std::optional<std::vector<std::string>> Worker::get_source_speeds(SourceType) { return std::nullopt; }
std::optional<std::vector<std::string>> Worker::get_source_ports(int) { return std::nullopt; }
std::optional<std::vector<std::string>> Worker::get_source_speeds(int) { return std::nullopt; }
void Worker::_load_data(const Reading&) {}
