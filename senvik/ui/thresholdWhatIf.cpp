#include "senvik/ui/thresholdWhatIf.h"

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPen>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "senvik/ui/qwtCompat.h"  // before the other Qwt headers
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_zoneitem.h>
#include <qwt_plot_zoomer.h>

#include "senvik/common/logger.h"
#include "senvik/core/view/seriesSnapshot.h"
#include "senvik/ui/plotRow.h"
#include "senvik/ui/thresholdCurve.h"

namespace {

constexpr const char* kThresholdWhatIfTag = "WhatIf";

// A legend entry for shaded zones (a zone item draws no legend icon of its own): a curve without
// data drawn as a thick line of the zone's colour.
QwtPlotItem* legend_swatch(QwtPlot* plot, const QColor& color, const QString& name)
{
    auto* swatch = new QwtPlotCurve(name);
    QColor solid = color;
    solid.setAlpha(std::min(255, color.alpha() * 3));
    swatch->setPen(solid, 8);
    swatch->setLegendAttribute(QwtPlotCurve::LegendShowLine);
    swatch->setItemAttribute(QwtPlotItem::Legend, true);
    swatch->setItemAttribute(QwtPlotItem::AutoScale, false);
    swatch->attach(plot);
    return swatch;
}
const char* const kReleaseLabels[] = {"4/8", "3/8", "2/8", "1"};

QString figure(const std::optional<double>& v, int decimals = 1)
{
    return v ? QString::number(*v, 'f', decimals) : QString();
}

QString settings_text(const JudgementSettings& s)
{
    int release = 0;
    for (int i = 0; i < 4; ++i)
        if (JudgementSettings::share_of_noise_index(i) == s.release_share) release = i;
    return QStringLiteral("%1, %2 x, %3").arg(s.ratio, 0, 'f', 3).arg(s.debounce).arg(kReleaseLabels[release]);
}

QString reference_text(ThresholdSweep::Reference r)
{
    switch (r) {
    case ThresholdSweep::Reference::chip: return QStringLiteral("chip");
    case ThresholdSweep::Reference::raw: return QStringLiteral("raw");
    case ThresholdSweep::Reference::none: break;
    }
    return QStringLiteral("none");
}

// The table's columns, with what each holds.
struct Column {
    const char* title;
    const char* tip;
};
const Column kColumns[] = {
    {"CH", "Channel"},
    {"Reference", "What the candidate is compared with: the chip's trigger records, or touches found in raw as "
                  "the Tune page finds them (the recording's first samples are its untouched noise)"},
    {"Chip touches", "Touches the chip reported (trigger records)"},
    {"Candidate", "Threshold ratio, debounce count, release level"},
    {"Touches", "Touches the candidate would detect"},
    {"Missed", "Reference touches no candidate touch overlaps"},
    {"False", "Candidate touches that overlap no reference touch; those within the refractory time of one "
              "another count once"},
    {"False/h", "False touches per hour of recording"},
    {"Shortest ms", "Shortest candidate touch"},
    {"Longest ms", "Longest candidate touch"},
    {"Delay ms", "Mean detection delay: start of the candidate touch - start of the reference touch"},
    {"Margin in", "Release level - the largest untouched difference, in counts at the mean baseline (> 0: noise "
                  "stays below)"},
    {"Margin out", "Weakest touch's mean difference - the threshold, in counts at the mean baseline (> 0: every "
                   "touch reaches it)"},
    {"Suggested", "Middle of the ratios with neither missed nor false touches in the sweep"},
    {"Agreement", "The model at the chip's reported settings against its trigger records: touches started within "
                  "2 samples of the chip's"},
};

}  // namespace

