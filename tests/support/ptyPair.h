#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// Opens a pseudo-terminal in raw mode: the master side (non-blocking) plays the chip, the slave
// stays open so the master sees no hang-up while the program has not opened the port yet.
// Returns false (nothing open) when the system has no pseudo-terminal to give.
inline bool open_raw_pty(int& master, int& slave, std::string& path)
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        ::close(master);
        master = -1;
        return false;
    }
    path = ptsname(master);
    slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

}  // namespace testsupport
