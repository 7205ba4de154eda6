/*
 * Appends export data to a file through a raw descriptor, where _fd is -1 while nothing is open,
 * and compares that descriptor with the stored path to notice when the file there has changed.
 */
#include "senvik/common/posixExportFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PosixExportFile::~PosixExportFile() { close(); }

bool PosixExportFile::open(const std::string& path)
{
    close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    _fd = fd;
    _path = path;
    return true;
}

long PosixExportFile::write(const char* data, std::size_t size)
{
    if (_fd < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        const ssize_t n = ::write(_fd, data, size);
        // A signal that interrupts the call before any byte is written leads to a retry; a short
        // count goes back to the caller.
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool PosixExportFile::replaced() const
{
    if (_fd < 0) return false;
    struct stat open_st {};
    struct stat path_st {};
    if (::fstat(_fd, &open_st) != 0) return true;
    if (::stat(_path.c_str(), &path_st) != 0) return true;
    // Device and inode together identify a file, so a renamed or recreated file differs even under
    // the same path.
    return open_st.st_dev != path_st.st_dev || open_st.st_ino != path_st.st_ino;
}

void PosixExportFile::close()
{
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}
