#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

class QSettings;

// The INI file that holds what the window remembers across runs, by default the user's
// configuration folder's one for this program. Each part of the window reads and writes its own
// section of it (connection/, serial/, view/, window/ ...); this class only finds the file, checks
// that it is this program's, and writes it whole.
class SettingsStore {
public:
    SettingsStore();                       // the user's configuration file
    explicit SettingsStore(QString file);  // a given file

    // The file for reading, when it exists and is of this program's format; nullptr (with one
    // warning) otherwise, and the caller keeps its defaults.
    std::unique_ptr<QSettings> open() const;
    // Lets `write` put every section in (keys it leaves alone keep what the file held) and writes
    // the file; false (with a warning) when it could not be written.
    bool save(const std::function<void(QSettings&)>& write) const;
    const QString& file() const { return _file; }

    // Typed reads: nullopt for a missing key and for a value of the wrong kind (the latter with a
    // warning), so that a file edited into nonsense leaves that setting at its default.
    static std::optional<int> number(const QSettings& s, const char* key);
    static std::optional<bool> flag(const QSettings& s, const char* key);
    static std::optional<std::string> text(const QSettings& s, const char* key);

private:
    QString _file;
};
