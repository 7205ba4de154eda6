#pragma once

// Runs `senvik station ...` (the program named by SENVIK_PROGRAM) as a child process and acts as
// the touch fixture: whenever the station waits for the fixture to touch a channel, the chip is
// told to feel a touch there. Folders can be made read-only for the station alone (as root, where
// permissions do not stop a write, through a read-only bind mount in a mount namespace of the
// station's own). Header-only, Linux.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "virtualChipProcess.h"

extern char** environ;

namespace testsupport {

class StationProcess {
public:
    static std::string program()
    {
        const char* path = std::getenv("SENVIK_PROGRAM");
        return path ? path : "";
    }

    // `touch`: called with the channel whenever the station asks the fixture to touch it.
    // `read_only`: folders the station finds read-only (they must exist).
    StationProcess(std::vector<std::string> args, std::function<void(int)> touch = {},
                   std::vector<std::string> read_only = {})
        : touch_(std::move(touch))
    {
        const std::string exe = program();
        if (exe.empty()) return;
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
        std::vector<std::string> all{exe, "station"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (read_only.empty()) {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
            if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
            posix_spawn_file_actions_destroy(&actions);
        } else {
            spawn_read_only(exe, argv, read_only, in[0], out[1]);
        }
        ::close(out[1]);
        ::close(in[0]);
        stdin_ = in[1];
        stdout_ = out[0];
        reader_ = std::thread([this] { read_loop(); });
    }
    ~StationProcess()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            wait(10.0);
        }
        if (reader_.joinable()) reader_.join();
        if (stdout_ >= 0) ::close(stdout_);
        if (stdin_ >= 0) ::close(stdin_);
    }
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int sig)
    {
        if (pid_ > 0 && !exited_) ::kill(pid_, sig);
    }
    // Waits for the end; the exit code, or -1 on a time-out or a death by signal.
    int wait(double timeout_s = 60.0)
    {
        if (pid_ <= 0) return -1;
        wait_until(
            [&] {
                if (exited_) return true;
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    exited_ = true;
                    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                }
                return exited_;
            },
            timeout_s);
        if (exited_ && reader_.joinable()) reader_.join();
        return exited_ ? code_ : -1;
    }
    std::string output()
    {
        std::lock_guard lock(mutex_);
        return output_;
    }
    bool wait_output(const std::string& text, double timeout_s = 30.0)
    {
        return wait_until([&] { return output().find(text) != std::string::npos; }, timeout_s);
    }

private:
    // Starts the program with `read_only` folders that it cannot write: for a user without root,
    // the folders lose their write bits; for root, the child gets a mount namespace of its own in
    // which they are read-only bind mounts. Only system calls run between fork and exec.
    void spawn_read_only(const std::string& exe, std::vector<char*>& argv, const std::vector<std::string>& read_only,
                         int in, int out)
    {
        const bool root = ::geteuid() == 0;
        if (!root)
            for (const std::string& dir : read_only) ::chmod(dir.c_str(), 0555);
        const pid_t pid = ::fork();
        if (pid != 0) {
            pid_ = pid;
            return;
        }
        if (root) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(125);
            for (const std::string& dir : read_only)
                if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                    ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                    ::_exit(125);
        }
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execve(exe.c_str(), argv.data(), environ);
        ::_exit(127);
    }

    // Reads the station's output; a touch the chip lost (a starved machine can skip its samples)
    // is made again each second until the station has measured it or moved on.
    void read_loop()
    {
        static const std::regex ask("fixture to touch CH([0-9]+)");
        static const std::regex answered("^CH([0-9]+): ");
        std::string line;
        int pending = 0;
        for (;;) {
            pollfd p{stdout_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 1000);
            if (ready == 0) {
                if (pending && touch_) touch_(pending);
                continue;
            }
            char buf[512];
            const ssize_t n = ready < 0 ? -1 : ::read(stdout_, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            {
                std::lock_guard lock(mutex_);
                output_.append(buf, static_cast<std::size_t>(n));
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    line += buf[i];
                    continue;
                }
                std::smatch m;
                if (std::regex_search(line, m, ask)) {
                    pending = std::stoi(m[1]);
                    if (touch_) touch_(pending);
                } else if (std::regex_search(line, m, answered) && std::stoi(m[1]) == pending) {
                    pending = 0;
                }
                line.clear();
            }
        }
    }

    std::function<void(int)> touch_;
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    bool exited_ = false;
    int code_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::string output_;
};

}  // namespace testsupport
