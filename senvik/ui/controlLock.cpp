#include "senvik/ui/controlLock.h"

void ControlLock::lock(const std::vector<QWidget*>& widgets, const QString& tip)
{
    if (locked()) return;
    for (QWidget* w : widgets) {
        // The widget's own state: isEnabled() is also false while its parent is disabled (a spin
        // box's line edit once the box is locked), and restoring that would leave it disabled.
        _held.push_back({w, w->toolTip(), !w->testAttribute(Qt::WA_ForceDisabled)});
        w->setEnabled(false);
        w->setToolTip(tip);
        w->setProperty("senvik_locked", true);  // what enables controls leaves it alone meanwhile
    }
}

void ControlLock::unlock()
{
    for (const Held& h : _held) {
        if (!h.widget) continue;
        h.widget->setProperty("senvik_locked", false);
        h.widget->setToolTip(h.tip);
        h.widget->setEnabled(h.enabled);
    }
    _held.clear();
}
