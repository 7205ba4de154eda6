#pragma once

#include <QObject>
#include <QString>

#include "senvik/core/pipeline/pipelineItems.h"

class QTableWidget;

// The Trigger table: one row per trigger record the chip printed, in arrival order, and marked
// rows where the chip was restarted or the source came back. The table is filled row after row
// for the whole life of the window (10000 rows; later records are not shown); a replay starts
// with an empty table.
class TriggerTable : public QObject {
    Q_OBJECT

public:
    TriggerTable(QTableWidget* table, QObject* parent);

    // One record of the chip's stream; trigger records fill the next row, others are ignored.
    void take_record(const Fields& record);
    // A row across all columns, set apart from the chip's records.
    void mark(const QString& text);
    void clear();
    // Rows filled so far (marks included), also beyond the table's size.
    int rows() const { return _count; }

private:
    QTableWidget* _table;
    int _count = 0;
};
