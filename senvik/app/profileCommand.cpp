#include <cstdio>

#include "senvik/app/terminalCommand.h"

int run_profile_command(const QStringList&)
{
    std::fprintf(stderr, "senvik profile: not available in this build\n");
    return 2;
}
