#pragma once

#include <memory>
#include <string>
#include <vector>

#include "senvik/core/constants.h"
#include "senvik/core/pipelineItems.h"
#include "senvik/core/stage.h"

// Reads the device line protocol from a TCP peer; one parser item per complete line.
class SocketProcess : public SourceStage {
public:
    explicit SocketProcess(std::shared_ptr<ParserInQueue> out_queue);
    ~SocketProcess() override;

    // Connects to host `port`, TCP port `speed`. Logs "Socket open {}:{}" on success.
    bool open(const std::string& port, double speed = Constants::SocketClient::port_default[0]) override;
    void stop() override;

    static std::vector<std::string> get_default_host();
    static std::vector<std::string> get_default_port();

protected:
    void run() override;
    std::string tag() const override { return "Socket"; }

private:
    std::shared_ptr<ParserInQueue> _out_queue;
    int _fd = -1;
};
