#pragma once

#include <vector>

#include <QObject>
#include <QString>

#include "senvik/ui/workerSource.h"

class PlotArea;
class QLabel;
class QTimer;

// Says what to do next on an empty plot area: while a source runs and no channel is shown, the
// area asks to tick channels under Plot and names the channels that report values. Checked once
// a second, off the redraw path.
class PlotHint : public QObject {
    Q_OBJECT

public:
    PlotHint(PlotArea* area, WorkerSource worker, QObject* parent);

    // "Tick channels under Plot to see them", with "Reporting: CH1, CH3" when any report.
    static QString text(const std::vector<int>& reporting);
    // Checks at once (the timer does it every second).
    void refresh();
    QString shown_text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PlotArea* _area;
    WorkerSource _worker;
    QLabel* _label = nullptr;
    QTimer* _timer = nullptr;
};
