#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

namespace testsupport {

// Acts on the next modal dialog of type T as soon as it shows; `seen` counts the dialogs handled.
// An act that returns false is not done yet and is tried again at the next poll. A dialog still
// open after `wait_ms` is rejected, so that a test never hangs on it.
template <class T, class Act>
void on_next_modal(Act act, int* seen, int wait_ms)
{
    auto* poll = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, act, seen, wait_ms] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dialog && !act(dialog)) {
            if (clock->elapsed() < wait_ms) return;
            static_cast<QDialog*>(dialog)->reject();
        } else if (dialog) {
            ++*seen;
        } else if (clock->elapsed() < wait_ms) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        delete clock;
    });
    poll->start(10);
}

}  // namespace testsupport
