#pragma once

#include <functional>
#include <string>

#include <QObject>

#include "senvik/core/workbench/commandConsole.h"
#include "senvik/core/workbench/logFilter.h"
#include "senvik/ui/workerSource.h"

class LogView;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTextEdit;

// The Log tab as a console: the chip's raw text in the log view; the send box sends its lines to
// the chip through the command queue (Enter sends, Shift+Enter starts a new line, Up/Down browse
// the sent commands); the counters show received lines and sent commands, and the two clear
// buttons reset them. Sent commands show among the chip's lines, marked "> ". A filter (all lines,
// text lines only, lines matching a text) chooses what the tab shows: while one is set, the
// matching lines go to a view of their own, so the unfiltered feed costs nothing extra.
class LogConsole : public QObject {
    Q_OBJECT

public:
    struct Widgets {
        LogView* log;
        QTextEdit* input;
        QPushButton* send;
        QPushButton* clear_received;
        QPushButton* clear_sent;
        QLabel* received;
        QLabel* sent;
        QStatusBar* status;
        QComboBox* filter;  // the filter's choice
        QGridLayout* grid;  // the Log tab's grid: the filtered view and the filter text go there
    };

    LogConsole(const Widgets& widgets, WorkerSource worker, QObject* parent);

    // Sends the box's lines to a connected chip; unconnected or replaying, the text stays and the
    // user is told.
    void send();
    // Moves raw console text from the Worker into the Log tab: a bounded share of a flood per
    // pass (the raw queue drops its oldest bytes meanwhile), one repaint.
    void take_raw(Worker& worker);

    // Sets the filter (the drop-down follows).
    void set_filter(LogFilter::Mode mode, const QString& text = QString());
    // What the tab shows now, lines joined by line feeds.
    QString shown_text() const;

private:
    void _show_counts();
    void _filter_changed();
    void _filter_feed(std::string_view bytes);
    void _show_line(const std::string& display);

    Widgets _w;
    WorkerSource _worker;
    CommandConsole _console;
    LogFilter _filter;
    QPlainTextEdit* _filtered = nullptr;  // the lines that pass a filter; hidden without one
    QLineEdit* _filter_text = nullptr;
    std::string _carry;  // the feed's unfinished line, while a filter is set
};
