#include "senvik/ui/tunePage.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <string>

#include <QCheckBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "senvik/common/logger.h"
#include "senvik/common/qtText.h"
#include "senvik/core/constants.h"
#include "senvik/core/protocol/deviceCommands.h"
#include "senvik/core/protocol/tpConfig.h"
#include "senvik/core/tuning/tuningReport.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/channelBars.h"
#include "senvik/ui/popUp.h"

namespace {

constexpr const char* kTunePageTag = "Tune";
constexpr int table_every_passes = 10;  // the table follows at 5 Hz; the bars at every pass

std::optional<long long> parse_whole(const std::string& s)
{
    long long v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<double> real(const std::string& s)
{
    try {
        std::size_t used = 0;
        const double v = std::stod(s, &used);
        if (used != s.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

TunePage::TunePage(QWidget* parent) : QWidget(parent)
{
    confirm = [this](const QString& text) {
        return PopUp::question_yes_no(this, QStringLiteral("Apply suggested thresholds"), text);
    };
    choose_report_path = [this] {
        const QString name = QStringLiteral("%1/tuning_%2.csv")
                                 .arg(QString::fromUtf8(Constants::app_export_path.data(),
                                                        static_cast<int>(Constants::app_export_path.size())))
                                 .arg(QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd_HH-mm-ss"));
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save tuning report"), name,
                                            QStringLiteral("CSV files (*.csv)"));
    };

    // Compact, so that the results table keeps most of the page: no group boxes, small print.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);
    QFont small = font();
    small.setPointSize(8);

    bars = new ChannelBars(&overview_, this);
    bars->setFont(small);
    layout->addWidget(bars);
    auto* overview_row = new QHBoxLayout;
    auto* legend = new QLabel(QStringLiteral("Diff (smooth - baseline) in % of the touch threshold (threshold ratio x "
                                             "baseline; dashed: 100 %). Red: touched, blue: not touched, grey: no "
                                             "values; dark tick: recent peak."),
                              this);
    legend->setFont(small);
    overview_row->addWidget(legend, 1);
    checkb_threshold_lines = new QCheckBox(QStringLiteral("Threshold lines on plots"), this);
    checkb_threshold_lines->setChecked(true);
    overview_row->addWidget(checkb_threshold_lines);
    layout->addLayout(overview_row);

    auto* row1 = new QHBoxLayout;
    row1->addWidget(new QLabel(QStringLiteral("Noise samples"), this));
    spin_noise_samples = new QSpinBox(this);
    spin_noise_samples->setRange(10, 100000);
    spin_noise_samples->setValue(500);
    row1->addWidget(spin_noise_samples);
    btn_measure_noise = new QPushButton(QStringLiteral("Measure noise"), this);
    btn_measure_noise->setToolTip(QStringLiteral("Hands off: collects the noise of every channel that reports values"));
    row1->addWidget(btn_measure_noise);
    btn_measure_touches = new QPushButton(QStringLiteral("Measure touches"), this);
    btn_measure_touches->setToolTip(QStringLiteral("Touch the channels, in any order, as often as you like"));
    row1->addWidget(btn_measure_touches);
    btn_stop = new QPushButton(QStringLiteral("Stop"), this);
    row1->addWidget(btn_stop);
    progress = new QProgressBar(this);
    progress->setRange(0, 100);
    progress->setValue(0);
    row1->addWidget(progress, 1);
    btn_undo = new QPushButton(QStringLiteral("Undo hand-over"), this);
    btn_undo->setToolTip(QStringLiteral("Takes back the last span handed over from the plot (A..B as noise window "
                                        "or as one touch)"));
    row1->addWidget(btn_undo);
    btn_apply = new QPushButton(QStringLiteral("Apply suggested thresholds"), this);
    btn_apply->setToolTip(QStringLiteral("Sends the suggested ratios after you confirm; channels without a "
                                         "suggestion are left out"));
    row1->addWidget(btn_apply);
    btn_save = new QPushButton(QStringLiteral("Save report"), this);
    row1->addWidget(btn_save);
    layout->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->addWidget(new QLabel(QStringLiteral("Minimum SNR"), this));
    spin_min_snr = new QDoubleSpinBox(this);
    spin_min_snr->setRange(0.1, 1000.0);
    spin_min_snr->setDecimals(2);
    spin_min_snr->setValue(5.0);
    row2->addWidget(spin_min_snr);
    row2->addWidget(new QLabel(QStringLiteral("Threshold at"), this));
    spin_threshold_share = new QSpinBox(this);
    spin_threshold_share->setRange(10, 100);
    spin_threshold_share->setValue(80);
    spin_threshold_share->setSuffix(QStringLiteral(" % of signal"));
    row2->addWidget(spin_threshold_share);
    row2->addWidget(new QLabel(QStringLiteral("Minimum signal"), this));
    spin_min_signal = new QSpinBox(this);
    spin_min_signal->setRange(0, 1000000);
    spin_min_signal->setSpecialValueText(QStringLiteral("off"));
    row2->addWidget(spin_min_signal);
    label_status = new QLabel(this);
    label_status->setWordWrap(true);
    label_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row2->addWidget(label_status, 1);
    layout->addLayout(row2);

    table = new QTableWidget(SnrMeasurement::channels, static_cast<int>(TuningReport::headers().size()), this);
    QStringList headers;
    for (const auto& h : TuningReport::headers()) headers << qstr(h);
    table->setHorizontalHeaderLabels(headers);
    for (int c = 0; c < table->columnCount(); ++c)
        if (QTableWidgetItem* h = table->horizontalHeaderItem(c))
            h->setToolTip(qstr(TuningReport::header_tips()[static_cast<std::size_t>(c)]));
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setFont(small);
    table->verticalHeader()->setDefaultSectionSize(QFontMetrics(small).height() + 4);
    table->setFont(small);
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c) table->setItem(r, c, new QTableWidgetItem);
    layout->addWidget(table, 1);

    connect(btn_measure_noise, &QPushButton::clicked, this, &TunePage::measure_noise);
    connect(btn_measure_touches, &QPushButton::clicked, this, &TunePage::measure_touches);
    connect(btn_stop, &QPushButton::clicked, this, &TunePage::stop_measurement);
    connect(btn_apply, &QPushButton::clicked, this, &TunePage::apply_suggestions);
    connect(btn_undo, &QPushButton::clicked, this, &TunePage::undo_hand_over);
    connect(btn_save, &QPushButton::clicked, this, [this] {
        const QString path = choose_report_path ? choose_report_path() : QString();
        if (!path.isEmpty()) save_report(path);
    });
    const auto settings_changed = [this] {
        read_settings();
        refresh_table();
    };
    connect(spin_min_snr, qOverload<double>(&QDoubleSpinBox::valueChanged), this, settings_changed);
    connect(spin_threshold_share, qOverload<int>(&QSpinBox::valueChanged), this, settings_changed);
    connect(spin_min_signal, qOverload<int>(&QSpinBox::valueChanged), this, settings_changed);

    // Notices a connection that ended while measuring (the window's passes stop with it).
    watch_ = new QTimer(this);
    watch_->setInterval(250);
    connect(watch_, &QTimer::timeout, this, &TunePage::check_connection);
    watch_->start();

    read_settings();
    set_status(QStringLiteral("Connect, show the channels to tune on the Plot tab, then measure the noise "
                              "with hands off."));
    refresh_controls();
    refresh_table();
}

TunePage::~TunePage() = default;

double TunePage::now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Worker* TunePage::connected_worker() const
{
    Worker* w = worker_source ? worker_source() : nullptr;
    return w && w->is_running() ? w : nullptr;
}

QString TunePage::status_text() const { return label_status->text(); }

void TunePage::set_status(const QString& text)
{
    if (label_status->text() == text) return;
    label_status->setText(text);
    Logger::i(kTunePageTag, text.toStdString());
}

void TunePage::read_settings()
{
    SnrMeasurement::Settings s = measurement_.settings();
    if (measurement_.phase() != SnrMeasurement::Phase::noise) s.noise_samples = spin_noise_samples->value();
    s.min_snr = spin_min_snr->value();
    s.suggest_fraction = spin_threshold_share->value() / 100.0;
    s.min_signal = spin_min_signal->value();
    measurement_.set_settings(s);
}

void TunePage::measure_noise()
{
    if (!connected_worker()) {
        set_status(QStringLiteral("Not connected: connect to the chip first. Nothing was measured."));
        return;
    }
    read_settings();
    measurement_.start_noise();
    progress->setFormat(QStringLiteral("%p%"));
    progress->setValue(0);
    apply_status_.fill({});
    pending_.fill(std::nullopt);
    confirmed_.fill(std::nullopt);
    recheck_.fill(false);
    started_s_ = now_s();
    set_status(QStringLiteral("Measuring noise: hands off the pads."));
    refresh_controls();
    refresh_table();
}

void TunePage::measure_touches()
{
    if (!connected_worker()) {
        set_status(QStringLiteral("Not connected: connect to the chip first. Nothing was measured."));
        return;
    }
    if (measurement_.complete_channels() == 0) {
        set_status(QStringLiteral("Measure the noise first: a touch is measured against the untouched values."));
        return;
    }
    measurement_.start_touches();
    touches_shown_ = -1;
    show_touch_progress();
    refresh_controls();
    refresh_table();
}

void TunePage::stop_measurement()
{
    if (measurement_.phase() == SnrMeasurement::Phase::idle) return;
    const bool noise = measurement_.phase() == SnrMeasurement::Phase::noise;
    measurement_.stop();
    set_status(noise ? QStringLiteral("Noise measurement stopped before it was complete.")
                     : QStringLiteral("Touch measurement stopped."));
    refresh_controls();
    refresh_table();
}

void TunePage::check_connection()
{
    if (measurement_.phase() == SnrMeasurement::Phase::idle || connected_worker()) return;
    measurement_.stop();
    set_status(QStringLiteral("Measurement stopped: the connection ended."));
    refresh_controls();
    refresh_table();
}

void TunePage::take_record(const Fields& record, double time_offset)
{
    if (record.empty()) return;
    const std::string& head = record[Constants::data_head_index];
    if (head == Constants::trigger_format[0] && record.size() == 9) {
        const auto ch = parse_whole(record[2]);
        if (!ch || *ch < 1 || *ch > SnrMeasurement::channels) return;
        const bool active = record[4] == "1";
        const bool inactive = record[5] == "1";
        if (active == inactive) return;  // neither or both: not a change of the touch state
        overview_.set_active(static_cast<int>(*ch), active);
        triggers_.push_back({static_cast<int>(*ch), {real(record[1]).value_or(NAN) + time_offset, active}});
        return;
    }
    if (head == Constants::config_format[0] && record.size() == 6 && record[3] == "threshold_ratio") {
        const auto ch = parse_whole(record[2]);
        const auto value = real(record[5]);
        if (!ch || *ch < 1 || *ch > SnrMeasurement::channels || !value) return;
        const auto at = static_cast<std::size_t>(*ch);
        const long long reported = DeviceCommands::ratio_thousandths(*value);
        auto& pending = pending_[at];
        if (pending && reported == pending->thousandths) {
            pending.reset();
            apply_status_[at] = QStringLiteral("confirmed");
            confirmed_[at] = reported;
            recheck_[at] = false;
            report_apply_outcome();
            refresh_table();
        } else if (recheck_[at]) {
            recheck_[at] = false;
            const bool same = confirmed_[at] == reported;
            apply_status_[at] = same ? QStringLiteral("confirmed") : QStringLiteral("not confirmed");
            if (!same) confirmed_[at].reset();
            refresh_table();
        }
    }
}

void TunePage::source_returned()
{
    bool changed = false;
    for (std::size_t ch = 1; ch < apply_status_.size(); ++ch) {
        if (apply_status_[ch] != QLatin1String("confirmed")) continue;
        apply_status_[ch] = QStringLiteral("unconfirmed");
        recheck_[ch] = true;
        changed = true;
    }
    if (changed) refresh_table();
}

void TunePage::pass()
{
    Worker* w = worker_source ? worker_source() : nullptr;
    const double now = now_s();
    // The noise phase can end inside a feed as well as in tick().
    const SnrMeasurement::Phase before = measurement_.phase();
    if (w) {
        w->consume_queue();
        const auto fresh = fresh_.take(*w, [this](const FreshSamples::Sample& s) {
            measurement_.feed(s.channel, s.time, s.raw, s.smooth, s.baseline);
        });
        for (int ch = 1; ch <= SnrMeasurement::channels; ++ch) {
            if (fresh[static_cast<std::size_t>(ch)] == 0) continue;
            overview_.update(ch, (*w->values_buffer(ch, 1))[0], (*w->values_buffer(ch, 2))[0],
                             current_ratio ? current_ratio(ch) : 0.0, now);
        }
    }
    // Trigger records after the readings of the pass: a record may refer to readings that arrived
    // together with it.
    for (const auto& [ch, event] : triggers_) measurement_.trigger(ch, event.first, event.second);
    triggers_.clear();

    overview_.tick(now);
    measurement_.tick(now);
    if (isVisible()) bars->update();

    for (int ch = 1; ch <= SnrMeasurement::channels; ++ch) {
        auto& pending = pending_[static_cast<std::size_t>(ch)];
        if (pending && now > pending->deadline_s) {
            pending.reset();
            apply_status_[static_cast<std::size_t>(ch)] = QStringLiteral("not confirmed");
            report_apply_outcome();
            refresh_table();
        }
    }

    if (before == SnrMeasurement::Phase::noise) {
        const double share = measurement_.noise_progress();
        progress->setValue(static_cast<int>(std::lround(share * 100)));
        if (measurement_.reporting_channels() == 0 && now - started_s_ > measurement_.settings().stall_s)
            set_status(QStringLiteral("Measuring noise: no channel reports values. Show the channels to measure "
                                      "on the Plot tab."));
        else if (measurement_.reporting_channels() > 0)
            set_status(QStringLiteral("Measuring noise: hands off the pads. %1 channel(s) report values.")
                           .arg(measurement_.reporting_channels()));
    }
    if (measurement_.phase() != before && before == SnrMeasurement::Phase::noise) {
        progress->setValue(100);
        int stalled = 0;
        for (int ch = 1; ch <= SnrMeasurement::channels; ++ch) stalled += measurement_.result(ch).stalled ? 1 : 0;
        QString text = QStringLiteral("Noise measured on %1 channel(s).").arg(measurement_.complete_channels());
        if (stalled > 0) text += QStringLiteral(" %1 channel(s) stopped reporting: no figures for them.").arg(stalled);
        set_status(text + QStringLiteral(" Now press \"Measure touches\"."));
    }
    if (measurement_.phase() == SnrMeasurement::Phase::touches) show_touch_progress();
    if (measurement_.phase() != shown_phase_ || ++passes_ >= table_every_passes) {
        passes_ = 0;
        refresh_controls();
        refresh_table();
    }
}

void TunePage::refresh_controls()
{
    const SnrMeasurement::Phase phase = measurement_.phase();
    shown_phase_ = phase;
    btn_measure_noise->setEnabled(phase == SnrMeasurement::Phase::idle);
    btn_measure_touches->setEnabled(phase == SnrMeasurement::Phase::idle);
    btn_stop->setEnabled(phase != SnrMeasurement::Phase::idle);
    spin_noise_samples->setEnabled(phase != SnrMeasurement::Phase::noise);
}

void TunePage::refresh_table()
{
    constexpr int snr_col = 7, pass_col = 8, suggested_col = 10, margin_in_col = 11, margin_out_col = 12,
                  note_col = 14;
    const QColor bad_text("#c62828"), bad_fill("#fde0e0"), good_text("#2e7d32");
    for (int ch = 1; ch <= SnrMeasurement::channels; ++ch) {
        TuningReport::Row row{measurement_.result(ch), std::nullopt, apply_status_[static_cast<std::size_t>(ch)].toStdString()};
        if (current_ratio) row.current_ratio = current_ratio(ch);
        const auto cells = TuningReport::cells(row);
        const SnrMeasurement::Result& r = row.result;
        const QColor text_color = r.reported ? palette().color(QPalette::Text) : QColor("#a0a0a0");
        for (int c = 0; c < table->columnCount() && c < static_cast<int>(cells.size()); ++c) {
            QTableWidgetItem* item = table->item(ch - 1, c);
            const QString text = qstr(cells[static_cast<std::size_t>(c)]);
            if (item->text() != text) item->setText(text);
            // Failures and margins that let noise through or miss a touch stand out.
            const bool bad = (r.pass == false && (c == snr_col || c == pass_col)) ||
                             (c == margin_in_col && r.margin_in && !(*r.margin_in > 0)) ||
                             (c == margin_out_col && r.margin_out && !(*r.margin_out > 0)) ||
                             (c == suggested_col && !r.no_suggestion.empty());
            item->setForeground(bad ? bad_text : (c == pass_col && r.pass ? good_text : text_color));
            item->setBackground(bad ? QBrush(bad_fill) : QBrush());
            QFont f = item->font();
            f.setBold(bad);
            item->setFont(f);
        }
        table->item(ch - 1, note_col)->setToolTip(qstr(r.note));
        table->item(ch - 1, suggested_col)->setToolTip(qstr(r.no_suggestion));
    }
    btn_undo->setEnabled(measurement_.hand_overs() > 0);
}

QString TunePage::left_out_text() const
{
    QStringList lines;
    for (int ch = 1; ch <= SnrMeasurement::channels; ++ch) {
        const auto r = measurement_.result(ch);
        if (r.signal && !r.suggested_ratio)
            lines << QStringLiteral("CH%1 left out: %2")
                         .arg(ch)
                         .arg(qstr(r.no_suggestion.empty() ? r.note : r.no_suggestion));
    }
    return lines.join('\n');
}

QString TunePage::touch_counts() const
{
    QStringList parts;
    for (int ch = 1; ch <= SnrMeasurement::channels; ++ch)
        if (const auto n = measurement_.touches(ch).size(); n > 0) parts << QStringLiteral("CH%1: %2").arg(ch).arg(n);
    return parts.join(QStringLiteral(", "));
}

void TunePage::show_touch_progress()
{
    int total = 0;
    for (int ch = 1; ch <= SnrMeasurement::channels; ++ch) total += static_cast<int>(measurement_.touches(ch).size());
    if (total == touches_shown_) return;
    touches_shown_ = total;
    const QString counts = touch_counts();
    progress->setValue(0);
    progress->setFormat(total == 0 ? QStringLiteral("no touch yet") : QStringLiteral("Touches %1").arg(counts));
    set_status(total == 0 ? QStringLiteral("Measuring touches: touch each channel, lightly and off-centre, as often "
                                           "as you like; press Stop when done.")
                          : QStringLiteral("Measuring touches: %1 found (%2). Touch the others too; press Stop when "
                                           "done.")
                                .arg(total)
                                .arg(counts));
}

void TunePage::apply_suggestions()
{
    std::vector<std::pair<int, double>> ratios;
    for (int ch = 1; ch <= SnrMeasurement::channels; ++ch)
        if (const auto r = measurement_.result(ch); r.suggested_ratio) ratios.emplace_back(ch, *r.suggested_ratio);
    apply_ratios(ratios, left_out_text());
}

bool TunePage::apply_ratios(const std::vector<std::pair<int, double>>& ratios, const QString& left_out)
{
    Worker* w = connected_worker();
    if (!w) {
        set_status(QStringLiteral("Not connected: nothing was sent."));
        return false;
    }
    struct Change {
        int channel;
        double from, to;
    };
    std::vector<Change> changes;
    for (const auto& [ch, ratio] : ratios) {
        if (ch < 1 || ch > SnrMeasurement::channels) continue;
        const double now = current_ratio ? current_ratio(ch) : -1.0;
        if (DeviceCommands::ratio_thousandths(now) == DeviceCommands::ratio_thousandths(ratio)) continue;
        changes.push_back({ch, now, ratio});
    }
    if (changes.empty()) {
        set_status(QStringLiteral("No threshold to change: no channel has a suggestion that differs from its "
                                  "current ratio.") +
                   (left_out.isEmpty() ? QString() : QStringLiteral("\n") + left_out));
        return false;
    }
    QString text = QStringLiteral("Send these threshold ratios to the chip?\n\n");
    for (const Change& c : changes)
        text += QStringLiteral("CH%1: %2 -> %3\n").arg(c.channel).arg(c.from, 0, 'f', 3).arg(c.to, 0, 'f', 3);
    if (!left_out.isEmpty()) text += QStringLiteral("\nNot sent (no safe threshold):\n") + left_out + '\n';
    if (confirm && !confirm(text)) {
        set_status(QStringLiteral("Nothing was sent."));
        return false;
    }
    const double deadline = now_s() + confirm_timeout_s;
    for (const Change& c : changes) {
        if (send_ratio)
            send_ratio(*w, c.channel, c.to);
        else
            w->send_command(DeviceCommands::judge_channel(c.channel, c.to));
        pending_[static_cast<std::size_t>(c.channel)] = Pending{DeviceCommands::ratio_thousandths(c.to), deadline};
        apply_status_[static_cast<std::size_t>(c.channel)] = QStringLiteral("sent");
    }
    set_status(QStringLiteral("Sent %1 threshold ratio(s); waiting for the chip to report them.").arg(changes.size()) +
               (left_out.isEmpty() ? QString() : QStringLiteral("\n") + left_out));
    refresh_table();
    return true;
}

void TunePage::report_apply_outcome()
{
    int confirmed = 0, unconfirmed = 0;
    for (int ch = 1; ch <= SnrMeasurement::channels; ++ch) {
        if (pending_[static_cast<std::size_t>(ch)]) return;  // still waiting for some
        confirmed += apply_status_[static_cast<std::size_t>(ch)] == QLatin1String("confirmed") ? 1 : 0;
        unconfirmed += apply_status_[static_cast<std::size_t>(ch)] == QLatin1String("not confirmed") ? 1 : 0;
    }
    if (unconfirmed == 0)
        set_status(QStringLiteral("The chip confirmed all %1 threshold ratio(s).").arg(confirmed));
    else
        set_status(QStringLiteral("%1 threshold ratio(s) confirmed; %2 not confirmed within %3 s: see the Apply "
                                  "column.")
                       .arg(confirmed)
                       .arg(unconfirmed)
                       .arg(confirm_timeout_s));
}

bool TunePage::save_report(const QString& path)
{
    TuningReport report;
    report.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    report.source = source_text ? source_text().toStdString() : std::string();
    report.settings = measurement_.settings();
    for (int ch = 1; ch <= SnrMeasurement::channels; ++ch) {
        TuningReport::Row row{measurement_.result(ch), std::nullopt,
                              apply_status_[static_cast<std::size_t>(ch)].toStdString()};
        if (current_ratio) row.current_ratio = current_ratio(ch);
        report.rows.push_back(std::move(row));
    }
    if (!report.write(path.toStdString(), TpConfig::current)) {
        set_status(QStringLiteral("Could not write the report to %1.").arg(path));
        return false;
    }
    set_status(QStringLiteral("Report saved: %1").arg(path));
    return true;
}

std::vector<SnrMeasurement::HandOver> TunePage::hand_over(SnrMeasurement::SpanKind kind,
                                                         const std::vector<SnrMeasurement::Span>& spans)
{
    auto out = measurement_.hand_over(kind, spans);
    refresh_table();
    refresh_controls();
    return out;
}

bool TunePage::undo_hand_over()
{
    const bool undone = measurement_.undo_hand_over();
    set_status(undone ? QStringLiteral("The last hand-over was taken back.")
                      : QStringLiteral("No hand-over to take back."));
    refresh_table();
    refresh_controls();
    return undone;
}
