/*
 * Builds the "Tune" tab and passes the chip's records, table passes and source returns on to the
 * page and the threshold lines. Worker and session are asked for anew through the source functions
 * on each use, so a change of either needs no update here.
 */
#include "senvik/ui/tuning.h"

#include <QTabWidget>

#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/ui/thresholdLines.h"
#include "senvik/ui/tunePage.h"

Tuning::Tuning(QTabWidget* tabs, WorkerSource worker, SessionSource session, std::function<QString()> source_text,
               QObject* parent)
    : QObject(parent), _worker(std::move(worker)), _session(std::move(session))
{
    setObjectName(QStringLiteral("tuning"));
    _lines = new ThresholdLines(this);
    _page = new TunePage(_worker, _session, std::move(source_text), tabs);
    _page->setObjectName(QStringLiteral("tab_tune"));
    tabs->addTab(_page, QStringLiteral("Tune"));
    connect(_page, &TunePage::threshold_lines_toggled, _lines, &ThresholdLines::set_visible);
}

void Tuning::attach(ChipSession* session)
{
    if (session) session->listen([this](const Fields& record) { _take_record(record); });
}

void Tuning::_take_record(const Fields& record)
{
    const Worker* worker = _worker ? _worker() : nullptr;
    const ChipSession* session = _session ? _session() : nullptr;
    // The lines get only records whose head equals the first entry of `config_format`, and only
    // while a session exists, because it is handed over by reference. The page gets each record
    // either way.
    if (record[Constants::data_head_index] == Constants::config_format[0] && session)
        _lines->take_record(record, worker, *session);
    _page->take_record(record);
}

void Tuning::pass() { _page->pass(); }

void Tuning::source_returned()
{
    _lines->source_returned(_worker ? _worker() : nullptr);
    _page->source_returned();
}

void Tuning::update_line(PlotRow* row, int channel, bool diff, const Worker& worker)
{
    _lines->update_row(row, channel, diff, worker);
}
