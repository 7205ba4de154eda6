#pragma once

#include <memory>
#include <string>
#include <vector>

#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"

using Commands = std::vector<std::string>;

// Everything queued for the chip since the last call.
inline Commands take_commands(MainWindow& w)
{
    Commands out;
    while (auto c = w.worker->command_out_queue()->get_nowait()) out.push_back(*c);
    return out;
}

// A window holding a Worker that was never started: commands stay on its command queue, and
// the tests fill its other queues by hand. Commands of the construction are taken away.
struct IdleWorkerWindow {
    IdleWorkerWindow()
    {
        w.worker = std::make_unique<Worker>();
        take_commands(w);
    }
    MainWindow w;
};
