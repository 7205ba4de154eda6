// The virtual chip: a stand-in for the touch chip's serial console, for tests and for trying
// Senvik without hardware.
//
//   senvik-virtual-chip [--help] [--pty] [--tcp PORT] [--log FILE] [--predictable] [--physical] [--ignore-stdin] [--boot KEY[:CH]=N]... [--ignore KEY[:CH]]...
//
// --pty (default)  opens a pseudo-terminal in raw mode; its slave path is the first stdout line.
// --tcp PORT       listens on 127.0.0.1:PORT (0: any free port); first stdout line "tcp PORT".
//                  A connected peer gets value records of channels 1-3 every 20 ms at once.
// --log FILE       appends every command line received (without CR/LF) to FILE.
// --predictable    readings follow a formula instead of noise and drift (see chip.cpp).
// --physical      readings follow the pad model of the running configuration (padModel.h):
//                  counts, noise and touch signal per channel, records no faster than a scan.
// --ignore-stdin   keep running when stdin ends (for starting it in the background).
// --boot KEY[:CH]=N  what a restart reports instead of the usual default for a configuration key
//                  (CH for slope, opt and threshold_ratio, the ratio in thousandths), as a
//                  firmware built with other defaults; no range is checked. Repeatable.
// --ignore KEY[:CH] keeps the value of a configuration key (of channel CH, or of every channel)
//                  when a command sets it, and reports the kept value. Repeatable.
//
// Commands arrive on the pty (or the TCP peer) and on stdin, one per line. It ends on SIGTERM,
// SIGINT or end of stdin, and then prints "vl records sent: N" and "output ticks skipped: N" (ticks
// not printed because the reader fell 256 KiB behind, or the process stalled) on stderr.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "chip.h"

namespace {

volatile std::sig_atomic_t g_quit = 0;
void on_signal(int) { g_quit = 1; }

double now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Collects bytes and hands out the complete command lines (split at CR or LF, empty ones skipped).
class LineSplitter {
public:
    template <class F>
    void feed(const char* data, std::size_t n, F&& on_line)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (c == '\r' || c == '\n') {
                if (!_line.empty() && !_overlong) on_line(_line);
                _line.clear();
                _overlong = false;
            } else if (_line.size() < 4096) {
                _line.push_back(c);
            } else {
                _overlong = true;
            }
        }
    }

private:
    std::string _line;
    bool _overlong = false;
};

// The chip's console output towards the pty master or the TCP peer: buffered, written without
// blocking, and counting the value records that were written completely.
class Link {
public:
    static constexpr std::size_t room_limit = 256 * 1024;

    int fd = -1;
    unsigned long long values_sent = 0;

    void put(const std::string& line, bool is_value)
    {
        if (fd < 0) return;
        _buf += line;
        _buf += "\r\n";
        _ends.push_back({_base + _buf.size(), is_value});
    }
    bool pending() const { return _pos < _buf.size(); }
    bool room() const { return _buf.size() - _pos < room_limit; }
    void reset()
    {
        _buf.clear();
        _ends.clear();
        _pos = 0;
        _base = 0;
    }
    // Writes what the descriptor takes now; false when the peer is gone.
    bool flush()
    {
        while (fd >= 0 && pending()) {
            const ssize_t n = ::write(fd, _buf.data() + _pos, _buf.size() - _pos);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            _pos += static_cast<std::size_t>(n);
            while (!_ends.empty() && _ends.front().end <= _base + _pos) {
                if (_ends.front().is_value) ++values_sent;
                _ends.pop_front();
            }
        }
        if (_pos > 0 && (_pos == _buf.size() || _pos > room_limit)) {
            _buf.erase(0, _pos);
            _base += _pos;
            _pos = 0;
        }
        return true;
    }

private:
    struct End {
        std::size_t end;  // offset counted from the start of the link
        bool is_value;
    };
    std::string _buf;
    std::size_t _pos = 0;
    std::size_t _base = 0;
    std::deque<End> _ends;
};

struct Options {
    bool tcp = false;
    int tcp_port = 0;
    std::string log;
    bool predictable = false;
    bool physical = false;
    bool ignore_stdin = false;
    std::vector<std::string> boot_values;  // KEY[:CH]=N
    std::vector<std::string> ignored;      // KEY[:CH]
    std::vector<std::string> omitted;      // KEY[:CH]
};

// Applies one --ignore KEY[:CH] (or with `omit` one --omit KEY[:CH]) to the chip; false when it
// is malformed or names no key.
bool ignore_key(VirtualChip& chip, std::string key, bool omit = false)
{
    int channel = -1;
    if (const auto colon = key.find(':'); colon != std::string::npos) {
        char* end = nullptr;
        channel = static_cast<int>(std::strtol(key.c_str() + colon + 1, &end, 10));
        if (*end != '\0' || end == key.c_str() + colon + 1 || channel < 0) return false;
        key.resize(colon);
    }
    return omit ? chip.omit(key, channel) : chip.ignore(key, channel);
}