WhatIfView::WhatIfView(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("whatif_view"));
    setWindowTitle(tr("Threshold what-if"));
    _all = JudgementSettings::chip_defaults();
    auto* layout = new QVBoxLayout(this);

    auto* file_row = new QHBoxLayout;
    file_row->addWidget(new QLabel(tr("Recording:"), this));
    edit_path = new QLineEdit(this);
    edit_path->setObjectName(QStringLiteral("whatif_path"));
    edit_path->setPlaceholderText(tr("a CSV file that \"Save in File\" wrote"));
    file_row->addWidget(edit_path, 1);
    btn_open = new QPushButton(tr("Open..."), this);
    file_row->addWidget(btn_open);
    layout->addLayout(file_row);

    auto* settings_row = new QHBoxLayout;
    auto* channels_box = new QGroupBox(tr("Channels"), this);
    auto* channels_grid = new QGridLayout(channels_box);
    for (int ch = 1; ch <= channels; ++ch) {
        auto* box = new QCheckBox(QStringLiteral("CH%1").arg(ch), channels_box);
        box->setObjectName(QStringLiteral("whatif_ch%1").arg(ch));
        channels_grid->addWidget(box, (ch - 1) / 7, (ch - 1) % 7);
        check_channels[static_cast<std::size_t>(ch)] = box;
    }
    settings_row->addWidget(channels_box);

    auto* cand_box = new QGroupBox(tr("Candidate"), this);
    auto* cand = new QGridLayout(cand_box);
    comb_candidate_for = new QComboBox(cand_box);
    comb_candidate_for->addItem(tr("All channels"));
    for (int ch = 1; ch <= channels; ++ch) comb_candidate_for->addItem(QStringLiteral("CH%1").arg(ch));
    comb_candidate_for->setToolTip(tr("Settings for all channels, or for one channel (its own then override)"));
    spin_ratio = new QDoubleSpinBox(cand_box);
    spin_ratio->setDecimals(3);
    spin_ratio->setRange(0.001, 1.0);
    spin_ratio->setSingleStep(0.001);
    spin_debounce = new QSpinBox(cand_box);
    spin_debounce->setRange(1, 8);
    spin_debounce->setToolTip(tr("Consecutive samples beyond the level before the state changes"));
    comb_release = new QComboBox(cand_box);
    for (const char* label : kReleaseLabels) comb_release->addItem(QString::fromLatin1(label));
    comb_release->setToolTip(tr("Release level as a share of the threshold (the noise threshold setting)"));
    cand->addWidget(new QLabel(tr("For"), cand_box), 0, 0);
    cand->addWidget(comb_candidate_for, 0, 1);
    cand->addWidget(new QLabel(tr("Ratio"), cand_box), 0, 2);
    cand->addWidget(spin_ratio, 0, 3);
    cand->addWidget(new QLabel(tr("Debounce"), cand_box), 0, 4);
    cand->addWidget(spin_debounce, 0, 5);
    cand->addWidget(new QLabel(tr("Release at"), cand_box), 0, 6);
    cand->addWidget(comb_release, 0, 7);
    spin_from = new QDoubleSpinBox(cand_box);
    spin_to = new QDoubleSpinBox(cand_box);
    for (QDoubleSpinBox* s : {spin_from, spin_to}) {
        s->setDecimals(3);
        s->setRange(0.001, 1.0);
        s->setSingleStep(0.005);
    }
    spin_from->setValue(0.005);
    spin_to->setValue(0.300);
    spin_steps = new QSpinBox(cand_box);
    spin_steps->setRange(2, 1000);
    spin_steps->setValue(100);
    cand->addWidget(new QLabel(tr("Sweep ratio"), cand_box), 1, 0);
    cand->addWidget(spin_from, 1, 1);
    cand->addWidget(new QLabel(tr("to"), cand_box), 1, 2);
    cand->addWidget(spin_to, 1, 3);
    cand->addWidget(new QLabel(tr("Steps"), cand_box), 1, 4);
    cand->addWidget(spin_steps, 1, 5);
    settings_row->addWidget(cand_box, 1);
    layout->addLayout(settings_row);

    auto* run_row = new QHBoxLayout;
    btn_run = new QPushButton(tr("Evaluate"), this);
    btn_run->setObjectName(QStringLiteral("whatif_run"));
    btn_cancel = new QPushButton(tr("Cancel"), this);
    btn_cancel->setObjectName(QStringLiteral("whatif_cancel"));
    btn_cancel->setEnabled(false);
    progress = new QProgressBar(this);
    progress->setRange(0, 1000);
    progress->setValue(0);
    progress->setFormat(QStringLiteral("%p%"));
    label_status = new QLabel(tr("Open a recording, tick the channels, then Evaluate."), this);
    label_status->setWordWrap(true);
    run_row->addWidget(btn_run);
    run_row->addWidget(btn_cancel);
    run_row->addWidget(progress);
    run_row->addWidget(label_status, 1);
    layout->addLayout(run_row);
    label_agreement = new QLabel(this);
    label_agreement->setWordWrap(true);
    layout->addWidget(label_agreement);

    auto* split = new QSplitter(Qt::Vertical, this);
    table = new QTableWidget(0, static_cast<int>(std::size(kColumns)), split);
    table->setObjectName(QStringLiteral("whatif_table"));
    for (int c = 0; c < table->columnCount(); ++c) {
        auto* head = new QTableWidgetItem(tr(kColumns[c].title));
        head->setToolTip(tr(kColumns[c].tip));
        table->setHorizontalHeaderItem(c, head);
    }
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    split->addWidget(table);

    auto* plots = new QWidget(split);
    auto* plots_layout = new QVBoxLayout(plots);
    plots_layout->setContentsMargins(0, 0, 0, 0);
    auto* plot_row = new QHBoxLayout;
    comb_plot_channel = new QComboBox(plots);
    comb_plot_channel->setObjectName(QStringLiteral("whatif_plot_channel"));
    for (int ch = 1; ch <= channels; ++ch) comb_plot_channel->addItem(QStringLiteral("CH%1").arg(ch), ch);
    plot_row->addWidget(new QLabel(tr("Show"), plots));
    plot_row->addWidget(comb_plot_channel);
    plot_row->addStretch(1);
    plot_row->addWidget(new QLabel(tr("Ratio"), plots));
    spin_use = new QDoubleSpinBox(plots);
    spin_use->setDecimals(3);
    spin_use->setRange(0.001, 1.0);
    spin_use->setSingleStep(0.001);
    spin_use->setValue(_all.ratio);
    plot_row->addWidget(spin_use);
    btn_use = new QPushButton(tr("Use this ratio"), plots);
    btn_use->setObjectName(QStringLiteral("whatif_use"));
    btn_use->setToolTip(tr("Send this ratio for the shown channel to the chip through the Tune page (you confirm "
                           "first; the chip's report confirms it)"));
    btn_use->setEnabled(false);
    plot_row->addWidget(btn_use);
    plots_layout->addLayout(plot_row);
    auto* plots_side = new QHBoxLayout;
    curve_plot = new PlotRow(0, tr("smooth"), plots);
    curve_plot->setObjectName(QStringLiteral("whatif_curve"));
    curve_plot->setToolTip(tr("Drag to zoom in; right click to zoom out"));
    _zoomer = new QwtPlotZoomer(curve_plot->canvas());
    _zoomer->setTrackerMode(QwtPicker::AlwaysOff);
    plots_side->addWidget(curve_plot, 3);
    sweep_plot = new QwtPlot(plots);
    sweep_plot->setObjectName(QStringLiteral("whatif_sweep"));
    sweep_plot->setAxisTitle(QwtPlot::xBottom, tr("threshold ratio"));
    sweep_plot->setAxisTitle(QwtPlot::yLeft, tr("touches"));
    sweep_plot->insertLegend(new QwtLegend(sweep_plot), QwtPlot::BottomLegend);
    sweep_plot->setMinimumSize(320, 160);  // below its size hint: the window must fit a laptop screen
    auto* grid = new QwtPlotGrid;
    grid->setPen(QColor(128, 128, 128, 60), 0);
    grid->attach(sweep_plot);
    plots_side->addWidget(sweep_plot, 2);
    plots_layout->addLayout(plots_side, 1);
    split->addWidget(plots);
    table->setMinimumHeight(90);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    split->setSizes({170, 400});
    layout->addWidget(split, 1);

    connect(btn_open, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Open recording"), edit_path->text(),
                                                          tr("Recordings (*.csv);;All files (*)"));
        if (!path.isEmpty()) set_recording(path);
    });
    connect(btn_run, &QPushButton::clicked, this, [this] { start(); });
    connect(btn_cancel, &QPushButton::clicked, this, &WhatIfView::cancel);
    connect(comb_candidate_for, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &WhatIfView::_show_candidate_target);
    connect(spin_ratio, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &WhatIfView::_candidate_edited);
    connect(spin_debounce, qOverload<int>(&QSpinBox::valueChanged), this, &WhatIfView::_candidate_edited);
    connect(comb_release, qOverload<int>(&QComboBox::currentIndexChanged), this, &WhatIfView::_candidate_edited);
    connect(comb_plot_channel, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        _show_curve();
        _show_sweep();
    });
    connect(btn_use, &QPushButton::clicked, this, [this] { emit use_ratio(_plot_channel(), spin_use->value()); });

    _poller = new QTimer(this);
    _poller->setInterval(100);
    connect(_poller, &QTimer::timeout, this, &WhatIfView::_poll);
    _show_candidate_target();
    resize(1300, 740);
}

