/*
 * Sends log messages two ways: to one spdlog logger with a file sink, a console sink or both, and
 * to an optional user hook. The constructor builds the sinks and stores logger and hook in a
 * process-wide State, which the static methods read from then on. The calls d, i, w and e meet in
 * write(), which hands the line to the logger and then the message to u() for the hook. The mutex
 * covers the reading and swapping of State, so neither a log record nor the hook runs under it.
 */
#include "senvik/common/logger.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>

#include <QString>
#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "senvik/common/appInfo.h"
#include "senvik/common/architecture.h"
#include "senvik/common/dataDir.h"
#include "senvik/common/fileManager.h"

namespace {

constexpr const char* kLoggerName = "senvik";

// Level words of the log lines.
class LevelWord : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        std::string_view word;
        switch (msg.level) {
        case spdlog::level::trace:
        case spdlog::level::debug: word = "DEBUG"; break;
        case spdlog::level::info: word = "INFO"; break;
        case spdlog::level::warn: word = "WARNING"; break;
        case spdlog::level::err: word = "ERROR"; break;
        case spdlog::level::critical: word = "CRITICAL"; break;
        default: word = "NOTSET"; break;
        }
        dest.append(word.data(), word.data() + word.size());
    }
    // spdlog copies a formatter together with its custom flags, so the flag has to supply a new
    // one of its own kind.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelWord>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter(const char* pattern)
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag has to be added before set_pattern(), which compiles the pattern at once and looks
    // up %* among the flags known by then.
    formatter->add_flag<LevelWord>('*').set_pattern(pattern);
    return formatter;
}

// The mapping goes by name because the Loggerlevel numbers do not follow severity: debug is 3,
// info is 2. The return after the switch covers a number that matches no enumerator.
spdlog::level::level_enum to_spdlog(Loggerlevel level)
{
    switch (level) {
    case Loggerlevel::error: return spdlog::level::err;
    case Loggerlevel::warning: return spdlog::level::warn;
    case Loggerlevel::info: return spdlog::level::info;
    case Loggerlevel::debug:
    case Loggerlevel::verbose: return spdlog::level::debug;
    }
    return spdlog::level::debug;
}

struct State {
    std::mutex mutex;  // guards the hook and the logger pointer, not the writing
    std::shared_ptr<spdlog::logger> logger;
    Logger::Handler handler;
    std::any handler_arg;
    std::string file_path;
};

// The static is created on the first call, once even with several threads, so messages may be
// logged before a Logger is constructed.
State& state()
{
    static State s;
    return s;
}

// Returns a copy of the pointer, so a thread that is still writing keeps its logger alive while
// close() or a new Logger takes it out of State.
std::shared_ptr<spdlog::logger> current_logger()
{
    std::lock_guard lock(state().mutex);
    return state().logger;
}

// Control characters other than LF and TAB would let a message forge log lines or drive the
// terminal: they are written as \xNN. Wire text is escaped fully before it gets here; this is
// the last guard for everything else.
std::string_view guard(std::string_view msg, std::string& scratch)
{
    const auto unsafe = [](char ch) {
        // Without the cast, bytes from 0x80 would be negative where char is signed, thus below
        // 0x20, and UTF-8 text would be escaped.
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F;
    };
    bool clean = true;
    for (char ch : msg) clean = clean && !unsafe(ch);
    if (clean) return msg;
    static constexpr char hex[] = "0123456789abcdef";
    // The returned view points into scratch, so the caller must keep scratch alive while using it.
    // ESC, 0x1B, becomes the four characters \x1b.
    scratch.clear();
    for (char ch : msg) {
        if (!unsafe(ch)) {
            scratch += ch;
            continue;
        }
        const auto c = static_cast<unsigned char>(ch);
        scratch += "\\x";
        scratch += hex[c >> 4];
        scratch += hex[c & 0xF];
    }
    return scratch;
}

// The level filter sits in the spdlog logger, so a record below it is missing from the log but
// still reaches the hook. The hook gets the message as given, without the escapes.
void write(spdlog::level::level_enum level, Loggerlevel hook_level, std::string_view tag, std::string_view msg)
{
    if (auto logger = current_logger()) {
        std::string scratch;
        logger->log(level, "[{}] {}", tag, guard(msg, scratch));
    }
    Logger::u(hook_level, tag, msg);
}

}  // namespace

