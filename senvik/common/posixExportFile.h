#pragma once

#include "senvik/common/exportFile.h"

// ExportFile on a POSIX file descriptor, unbuffered: every write goes to the kernel at once, so
// the stage's own buffer is the only place where rows wait.
class PosixExportFile : public ExportFile {
public:
    PosixExportFile() = default;
    ~PosixExportFile() override;
    PosixExportFile(const PosixExportFile&) = delete;
    PosixExportFile& operator=(const PosixExportFile&) = delete;

    bool open(const std::string& path) override;
    long write(const char* data, std::size_t size) override;
    bool replaced() const override;
    void close() override;
    bool is_open() const override { return _fd >= 0; }

private:
    int _fd = -1;
    std::string _path;
};
