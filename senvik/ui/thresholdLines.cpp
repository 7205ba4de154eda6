#include "senvik/ui/thresholdLines.h"

#include <charconv>
#include <limits>
#include <string>

#include "senvik/core/constants.h"
#include "senvik/core/protocol/tpConfig.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/plotRow.h"
#include "senvik/ui/thresholdCurve.h"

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

void ThresholdLines::take_record(const Fields& record, const Worker* worker,
                                 const std::function<double(int)>& control_ratio)
{
    if (record.size() != 6 || record[Constants::config_key_index] != "threshold_ratio") return;
    long long channel = -1;
    const std::string& ch_text = record[Constants::config_channel_index];
    const auto [p, ec] = std::from_chars(ch_text.data(), ch_text.data() + ch_text.size(), channel);
    if (ec != std::errc() || p != ch_text.data() + ch_text.size() || channel < 1 ||
        channel > Constants::plot_max_channels)
        return;
    // Read the value as the mirror does, so the line shows exactly what the mirror holds.
    const auto value = TpConfig::current.slot("threshold_ratio", static_cast<int>(channel));
    const auto ratio = value ? config_real(*value) : std::nullopt;
    if (!ratio || config_unreported(*value)) return;
    double time = 0;
    if (worker)
        if (const RingBuffer* t = worker->time_buffer(static_cast<int>(channel)); t && t->size() > 0) time = (*t)[0];
    if (history_.steps(static_cast<int>(channel)).empty())
        history_.record(static_cast<int>(channel), std::numeric_limits<double>::lowest(),
                        control_ratio(static_cast<int>(channel)));
    history_.record(static_cast<int>(channel), time, *ratio);
}

void ThresholdLines::update_row(PlotRow* row, int channel, bool diff, const Worker& worker, double fallback)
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
    if (curve.channel() != channel || curve.fallback() != fallback || line.revision != history_.revision())
        row->mark_changed();
    line.revision = history_.revision();
    curve.feed(time, base, channel, fallback, row->canvas_width());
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