WhatIfView::~WhatIfView()
{
    _cancel = true;
    if (_thread.joinable()) _thread.join();
    // The plot row does not delete the items put beside its own series.
    qDeleteAll(_curve_items);
    _curve_items.clear();
}

void WhatIfView::set_recording(const QString& path) { edit_path->setText(path); }

QString WhatIfView::status_text() const { return label_status->text(); }

void WhatIfView::_set_status(const QString& text)
{
    label_status->setText(text);
    Logger::i(kThresholdWhatIfTag, text.toStdString());
}

int WhatIfView::_plot_channel() const { return comb_plot_channel->currentData().toInt(); }

JudgementSettings WhatIfView::_settings_for(int channel) const
{
    const auto& own = _per_channel[static_cast<std::size_t>(channel)];
    return own ? *own : _all;
}

void WhatIfView::_show_candidate_target()
{
    const int target = comb_candidate_for->currentIndex();
    const JudgementSettings s = target == 0 ? _all : _settings_for(target);
    _showing_target = true;
    spin_ratio->setValue(s.ratio);
    spin_debounce->setValue(s.debounce);
    int release = 0;
    for (int i = 0; i < 4; ++i)
        if (JudgementSettings::share_of_noise_index(i) == s.release_share) release = i;
    comb_release->setCurrentIndex(release);
    _showing_target = false;
}

