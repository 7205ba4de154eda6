#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace testsupport {

// A TCP listener on 127.0.0.1 at a port the system chooses; returns its descriptor (or -1) and
// sets `port`.
inline int listen_on_loopback(int backlog, int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, backlog);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// A listener on 127.0.0.1 that never accepts, with its queue filled by connections of its own:
// a further connection attempt gets no answer and waits until it gives up.
class SilentPeer {
public:
    SilentPeer()
    {
        _listener = listen_on_loopback(0, _port);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(_port));
        for (int i = 0; i < 16; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            _fillers.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        // The fillers' handshakes complete in the background; give them a moment to fill the queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~SilentPeer()
    {
        for (int fd : _fillers) ::close(fd);
        ::close(_listener);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    int port() const { return _port; }

private:
    int _listener = -1;
    int _port = 0;
    std::vector<int> _fillers;
};

// A loopback port on which nobody listens (a listener's port, closed again): connecting is refused.
inline int refusing_loopback_port()
{
    int port = 0;
    const int fd = listen_on_loopback(1, port);
    ::close(fd);
    return port;
}

}  // namespace testsupport
