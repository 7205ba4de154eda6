/*
 * Calls the sections' callbacks in list order on one settings file; restore() notes which file
 * that is, and save() depends on it.
 */
#include "senvik/ui/settingsKeeper.h"

#include <QSettings>

SettingsKeeper::SettingsKeeper(std::vector<Section> sections) : _sections(std::move(sections)) {}

void SettingsKeeper::restore(const SettingsStore& store)
{
    // Noted before open(), so a later save() knows the file even if open() returns null.
    _file = store.file();
    const std::unique_ptr<QSettings> settings = store.open();
    if (!settings) return;
    for (const Section& section : _sections)
        if (section.restore) section.restore(*settings);
}

void SettingsKeeper::save() const
{
    if (_file.isEmpty()) return;  // never restored: nothing to remember
    SettingsStore(_file).save([this](QSettings& settings) {
        for (const Section& section : _sections)
            if (section.save) section.save(settings);
    });
}
