#pragma once

// The window's form without the window: the real widgets under their object names, an idle Worker
// (never started: the test fills its queues by hand) and a chip session of its own whose commands
// and clock the test holds. Feature tests build the feature under test on it.

#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QStringList>

#include "senvik/core/pipeline/worker.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/ui/sessionSource.h"
#include "senvik/ui/workerSource.h"
#include "ui_touchmain.h"

namespace testsupport {

using Commands = std::vector<std::string>;

struct FormBench {
    QMainWindow window;
    Ui_MainWindow ui;
    std::unique_ptr<Worker> worker = std::make_unique<Worker>();
    double now = 100.0;
    Commands sent;  // what the session and the feature sent, in order
    std::unique_ptr<ChipSession> session;

    FormBench()
    {
        ui.setupUi(&window);
        begin_session();
    }

    // A new connection's session (every value not reported).
    void begin_session()
    {
        session = std::make_unique<ChipSession>(
            ChipSession::Link{[this](const std::string& c) { sent.push_back(c); }, {}}, [this] { return now; });
    }
    void end_session() { session.reset(); }

    SessionSource session_source() { return [this] { return session.get(); }; }
    WorkerSource worker_source() { return [this] { return worker.get(); }; }
    // Sends into `sent` while a session is open, as the window's sender does while connected.
    std::function<bool(const std::string&)> sender()
    {
        return [this](const std::string& c) {
            if (!session) return false;
            sent.push_back(c);
            return true;
        };
    }
    // Everything sent since the last call.
    Commands take()
    {
        Commands out;
        out.swap(sent);
        return out;
    }

    // A line of the chip as the parser hands it on: a record split at its commas, or a text line.
    void chip_says(const std::string& line)
    {
        Fields fields;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = line.find(',', start);
            fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        const std::string& head = fields.front();
        if (head != "cf" && head != "tg" && head != "vl") fields = {std::string(Constants::text_line_head), line};
        session->take(fields);
    }
    // Hands a reading to the Worker as the parser would.
    void push(int channel, double time, double raw, double smooth, double base)
    {
        worker->passer_out_queue()->put(Reading{time, channel, {raw, smooth, base}, 3});
    }
};

}  // namespace testsupport