// Applies one --boot KEY[:CH]=N to the chip; false when it is malformed or names no key.
bool set_boot_value(VirtualChip& chip, const std::string& text)
{
    const auto eq = text.find('=');
    if (eq == std::string::npos) return false;
    std::string key = text.substr(0, eq);
    int channel = -1;
    if (const auto colon = key.find(':'); colon != std::string::npos) {
        char* end = nullptr;
        channel = static_cast<int>(std::strtol(key.c_str() + colon + 1, &end, 10));
        if (*end != '\0') return false;
        key.resize(colon);
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str() + eq + 1, &end, 10);
    if (end == text.c_str() + eq + 1 || *end != '\0') return false;
    return chip.set_boot_value(key, channel, static_cast<int>(value));
}

constexpr const char* kOptions = " [--pty] [--tcp PORT] [--log FILE] [--predictable] [--physical] [--ignore-stdin] [--boot KEY[:CH]=N]... [--ignore KEY[:CH]]... [--omit KEY[:CH]]...\n";

// A wrong command line: the usage line on standard error, exit status 2.
int usage(const char* argv0)
{
    const char* slash = argv0 ? std::strrchr(argv0, '/') : nullptr;
    const char* name = slash ? slash + 1 : (argv0 ? argv0 : "senvik-virtual-chip");
    std::fprintf(stderr, "usage: %s%s", name, kOptions);
    return 2;
}

// --help: what it is, its options and the console commands it understands, on standard output.
int help()
{
    std::fputs("usage: senvik-virtual-chip [--help]", stdout);
    std::fputs(kOptions, stdout);
    std::fputs(R"(
Stands in for the touch chip: speaks its console protocol (lines ending in CR LF) over a
pseudo-terminal or a loopback TCP port, for trying Senvik without hardware.

Options:
  --pty           open a pseudo-terminal (the default); its path is the first line printed
  --tcp PORT      listen on 127.0.0.1:PORT instead (0: a free port); prints "tcp PORT"
  --log FILE      append every command line received to FILE
  --predictable   readings follow a formula instead of noise and drift
  --physical      readings follow the pad model of the configuration (measure count,
                  voltages, charge slope); records come no faster than a scan takes
  --ignore-stdin  keep running when standard input ends
  --boot KEY[:CH]=N  what a restart reports for a configuration key instead of its usual
                  default (CH for slope, opt and threshold_ratio, the ratio in thousandths), as
                  a firmware built with other defaults; no range is checked; repeatable
  --ignore KEY[:CH]  keep the value of a configuration key (of channel CH, or of every
                  channel) when a command sets it, and report the kept value; repeatable
  --omit KEY[:CH]    leave a configuration key (of channel CH, or of every channel) out of
                  every configuration report, as a firmware that does not know it; repeatable
  --help          show this text

Commands (from the port, the TCP peer or standard input, one per line):
  tpctrl -o P -c MASK       print values every P ms for the channels in MASK (bits 1-14)
  tpctrl -o -1              stop the value output
  tpcfg -m x9 | -j x8 | -e CH SLOPE OPT | -t CH 1 RATIO   set and report configuration
  tpctrl -l 1 -c MASK       light sleep; tpctrl -c MASK -l 2 -l C -l M -l R -l T: deep sleep
  tpctrl -r 1 -c MASK       reset the baselines of the channels in MASK
  tptouch CH [MS]           touch channel CH for MS ms (default 200)
  tpsim CH NOISE TOUCH      steady channel with NOISE counts of noise and a touch of TOUCH
  tptable                   print the value and trigger tables
  tpstat                    print the counts of records sent and ticks skipped
  restart                   reboot: boot text, then the whole configuration at its defaults
  help                      list the commands

It ends on Ctrl-C, SIGTERM or the end of standard input.
)",
               stdout);
    return 0;
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pty") {
            o.tcp = false;
        } else if (a == "--tcp" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) return false;
            o.tcp = true;
            o.tcp_port = static_cast<int>(port);
        } else if (a == "--log" && i + 1 < argc) {
            o.log = argv[++i];
        } else if (a == "--predictable") {
            o.predictable = true;
        } else if (a == "--physical") {
            o.physical = true;
        } else if (a == "--ignore-stdin") {
            o.ignore_stdin = true;
        } else if (a == "--boot" && i + 1 < argc) {
            o.boot_values.emplace_back(argv[++i]);
        } else if (a == "--ignore" && i + 1 < argc) {
            o.ignored.emplace_back(argv[++i]);
        } else if (a == "--omit" && i + 1 < argc) {
            o.omitted.emplace_back(argv[++i]);
        } else {
            return false;
        }
    }
    return true;
}

// Opens a pseudo-terminal in raw mode. The chip keeps its own slave descriptor open so the master
// never sees a hang-up when a reader closes the port, and the next reader finds it still there.
bool open_pty(int& master, int& slave, std::string& path)
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* name = ptsname(master);
    if (!name) return false;
    path = name;
    slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) return false;
    termios tio{};
    if (tcgetattr(slave, &tio) != 0) return false;
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    set_nonblocking(master);
    return true;
}

