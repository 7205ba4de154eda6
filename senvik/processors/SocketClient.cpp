/*
 * Turns a TCP byte stream into parser items. open resolves the host, connects within a time limit
 * and stores the descriptor; run then receives on it until the peer closes, an error occurs or a
 * stop comes, and passes each chunk through a line framer to the queue. The descriptor is shared
 * between threads: it is replaced, shut down and closed under _fd_mutex, while the blocking
 * receive works on a copy outside the lock. Without a successful open before it, run ends at once.
 */
#include "senvik/processors/SocketClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "senvik/common/logger.h"
#include "senvik/core/protocol/lineFramer.h"
#include "senvik/core/protocol/lineProtocol.h"
#include "senvik/core/protocol/warningThrottle.h"

namespace {

constexpr const char* kSocketClientTag = "Socket";

std::string error_text(int err) { return std::strerror(err); }

}  // namespace

SocketProcess::SocketProcess(std::shared_ptr<ParserInQueue> out_queue) : _out_queue(std::move(out_queue))
{
    Logger::i(kSocketClientTag, "Process Ready");
}

// The close covers a successful open that no run followed; after a run the descriptor is already
// -1 and _close does nothing.
SocketProcess::~SocketProcess()
{
    shutdown();
    _close();
}

void SocketProcess::_close()
{
    std::lock_guard lock(_fd_mutex);
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
}

bool SocketProcess::open(const std::string& port, double speed)
{
    const std::string& host = port;
    const long number = std::lround(speed);
    // Written as a negated range so that NaN fails too; the second test refuses fractions, as 80.5
    // rounds to 81 and differs.
    if (!(speed >= 1 && speed <= 65535) || static_cast<double>(number) != speed) {
        Logger::w(kSocketClientTag, "Invalid port number " + std::to_string(speed));
        return false;
    }
    const std::string service = std::to_string(number);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        Logger::w(kSocketClientTag, "Host not found " + host + ": " + ::gai_strerror(rc));
        set_end_reason("host not found");
        return false;
    }
    // Valid as a sockaddr_in because the hints ask for IPv4 only. It is copied out because the
    // result list is freed before the connect.
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Logger::w(kSocketClientTag, "Cannot create a socket: " + error_text(errno));
        return false;
    }
    // The connect is bounded so that an unreachable host does not hang the attempt for minutes;
    // the socket is blocking again afterwards.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            // Waited for in short slices, so that a stop made meanwhile (Disconnect while
            // connecting) ends the attempt at once.
            using Clock = std::chrono::steady_clock;
            const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(connect_timeout_s * 1000));
            // POLLOUT is reported once the pending connect has finished, whether it succeeded or
            // failed; SO_ERROR below tells which.
            pollfd p{fd, POLLOUT, 0};
            int ready = 0;
            while (!stop_requested() && Clock::now() < deadline) {
                ready = ::poll(&p, 1, connect_poll_ms);
                if (ready != 0 && !(ready < 0 && errno == EINTR)) break;
                // An interrupted poll counts as an empty slice: without the reset, a deadline
                // passing now would leave ready at -1 and miss the time-out branch.
                ready = 0;
            }
            // A connect that finished in the same slice as the stop is still taken; a cancelled
            // one sets no end reason.
            if (stop_requested() && ready <= 0) {
                ::close(fd);
                Logger::i(kSocketClientTag, "Connection attempt cancelled");
                return false;
            }
            if (ready == 0) {
                err = ETIMEDOUT;
            } else {
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
        }
    }
    if (err != 0) {
        ::close(fd);
        if (err == ETIMEDOUT)
            Logger::w(kSocketClientTag, "Connection timeout");
        else
            Logger::w(kSocketClientTag, "Connection failed " + host + ":" + service + ": " + error_text(err));
        // For the window's message: "connection refused", "no answer within 10 s".
        std::string reason = err == ETIMEDOUT ? "no answer within " + std::to_string(static_cast<int>(connect_timeout_s)) + " s" : error_text(err);
        if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
        set_end_reason(std::move(reason));
        return false;
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    {
        std::lock_guard lock(_fd_mutex);
        // A repeated open replaces the former connection, whose descriptor would otherwise leak.
        if (_fd >= 0) ::close(_fd);
        _fd = fd;
    }
    Logger::i(kSocketClientTag, "Socket open " + host + ":" + service);
    return true;
}

