#pragma once

// Test helpers around the virtual chip executable (named by the environment variable
// SENVIK_VIRTUAL_CHIP) and around the log hook. Header-only, POSIX.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "senvik/common/logger.h"
#include "logCapture.h"
#include "waitUntil.h"

extern char** environ;

namespace testsupport {

using ::LogCapture;

// One running virtual chip. Its stdin, stdout and stderr are pipes held by this object; the
// first stdout line (pty path or "tcp PORT") is read at start. Closing stdin ends the chip.
class VirtualChipProcess {
public:
    static std::string executable()
    {
        const char* path = std::getenv("SENVIK_VIRTUAL_CHIP");
        return path ? path : "";
    }

    explicit VirtualChipProcess(std::vector<std::string> args = {"--predictable"})
    {
        const std::string exe = executable();
        if (exe.empty()) return;
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::string> all{exe};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&_pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        _stdin = in[1];
        _stdout = out[0];
        _stderr = err[0];
        if (rc != 0) {
            _pid = -1;
            return;
        }
        _first_line = read_stdout_line(10.0);
        if (_first_line.rfind("tcp ", 0) == 0)
            _tcp_port = std::atoi(_first_line.c_str() + 4);
        else
            _path = _first_line;
    }

    ~VirtualChipProcess()
    {
        close_stdin();
        if (!wait_exit(5.0) && _pid > 0) {
            ::kill(_pid, SIGKILL);
            wait_exit(5.0);
        }
        for (int fd : {_stdout, _stderr})
            if (fd >= 0) ::close(fd);
    }
    VirtualChipProcess(const VirtualChipProcess&) = delete;
    VirtualChipProcess& operator=(const VirtualChipProcess&) = delete;

    bool started() const { return _pid > 0 && (!_path.empty() || _tcp_port > 0); }
    pid_t pid() const { return _pid; }
    // Slave path of the chip's pseudo-terminal (pty mode).
    const std::string& path() const { return _path; }
    // Listening port (tcp mode).
    int tcp_port() const { return _tcp_port; }

    // Sends one console command through the chip's stdin.
    void send_stdin(const std::string& line)
    {
        if (_stdin < 0) return;
        const std::string bytes = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(_stdin, bytes.data(), bytes.size());
    }
    void close_stdin()
    {
        if (_stdin >= 0) ::close(_stdin);
        _stdin = -1;
    }
    void terminate()
    {
        if (_pid > 0 && !_exited) ::kill(_pid, SIGTERM);
    }
    // Reaps the chip; true when it has ended within `timeout_s`.
    bool wait_exit(double timeout_s)
    {
        if (_pid <= 0 || _exited) return true;
        return wait_until(
            [&] {
                int status = 0;
                const pid_t r = ::waitpid(_pid, &status, WNOHANG);
                if (r == _pid || r < 0) {
                    _exited = true;
                    _status = status;
                }
                return _exited;
            },
            timeout_s);
    }
    int exit_status() const { return _status; }
    // Everything the chip wrote to stderr so far (all of it once it has ended).
    std::string stderr_text()
    {
        char buf[4096];
        ssize_t n;
        fcntl(_stderr, F_SETFL, fcntl(_stderr, F_GETFL) | O_NONBLOCK);
        while ((n = ::read(_stderr, buf, sizeof buf)) > 0) _stderr_text.append(buf, static_cast<std::size_t>(n));
        return _stderr_text;
    }
    // The counts of the chip's final stderr lines; -1 when absent.
    long long values_sent() { return stderr_count("vl records sent: "); }
    long long ticks_skipped() { return stderr_count("output ticks skipped: "); }

private:
    long long stderr_count(const std::string& key)
    {
        const std::string text = stderr_text();
        const auto at = text.rfind(key);
        return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
    }
    std::string read_stdout_line(double timeout_s)
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{_stdout, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(_stdout, &c, 1) != 1) break;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return {};
    }

    pid_t _pid = -1;
    int _stdin = -1, _stdout = -1, _stderr = -1;
    bool _exited = false;
    int _status = 0;
    std::string _first_line, _path, _stderr_text;
    int _tcp_port = 0;
};

}  // namespace testsupport
