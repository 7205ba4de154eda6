#pragma once

#include <QString>

#include "senvik/core/workbench/settingsStore.h"

class QMainWindow;
class Reconnector;
class WindowFit;
class Ui_MainWindow;

// Settings remembered across runs: the source and its port and speed, samples, sampling
// frequency, shown channels and diff, the export box and folder, Reconnect, the window's geometry,
// layout and tab. Read once at start (restore), written when the window closes; a window that never
// restored (tests) neither reads nor writes them.
class SettingsKeeper {
public:
    SettingsKeeper(QMainWindow& window, Ui_MainWindow& ui, Reconnector& reconnect, WindowFit& fit);

    // Applies the remembered settings (the command line's sample count wins when given).
    void restore(bool samples_given, const SettingsStore& store);
    RememberedSettings now() const;
    void save() const;

private:
    QMainWindow& _window;
    Ui_MainWindow& _ui;
    Reconnector& _reconnect;
    WindowFit& _fit;
    QString _file;  // empty until restored
    RememberedSettings _remembered;
};
