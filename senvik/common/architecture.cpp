/*
 * Describes the host and the running program from the kernel, the file system and Qt. The system
 * type is read out of the text that get_os_name() composes, so changing that text can change what
 * get_os() returns.
 */
#include "senvik/common/architecture.h"

#include <filesystem>

#include <QCoreApplication>
#include <QStringList>
#include <QSysInfo>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <sys/utsname.h>
#endif

#undef linux

OSType Architecture::os_from_name(const std::string& name)
{
    if (name.find("Linux") != std::string::npos) return OSType::linux;
    if (name.find("Windows") != std::string::npos) return OSType::windows;
    if (name.find("Darwin") != std::string::npos) return OSType::macosx;
    return OSType::unknown;
}

OSType Architecture::get_os() { return os_from_name(get_os_name()); }

std::string Architecture::get_os_name()
{
#if defined(Q_OS_UNIX)
    struct utsname u {};
    if (uname(&u) == 0)
        return std::string(u.sysname) + "-" + u.release + "-" + u.version + "-" + u.machine;
#endif
    return "Windows-" + QSysInfo::productVersion().toStdString() + "-" + QSysInfo::kernelVersion().toStdString() +
           "-" + QSysInfo::currentCpuArchitecture().toStdString();
}

std::string Architecture::get_path()
{
    std::error_code ec;
    // On Linux this link points at the running program. Where it cannot be read, Qt's answer is
    // used, which needs an application object; without one, the working folder stands in.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path().string();
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath().toStdString();
    return std::filesystem::current_path(ec).string();
}

std::string Architecture::get_runtime_version() { return qVersion(); }

bool Architecture::version_at_least(const std::string& version, int major, int minor)
{
    // A missing part counts as 0, so "6" passes for 6.0. The minor number matters only when the
    // majors are equal: 6.2 satisfies 5.15.
    const QStringList parts = QString::fromStdString(version).split('.');
    const int have_major = parts.value(0).toInt();
    const int have_minor = parts.value(1).toInt();
    return have_major > major || (have_major == major && have_minor >= minor);
}

bool Architecture::is_runtime_version(int major, int minor)
{
    return version_at_least(get_runtime_version(), major, minor);
}
