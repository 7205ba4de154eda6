/*
 * Shows the cursor readout: a line of text with the cursor times, and a table with one row per
 * series. The constructor builds the widgets once; show_readout() then rewrites text, buttons and
 * rows from its arguments, so nothing of an earlier readout is left over. The panel computes no
 * statistics itself and connects neither button, which leaves both to the code that owns it.
 */
#include "senvik/ui/cursorPanel.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <fmt/format.h>

namespace {

// Three decimals, so 1.23456 becomes "1.235". An empty optional gives an empty string, which lets
// the callers pass a missing reading straight into a cell.
QString number(std::optional<double> v)
{
    return v ? QString::fromStdString(fmt::format("{:.3f}", *v)) : QString();
}

}  // namespace

CursorPanel::CursorPanel(QWidget* parent) : QWidget(parent)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 2, 0, 0);
    grid->setSpacing(4);
    label_cursors = new QLabel(this);
    label_cursors->setObjectName(QStringLiteral("label_cursors"));
    label_status = new QLabel(this);
    label_status->setObjectName(QStringLiteral("label_cursor_status"));
    btn_noise_window = new QPushButton(QStringLiteral("A..B as noise window"), this);
    btn_noise_window->setObjectName(QStringLiteral("btn_cursor_noise"));
    btn_touch = new QPushButton(QStringLiteral("A..B as one touch"), this);
    btn_touch->setObjectName(QStringLiteral("btn_cursor_touch"));
    table = new QTableWidget(0, static_cast<int>(headers.size()), this);
    table->setObjectName(QStringLiteral("table_cursors"));
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Has to follow the call for the whole header, which would set this column back to Stretch.
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->setMaximumHeight(150);
    grid->addWidget(label_cursors, 0, 0);
    grid->addWidget(label_status, 0, 1);
    grid->addWidget(btn_noise_window, 0, 2);
    grid->addWidget(btn_touch, 0, 3);
    grid->setColumnStretch(0, 1);
    grid->addWidget(table, 1, 0, 1, 4);
}

void CursorPanel::show_readout(const std::vector<CursorReadout::Line>& lines, std::optional<double> a,
                               std::optional<double> b)
{
    QStringList parts;
    if (a) parts << QStringLiteral("A = %1 ms").arg(number(a));
    if (b) parts << QStringLiteral("B = %1 ms").arg(number(b));
    if (const auto dt = CursorReadout::delta_t(a, b)) parts << QStringLiteral("Delta t = %1 ms").arg(number(dt));
    if (!a || !b) parts << QStringLiteral("(click sets A, right-click sets B)");
    label_cursors->setText(parts.join(QStringLiteral("    ")));
    // A message about the last hand-over belongs to the span shown then, not to the one shown now.
    label_status->clear();
    btn_noise_window->setEnabled(a && b);
    btn_touch->setEnabled(a && b);

    table->setRowCount(static_cast<int>(lines.size()));
    for (int r = 0; r < static_cast<int>(lines.size()); ++r) {
        const CursorReadout::Line& l = lines[static_cast<std::size_t>(r)];
        const auto& s = l.span;
        // A span may exist and hold no sample. Its count then shows as 0 while the statistics stay
        // blank, as there is no minimum or mean of nothing.
        const bool any = s && s->count > 0;
        const QStringList cells{
            QString::fromStdString(l.name),
            number(l.at_a),
            number(l.at_b),
            s ? QString::number(static_cast<qulonglong>(s->count)) : QString(),
            any ? number(s->min) : QString(),
            any ? number(s->max) : QString(),
            any ? number(s->mean) : QString(),
            any ? number(s->stddev) : QString(),
            any ? number(s->peak_to_peak()) : QString(),
        };
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table owns the item and deletes the one that was in the cell before.
            table->setItem(r, c, item);
        }
    }
}
