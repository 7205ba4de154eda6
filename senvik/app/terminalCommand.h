#pragma once

#include <QStringList>

// Commands that run in a terminal without a display: `senvik profile ...`, `senvik station ...`,
// `senvik explore ...`, `senvik collect ...`.
namespace TerminalCommand {

// True when `arguments` (the program's, the program name first) name a terminal command.
bool is_terminal_command(const QStringList& arguments);

// Runs the terminal command of `arguments`; returns the process exit status.
int run(int argc, char** argv);

}  // namespace TerminalCommand

// The commands themselves; `arguments` start with the command's own name ("profile", "station").
int run_profile_command(const QStringList& arguments);
int run_station_command(const QStringList& arguments);
int run_explore_command(const QStringList& arguments);
int run_collect_command(const QStringList& arguments);
