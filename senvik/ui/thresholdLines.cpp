#include "senvik/ui/thresholdLines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "senvik/core/constants.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/plotRow.h"
#include "senvik/ui/thresholdCurve.h"

namespace {

// One clock for all channels: just after the newest reading of any channel, so that a report
// reaches every channel's line at the same moment, after the data that came before it.
double just_after_newest(const Worker* worker)
{
    double time = -std::numeric_limits<double>::infinity();
    if (worker)
        for (int ch = 0; ch <= Constants::plot_max_channels; ++ch)
            if (const RingBuffer* t = worker->time_buffer(ch); t && t->size() > 0) time = std::max(time, (*t)[0]);
    if (!std::isfinite(time)) return std::numeric_limits<double>::lowest();
    return std::nextafter(time, std::numeric_limits<double>::infinity());
}

}  // namespace

ThresholdLines::ThresholdLines(QObject* parent) : QObject(parent) {}

ThresholdLines::~ThresholdLines() = default;

void ThresholdLines::set_visible(bool on)
{
    if (on == visible_) return;
    visible_ = on;
    for (auto& [row, line] : lines_) {
        auto* plot = const_cast<PlotRow*>(row);
        if (on)
            line.curve->attach(plot);
        else
            line.curve->detach();
        plot->mark_changed();
        plot->replot();
    }
}

void ThresholdLines::take_record(const Fields& record, const Worker* worker, const ChipSession& session)
{
    if (record.size() != 6 || record[Constants::config_key_index] != "threshold_ratio") return;
    long long channel = -1;
    const std::string& ch_text = record[Constants::config_channel_index];
    const auto [p, ec] = std::from_chars(ch_text.data(), ch_text.data() + ch_text.size(), channel);
    if (ec != std::errc() || p != ch_text.data() + ch_text.size() || channel < 1 ||
        channel > Constants::plot_max_channels)
        return;
    // The value as the session's mirror holds it, so the line shows exactly what the chip reported.
    const auto ratio = session.threshold_ratio(static_cast<int>(channel));
    if (!ratio) return;
    history_.record(static_cast<int>(channel), just_after_newest(worker), *ratio);
}

void ThresholdLines::source_returned(const Worker* worker) { history_.forget(just_after_newest(worker)); }

void ThresholdLines::update_row(PlotRow* row, int channel, bool diff, const Worker& worker)
{
    auto it = lines_.find(row);
    if (it == lines_.end()) {
        Line line;
        line.curve = std::make_unique<ThresholdCurve>(&history_, diff ? 0.0 : 1.0);
        it = lines_.emplace(row, std::move(line)).first;
        // The row deletes itself when hidden; its line goes with it.
        connect(row, &QObject::destroyed, this, [this, row] { lines_.erase(row); });
    }
    Line& line = it->second;
    ThresholdCurve& curve = *line.curve;
    const RingBuffer* base = worker.values_buffer(channel, 2);
    const RingBuffer* time = worker.time_buffer(channel);
    const bool drawable = visible_ && base && time && base->any_nonzero() && time->any_nonzero();
    if (!drawable) {
        if (curve.plot()) {
            curve.detach();
            row->mark_changed();
        }
        return;
    }
    if (curve.channel() != channel || line.revision != history_.revision()) row->mark_changed();
    line.revision = history_.revision();
    // Before the chip reported a ratio there is no line: no other value stands in for a report.
    curve.feed(time, base, channel, row->canvas_width(), worker.clock().break_gap(channel));
    if (!curve.plot()) {
        curve.attach(row);
        row->mark_changed();
    }
}

const ThresholdCurve* ThresholdLines::line(const PlotRow* row) const
{
    const auto it = lines_.find(row);
    return it == lines_.end() ? nullptr : it->second.curve.get();
}