void WhatIfView::_candidate_edited()
{
    if (_showing_target) return;
    JudgementSettings s;
    s.ratio = spin_ratio->value();
    s.debounce = spin_debounce->value();
    s.release_share = JudgementSettings::share_of_noise_index(comb_release->currentIndex());
    const int target = comb_candidate_for->currentIndex();
    if (target == 0)
        _all = s;
    else
        _per_channel[static_cast<std::size_t>(target)] = s;
}

bool WhatIfView::start()
{
    if (running()) return false;
    const QString path = edit_path->text().trimmed();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        _set_status(tr("No recording: open a CSV file that \"Save in File\" wrote."));
        return false;
    }
    ThresholdSweep::Options o;
    bool any = false;
    for (int ch = 1; ch <= channels; ++ch) {
        if (!check_channels[static_cast<std::size_t>(ch)]->isChecked()) continue;
        const JudgementSettings s = _settings_for(ch);
        auto& cands = o.candidates[static_cast<std::size_t>(ch)];
        cands.push_back(s);
        const auto steps = ThresholdSweep::ratio_steps(spin_from->value(), spin_to->value(), spin_steps->value(), s);
        cands.insert(cands.end(), steps.begin(), steps.end());
        any = true;
    }
    if (!any) {
        _set_status(tr("No channel ticked: tick the channels to evaluate."));
        return false;
    }
    int shown = _plot_channel();
    if (o.candidates[static_cast<std::size_t>(shown)].empty()) {
        for (int ch = 1; ch <= channels; ++ch)
            if (!o.candidates[static_cast<std::size_t>(ch)].empty()) {
                shown = ch;
                break;
            }
        comb_plot_channel->blockSignals(true);
        comb_plot_channel->setCurrentIndex(shown - 1);
        comb_plot_channel->blockSignals(false);
    }
    o.trace_channel = shown;
    o.trace_candidate = 0;
    o.trace_points = 20000;  // enough to zoom into single touches of a long recording
    _sweep_from = 1;

    _sweep = std::make_unique<ThresholdSweep>(o);
    _cancel = false;
    _done_flag = false;
    _progress = 0.0;
    _running_path = path;
    const std::string file = path.toStdString();
    ThresholdSweep* sweep = _sweep.get();
    _thread = std::thread([this, sweep, file] {
        _outcome = sweep->run(file, [this](double p) { _progress = p; }, &_cancel);
        _done_flag = true;
    });
    btn_run->setEnabled(false);
    btn_cancel->setEnabled(true);
    progress->setValue(0);
    _set_status(tr("Reading %1 ...").arg(QFileInfo(path).fileName()));
    _poller->start();
    return true;
}

void WhatIfView::cancel()
{
    if (running()) _cancel = true;
}

