#pragma once

#include <functional>
#include <vector>

#include <QString>

#include "senvik/core/workbench/settingsStore.h"

class QSettings;

// Settings remembered across runs. Each part of the window saves and restores its own section
// of the file; this class only calls them in turn: read once at start (restore), written when the
// window closes. A window that never restored (tests) neither reads nor writes them. Keys a part
// does not write keep what the file held (the port of a source not chosen now, say).
class SettingsKeeper {
public:
    struct Section {
        std::function<void(QSettings&)> save;
        std::function<void(const QSettings&)> restore;
    };

    explicit SettingsKeeper(std::vector<Section> sections);

    void restore(const SettingsStore& store);
    void save() const;

private:
    std::vector<Section> _sections;
    QString _file;  // empty until restored
};
