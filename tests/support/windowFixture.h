#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QStringList>
#include <QTableWidget>
#include <QTimer>

#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotRow.h"

using Commands = std::vector<std::string>;

// How long a window test waits for the pipeline: generous, as the machine may be loaded.
inline constexpr int kWindowWaitMs = 30000;

// Everything queued for the chip since the last call.
inline Commands take_commands(MainWindow& w)
{
    Commands out;
    while (auto c = w.worker->command_out_queue()->get_nowait()) out.push_back(*c);
    return out;
}

// Hands a reading to the window as the parser would.
inline void push(MainWindow& w, int channel, double time, double raw, double smooth, double base)
{
    w.worker->passer_out_queue()->put(Reading{time, channel, {raw, smooth, base}, 3});
}

// A window holding a Worker that was never started: commands stay on its command queue, and
// the tests fill its other queues by hand. Commands of the construction are taken away.
struct IdleWorkerWindow {
    IdleWorkerWindow()
    {
        w.worker = std::make_unique<Worker>();
        take_commands(w);
    }
    MainWindow w;
};

// The window's parts, found as a user of the object tree would: features by type, timers by name.
template <class Part>
Part* part(const MainWindow& w, const char* name = nullptr)
{
    return name ? w.findChild<Part*>(QString::fromLatin1(name)) : w.findChild<Part*>();
}
inline QTimer* plot_timer(const MainWindow& w) { return part<QTimer>(w, "timer_plot"); }
inline QTimer* table_timer(const MainWindow& w) { return part<QTimer>(w, "timer_table"); }

// The shown plot row number `n` (16: the diff row), or nullptr.
inline PlotRow* shown_row(const MainWindow& w, int n)
{
    for (PlotRow* r : w.ui.plt->rows())
        if (r->row() == n) return r;
    return nullptr;
}

// Rows of the Trigger table filled so far, from the top.
inline int trigger_rows(const MainWindow& w)
{
    const QTableWidget* t = w.ui.tableWidget;
    int n = 0;
    while (n < t->rowCount() && t->item(n, 0)) ++n;
    return n;
}

// The texts of the marked rows of the Trigger table (a restart, the source's return).
inline QStringList trigger_marks(const MainWindow& w)
{
    QStringList out;
    const QTableWidget* t = w.ui.tableWidget;
    for (int row = 0; row < t->rowCount() && t->item(row, 0); ++row)
        if (t->item(row, 0)->data(Qt::UserRole).toString() == QLatin1String("mark")) out << t->item(row, 0)->text();
    return out;
}