void WhatIfView::_poll()
{
    progress->setValue(static_cast<int>(_progress.load() * 1000.0));
    if (_done_flag) _done();
}

void WhatIfView::_done()
{
    _poller->stop();
    if (_thread.joinable()) _thread.join();
    btn_run->setEnabled(true);
    btn_cancel->setEnabled(false);
    if (_outcome.cancelled) {
        progress->setValue(0);
        _set_status(tr("Cancelled: nothing evaluated."));
    } else if (!_outcome.ok) {
        _set_status(tr("Not a recording: %1").arg(QString::fromStdString(_outcome.error)));
    } else {
        progress->setValue(1000);
        _results = _sweep->results();
        _trace = _sweep->trace();
        QString text = tr("%1: %2 records").arg(QFileInfo(_running_path).fileName()).arg(_outcome.records);
        if (_outcome.bad_rows) text += tr(", %1 bad rows skipped").arg(_outcome.bad_rows);
        if (_trace.spans_cut) text += tr("; the curve shows the first touch periods only");
        _set_status(text + '.');
        _fill_table();
        _show_curve();
        _show_sweep();
    }
    _sweep.reset();
    emit finished();
}

std::optional<double> WhatIfView::suggested(int channel) const
{
    for (const auto& r : _results)
        if (r.channel == channel && r.candidates.size() > _sweep_from)
            return ThresholdSweep::suggested_ratio(
                std::vector<ThresholdSweep::CandidateResult>(r.candidates.begin() + static_cast<long>(_sweep_from),
                                                             r.candidates.end()));
    return std::nullopt;
}

void WhatIfView::_fill_table()
{
    table->setRowCount(static_cast<int>(_results.size()));
    int chip = 0, matched = 0, missed = 0, extra = 0, channels_with_records = 0;
    bool assumed = false;
    for (int row = 0; row < static_cast<int>(_results.size()); ++row) {
        const auto& r = _results[static_cast<std::size_t>(row)];
        const auto& c = r.candidates.front();
        const auto& a = r.agreement;
        QString agreement;
        if (a.chip_touches > 0 || a.model_touches > 0) {
            agreement = QStringLiteral("%1 % (%2 of %3)")
                            .arg(a.share().value_or(0) * 100.0, 0, 'f', 0)
                            .arg(a.matched)
                            .arg(a.chip_touches);
        }
        if (r.chip_touches > 0) {
            ++channels_with_records;
            chip += a.chip_touches;
            matched += a.matched;
            missed += a.missed;
            extra += a.extra;
            assumed = assumed || !a.settings_reported;
        }
        const QString cells[] = {
            QStringLiteral("CH%1").arg(r.channel),
            reference_text(r.reference),
            QString::number(r.chip_touches),
            settings_text(c.settings),
            QString::number(c.touches),
            r.reference == ThresholdSweep::Reference::none ? QString() : QString::number(c.missed),
            r.reference == ThresholdSweep::Reference::none ? QString() : QString::number(c.extra),
            figure(c.extra_per_hour, 1),
            figure(c.shortest_ms, 0),
            figure(c.longest_ms, 0),
            figure(c.mean_delay_ms, 0),
            figure(c.margin_in, 1),
            figure(c.margin_out, 1),
            figure(suggested(r.channel), 3),
            agreement,
        };
        for (int col = 0; col < table->columnCount(); ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            if ((col == 5 || col == 6) && !cells[col].isEmpty() && cells[col] != QLatin1String("0"))
                item->setForeground(QColor(0xc6, 0x28, 0x28));
            if ((col == 11 || col == 12) && cells[col].startsWith('-')) item->setForeground(QColor(0xc6, 0x28, 0x28));
            table->setItem(row, col, item);
        }
    }
    if (channels_with_records == 0) {
        label_agreement->setText(tr("The recording holds no trigger records of these channels: the candidates are "
                                    "compared with touches found in raw, and the model's agreement with the chip "
                                    "cannot be checked."));
    } else {
        const int all = matched + missed + extra;
        label_agreement->setText(
            tr("Model at the chip's reported settings%1 against its trigger records: %2 of %3 touches matched within "
               "2 samples (%4 %), %5 missed, %6 extra. The what-if is as trustworthy as this agreement.")
                .arg(assumed ? tr(" (defaults assumed where the recording holds none)") : QString())
                .arg(matched)
                .arg(chip)
                .arg(all ? 100.0 * matched / all : 0.0, 0, 'f', 1)
                .arg(missed)
                .arg(extra));
    }
}

