#pragma once

#include <string_view>

// What the lowest layer needs to know of the application: its name, version, data folder and
// start-up defaults. The version comes from the build (the project's version).
struct AppInfo {
    static constexpr std::string_view title = "Senvik";
    static constexpr std::string_view version = SENVIK_VERSION;
    static constexpr std::string_view data_folder = "data";
    static constexpr std::string_view log_filename = "Senvik.log";
    static constexpr int default_samples = 800;
    static constexpr bool default_console_log = true;
};
