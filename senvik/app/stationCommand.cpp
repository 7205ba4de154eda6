#include <cstdio>

#include "senvik/app/terminalCommand.h"

int run_station_command(const QStringList&)
{
    std::fprintf(stderr, "senvik station: not available in this build\n");
    return 2;
}
