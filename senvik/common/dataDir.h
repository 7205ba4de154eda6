#pragma once

#include <string>

// The folder that holds the log and, by default, the exported files: "data" below the working
// folder unless the command line names another. Start-up sets it before the log is configured;
// any thread may read it.
class DataDir {
public:
    static std::string get();
    // An empty path restores the default.
    static void set(const std::string& path);
    // The user's data folder of an installed program: $XDG_DATA_HOME/senvik, or
    // $HOME/.local/share/senvik when XDG_DATA_HOME is unset, empty or not absolute.
    static std::string user_default();
};
