#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>

#include "senvik/ui/sessionSource.h"

class ChipSession;
class QPushButton;

// "Chip Restart": sends "restart", and once the chip's boot report ended (or none came in time)
// sends the window's defaults where the panel showed other values (the panel computes them when
// the button is pressed), tells the chip again what to print and marks the Trigger table. What the
// restarted chip reports shows as it arrives; a value no control can hold is shown, never sent.
class ChipRestart : public QObject {
    Q_OBJECT

public:
    struct Steps {
        // The panel's defaults as commands (and the panel showing them); empty when nothing differs.
        std::function<std::vector<std::string>()> defaults;
        // Sends a command to the chip.
        std::function<bool(const std::string& command)> send;
        // After the boot: the output command, the buffers, the mark.
        std::function<void(bool reported)> booted;
    };

    ChipRestart(QPushButton* button, SessionSource session, Steps steps, QObject* parent);

    // What the button does: restarts the chip, then, once its boot report is in, sends the defaults
    // that differ from what the panel shows; nothing without a session.
    void restart();
    // A chip session began (nullptr: it ended).
    void attach(ChipSession* session);
    bool waiting() const;

private:
    SessionSource _session;
    Steps _steps;
    std::vector<std::string> _defaults;  // computed when pressed, sent after the boot
};
