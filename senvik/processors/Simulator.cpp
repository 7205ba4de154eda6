#include "senvik/processors/Simulator.h"

SimulatorProcess::SimulatorProcess(std::shared_ptr<ParserInQueue> out_queue) : _out_queue(std::move(out_queue)) {}
SimulatorProcess::~SimulatorProcess() { shutdown(); }
bool SimulatorProcess::open(const std::string&, double speed) { _period = speed; return true; }
void SimulatorProcess::stop() { Stage::stop(); }
std::vector<std::string> SimulatorProcess::get_ports() { return {"Sine Simulator"}; }
std::vector<std::string> SimulatorProcess::get_speeds() { return {}; }
std::string SimulatorProcess::make_line(double, int) { return {}; }
void SimulatorProcess::run() {}
