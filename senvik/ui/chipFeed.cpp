/*
 * Moves the chip's records from the Worker to the chip session on a timer. The Worker and the
 * session are looked up anew in each pass, so either may come and go between passes.
 */
#include "senvik/ui/chipFeed.h"

#include <QTimer>

#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/session/chipSession.h"

ChipFeed::ChipFeed(WorkerSource worker, SessionSource session, std::function<bool()> redrawing, QObject* parent)
    : QObject(parent), _worker(std::move(worker)), _session(std::move(session)), _redrawing(std::move(redrawing))
{
    setObjectName(QStringLiteral("chip_feed"));
    _timer = new QTimer(this);
    _timer->setObjectName(QStringLiteral("timer_table"));
    _timer->setInterval(Constants::table_update_ms);
    connect(_timer, &QTimer::timeout, this, &ChipFeed::pass);
}

void ChipFeed::start() { _timer->start(); }

void ChipFeed::stop() { _timer->stop(); }

void ChipFeed::pass()
{
    Worker* worker = _worker ? _worker() : nullptr;
    if (!worker) return;
    if (!_redrawing || !_redrawing()) worker->consume_queue();
    ChipSession* session = _session ? _session() : nullptr;
    bool configuration = false;
    // An empty record means the buffer is drained. Without a session the records are still taken
    // out, and dropped.
    for (Fields record = worker->get_trigger_config_buffer(); !record.empty();
         record = worker->get_trigger_config_buffer()) {
        configuration = configuration || record[Constants::data_head_index] == Constants::config_format[0];
        if (session) session->take(record);
    }
    // The time-outs run after the records, so an answer that has already arrived is taken before
    // its wait can expire.
    if (session) session->tick();
    emit passed(configuration);
}