void WhatIfView::_show_curve()
{
    // Items beside the row's own series: the release line and the touch periods.
    qDeleteAll(_curve_items);  // each detaches itself
    _curve_items.clear();
    const int ch = _plot_channel();
    if (_trace.channel != ch || _trace.points.empty()) {
        curve_plot->freeze({});
        if (!_results.empty())
            curve_plot->setAxisTitle(QwtPlot::yLeft, tr("CH%1: evaluate again to see its curve").arg(ch));
        curve_plot->replot();
        return;
    }
    JudgementSettings s;
    for (const auto& r : _results)
        if (r.channel == ch) s = r.candidates.front().settings;
    std::vector<double> t, smooth, base, threshold, release;
    for (const auto& p : _trace.points) {
        t.push_back(p.time);
        smooth.push_back(p.smooth);
        base.push_back(p.baseline);
        threshold.push_back(p.baseline * (1.0 + s.ratio));
        release.push_back(p.baseline * (1.0 + s.release_ratio()));
    }
    PlotRow::Snapshots snaps;
    snaps[0] = {std::make_shared<SeriesSnapshot>(t, smooth), QColor("#1565c0"), tr("smooth")};
    snaps[1] = {std::make_shared<SeriesSnapshot>(t, base), QColor("#616161"), tr("baseline")};
    snaps[2] = {std::make_shared<SeriesSnapshot>(t, threshold), QColor(ThresholdCurve::color),
                tr("threshold %1").arg(s.ratio, 0, 'f', 3)};
    curve_plot->setAxisTitle(QwtPlot::yLeft, tr("CH%1").arg(ch));
    curve_plot->freeze(snaps);
    auto* rel = new QwtPlotCurve(QStringLiteral("release"));
    rel->setSamples(QVector<double>(t.begin(), t.end()), QVector<double>(release.begin(), release.end()));
    rel->setPen(QColor(ThresholdCurve::color), 0, Qt::DashLine);
    rel->setItemAttribute(QwtPlotItem::Legend, true);
    rel->setLegendAttribute(QwtPlotCurve::LegendShowLine);
    rel->attach(curve_plot);
    _curve_items << rel;
    const auto add_zones = [this](const std::vector<ThresholdSweep::Trace::Span>& spans, const QColor& color,
                                  const QString& name) {
        for (const auto& span : spans) {
            auto* zone = new QwtPlotZoneItem;
            zone->setOrientation(Qt::Vertical);
            zone->setInterval(span.from, std::max(span.to, span.from + 1.0));
            zone->setBrush(color);
            zone->setPen(QPen(Qt::NoPen));
            zone->setTitle(name);
            zone->attach(curve_plot);
            _curve_items << zone;
        }
        _curve_items << legend_swatch(curve_plot, color, name);
    };
    add_zones(_trace.reference, QColor(46, 125, 50, 60),
              _trace.reference_kind == ThresholdSweep::Reference::chip ? tr("chip's touches") : tr("touches in raw"));
    add_zones(_trace.candidate, QColor(239, 108, 0, 70), tr("candidate's touches"));
    curve_plot->setAxisAutoScale(QwtPlot::xBottom, true);
    curve_plot->setAxisAutoScale(QwtPlot::yLeft, true);
    curve_plot->replot();
    _zoomer->setZoomBase(true);
}

