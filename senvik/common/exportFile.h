#pragma once

#include <cstddef>
#include <string>

// The file an export writes through: a thin layer over the file system so that the export's
// handling of full disks and vanished files can be exercised without real devices.
class ExportFile {
public:
    virtual ~ExportFile() = default;

    // Opens `path` for appending, creating it when missing. False (errno set) on failure.
    virtual bool open(const std::string& path) = 0;
    // Writes up to `size` bytes; returns how many were written, or -1 with errno set. Fewer
    // bytes than asked (a full disk) is not an error by itself.
    virtual long write(const char* data, std::size_t size) = 0;
    // Whether the path given to open() no longer names the open file (removed, renamed or
    // replaced by another one).
    virtual bool replaced() const = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
};
