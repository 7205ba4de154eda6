/*
 * File helpers that report trouble through their return value: the file-system queries take an
 * error code, so a missing or unreachable path gives false instead of an exception.
 */
#include "senvik/common/fileManager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

bool FileManager::create_dir(const std::optional<std::string>& path)
{
    if (!path) return false;
    if (path->empty()) return true;
    std::error_code ec;
    if (!fs::is_directory(*path, ec)) fs::create_directories(*path, ec);
    // Asking again, rather than trusting the creation's result, also accepts a folder that another
    // process made in between.
    return fs::is_directory(*path, ec);
}

std::string FileManager::create_file(const std::string& filename, const std::string& extension,
                                     const std::optional<std::string>& path)
{
    // Without ".csv" in the name, find() returns npos and the whole name is kept; "run.csv.csv"
    // becomes "run".
    const std::string base = filename.substr(0, filename.find(".csv"));
    if (!path || path->empty()) return base + "." + extension;
    return *path + "/" + base + "." + extension;
}

bool FileManager::file_exists(const std::optional<std::string>& filename)
{
    if (!filename) return false;
    std::error_code ec;
    return fs::is_regular_file(*filename, ec);
}

std::string FileManager::size_text(double bytes)
{
    char text[32];
    // The unit is chosen before rounding, so 1048575 bytes read "1024 KB", and one byte more reads
    // "1.0 MB".
    if (bytes >= 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
    else if (bytes >= 1024.0)
        std::snprintf(text, sizeof text, "%.0f KB", bytes / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.0f bytes", bytes);
    return text;
}

bool FileManager::read_small_file(const std::string& path, std::size_t max_bytes, const std::string& kind,
                                  const std::string& size_hint, std::string& text, std::string& error)
{
    const std::string most = size_text(static_cast<double>(max_bytes));
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status)) {
        error = path + " is a folder, not " + kind;
        return false;
    }
    // Only a regular file has a size worth testing ahead. The read below applies the limit again,
    // for pipes and for a file that grows meanwhile.
    if (fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(path, ec);
        if (!ec && size > max_bytes) {
            error = path + ": the file is " + size_text(static_cast<double>(size)) + "; " + kind + " is at most " + most + size_hint;
            return false;
        }
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // The extra byte tells a full file from an oversized one: with a limit of 4, a 4-byte file
    // yields 4 and passes, a longer one yields 5 and is refused.
    std::string read(max_bytes + 1, '\0');
    in.read(read.data(), static_cast<std::streamsize>(read.size()));
    // Reaching the end early sets the eof and fail flags but not bad, so a short file is no error.
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    read.resize(static_cast<std::size_t>(in.gcount()));
    if (read.size() > max_bytes) {
        error = path + ": the file is larger than " + most + "; " + kind + " is at most that" + size_hint;
        return false;
    }
    text = std::move(read);
    return true;
}
