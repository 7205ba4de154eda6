#pragma once

#include <any>
#include <functional>
#include <string>
#include <string_view>

class QString;

// Levels passed to the user hook (debug stands above info in this numbering).
enum class Loggerlevel : int { error = 5, warning = 4, debug = 3, info = 2, verbose = 1 };

// Process-wide log: Senvik.log in the data folder, data/ by default (appended, never rotated),
// and, when asked, the console.
// File line:    2024-03-05 14:07:09,042,INFO,[Senvik] Starting Senvik
// Console line: 2024-03-05 14:07:09,042 INFO [Senvik] Starting Senvik
// Records from many threads never mix within a line.
class Logger {
public:
    using Handler = std::function<void(const std::any& arg, Loggerlevel level, const std::string& tag,
                                       const std::string& msg)>;

    static constexpr Loggerlevel log_default_level = Loggerlevel::debug;

    // Configures the log: level filter (debug, info, warning or error), console writer, user hook.
    // Writes the three host information lines under the tag "User".
    Logger(Loggerlevel level, bool enable_console = false, Handler handler = {});

    static void d(std::string_view tag, std::string_view msg);
    static void i(std::string_view tag, std::string_view msg);
    static void w(std::string_view tag, std::string_view msg);
    static void e(std::string_view tag, std::string_view msg);
    static void d(std::string_view tag, const QString& msg);
    static void i(std::string_view tag, const QString& msg);
    static void w(std::string_view tag, const QString& msg);
    static void e(std::string_view tag, const QString& msg);
    static void d(std::string_view tag, const char* msg) { d(tag, std::string_view(msg)); }
    static void i(std::string_view tag, const char* msg) { i(tag, std::string_view(msg)); }
    static void w(std::string_view tag, const char* msg) { w(tag, std::string_view(msg)); }
    static void e(std::string_view tag, const char* msg) { e(tag, std::string_view(msg)); }

    // Calls the user hook, when one is set, whatever the level filter says.
    static void u(Loggerlevel level, std::string_view tag, std::string_view msg);
    // Verbose messages exist only for the hook: nothing is written.
    static void v(Loggerlevel level, std::string_view tag, std::string_view msg);

    static void _set_user_handler(Handler handler, std::any arg = {});
    static void _show_user_info();
    static void close();

    // Where the file writer went; empty when the file could not be opened (console only).
    static std::string file_path();
};
