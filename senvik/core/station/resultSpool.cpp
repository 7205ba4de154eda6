/*
 * Keeps results as files in one folder and tells from the file names which are still to be sent.
 * Results and sent marks both pass through write(), which fills a hidden temporary file and
 * renames it. pending() reads the folder anew on each call, so the state lives on disk and not in
 * the object. prepare() is meant to run before the first write, as it creates the folder.
 */
#include "senvik/core/station/resultSpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Writes all of `content` to a new file and flushes it to disk; false with `error` on failure.
bool write_whole(const std::string& path, const std::string& content, std::string& error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        // write() may take only part of the data, so the next round goes on from done. A call
        // interrupted by a signal is repeated, not reported.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data has to reach the disk before the caller renames the file; otherwise a crash could
    // leave the final name on incomplete content.
    const bool synced = ::fsync(fd) == 0;
    if (!synced) error = path + ": " + std::strerror(errno);
    // close() stands first so that the descriptor is released even when the flush failed.
    return ::close(fd) == 0 && synced;
}

}  // namespace

ResultSpool::ResultSpool(std::string folder) : folder_(std::move(folder)) {}

bool ResultSpool::prepare(std::string& error) const
{
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec || !fs::is_directory(folder_)) {
        error = "cannot create the results folder " + folder_ + (ec ? ": " + ec.message() : std::string());
        return false;
    }
    // A folder that exists may still refuse files (read-only, no rights, full): found out now,
    // before anything is tested, rather than when a verdict is to be kept.
    const std::string probe = (fs::path(folder_) / (".probe-" + std::to_string(::getpid()) + ".tmp")).string();
    std::string why;
    const bool written = write_whole(probe, "probe\n", why);
    ::unlink(probe.c_str());
    if (!written) {
        // why reads "PATH: reason". Keeping the text from the last ": " drops the probe's name,
        // and the message speaks of the folder instead.
        const auto colon = why.rfind(": ");
        error = "cannot write in the results folder " + folder_ + (colon == std::string::npos ? "" : why.substr(colon));
        return false;
    }
    return true;
}

std::string ResultSpool::write(const std::string& name, const std::string& content, std::string& error) const
{
    const std::string path = (fs::path(folder_) / name).string();
    // A name starting with '.' and ending in ".tmp" is never listed as a result.
    const std::string temp = (fs::path(folder_) / ("." + name + ".tmp")).string();
    if (!write_whole(temp, content, error)) {
        ::unlink(temp.c_str());
        return {};
    }
    // Both names are in one folder, so the rename is a single step and replaces an earlier file of
    // that name.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return {};
    }
    return path;
}

std::string ResultSpool::time_key(const std::string& path)
{
    const std::string stem = fs::path(path).stem().string();
    // "a_b_0930.json" gives "0930"; a name without '_' gives its whole stem.
    const auto at = stem.rfind('_');
    return at == std::string::npos ? stem : stem.substr(at + 1);
}

std::vector<std::string> ResultSpool::pending() const
{
    std::vector<std::string> out;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list, and an error on the way ends the list
    // with what was found so far.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        // A mark such as "x.json.sent" has the extension ".sent", so this test also keeps marks
        // out of the list.
        if (name.empty() || name.front() == '.' || p.extension() != ".json") continue;
        if (!it->is_regular_file(ec)) continue;
        if (is_sent(p.string())) continue;
        out.push_back(p.string());
    }
    // Keys compare as text, so "b_0930" comes before "a_0945". Equal keys fall back to the full
    // path, which keeps the order the same on each call.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        const std::string ka = time_key(a), kb = time_key(b);
        return ka != kb ? ka < kb : a < b;
    });
    return out;
}

bool ResultSpool::mark_sent(const std::string& result_path) const
{
    // The mark's existence is what counts, so its content is empty. It is written into folder_,
    // while is_sent() looks beside the given path, so the path should be one from this folder.
    std::string error;
    const std::string name = fs::path(result_path).filename().string() + ".sent";
    return !write(name, "", error).empty();
}

bool ResultSpool::is_sent(const std::string& result_path)
{
    std::error_code ec;
    // An error while looking counts as not sent, so the result stays pending and is not dropped.
    return fs::exists(result_path + ".sent", ec);
}
