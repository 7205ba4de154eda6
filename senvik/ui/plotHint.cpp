/*
 * Keeps a centred label over the plot area while the worker runs and no plot row exists, and hides
 * it otherwise. A timer drives refresh(), which decides from the worker and the row count and
 * rebuilds the text from the channels whose time buffers hold samples. The label is a child of the
 * area but not in its layout, so refresh() and the resize filter both fit it by hand.
 */
#include "senvik/ui/plotHint.h"

#include <QEvent>
#include <QLabel>
#include <QStringList>
#include <QTimer>

#include "senvik/core/pipeline/ringBuffer.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/plotArea.h"

namespace {
constexpr int kCheckMs = 1000;
}  // namespace

PlotHint::PlotHint(PlotArea* area, WorkerSource worker, QObject* parent)
    : QObject(parent), _area(area), _worker(std::move(worker))
{
    setObjectName(QStringLiteral("plot_hint"));
    _label = new QLabel(area);
    _label->setObjectName(QStringLiteral("plot_hint_label"));
    _label->setAlignment(Qt::AlignCenter);
    _label->setWordWrap(true);
    // The label covers the whole area and would otherwise take the mouse events meant for what
    // lies below it.
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = _label->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    _label->setFont(font);
    _label->hide();
    area->installEventFilter(this);

    _timer = new QTimer(this);
    _timer->setInterval(kCheckMs);
    connect(_timer, &QTimer::timeout, this, &PlotHint::refresh);
    _timer->start();
}

QString PlotHint::text(const std::vector<int>& reporting)
{
    QString text = QStringLiteral("Tick channels under Plot to see them");
    if (reporting.empty()) return text;
    QStringList names;
    for (int ch : reporting) names << QStringLiteral("CH%1").arg(ch);
    return text + QStringLiteral("\nReporting: ") + names.join(QStringLiteral(", "));
}

void PlotHint::refresh()
{
    const Worker* worker = _worker();
    // A null worker counts as not running.
    const bool wanted = worker && worker->is_running() && _area->row_count() == 0;
    if (wanted) {
        std::vector<int> reporting;
        // Slot 0 is skipped, and a null or empty time buffer leaves its channel out.
        for (int ch = 1; ch < Worker::channel_slots; ++ch) {
            const RingBuffer* times = worker->time_buffer(ch);
            if (times && times->size() > 0) reporting.push_back(ch);
        }
        _label->setText(text(reporting));
        _label->setGeometry(_area->rect());
        _label->raise();
    }
    _label->setVisible(wanted);
}

// isHidden() tells the label's own state, so the text is returned even while the window around it
// is not shown.
QString PlotHint::shown_text() const { return _label->isHidden() ? QString() : _label->text(); }

bool PlotHint::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _area && event->type() == QEvent::Resize) _label->setGeometry(_area->rect());
    return QObject::eventFilter(watched, event);
}
