/*
 * Holds one folder path for the whole process behind a mutex, and works out the per-user folder
 * from the environment. get() returns a copy made under the lock, so a later set() cannot change
 * text a caller is using, nor does it reach copies already taken.
 */
#include "senvik/common/dataDir.h"

#include <mutex>

#include <QDir>
#include <QString>

#include "senvik/common/appInfo.h"

namespace {

constexpr const char* user_folder_name = "senvik";

struct DataDirState {
    std::mutex mutex;
    std::string path{AppInfo::data_folder};
};

DataDirState& data_dir_state()
{
    // Built on first use, which the language makes thread-safe.
    static DataDirState s;
    return s;
}

}  // namespace

std::string DataDir::get()
{
    std::lock_guard lock(data_dir_state().mutex);
    return data_dir_state().path;
}

void DataDir::set(const std::string& path)
{
    std::lock_guard lock(data_dir_state().mutex);
    data_dir_state().path = path.empty() ? std::string(AppInfo::data_folder) : path;
}

std::string DataDir::user_default()
{
    // Relative values of XDG_DATA_HOME are invalid and ignored, as the base-directory rules ask.
    QString base = QDir::fromNativeSeparators(qEnvironmentVariable("XDG_DATA_HOME"));
    if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + "/.local/share";
    return QDir::cleanPath(base + "/" + user_folder_name).toStdString();
}
