#pragma once

#include <functional>

#include <QObject>

class QKeyEvent;

// Hands the key presses of the widgets it is installed on to a function; a press for which the
// function returns true is taken, others go on to the widget.
class KeyFilter : public QObject {
public:
    using Handler = std::function<bool(QKeyEvent&)>;

    KeyFilter(Handler handler, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler _handler;
};
