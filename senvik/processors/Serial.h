#pragma once

#include <memory>
#include <string>
#include <vector>

#include "senvik/core/constants.h"
#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/workbench/portIdentity.h"
#include "senvik/core/pipeline/stage.h"

// Reads the chip's serial console line by line and writes queued commands with CR LF.
//
// The port object lives only in the stage's thread and is used through the blocking API. A line
// that the read time-out cuts is kept and reaches the parser whole once its line feed arrives;
// the raw data queue still shows every read as it came. A device that vanishes while the stage
// reads or writes (read or write error, hang-up) ends the stage with a warning.
class SerialProcess : public SourceStage {
public:
    // Environment variable with extra device paths for the port list (":"-separated; ";" on Windows).
    static constexpr const char* extra_ports_variable = "SENVIK_EXTRA_PORTS";
    // Offers `path` as a port of this process too (a port named on a terminal command's line,
    // which the system's list may not hold, such as a pseudo-terminal).
    static void offer_port(const std::string& path);

    SerialProcess(std::shared_ptr<ParserInQueue> out_queue, std::shared_ptr<CommandQueue> in_queue,
                  std::shared_ptr<RawDataQueue> raw_queue = nullptr);
    ~SerialProcess() override;

    // Applies the port settings; true when `port` is listed now. Opening happens in the task.
    bool open(const std::string& port, double speed = Constants::serial_default_speed) override;
    bool open(const std::string& port, double speed, double timeout);
    void stop() override;

    // Enumerated ports, then the existing paths named in SENVIK_EXTRA_PORTS.
    static std::vector<std::string> get_ports();
    static std::vector<std::string> get_speeds();
    // The same ports with what the system reports about each (serial number, vendor/product id);
    // paths from SENVIK_EXTRA_PORTS carry their name only. Safe from any thread.
    static std::vector<PortIdentity> port_identities();

protected:
    void run() override;
    std::string tag() const override { return "Serial"; }
    void interrupt() override;

private:
    static bool _is_port_available(const std::string& port);

    std::shared_ptr<ParserInQueue> _out_queue;
    std::shared_ptr<CommandQueue> _in_queue;
    std::shared_ptr<RawDataQueue> _raw_queue;
    std::string _port;
    int _baud = static_cast<int>(Constants::serial_default_speed);
    double _timeout = Constants::serial_timeout_ms;
};
