/*
 * Restarts the chip and sends the panel's defaults once it has booted. restart() stores the
 * commands, and the handler that attach() sets on the session sends them, so attach() must have
 * run for the session in use.
 */
#include "senvik/ui/chipRestart.h"

#include <QPushButton>

#include "senvik/common/logger.h"
#include "senvik/core/constants.h"
#include "senvik/core/session/chipSession.h"

ChipRestart::ChipRestart(QPushButton* button, SessionSource session, Steps steps, QObject* parent)
    : QObject(parent), _session(std::move(session)), _steps(std::move(steps))
{
    setObjectName(QStringLiteral("chip_restart"));
    connect(button, &QPushButton::clicked, this, &ChipRestart::restart);
}

void ChipRestart::attach(ChipSession* session)
{
    // Commands left over from a previous session must not reach the next one.
    _defaults.clear();
    if (!session) return;
    session->on_booted = [this](bool reported) {
        Logger::i(Constants::window_log_tag, "reset default options\n");
        for (const std::string& command : _defaults)
            if (_steps.send) _steps.send(command);
        // Emptied so that a later boot without a press of the button sends nothing again.
        _defaults.clear();
        if (_steps.booted) _steps.booted(reported);
    };
}

void ChipRestart::restart()
{
    ChipSession* session = _session ? _session() : nullptr;
    if (!session) return;
    Logger::i(Constants::window_log_tag, "restart chip\n");
    // The chip needs its boot time before it takes commands: the defaults follow its boot report,
    // and the window goes on meanwhile.
    _defaults = _steps.defaults ? _steps.defaults() : std::vector<std::string>();
    // Comes last: the boot handler reads _defaults, which must be filled by then.
    session->restart();
}

bool ChipRestart::waiting() const
{
    const ChipSession* session = _session ? _session() : nullptr;
    return session && session->boot() == ChipSession::Boot::waiting;
}
