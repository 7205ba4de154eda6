#include "senvik/processors/SocketClient.h"

SocketProcess::SocketProcess(std::shared_ptr<ParserInQueue> out_queue) : _out_queue(std::move(out_queue)) {}
SocketProcess::~SocketProcess() { shutdown(); }
bool SocketProcess::open(const std::string&, double) { return false; }
void SocketProcess::stop() { Stage::stop(); }
std::vector<std::string> SocketProcess::get_default_host() { return {}; }
std::vector<std::string> SocketProcess::get_default_port() { return {}; }
void SocketProcess::run() {}
