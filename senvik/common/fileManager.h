#pragma once

#include <optional>
#include <string>

// Directory creation, export-path composition and file tests.
class FileManager {
public:
    // Whether `path` names a directory after the call, creating it and its parents if needed.
    // No path: false. An empty path stands for the current directory: true.
    static bool create_dir(const std::optional<std::string>& path = std::nullopt);
    // Composes "path/base.extension" (or "base.extension" without a path), where base is the
    // name up to its first ".csv". Creates nothing on disk.
    static std::string create_file(const std::string& filename, const std::string& extension = "txt",
                                   const std::optional<std::string>& path = std::nullopt);
    // Whether a regular file exists at `filename`; false without a name.
    static bool file_exists(const std::optional<std::string>& filename);
};