void WhatIfView::_show_sweep()
{
    sweep_plot->detachItems(QwtPlotItem::Rtti_PlotCurve);
    sweep_plot->detachItems(QwtPlotItem::Rtti_PlotMarker);
    sweep_plot->detachItems(QwtPlotItem::Rtti_PlotZone);
    const int ch = _plot_channel();
    const ThresholdSweep::ChannelResult* result = nullptr;
    for (const auto& r : _results)
        if (r.channel == ch) result = &r;
    btn_use->setEnabled(result != nullptr);
    if (!result || result->candidates.size() <= _sweep_from) {
        sweep_plot->setTitle(QString());
        sweep_plot->replot();
        return;
    }
    const std::vector<ThresholdSweep::CandidateResult> sweep(result->candidates.begin() + static_cast<long>(_sweep_from),
                                                             result->candidates.end());
    QVector<double> ratio, missed, extra;
    for (const auto& c : sweep) {
        ratio << c.settings.ratio;
        missed << c.missed;
        extra << c.extra;
    }
    if (const auto band = ThresholdSweep::zero_band(sweep)) {
        // Half a step beyond the last good ratios on each side, so that a band of one ratio shows.
        const double half = sweep.size() > 1 ? (sweep.back().settings.ratio - sweep.front().settings.ratio) /
                                                   (2.0 * static_cast<double>(sweep.size() - 1))
                                             : 0.0005;
        auto* zone = new QwtPlotZoneItem;
        zone->setOrientation(Qt::Vertical);
        zone->setInterval(band->from - half, band->to + half);
        const QColor green(46, 125, 50, 70);
        zone->setBrush(green);
        zone->setPen(QPen(Qt::NoPen));
        zone->setTitle(tr("none missed, none false"));
        zone->attach(sweep_plot);
        legend_swatch(sweep_plot, green, tr("none missed, none false"));
    }
    const auto add_curve = [this](const QVector<double>& x, const QVector<double>& y, const QColor& color,
                                  const QString& name) {
        auto* curve = new QwtPlotCurve(name);
        curve->setSamples(x, y);
        curve->setPen(color, 1.5);
        curve->setRenderHint(QwtPlotItem::RenderAntialiased);
        curve->setLegendAttribute(QwtPlotCurve::LegendShowLine);
        curve->attach(sweep_plot);
    };
    add_curve(ratio, missed, QColor("#c62828"), tr("missed"));
    add_curve(ratio, extra, QColor("#1565c0"), tr("false (events)"));
    const auto add_marker = [this](double x, const QColor& color, const QString& name, Qt::Alignment where) {
        auto* marker = new QwtPlotMarker(name);
        marker->setLineStyle(QwtPlotMarker::VLine);
        marker->setLinePen(color, 1.5, Qt::DashLine);
        marker->setXValue(x);
        QwtText label(name);
        label.setColor(color);
        marker->setLabel(label);
        marker->setLabelAlignment(Qt::AlignRight | where);
        marker->setLabelOrientation(Qt::Vertical);
        marker->attach(sweep_plot);
    };
    double current = result->agreement.settings.ratio;
    if (!result->agreement.settings_reported && current_ratio && current_ratio(ch) > 0) current = current_ratio(ch);
    add_marker(current, QColor("#616161"), tr("current %1").arg(current, 0, 'f', 3), Qt::AlignBottom);
    if (const auto s = ThresholdSweep::suggested_ratio(sweep)) {
        add_marker(*s, QColor("#2e7d32"), tr("suggested %1").arg(*s, 0, 'f', 3), Qt::AlignTop);
        spin_use->setValue(*s);
    }
    sweep_plot->setTitle(QwtText(tr("CH%1: missed and false touches by ratio").arg(ch)));
    sweep_plot->replot();
}

ThresholdWhatIf::ThresholdWhatIf(QMenu* tools_menu, QWidget* window, std::function<bool(int, double)> apply,
                                 std::function<double(int)> current_ratio, QObject* parent)
    : QObject(parent), _window(window), _apply(std::move(apply)), _current_ratio(std::move(current_ratio))
{
    setObjectName(QStringLiteral("threshold_whatif"));
    _action = new QAction(tr("Threshold what-if..."), this);
    _action->setObjectName(QStringLiteral("action_threshold_whatif"));
    _action->setToolTip(tr("Try thresholds on a recording before changing the chip"));
    if (tools_menu) tools_menu->addAction(_action);
    connect(_action, &QAction::triggered, this, &ThresholdWhatIf::open_view);
}

WhatIfView* ThresholdWhatIf::view()
{
    if (!_view) {
        _view = new WhatIfView(_window);
        _view->current_ratio = _current_ratio;
        connect(_view, &WhatIfView::use_ratio, this, [this](int channel, double ratio) {
            if (_apply) _apply(channel, ratio);
        });
    }
    return _view;
}

void ThresholdWhatIf::open_view()
{
    WhatIfView* v = view();
    if (!v->isVisible())
        if (const QScreen* screen = _window ? _window->screen() : nullptr) {
            const QRect room = screen->availableGeometry();
            v->resize(std::min(v->width(), room.width()), std::min(v->height(), room.height() - 40));
        }
    v->show();
    v->raise();
    v->activateWindow();
}
