#include "senvik/ui/triggerTable.h"

#include <algorithm>

#include <QFont>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "senvik/common/qtText.h"
#include "senvik/core/constants.h"

namespace {

constexpr int kTriggerColumns = static_cast<int>(Constants::trigger_format.size()) - 1;

}  // namespace

TriggerTable::TriggerTable(QTableWidget* table, QObject* parent) : QObject(parent), _table(table)
{
    setObjectName(QStringLiteral("trigger_table"));
    QStringList headers;
    for (std::size_t k = 1; k < Constants::trigger_format.size(); ++k) headers << qstr(Constants::trigger_format[k]);
    _table->setColumnCount(headers.size());
    _table->setRowCount(Constants::trigger_table_size);
    _table->setHorizontalHeaderLabels(headers);
    QFont font;
    font.setPointSize(8);
    font.setBold(false);
    font.setWeight(40);
    font.setStyleStrategy(QFont::PreferAntialias);
    _table->setFont(font);
    _table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
}

void TriggerTable::take_record(const Fields& record)
{
    if (record.empty() || record[Constants::data_head_index] != Constants::trigger_format[0]) return;
    if (_count < Constants::trigger_table_size) {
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
    _table->clearSpans();
    _table->clearContents();
    _count = 0;
}
