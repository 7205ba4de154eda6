#pragma once

#include <utility>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

// Disables a set of widgets with a tool tip that says why, and gives each back the enabled state
// it had of its own (whatever its parent's) and its tool tip when unlocked.
class ControlLock {
public:
    // Locks `widgets` (nothing happens while already locked).
    void lock(const std::vector<QWidget*>& widgets, const QString& tip);
    void unlock();
    bool locked() const { return !_held.empty(); }

private:
    struct Held {
        QPointer<QWidget> widget;
        QString tip;
        bool enabled;
    };
    std::vector<Held> _held;
};