int open_listener(int port, int& real_port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    real_port = ntohs(addr.sin_port);
    set_nonblocking(fd);
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return help();
    if (!parse(argc, argv, opt)) return usage(argv[0]);

    FILE* log = nullptr;
    if (!opt.log.empty()) {
        log = std::fopen(opt.log.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "cannot open %s: %s\n", opt.log.c_str(), std::strerror(errno));
            return 1;
        }
    }

    // SIGINT/SIGTERM are blocked except while waiting in ppoll, so none is missed between checks.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, wait_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGTERM);

    Link link;
    int pty_slave = -1;
    int listener = -1;
    if (opt.tcp) {
        int port = 0;
        listener = open_listener(opt.tcp_port, port);
        if (listener < 0) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", opt.tcp_port, std::strerror(errno));
            return 1;
        }
        std::printf("tcp %d\n", port);
    } else {
        std::string path;
        if (!open_pty(link.fd, pty_slave, path)) {
            std::fprintf(stderr, "cannot open a pseudo-terminal: %s\n", std::strerror(errno));
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    std::fflush(stdout);

    VirtualChip chip(opt.predictable);
    chip.set_physical(opt.physical);
    for (const std::string& value : opt.boot_values)
        if (!set_boot_value(chip, value)) {
            std::fprintf(stderr, "bad --boot value: %s\n", value.c_str());
            return usage(argv[0]);
        }
    for (const std::string& key : opt.ignored)
        if (!ignore_key(chip, key)) {
            std::fprintf(stderr, "bad --ignore value: %s\n", key.c_str());
            return usage(argv[0]);
        }
    for (const std::string& key : opt.omitted)
        if (!ignore_key(chip, key, true)) {
            std::fprintf(stderr, "bad --omit value: %s\n", key.c_str());
            return usage(argv[0]);
        }
    chip.power_on(now_ms());
    chip.emit = [&link](const std::string& line, bool is_value) { link.put(line, is_value); };
    chip.stat_text = [&link] { return "vl records sent " + std::to_string(link.values_sent); };

    LineSplitter link_lines, stdin_lines;
    auto on_command = [&](const std::string& line) {
        if (log) {
            std::fprintf(log, "%s\n", line.c_str());
            std::fflush(log);
        }
        chip.command(line, now_ms());
    };
    auto drop_peer = [&] {
        ::close(link.fd);
        link.fd = -1;
        link.reset();
        link_lines = LineSplitter();
        chip.stop_output();
    };

    bool stdin_open = !opt.ignore_stdin;
    char buf[4096];
    while (!g_quit) {
        chip.tick(now_ms(), link.room());
        if (!link.flush() && opt.tcp) drop_peer();

        std::vector<pollfd> fds;
        int i_stdin = -1, i_link = -1, i_listen = -1;
        if (stdin_open) {
            i_stdin = static_cast<int>(fds.size());
            fds.push_back({STDIN_FILENO, POLLIN, 0});
        }
        if (link.fd >= 0) {
            i_link = static_cast<int>(fds.size());
            fds.push_back({link.fd, static_cast<short>(POLLIN | (link.pending() ? POLLOUT : 0)), 0});
        } else if (listener >= 0) {
            i_listen = static_cast<int>(fds.size());
            fds.push_back({listener, POLLIN, 0});
        }
        const double due = chip.next_due(now_ms());
        timespec ts{};
        timespec* timeout = nullptr;
        if (due >= 0) {
            ts.tv_sec = static_cast<time_t>(due / 1000.0);
            ts.tv_nsec = static_cast<long>((due - static_cast<double>(ts.tv_sec) * 1000.0) * 1e6);
            timeout = &ts;
        }
        const int n = ppoll(fds.data(), fds.size(), timeout, &wait_mask);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("ppoll");
            break;
        }
        if (i_stdin >= 0 && fds[i_stdin].revents) {
            const ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
            if (r <= 0 && !(r < 0 && errno == EINTR)) break;  // end of stdin ends the chip
            if (r > 0) stdin_lines.feed(buf, static_cast<std::size_t>(r), on_command);
        }
        if (i_link >= 0 && fds[i_link].revents) {
            const short ev = fds[i_link].revents;
            if (ev & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t r = ::read(link.fd, buf, sizeof buf);
                if (r > 0) {
                    link_lines.feed(buf, static_cast<std::size_t>(r), on_command);
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    if (opt.tcp) drop_peer();
                }
            }
        }
        if (i_listen >= 0 && (fds[i_listen].revents & POLLIN)) {
            const int peer = ::accept(listener, nullptr, nullptr);
            if (peer >= 0) {
                set_nonblocking(peer);
                link.fd = peer;
                link.reset();
                chip.start_output(20, 0b1110, now_ms());
            }
        }
    }

    link.flush();
    std::fprintf(stderr, "vl records sent: %llu\n", link.values_sent);
    std::fprintf(stderr, "output ticks skipped: %llu\n", static_cast<unsigned long long>(chip.skipped_ticks()));
    if (log) std::fclose(log);
    if (link.fd >= 0) ::close(link.fd);
    if (pty_slave >= 0) ::close(pty_slave);
    if (listener >= 0) ::close(listener);
    return 0;
}