Logger::Logger(Loggerlevel level, bool enable_console, Handler handler)
{
    std::vector<spdlog::sink_ptr> sinks;
    const std::string dir = DataDir::get();
    const std::string path = dir + "/" + std::string(AppInfo::log_filename);
    std::string opened;
    // Without the data directory or the log file the program still runs, logging to the console.
    if (FileManager::create_dir(dir)) {
        try {
            // The false means append, not truncate. The sink's constructor throws when the file
            // cannot be opened, and `opened` then stays empty.
            auto file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
            file_sink->set_formatter(make_formatter("%Y-%m-%d %H:%M:%S,%e,%*,%v"));
            sinks.push_back(file_sink);
            opened = path;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Senvik: cannot open the log file %s (%s); logging to the console only\n",
                         path.c_str(), e.what());
        }
    } else {
        std::fprintf(stderr, "Senvik: cannot create the directory %s; logging to the console only\n", dir.c_str());
    }
    // With no file sink the console is added even when not asked for, as a logger without sinks
    // would lose its records.
    if (enable_console || sinks.empty()) {
        auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        console->set_formatter(make_formatter("%Y-%m-%d %H:%M:%S,%e %* %v"));
        sinks.push_back(console);
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(kLoggerName), sinks.begin(), sinks.end());
    logger->set_level(to_spdlog(level));
    // Warnings reach the disk at once; everything else at least once a second (below), not per
    // record, so a busy run does not turn the log into a stream of small writes.
    logger->flush_on(spdlog::level::warn);
    // register_logger() throws when the name is taken, so an earlier logger has to be dropped
    // first. Registration is needed because flush_every() reaches registered loggers only.
    spdlog::drop(kLoggerName);
    spdlog::register_logger(logger);
    spdlog::flush_every(std::chrono::seconds(1));
    {
        std::lock_guard lock(state().mutex);
        if (state().logger) state().logger->flush();
        state().logger = logger;
        state().handler = std::move(handler);
        state().handler_arg.reset();
        state().file_path = opened;
    }
    // This has to wait until the lock is released: it logs through write(), which takes the same
    // non-recursive mutex.
    _show_user_info();
}

void Logger::d(std::string_view tag, std::string_view msg) { write(spdlog::level::debug, Loggerlevel::debug, tag, msg); }
void Logger::i(std::string_view tag, std::string_view msg) { write(spdlog::level::info, Loggerlevel::info, tag, msg); }
void Logger::w(std::string_view tag, std::string_view msg) { write(spdlog::level::warn, Loggerlevel::warning, tag, msg); }
void Logger::e(std::string_view tag, std::string_view msg) { write(spdlog::level::err, Loggerlevel::error, tag, msg); }
void Logger::d(std::string_view tag, const QString& msg) { d(tag, msg.toStdString()); }
void Logger::i(std::string_view tag, const QString& msg) { i(tag, msg.toStdString()); }
void Logger::w(std::string_view tag, const QString& msg) { w(tag, msg.toStdString()); }
void Logger::e(std::string_view tag, const QString& msg) { e(tag, msg.toStdString()); }

void Logger::u(Loggerlevel level, std::string_view tag, std::string_view msg)
{
    Handler handler;
    std::any arg;
    {
        std::lock_guard lock(state().mutex);
        if (!state().handler) return;
        handler = state().handler;
        arg = state().handler_arg;
    }
    // The hook runs on copies with the mutex released, so it can call _set_user_handler() or
    // file_path() without a deadlock.
    handler(arg, level, std::string(tag), std::string(msg));
}

void Logger::v(Loggerlevel, std::string_view tag, std::string_view msg) { u(Loggerlevel::verbose, tag, msg); }

void Logger::_set_user_handler(Handler handler, std::any arg)
{
    std::lock_guard lock(state().mutex);
    state().handler = std::move(handler);
    state().handler_arg = std::move(arg);
}

void Logger::_show_user_info()
{
    i("User", "Platform: " + Architecture::get_os_name());
    i("User", "Path: " + Architecture::get_path());
    i("User", "Qt runtime: " + Architecture::get_runtime_version());
}

// Takes the logger out under the lock and flushes it afterwards. Later messages find no logger and
// go to the hook alone, which stays set.
void Logger::close()
{
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(state().mutex);
        logger.swap(state().logger);
        state().file_path.clear();
    }
    if (logger) {
        logger->flush();
        spdlog::drop(kLoggerName);
    }
}

std::string Logger::file_path()
{
    std::lock_guard lock(state().mutex);
    return state().file_path;
}
