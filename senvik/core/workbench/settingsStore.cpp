#include "senvik/core/workbench/settingsStore.h"

#include <QFileInfo>
#include <QSettings>

#include "senvik/common/logger.h"
#include "senvik/common/qtText.h"

namespace {

constexpr const char* kSettingsStoreTag = "Settings";
constexpr int kFormat = 1;

}  // namespace

SettingsStore::SettingsStore()
    : _file(QSettings(QSettings::IniFormat, QSettings::UserScope, "senvik", "senvik").fileName())
{
}

SettingsStore::SettingsStore(QString file) : _file(std::move(file)) {}

std::optional<RememberedSettings> SettingsStore::load() const
{
    if (!QFileInfo::exists(_file)) {
        Logger::w(kSettingsStoreTag, "No remembered settings in " + _file.toStdString() + ", using the defaults");
        return std::nullopt;
    }
    QSettings s(_file, QSettings::IniFormat);
    bool ok = s.status() == QSettings::NoError && s.value("format").toInt() == kFormat;
    // Every number must read as one; a file edited into nonsense is not half applied.
    const auto number = [&](const char* key, int fallback) {
        if (!s.contains(key)) return fallback;
        bool good = false;
        const int v = s.value(key).toInt(&good);
        ok = ok && good;
        return good ? v : fallback;
    };
    const auto flag = [&](const char* key, bool fallback) {
        if (!s.contains(key)) return fallback;
        const QString v = s.value(key).toString();
        ok = ok && (v == "true" || v == "false");
        return v == "true";
    };
    const auto text = [&](const char* key) { return s.value(key).toString().toStdString(); };

    RememberedSettings r;
    r.source = number("connection/source", r.source);
    r.serial_port = text("serial/port");
    r.serial_speed = text("serial/speed");
    r.simulator_period = text("simulator/period");
    r.socket_host = text("socket/host");
    r.socket_port = text("socket/port");
    r.reconnect = flag("connection/reconnect", r.reconnect);
    r.samples = number("view/samples", r.samples);
    r.sample_freq = number("view/sample_freq", r.sample_freq);
    r.channel_mask = number("view/channels", r.channel_mask);
    r.diff = flag("view/diff", r.diff);
    r.export_enabled = flag("export/enabled", r.export_enabled);
    r.export_folder = text("export/folder");
    r.geometry = s.value("window/geometry").toByteArray();
    r.layout = s.value("window/layout").toByteArray();
    r.tab = number("window/tab", r.tab);
    if (!ok) {
        Logger::w(kSettingsStoreTag, "Remembered settings in " + _file.toStdString() + " are not readable, using the defaults");
        return std::nullopt;
    }
    return r;
}

bool SettingsStore::save(const RememberedSettings& r) const
{
    QSettings s(_file, QSettings::IniFormat);
    s.clear();
    s.setValue("format", kFormat);
    s.setValue("connection/source", r.source);
    s.setValue("serial/port", qstr(r.serial_port));
    s.setValue("serial/speed", qstr(r.serial_speed));
    s.setValue("simulator/period", qstr(r.simulator_period));
    s.setValue("socket/host", qstr(r.socket_host));
    s.setValue("socket/port", qstr(r.socket_port));
    s.setValue("connection/reconnect", r.reconnect);
    s.setValue("view/samples", r.samples);
    s.setValue("view/sample_freq", r.sample_freq);
    s.setValue("view/channels", r.channel_mask);
    s.setValue("view/diff", r.diff);
    s.setValue("export/enabled", r.export_enabled);
    s.setValue("export/folder", qstr(r.export_folder));
    s.setValue("window/geometry", r.geometry);
    s.setValue("window/layout", r.layout);
    s.setValue("window/tab", r.tab);
    s.sync();
    if (s.status() != QSettings::NoError) {
        Logger::w(kSettingsStoreTag, "Settings could not be written to " + _file.toStdString());
        return false;
    }
    return true;
}