void SocketProcess::stop()
{
    Logger::i(kSocketClientTag, "Process finishing...");
    Stage::stop();
}

void SocketProcess::interrupt()
{
    // The stop flag is already set, so the task knows why its receive ends.
    std::lock_guard lock(_fd_mutex);
    // Shut down and not closed: the number stays reserved while run may still receive on it, so
    // the system cannot hand it to another file. The lock keeps _close from slipping in between
    // the test and the call.
    if (_fd >= 0) ::shutdown(_fd, SHUT_RDWR);
}

// Offers the configured default first, then this machine's canonical name and IPv4 address.
// Without a host name the list is the default alone; a name that does not resolve is added as it
// stands, with no address.
std::vector<std::string> SocketProcess::get_default_host()
{
    std::vector<std::string> hosts{std::string(Constants::SocketClient::host_default)};
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return hosts;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        hosts.emplace_back(name);
        return hosts;
    }
    hosts.emplace_back(found->ai_canonname ? found->ai_canonname : name);
    char address[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (found->ai_addr && ::inet_ntop(AF_INET, &in->sin_addr, address, sizeof address)) hosts.emplace_back(address);
    ::freeaddrinfo(found);
    return hosts;
}

std::vector<std::string> SocketProcess::get_default_port()
{
    std::vector<std::string> ports;
    for (int p : Constants::SocketClient::port_default) ports.push_back(std::to_string(p));
    return ports;
}

void SocketProcess::run()
{
    Logger::i(kSocketClientTag, "Process starting...");
    int fd;
    {
        // Held for the copy only: interrupt needs this mutex to end a waiting receive, so keeping
        // it during the receive would block the stop.
        std::lock_guard lock(_fd_mutex);
        fd = _fd;
    }
    using Clock = std::chrono::steady_clock;
    const auto origin = Clock::now();
    LineFramer framer(kSocketClientTag);
    char buffer[Constants::SocketClient::buffer_recv_size];
    bool ended = fd < 0;
    // A peer sending noise repeats these for every line: a few in full, then counts.
    WarningThrottle not_utf8{kSocketClientTag, "lines that are not UTF-8 dropped"};

    while (!stop_requested() && !ended) {
        const double stamp = std::chrono::duration<double>(Clock::now() - origin).count();
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Tested before n, so that the end caused by a stop is not reported as a lost connection;
        // bytes received by then are dropped.
        if (stop_requested()) break;  // the receive ended because `stop` shut the connection
        if (n <= 0) {
            const std::string cause = n == 0 ? "connection closed by the peer" : "receive failed: " + error_text(errno);
            if (n == 0)
                Logger::w(kSocketClientTag, "Connection closed by the peer");
            else
                Logger::w(kSocketClientTag, "Receive failed: " + error_text(errno));
            set_end_reason(cause);
            ended = true;
            break;
        }
        // One chunk may complete several lines or none; the lines it completes share its stamp.
        framer.feed(std::string_view(buffer, static_cast<std::size_t>(n)), [&](std::string&& line) {
            if (LineProtocol::is_valid_utf8(line))
                _out_queue->put(ParserInput{stamp, std::move(line), true});
            else
                not_utf8.warn_with([&] { return "Line is not UTF-8, dropped: " + LineProtocol::render_raw(line, false); });
        });
    }
    not_utf8.flush(WarningThrottle::Clock::now(), true);
    framer.finish();
    // Nothing more can arrive: the stage ends, so that the window notices the loss.
    _close();
    Logger::i(kSocketClientTag, "Process finished");
}
