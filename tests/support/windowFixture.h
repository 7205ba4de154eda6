#pragma once

// The window as its tests reach it: through its widgets and features, found by object name or
// type as a user of the object tree would.

#include <QStringList>
#include <QTableWidget>
#include <QTimer>

#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotRow.h"
#include "support/windowParts.h"

// How long a window test waits for the pipeline: generous, as the machine may be loaded.
inline constexpr int kWindowWaitMs = 30000;

inline QTimer* plot_timer(const QObject& w) { return part<QTimer>(w, "timer_plot"); }
inline QTimer* table_timer(const QObject& w) { return part<QTimer>(w, "timer_table"); }

// The shown plot row number `n` (16: the diff row), or nullptr.
inline PlotRow* shown_row(const QObject& w, int n)
{
    for (PlotRow* r : part<PlotArea>(w, "plt")->rows())
        if (r->row() == n) return r;
    return nullptr;
}

// Rows of the Trigger table filled so far, from the top.
inline int trigger_rows(const QObject& w) { return filled_rows(part<QTableWidget>(w, "tableWidget")); }

// The texts of the marked rows of the Trigger table (a restart, the source's return).
inline QStringList trigger_marks(const QObject& w)
{
    QStringList out;
    const QTableWidget* t = part<QTableWidget>(w, "tableWidget");
    for (int row = 0; row < t->rowCount() && t->item(row, 0); ++row)
        if (t->item(row, 0)->data(Qt::UserRole).toString() == QLatin1String("mark")) out << t->item(row, 0)->text();
    return out;
}
