#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include "senvik/core/view/cursorReadout.h"

class QLabel;
class QPushButton;
class QTableWidget;

// The readout of the cursors under the plot rows: Delta t and, per shown series, the values at A
// and B and the statistics of the span A..B. The two buttons hand the span on; the window decides
// whether they are offered.
class CursorPanel : public QWidget {
    Q_OBJECT

public:
    static inline const QStringList headers{"Series", "A", "B", "Samples", "Min", "Max", "Mean", "Std dev",
                                            "Peak-to-peak"};

    explicit CursorPanel(QWidget* parent = nullptr);

    void show_readout(const std::vector<CursorReadout::Line>& lines, std::optional<double> a, std::optional<double> b);

    QLabel* label_cursors = nullptr;
    QLabel* label_status = nullptr;  // what the last hand-over did
    QTableWidget* table = nullptr;
    QPushButton* btn_noise_window = nullptr;
    QPushButton* btn_touch = nullptr;
};
