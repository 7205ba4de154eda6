#include "senvik/processors/Serial.h"

SerialProcess::SerialProcess(std::shared_ptr<ParserInQueue> out_queue, std::shared_ptr<CommandQueue> in_queue,
                             std::shared_ptr<RawDataQueue> raw_queue)
    : _out_queue(std::move(out_queue)), _in_queue(std::move(in_queue)), _raw_queue(std::move(raw_queue))
{
}
SerialProcess::~SerialProcess() { shutdown(); }
bool SerialProcess::open(const std::string& port, double speed) { return open(port, speed, Constants::serial_timeout_ms); }
bool SerialProcess::open(const std::string&, double, double) { return false; }
void SerialProcess::stop() { Stage::stop(); }
std::vector<std::string> SerialProcess::get_ports() { return {}; }
std::vector<std::string> SerialProcess::get_speeds() { return {}; }
bool SerialProcess::_is_port_available(const std::string&) { return false; }
void SerialProcess::run() {}
