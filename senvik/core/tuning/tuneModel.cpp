/*
 * Drives a tuning session: pass() moves fresh readings from the Worker into the measurement and
 * the overview, then writes the progress text from the phase it finds. Trigger records enter
 * through take_record() and wait in a queue until the next pass. apply() hands ratios to the chip
 * session, whose read-back returns through finished(). Once the source is back after a loss,
 * source_returned() arms a recheck that take_record() settles. The per-channel arrays are indexed
 * by channel number, so element 0 belongs to no channel.
 */
#include "senvik/core/tuning/tuneModel.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "senvik/common/logger.h"
#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/protocol/deviceCommands.h"
#include "senvik/core/protocol/lineProtocol.h"
#include "senvik/core/session/chipSession.h"

namespace {

constexpr const char* kTuneModelTag = "Tune";

std::optional<long long> tune_whole(const std::string& s)
{
    long long v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be a number: "12" passes, while "12a", " 12" and an empty string give
    // nothing.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<double> tune_real(const std::string& s)
{
    double v = 0;
    if (!LineProtocol::parse_real(s, v)) return std::nullopt;
    return v;
}

}  // namespace

const char* TuneModel::apply_text(Apply state)
{
    switch (state) {
    case Apply::none: return "";
    case Apply::sent: return "sent";
    case Apply::confirmed: return "confirmed";
    case Apply::not_confirmed: return "not confirmed";
    case Apply::refused: return "refused by the chip";
    case Apply::unconfirmed: return "unconfirmed";
    }
    return "";
}

void TuneModel::set_status(std::string text)
{
    // pass() may set the same text again on each run; without this check every one of them would
    // log a line and advance the serial.
    if (status_ == text) return;
    status_ = std::move(text);
    ++status_serial_;
    Logger::i(kTuneModelTag, status_);
}

void TuneModel::set_settings(const SnrMeasurement::Settings& settings)
{
    SnrMeasurement::Settings s = settings;
    // The sample count of a noise window under way stays as it began.
    if (measurement_.phase() == SnrMeasurement::Phase::noise) s.noise_samples = measurement_.settings().noise_samples;
    measurement_.set_settings(s);
}

bool TuneModel::start_noise(bool connected, double now_s)
{
    if (!connected) {
        set_status("Not connected: connect to the chip first. Nothing was measured.");
        return false;
    }
    measurement_.start_noise();
    // A new noise window clears the apply column along with the remembered values. Dropping the
    // recheck flags keeps a later threshold record from filling the column in again.
    apply_.fill(Apply::none);
    seen_.fill(std::nullopt);
    confirmed_.fill(std::nullopt);
    recheck_.fill(false);
    started_s_ = now_s;
    set_status("Measuring noise: hands off the pads.");
    return true;
}

bool TuneModel::start_touches(bool connected)
{
    if (!connected) {
        set_status("Not connected: connect to the chip first. Nothing was measured.");
        return false;
    }
    if (measurement_.complete_channels() == 0) {
        set_status("Measure the noise first: a touch is measured against the untouched values.");
        return false;
    }
    measurement_.start_touches();
    set_status("Measuring touches: touch each channel, lightly and off-centre, as often as you like; press Stop "
               "when done.");
    return true;
}

void TuneModel::stop()
{
    if (measurement_.phase() == SnrMeasurement::Phase::idle) return;
    // Read before stop(), since the text depends on the phase that stop() ends.
    const bool noise = measurement_.phase() == SnrMeasurement::Phase::noise;
    measurement_.stop();
    set_status(noise ? "Noise measurement stopped before it was complete." : "Touch measurement stopped.");
}

void TuneModel::connection_ended()
{
    if (measurement_.phase() == SnrMeasurement::Phase::idle) return;
    measurement_.stop();
    set_status("Measurement stopped: the connection ended.");
}

void TuneModel::take_record(const Fields& record, double time_offset)
{
    if (record.empty()) return;
    const std::string& head = record[Constants::data_head_index];
    if (head == Constants::trigger_format[0] && record.size() == Constants::trigger_format.size()) {
        const auto ch = tune_whole(record[2]);
        if (!ch || *ch < 1 || *ch > channels) return;
        const bool active = record[4] == "1";
        const bool inactive = record[5] == "1";
        if (active == inactive) return;  // neither or both: not a change of the touch state
        overview_.set_active(static_cast<int>(*ch), active);
        // An unreadable time becomes NaN and stays NaN after the offset is added; the event is
        // queued all the same, and the overview already shows the new state.
        triggers_.push_back({static_cast<int>(*ch), {tune_real(record[1]).value_or(NAN) + time_offset, active}});
        return;
    }
    if (head == Constants::config_format[0] && record.size() == Constants::config_format.size() &&
        record[3] == "threshold_ratio") {
        const auto ch = tune_whole(record[2]);
        const auto value = tune_real(record[5]);
        if (!ch || *ch < 1 || *ch > channels || !value) return;
        const auto at = static_cast<std::size_t>(*ch);
        // Only the first valid report after source_returned() counts; threshold records at other
        // times leave the apply state alone.
        if (!recheck_[at]) return;
        recheck_[at] = false;
        const long long reported = DeviceCommands::ratio_thousandths(*value);
        // An empty confirmed_ entry never equals a number, so it counts as a difference. Both
        // sides are whole thousandths, which avoids comparing floating-point ratios directly.
        const bool same = confirmed_[at] == reported;
        apply_[at] = same ? Apply::confirmed : Apply::not_confirmed;
        seen_[at] = same ? std::nullopt : std::optional<double>(*value);
        if (!same) confirmed_[at].reset();
    }
}

void TuneModel::source_returned()
{
    for (std::size_t ch = 1; ch < apply_.size(); ++ch) {
        // Entries that are sent, refused or not confirmed keep their state. For the others,
        // recheck_ lets the channel's next threshold_ratio record decide between confirmed and not
        // confirmed.
        if (apply_[ch] != Apply::confirmed) continue;
        apply_[ch] = Apply::unconfirmed;
        recheck_[ch] = true;
    }
}

void TuneModel::pass(Worker* worker, const ChipSession* session, double now_s)
{
    // Taken before any data is fed, because the noise window can end during this pass; comparing
    // the phases further down detects that in the same pass.
    const SnrMeasurement::Phase before = measurement_.phase();
    if (worker) {
        worker->consume_queue();
        const auto fresh = fresh_.take(*worker, [this](const FreshSamples::Sample& s) {
            measurement_.feed(s.channel, s.time, s.raw, s.smooth, s.baseline);
        });
        for (int ch = 1; ch <= channels; ++ch) {
            // Without new readings the bar is left alone, so its last reading ages and the
            // overview's tick() can grey it. Passing the old buffer value again would make a
            // silent channel look alive.
            if (fresh[static_cast<std::size_t>(ch)] == 0) continue;
            overview_.update(ch, (*worker->values_buffer(ch, 1))[0], (*worker->values_buffer(ch, 2))[0],
                             current_ratio(session, ch).value_or(0.0), now_s);
        }
    }
    // Trigger records after the readings of the pass: a record may refer to readings that arrived
    // together with it.
    for (const auto& [ch, event] : triggers_) measurement_.trigger(ch, event.first, event.second);
    triggers_.clear();
    // Both ticks run without a Worker too, so time moves on even when no readings can arrive.
    overview_.tick(now_s);
    measurement_.tick(now_s);

    if (before == SnrMeasurement::Phase::noise && measurement_.phase() == SnrMeasurement::Phase::noise) {
        // Until stall_s has passed, the text from start_noise() stays, so a slow first reading
        // does not raise the warning.
        if (measurement_.reporting_channels() == 0 && now_s - started_s_ > measurement_.settings().stall_s)
            set_status("Measuring noise: no channel reports values. Show the channels to measure on the Plot tab.");
        else if (measurement_.reporting_channels() > 0)
            set_status(fmt::format("Measuring noise: hands off the pads. {} channel(s) report values.",
                                   measurement_.reporting_channels()));
    }
    // True once per window, as the next pass starts with the new phase. A stop() between passes
    // does not get here, because `before` then already holds the phase that followed it, and the
    // text set by stop() stays.
    if (before == SnrMeasurement::Phase::noise && measurement_.phase() != before) {
        int stalled = 0;
        for (int ch = 1; ch <= channels; ++ch) stalled += measurement_.result(ch).stalled ? 1 : 0;
        std::string text = fmt::format("Noise measured on {} channel(s).", measurement_.complete_channels());
        if (stalled > 0) text += fmt::format(" {} channel(s) stopped reporting: no figures for them.", stalled);
        set_status(text + " Now press \"Measure touches\".");
    }
    if (measurement_.phase() == SnrMeasurement::Phase::touches) {
        const int total = touches_total();
        if (total > 0)
            set_status(fmt::format("Measuring touches: {} found ({}). Touch the others too; press Stop when done.",
                                   total, touch_counts()));
    }
}

std::vector<SnrMeasurement::HandOver> TuneModel::hand_over(SnrMeasurement::SpanKind kind,
                                                           const std::vector<SnrMeasurement::Span>& spans)
{
    return measurement_.hand_over(kind, spans);
}

bool TuneModel::undo_hand_over()
{
    const bool undone = measurement_.undo_hand_over();
    set_status(undone ? "The last hand-over was taken back." : "No hand-over to take back.");
    return undone;
}

std::optional<double> TuneModel::current_ratio(const ChipSession* session, int channel)
{
    return session ? session->threshold_ratio(channel) : std::nullopt;
}

std::vector<std::pair<int, double>> TuneModel::suggestions() const
{
    std::vector<std::pair<int, double>> out;
    for (int ch = 1; ch <= channels; ++ch)
        if (const auto r = measurement_.result(ch); r.suggested_ratio) out.emplace_back(ch, *r.suggested_ratio);
    return out;
}

std::string TuneModel::left_out_text() const
{
    std::string out;
    for (int ch = 1; ch <= channels; ++ch) {
        const auto r = measurement_.result(ch);
        if (r.signal && !r.suggested_ratio)
            out += fmt::format("{}CH{} left out: {}", out.empty() ? "" : "\n", ch,
                               r.no_suggestion.empty() ? r.note : r.no_suggestion);
    }
    return out;
}

std::vector<TuneModel::Change> TuneModel::changes(const ChipSession* session,
                                                  const std::vector<std::pair<int, double>>& ratios)
{
    std::vector<Change> out;
    for (const auto& [ch, ratio] : ratios) {
        if (ch < 1 || ch > channels) continue;
        const auto now = current_ratio(session, ch);
        // A channel that never reported always counts as a change. With 0.020 reported, a request
        // for 0.020 is dropped, while 0.035 is kept with 0.020 as its `from`.
        if (now && DeviceCommands::ratio_thousandths(*now) == DeviceCommands::ratio_thousandths(ratio)) continue;
        out.push_back({ch, now, ratio});
    }
    return out;
}

bool TuneModel::apply(ChipSession& session, const std::vector<Change>& changes)
{
    // Starts with no slot requested, so this apply touches thresholds alone; a channel without a
    // slot is passed over.
    ReadBackPlan::Values wanted = ReadBackPlan::no_values();
    for (const Change& c : changes) {
        const int slot = ConfigTable::slot_index("threshold_ratio", c.channel);
        if (slot >= 0) wanted[static_cast<std::size_t>(slot)] = c.to;
    }
    // The callback holds `this`, so the model must stay alive and at its address until the
    // read-back ends. On false the arrays stay untouched and earlier outcomes remain on show;
    // applying() then tells a busy session from an empty request.
    if (!session.apply(wanted, [this](const ReadBack& readback) { finished(readback); }, confirm_timeout_s)) {
        set_status(session.applying() ? "Another apply is still waiting for the chip: nothing was sent."
                                      : "No threshold to change: nothing was sent.");
        return false;
    }
    for (const Change& c : changes) {
        // The channel indexes the arrays unchecked. changes() yields 1..channels, and a caller
        // that builds its own list must keep to that range.
        apply_[static_cast<std::size_t>(c.channel)] = Apply::sent;
        seen_[static_cast<std::size_t>(c.channel)].reset();
    }
    set_status(fmt::format("Sent {} threshold ratio(s); waiting for the chip to report them.", changes.size()));
    return true;
}

void TuneModel::finished(const ReadBack& readback)
{
    int confirmed = 0, other = 0;
    for (const ReadBack::Result& r : readback.results()) {
        const ConfigTable::Slot& slot = ConfigTable::settable_slots()[static_cast<std::size_t>(r.slot)];
        if (slot.info().name != "threshold_ratio") continue;
        const auto at = static_cast<std::size_t>(slot.channel);
        seen_[at] = r.seen;
        // The read-back settles the channel, so an open recheck is dropped; a later record cannot
        // overturn this outcome unless the source is lost and returns again.
        recheck_[at] = false;
        switch (r.outcome) {
        case ReadBack::Outcome::confirmed:
            apply_[at] = Apply::confirmed;
            confirmed_[at] = DeviceCommands::ratio_thousandths(r.value);
            seen_[at].reset();
            ++confirmed;
            // Skips the lines below the switch, which forget the confirmed value and count the
            // channel as `other`.
            continue;
        case ReadBack::Outcome::refused: apply_[at] = Apply::refused; break;
        default: apply_[at] = Apply::not_confirmed; break;
        }
        confirmed_[at].reset();
        ++other;
    }
    // A chip error is named only when at least one threshold failed. With 3 confirmed and 1
    // refused, the text gives the 3, the refused command and the error.
    if (other == 0) {
        set_status(fmt::format("The chip confirmed all {} threshold ratio(s).", confirmed));
    } else if (!readback.chip_error().empty()) {
        set_status(fmt::format("{} threshold ratio(s) confirmed; the chip refused \"{}\": {}. See the Apply column.",
                               confirmed, readback.refused_command(), readback.chip_error()));
    } else {
        set_status(fmt::format("{} threshold ratio(s) confirmed; {} not confirmed within {:.0f} s: see the Apply "
                               "column.",
                               confirmed, other, confirm_timeout_s));
    }
}

std::string TuneModel::apply_cell(int channel) const
{
    const auto at = static_cast<std::size_t>(channel);
    std::string text = apply_text(apply_[at]);
    // The reported value is added for not_confirmed alone; a refused channel may hold one in seen_
    // but shows just the refusal.
    if (apply_[at] == Apply::not_confirmed && seen_[at]) text += fmt::format(" (reports {:.3f})", *seen_[at]);
    return text;
}

std::string TuneModel::touch_counts() const
{
    std::string out;
    for (int ch = 1; ch <= channels; ++ch)
        if (const auto n = measurement_.touches(ch).size(); n > 0)
            out += fmt::format("{}CH{}: {}", out.empty() ? "" : ", ", ch, n);
    return out;
}

int TuneModel::touches_total() const
{
    int total = 0;
    for (int ch = 1; ch <= channels; ++ch) total += static_cast<int>(measurement_.touches(ch).size());
    return total;
}

TuningReport TuneModel::report(const ChipSession* session, std::string time, std::string source) const
{
    TuningReport report;
    report.time = std::move(time);
    report.source = std::move(source);
    report.settings = measurement_.settings();
    // Channels without figures get a row too, so row n - 1 is channel n.
    for (int ch = 1; ch <= channels; ++ch)
        report.rows.push_back({measurement_.result(ch), current_ratio(session, ch), apply_cell(ch)});
    return report;
}
