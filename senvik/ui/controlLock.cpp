#include "senvik/ui/controlLock.h"

void ControlLock::lock(const std::vector<QWidget*>& widgets, const QString& tip)
{
    if (locked()) return;
    for (QWidget* w : widgets) {
        _held.push_back({w, w->toolTip(), w->isEnabled()});
        w->setEnabled(false);
        w->setToolTip(tip);
    }
}

void ControlLock::unlock()
{
    for (const Held& h : _held) {
        if (!h.widget) continue;
        h.widget->setToolTip(h.tip);
        h.widget->setEnabled(h.enabled);
    }
    _held.clear();
}
