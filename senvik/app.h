#pragma once

#include <memory>

#include "senvik/common/arguments.h"

class QApplication;

// Start-up: command line, log, Qt application, environment check, window, event loop, end.
class Senvik {
public:
    Senvik(int& argc, char** argv);
    ~Senvik();

    // Shows the window and runs the event loop; returns the process exit status.
    int run();
    void close();

private:
    static std::unique_ptr<Arguments> _init_logger(int argc, char** argv, int& exit_status);
    static void _fail();

    std::unique_ptr<Arguments> _args;
    std::unique_ptr<QApplication> _app;
    int _exit_status = 0;
    bool _closed = false;
    bool _terminal = false;  // a terminal command ran instead of the window
};
