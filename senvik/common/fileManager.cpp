#include "senvik/common/fileManager.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool FileManager::create_dir(const std::optional<std::string>& path)
{
    if (!path) return false;
    if (path->empty()) return true;
    std::error_code ec;
    if (!fs::is_directory(*path, ec)) fs::create_directories(*path, ec);
    return fs::is_directory(*path, ec);
}

std::string FileManager::create_file(const std::string& filename, const std::string& extension,
                                     const std::optional<std::string>& path)
{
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
