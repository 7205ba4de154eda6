#pragma once

#include <cstddef>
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
    // Reads a small text file (a plan, a profile) whole into `text`. Refused, with `error` in
    // plain words naming `kind` ("a profile file"): a folder, an unreadable file, or more than
    // `max_bytes` (followed by `size_hint`), of which no more than one byte beyond is read, so a
    // device or a pipe is not read without end.
    static bool read_small_file(const std::string& path, std::size_t max_bytes, const std::string& kind,
                                const std::string& size_hint, std::string& text, std::string& error);
    // "20.0 MB", "512 KB", "12 bytes".
    static std::string size_text(double bytes);
};
