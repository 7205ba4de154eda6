/*
 * Writes trigger records and marked rows into a table widget that is passed in. The constructor
 * fixes the number of rows and columns and makes each column as wide as its content needs. After
 * that, take_record and mark share one counter as the next free row, so both kinds of row stay in
 * the order of the calls. clear empties the rows and sets that counter back to zero.
 */
#include "senvik/ui/triggerTable.h"

#include <algorithm>

#include <array>

#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "senvik/common/qtText.h"
#include "senvik/core/constants.h"

namespace {

// The record's head is not shown, so field i + 1 goes to column i. kTriggerHeads needs at least
// this many entries, as the constructor indexes it by column.
constexpr int kTriggerColumns = static_cast<int>(Constants::trigger_format.size()) - 1;

struct TriggerColumn {
    const char* header;
    const char* widest;  // widest content expected
};
// In the order of the trigger record's fields after its head.
constexpr std::array<TriggerColumn, 8> kTriggerHeads{{{"time", "000000"},
                                                      {"ch", "00"},
                                                      {"value", "00000"},
                                                      {"A", "0"},
                                                      {"I", "0"},
                                                      {"D", "0"},
                                                      {"S", "0"},
                                                      {"T", "0"}}};
constexpr int kCellPadding = 8;

}  // namespace

TriggerTable::TriggerTable(QTableWidget* table, QObject* parent) : QObject(parent), _table(table)
{
    setObjectName(QStringLiteral("trigger_table"));
    _table->setColumnCount(kTriggerColumns);
    _table->setRowCount(Constants::trigger_table_size);
    QFont font;
    font.setPointSize(8);
    font.setBold(false);
    font.setWeight(40);
    font.setStyleStrategy(QFont::PreferAntialias);
    _table->setFont(font);
    // Room for every column at the window's own size: short headers (the field names are their
    // tool tips), columns as wide as their content needs, no row numbers (the time orders them).
    const QFontMetrics cells(_table->font());
    const QFontMetrics heads(_table->horizontalHeader()->font());
    _table->horizontalHeader()->setMinimumSectionSize(1);  // before the widths, which it would clamp
    int columns_width = 0;
    for (int c = 0; c < kTriggerColumns; ++c) {
        const TriggerColumn& column = kTriggerHeads[static_cast<std::size_t>(c)];
        auto* item = new QTableWidgetItem(QString::fromLatin1(column.header));
        item->setToolTip(qstr(Constants::trigger_format[static_cast<std::size_t>(c) + 1]));
        _table->setHorizontalHeaderItem(c, item);
        // The header and cells use different fonts, so each text is measured in its own. A 20
        // pixel header over 42 pixel content gives 42 + 8 = 50.
        const int width = std::max(heads.horizontalAdvance(QString::fromLatin1(column.header)),
                                   cells.horizontalAdvance(QString::fromLatin1(column.widest))) +
                          kCellPadding;
        _table->setColumnWidth(c, width);
        columns_width += width;
    }
    _table->verticalHeader()->setDefaultSectionSize(cells.height() + 4);
    _table->verticalHeader()->hide();
    // Adds the scroll bar and both frame sides, so that they take no room from the columns.
    _table->setMinimumWidth(columns_width + _table->verticalScrollBar()->sizeHint().width() + 2 * _table->frameWidth() + 2);
    _table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
}

void TriggerTable::take_record(const Fields& record)
{
    // A record of another kind leaves the row counter alone, so it causes no gap in the table.
    if (record.empty() || record[Constants::data_head_index] != Constants::trigger_format[0]) return;
    if (_count < Constants::trigger_table_size) {
        // Short records fill only the cells they have and extra fields are dropped: with 8
        // columns, a record of 4 fields fills columns 0 to 2.
        const int columns = std::min(kTriggerColumns, static_cast<int>(record.size()) - 1);
        for (int i = 0; i < columns; ++i)
            _table->setItem(_count, i, new QTableWidgetItem(QString::fromStdString(record[static_cast<std::size_t>(i) + 1])));
    }
    ++_count;
}

void TriggerTable::mark(const QString& text)
{
    if (_count < Constants::trigger_table_size) {
        auto* item = new QTableWidgetItem(text);
        // Tags the item, so that code reading the table can tell a mark from a time in column 0.
        item->setData(Qt::UserRole, QStringLiteral("mark"));
        item->setForeground(QColor(QStringLiteral("#1B5E20")));
        item->setBackground(QColor(QStringLiteral("#E8F5E9")));
        QFont font = item->font();
        font.setItalic(true);
        item->setFont(font);
        item->setToolTip(text);
        _table->setItem(_count, 0, item);
        _table->setSpan(_count, 0, 1, _table->columnCount());
    }
    ++_count;
}

void TriggerTable::clear()
{
    // clearContents() removes the items but not the spans. A span left behind would hide all but
    // the first cell of a trigger record that later lands on that row.
    _table->clearSpans();
    _table->clearContents();
    _count = 0;
}
