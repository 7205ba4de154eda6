/*
 * Opens, checks and writes the settings file and reads typed values from it. open() and save()
 * share one "format" key: save() writes it before the caller's sections, and open() refuses a file
 * in which it does not match. The typed reads work on the object open() returned.
 */
#include "senvik/core/workbench/settingsStore.h"

#include <QFileInfo>
#include <QSettings>

#include "senvik/common/logger.h"

namespace {

constexpr const char* kSettingsStoreTag = "Settings";
constexpr int kFormat = 1;

void wrong_kind(const QSettings& s, const char* key)
{
    Logger::w(kSettingsStoreTag, "Remembered setting " + std::string(key) + " in " + s.fileName().toStdString() +
                                     " is not readable, using its default");
}

}  // namespace

SettingsStore::SettingsStore()
    : _file(QSettings(QSettings::IniFormat, QSettings::UserScope, "senvik", "senvik").fileName())
{
}

SettingsStore::SettingsStore(QString file) : _file(std::move(file)) {}

std::unique_ptr<QSettings> SettingsStore::open() const
{
    // QSettings reports no error for a file that does not exist, so absence is tested separately.
    if (!QFileInfo::exists(_file)) {
        Logger::w(kSettingsStoreTag, "No remembered settings in " + _file.toStdString() + ", using the defaults");
        return nullptr;
    }
    auto s = std::make_unique<QSettings>(_file, QSettings::IniFormat);
    // A missing format key reads as 0, which differs from kFormat, so such a file is refused too.
    if (s->status() != QSettings::NoError || s->value("format").toInt() != kFormat) {
        Logger::w(kSettingsStoreTag, "Remembered settings in " + _file.toStdString() + " are not readable, using the defaults");
        return nullptr;
    }
    return s;
}

bool SettingsStore::save(const std::function<void(QSettings&)>& write) const
{
    QSettings s(_file, QSettings::IniFormat);
    s.setValue("format", kFormat);
    write(s);
    // Forces the write now, so that status() on the next line covers it.
    s.sync();
    if (s.status() != QSettings::NoError) {
        Logger::w(kSettingsStoreTag, "Settings could not be written to " + _file.toStdString());
        return false;
    }
    return true;
}

std::optional<int> SettingsStore::number(const QSettings& s, const char* key)
{
    if (!s.contains(key)) return std::nullopt;
    bool good = false;
    // Text such as "abc" converts to 0, so only `good` tells it from a stored 0.
    const int v = s.value(key).toInt(&good);
    if (!good) {
        wrong_kind(s, key);
        return std::nullopt;
    }
    return v;
}

std::optional<bool> SettingsStore::flag(const QSettings& s, const char* key)
{
    if (!s.contains(key)) return std::nullopt;
    const QString v = s.value(key).toString();
    // QVariant's own toBool() would take text such as "maybe" for true, so just these two
    // spellings count.
    if (v != "true" && v != "false") {
        wrong_kind(s, key);
        return std::nullopt;
    }
    return v == "true";
}

std::optional<std::string> SettingsStore::text(const QSettings& s, const char* key)
{
    if (!s.contains(key)) return std::nullopt;
    return s.value(key).toString().toStdString();
}
