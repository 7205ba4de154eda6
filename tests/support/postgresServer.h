#pragma once

// A PostgreSQL server of the test's own: a fresh cluster made with initdb in a temporary folder,
// listening on a free loopback port and on a socket in that folder, with trust authentication
// for the user "senvik". The server refuses to run as root, so a test running as root runs it as
// the unprivileged user "postgres" (or "nobody"). It is started once per test program and stopped
// when the program ends; each test takes a database of its own. Where the server's programs are
// not installed, available() is false and why() says so: the tests then skip. Header-only.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "coreApp.h"
#include "loopbackListener.h"
#include "mqttBroker.h"
#include "senvik/core/line/lineStore.h"
#include "waitUntil.h"

namespace testsupport {

class PostgresServer {
public:
    // The server of this test program, started on first use.
    static PostgresServer& shared()
    {
        static PostgresServer server;
        return server;
    }

    bool available() const { return pid_ > 0; }
    const std::string& why() const { return why_; }
    int port() const { return port_; }

    // A new, empty database on the server, as a target for the line store.
    LineStore::Target fresh_database()
    {
        static std::atomic<int> counter{0};
        const std::string name = "line_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        run_sql("CREATE DATABASE " + name);
        LineStore::Target t;
        t.kind = LineStore::Target::Kind::postgresql;
        t.host = "127.0.0.1";
        t.port = port_;
        t.user = "senvik";
        t.database = name;
        return t;
    }

    // Runs one statement on the maintenance database; false when it fails.
    bool run_sql(const std::string& statement)
    {
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "senvik-test-postgres-admin");
            db.setHostName("127.0.0.1");
            db.setPort(port_);
            db.setUserName("senvik");
            db.setDatabaseName("postgres");
            if (db.open()) {
                QSqlQuery query(db);
                ok = query.exec(QString::fromStdString(statement));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase("senvik-test-postgres-admin");
        return ok;
    }

    // Stops and starts the server again on the same port and data (a database outage).
    void stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGINT);  // fast shutdown: ends the sessions, writes a checkpoint
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool start()
    {
        if (pid_ > 0) return true;
        const std::string sock = dir_.string();
        pid_ = spawn({bin_ + "/postgres", "-D", (dir_ / "data").string(), "-p", std::to_string(port_), "-k", sock, "-c",
                      "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "full_page_writes=off", "-c",
                      "max_connections=60"});
        if (pid_ <= 0) return false;
        const bool up = wait_until([&] { return port_accepts(port_) && run_sql("SELECT 1"); }, 30.0);
        if (!up) {
            stop();
            why_ = "PostgreSQL did not start; see " + (dir_ / "server.log").string();
        }
        return up;
    }

    ~PostgresServer()
    {
        stop();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

private:
    PostgresServer()
    {
        ensure_core_app();
        bin_ = find_bin();
        if (bin_.empty()) {
            why_ = "PostgreSQL server programs (initdb, postgres) are not installed: scripts/install-deps.sh adds them";
            return;
        }
        if (!QSqlDatabase::isDriverAvailable("QPSQL")) {
            why_ = "the Qt PostgreSQL driver is not installed (libqt5sql5-psql)";
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "senvik-postgres-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        if (::getuid() == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (!pw) pw = ::getpwnam("nobody");
            if (!pw) {
                why_ = "no unprivileged user (postgres or nobody) to run the server as";
                return;
            }
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
            if (::chown(dir_.c_str(), uid_, gid_) != 0) {
                why_ = "cannot hand the server's folder to its user";
                return;
            }
        }
        const int fd = listen_on_loopback(1, port_);
        ::close(fd);
        const pid_t init = spawn({bin_ + "/initdb", "-D", (dir_ / "data").string(), "-U", "senvik", "-A", "trust",
                                  "-E", "UTF8", "--no-sync"});
        int status = 0;
        if (init <= 0 || ::waitpid(init, &status, 0) != init || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            why_ = "initdb failed; see " + (dir_ / "server.log").string();
            return;
        }
        start();
    }

    static std::string find_bin()
    {
        if (const char* env = std::getenv("SENVIK_POSTGRES_BIN")) return env;
        // Debian keeps each major version's server programs in a folder of its own; the newest wins.
        std::vector<std::string> found;
        const std::filesystem::path root = "/usr/lib/postgresql";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(root, ec))
            if (std::filesystem::exists(entry.path() / "bin" / "initdb"))
                found.push_back((entry.path() / "bin").string());
        std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
            return std::atoi(std::filesystem::path(a).parent_path().filename().c_str()) <
                   std::atoi(std::filesystem::path(b).parent_path().filename().c_str());
        });
        return found.empty() ? std::string() : found.back();
    }

    // Starts a program as the server's user, its output appended to server.log.
    pid_t spawn(std::vector<std::string> args)
    {
        const std::string log = (dir_ / "server.log").string();
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            if (uid_ != 0) {
                if (::fchown(out, uid_, gid_) != 0) ::_exit(126);
            }
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        if (uid_ != 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(126);
        }
        // The server's own session: a signal to the test's terminal does not reach it.
        ::setsid();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    std::string bin_, why_;
    std::filesystem::path dir_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The database a test made for both kinds runs on: `kind` "postgresql" is a fresh database of the
// shared server, anything else an SQLite file in `folder`. `skip` says why it cannot run (no
// PostgreSQL server here); empty when it can.
inline LineStore::Target line_database(const std::string& kind, const std::filesystem::path& folder, std::string& skip)
{
    ensure_core_app();
    LineStore::Target target;
    if (kind == "postgresql") {
        PostgresServer& server = PostgresServer::shared();
        if (!server.available()) {
            skip = "PostgreSQL: " + server.why();
            return target;
        }
        return server.fresh_database();
    }
    target.kind = LineStore::Target::Kind::sqlite;
    target.path = (folder / "line.db").string();
    return target;
}

}  // namespace testsupport
