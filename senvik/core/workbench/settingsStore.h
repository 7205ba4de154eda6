#pragma once

#include <optional>
#include <string>

#include <QByteArray>
#include <QString>

// What the window remembers across runs.
struct RememberedSettings {
    int source = 0;                  // selector index
    std::string serial_port;         // per source: port and speed as the selectors show them
    std::string serial_speed;
    std::string simulator_period;
    std::string socket_host;
    std::string socket_port;
    bool reconnect = true;           // watch for a lost source and reopen it
    int samples = 500;
    int sample_freq = 50;
    int channel_mask = 0;            // bit n: channel n's plot row shown (1 to 14)
    bool diff = false;
    bool export_enabled = false;
    std::string export_folder;
    QByteArray geometry;
    QByteArray layout;               // plots / panel split and folded groups
    int tab = 0;
};

// Reads and writes RememberedSettings in an INI file, by default the user's configuration
// folder's one for this program. A missing or unreadable file, or one with values of the wrong
// kind, gives nullopt and one warning; the caller keeps its defaults.
class SettingsStore {
public:
    SettingsStore();                       // the user's configuration file
    explicit SettingsStore(QString file);  // a given file
    std::optional<RememberedSettings> load() const;
    // False (with a warning) when the file could not be written.
    bool save(const RememberedSettings& settings) const;
    const QString& file() const { return _file; }

private:
    QString _file;
};
