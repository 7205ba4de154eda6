/*
 * Recognises the commands that need no display and runs the one named. run() relies on
 * is_terminal_command() having accepted the same arguments: it takes the first argument without
 * checking that there is one, and a name it does not match goes to the station command.
 */
#include "senvik/app/terminalCommand.h"

#include <QCoreApplication>

#include "senvik/processors/processorStages.h"

namespace TerminalCommand {

bool is_terminal_command(const QStringList& arguments)
{
    return arguments.size() > 1 && (arguments[1] == "profile" || arguments[1] == "station" ||
                                   arguments[1] == "explore" || arguments[1] == "collect");
}

int run(int argc, char** argv)
{
    // No widgets: a core application is enough for the serial port and the event loop.
    QCoreApplication app(argc, argv);
    ProcessorStages::install();
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    if (arguments.first() == "profile") return run_profile_command(arguments);
    if (arguments.first() == "explore") return run_explore_command(arguments);
    if (arguments.first() == "collect") return run_collect_command(arguments);
    return run_station_command(arguments);
}

}  // namespace TerminalCommand
