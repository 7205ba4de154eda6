/*
 * Routes key presses through a handler before their widget sees them; with an empty handler, every
 * event passes on.
 */
#include "senvik/ui/keyFilter.h"

#include <QEvent>
#include <QKeyEvent>

KeyFilter::KeyFilter(Handler handler, QObject* parent) : QObject(parent), _handler(std::move(handler)) {}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && _handler && _handler(*static_cast<QKeyEvent*>(event))) return true;
    return QObject::eventFilter(watched, event);
}
