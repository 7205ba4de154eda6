/*
 * Tries touch-threshold settings on a recorded CSV file and shows how the outcome compares with a
 * reference, before the chip itself is changed. WhatIfView gathers path, channels, candidate and
 * sweep range from its widgets and hands them to its model in start(); a timer then polls the
 * model, and _done() fills the table, the recording curve and the sweep plot from the results. The
 * results belong to one state of one file, so _check_current() compares them with the path at
 * several moments and drops them when they no longer match. ThresholdWhatIf adds the menu action,
 * creates the single view on first use, places it beside the main window and passes a chosen ratio
 * to its apply callback.
 */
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
#include <QResizeEvent>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QEvent>

#include "senvik/ui/qwtCompat.h"  // before the other Qwt headers
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_text_label.h>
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
    // The zones are nearly transparent, so the swatch takes three times their alpha, capped at the
    // full 255: 60 becomes 180, 70 becomes 210, and from 85 up the swatch is opaque.
    solid.setAlpha(std::min(255, color.alpha() * 3));
    swatch->setPen(solid, 8);
    swatch->setLegendAttribute(QwtPlotCurve::LegendShowLine);
    swatch->setItemAttribute(QwtPlotItem::Legend, true);
    swatch->setItemAttribute(QwtPlotItem::AutoScale, false);
    // Attaching puts the swatch in the plot's care. Being a QwtPlotCurve, it is also removed by
    // _show_sweep() when that detaches the sweep plot's curves; on the recording plot
    // _show_curve() keeps the returned pointer and deletes it.
    swatch->attach(plot);
    return swatch;
}
// Entry i here, entry i of the release box and JudgementSettings::share_of_noise_index(i) stand
// for the same release level. The code goes from one to the other by index, so their order has to
// stay the same.
const char* const kReleaseLabels[] = {"4/8", "3/8", "2/8", "1"};

// An absent value gives an empty cell, which keeps "not measured" apart from a real 0. With one
// decimal 12.34 becomes "12.3".
QString figure(const std::optional<double>& v, int decimals = 1)
{
    return v ? QString::number(*v, 'f', decimals) : QString();
}

QString settings_text(const JudgementSettings& s)
{
    // The settings hold the release level as a share, so its label is found by trying the four
    // indices. The exact comparison matches for settings edited here, since _candidate_edited()
    // takes the share from the same function. Ratio 0.02, debounce 3 and index 1 give "0.020, 3 x,
    // 3/8".
    int release = 0;
    for (int i = 0; i < 4; ++i)
        if (JudgementSettings::share_of_noise_index(i) == s.release_share) release = i;
    return QStringLiteral("%1, %2 x, %3").arg(s.ratio, 0, 'f', 3).arg(s.debounce).arg(kReleaseLabels[release]);
}

QString reference_text(ThresholdSweep::Reference r)
{
    // There is no default label, so that a compiler can warn when a new enumerator has no case
    // here. The none case leaves the switch and shares the return at the end.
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
// The order here is the column number used in _fill_table(): its cells[] array lists the values in
// the same order, and the numbers 5, 6, 11, 12 and 13 there pick columns for colours and tips.
// Adding or moving a column means changing both places.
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
    {"Suggested", "Middle of the ratios with neither missed nor false touches in the sweep; none, with the reason, "
                  "where no ratio has neither or nothing is there to compare with"},
    {"Agreement", "The model at the chip's reported settings against its trigger records, per session where the "
                  "chip restarted (S1, S2, ...); \"assumed\": the recording reported no settings, the chip's "
                  "defaults were assumed. Touches started within "
                  "2 samples of the chip's"},
};

}  // namespace

// Starting values are mostly set before the signals are connected, so building the view runs no
// handler for them. _show_candidate_target() comes after the connections, but its own flag keeps
// _candidate_edited() quiet. The width of the layout is measured last, once it holds its widgets.
WhatIfView::WhatIfView(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("whatif_view"));
    setWindowTitle(tr("Threshold what-if"));
    auto* layout = new QVBoxLayout(this);

    auto* file_row = new QHBoxLayout;
    file_row->addWidget(new QLabel(tr("Recording:"), this));
    _path = new QLineEdit(this);
    _path->setObjectName(QStringLiteral("whatif_path"));
    _path->setPlaceholderText(tr("a CSV file that \"Save in File\" wrote"));
    file_row->addWidget(_path, 1);
    _open = new QPushButton(tr("Open..."), this);
    _open->setObjectName(QStringLiteral("whatif_open"));
    file_row->addWidget(_open);
    layout->addLayout(file_row);

    auto* settings_row = new QBoxLayout(QBoxLayout::LeftToRight);
    _settings_row = settings_row;
    auto* channels_box = new QGroupBox(tr("Channels"), this);
    auto* channels_grid = new QGridLayout(channels_box);
    for (int ch = 1; ch <= channels; ++ch) {
        auto* box = new QCheckBox(QStringLiteral("CH%1").arg(ch), channels_box);
        box->setObjectName(QStringLiteral("whatif_ch%1").arg(ch));
        // Seven boxes to a row: CH7 lands in row 0, column 6, and CH8 in row 1, column 0.
        channels_grid->addWidget(box, (ch - 1) / 7, (ch - 1) % 7);
        // The boxes are stored under their channel number, counted from 1, as start() and
        // set_recording() read them.
        _ticks[static_cast<std::size_t>(ch)] = box;
        connect(box, &QCheckBox::toggled, this, &WhatIfView::_check_current);
    }
    settings_row->addWidget(channels_box);

    auto* cand_box = new QGroupBox(tr("Candidate"), this);
    auto* cand = new QGridLayout(cand_box);
    _candidate_for = new QComboBox(cand_box);
    _candidate_for->setObjectName(QStringLiteral("whatif_candidate_for"));
    // Entry 0 means all channels and entry n means CHn, so the index of the box is handed to the
    // model unchanged as the target of candidate() and set_candidate(). Another entry in front
    // would shift each channel's settings.
    _candidate_for->addItem(tr("All channels"));
    for (int ch = 1; ch <= channels; ++ch) _candidate_for->addItem(QStringLiteral("CH%1").arg(ch));
    _candidate_for->setToolTip(tr("Settings for all channels, or for one channel (its own then override)"));
    _ratio = new QDoubleSpinBox(cand_box);
    _ratio->setObjectName(QStringLiteral("whatif_ratio"));
    _ratio->setDecimals(3);
    _ratio->setRange(0.001, 1.0);
    _ratio->setSingleStep(0.001);
    _debounce = new QSpinBox(cand_box);
    _debounce->setObjectName(QStringLiteral("whatif_debounce"));
    _debounce->setRange(1, 8);
    _debounce->setToolTip(tr("Consecutive samples beyond the level before the state changes"));
    _release = new QComboBox(cand_box);
    _release->setObjectName(QStringLiteral("whatif_release"));
    for (const char* label : kReleaseLabels) _release->addItem(QString::fromLatin1(label));
    _release->setToolTip(tr("Release level as a share of the threshold (the noise threshold setting)"));
    cand->addWidget(new QLabel(tr("For"), cand_box), 0, 0);
    cand->addWidget(_candidate_for, 0, 1);
    cand->addWidget(new QLabel(tr("Ratio"), cand_box), 0, 2);
    cand->addWidget(_ratio, 0, 3);
    cand->addWidget(new QLabel(tr("Debounce"), cand_box), 0, 4);
    cand->addWidget(_debounce, 0, 5);
    // Three rows, so that the view fits half a laptop screen.
    cand->addWidget(new QLabel(tr("Release at"), cand_box), 1, 0);
    cand->addWidget(_release, 1, 1);
    _from = new QDoubleSpinBox(cand_box);
    _to = new QDoubleSpinBox(cand_box);
    _from->setObjectName(QStringLiteral("whatif_from"));
    _to->setObjectName(QStringLiteral("whatif_to"));
    for (QDoubleSpinBox* s : {_from, _to}) {
        // The decimals must be set before the values below: a double spin box rounds a value to
        // its decimals, and at the default of two the start value 0.005 could not be held.
        s->setDecimals(3);
        s->setRange(0.001, 1.0);
        s->setSingleStep(0.005);
    }
    _from->setValue(0.005);
    _to->setValue(0.300);
    _steps = new QSpinBox(cand_box);
    _steps->setObjectName(QStringLiteral("whatif_steps"));
    _steps->setRange(2, 1000);
    _steps->setValue(100);
    cand->addWidget(new QLabel(tr("Sweep ratio"), cand_box), 2, 0);
    cand->addWidget(_from, 2, 1);
    cand->addWidget(new QLabel(tr("to"), cand_box), 2, 2);
    cand->addWidget(_to, 2, 3);
    cand->addWidget(new QLabel(tr("Steps"), cand_box), 1, 2);
    cand->addWidget(_steps, 1, 3);
    settings_row->addWidget(cand_box, 1);
    layout->addLayout(settings_row);

    _line_reference = new QCheckBox(this);
    _line_reference->setObjectName(QStringLiteral("whatif_line_reference"));
    // The base text is kept in a member because set_line_reference() appends the channels' sources
    // to it. Appending to the current tip instead would pile up the sources of earlier calls.
    _line_tip = tr("Margin in and false touches against the noise the line's stations measured (95th percentile "
                   "of the boards' noise p-p; false: the boards whose noise reaches the threshold) instead of the "
                   "recording's untouched stretch; missed touches stay the recording's");
    _line_reference->setToolTip(_line_tip);
    // Hidden until set_line_reference() finds that the model holds a reference, as there is
    // nothing to switch to before that.
    _line_reference->setVisible(false);
    auto* run_row = new QHBoxLayout;
    _run = new QPushButton(tr("Evaluate"), this);
    _run->setObjectName(QStringLiteral("whatif_run"));
    _cancel_button = new QPushButton(tr("Cancel"), this);
    _cancel_button->setObjectName(QStringLiteral("whatif_cancel"));
    _cancel_button->setEnabled(false);
    _progress_bar = new QProgressBar(this);
    _progress_bar->setObjectName(QStringLiteral("whatif_progress"));
    // The bar counts thousandths: _poll() multiplies the model's progress by 1000, so 0.25 sets
    // 250 and reads "25%".
    _progress_bar->setRange(0, 1000);
    _progress_bar->setValue(0);
    _progress_bar->setFormat(QStringLiteral("%p%"));
    _status = new QLabel(QString::fromStdString(_model.status()), this);
    _status->setObjectName(QStringLiteral("whatif_status"));
    _status->setWordWrap(true);
    run_row->addWidget(_run);
    run_row->addWidget(_cancel_button);
    run_row->addWidget(_progress_bar);
    run_row->addWidget(_status, 1);
    layout->addLayout(run_row);
    _agreement = new QLabel(this);
    _agreement->setObjectName(QStringLiteral("whatif_agreement"));
    _agreement->setWordWrap(true);
    // The line's reference beside the agreement: no row of its own on a laptop screen's height.
    auto* agreement_row = new QHBoxLayout;
    agreement_row->addWidget(_line_reference, 0, Qt::AlignTop);
    agreement_row->addWidget(_agreement, 1);
    layout->addLayout(agreement_row);

    auto* split = new QSplitter(Qt::Vertical, this);
    _table = new QTableWidget(0, static_cast<int>(std::size(kColumns)), split);
    _table->setObjectName(QStringLiteral("whatif_table"));
    for (int c = 0; c < _table->columnCount(); ++c) {
        auto* head = new QTableWidgetItem(tr(kColumns[c].title));
        head->setToolTip(tr(kColumns[c].tip));
        // The table owns the header items. _fill_table() changes the text of item 6 without
        // checking for null, so the items must exist before it first runs.
        _table->setHorizontalHeaderItem(c, head);
    }
    _table->verticalHeader()->setVisible(false);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    split->addWidget(_table);

    auto* plots = new QWidget(split);
    auto* plots_layout = new QVBoxLayout(plots);
    plots_layout->setContentsMargins(0, 0, 0, 0);
    auto* plot_row = new QHBoxLayout;
    _plot_channel_box = new QComboBox(plots);
    _plot_channel_box->setObjectName(QStringLiteral("whatif_plot_channel"));
    // Each entry carries its channel number as data, which _plot_channel() reads. Where the code
    // selects an entry it uses channel - 1 as the index, so the entries must stay in order from
    // CH1.
    for (int ch = 1; ch <= channels; ++ch) _plot_channel_box->addItem(QStringLiteral("CH%1").arg(ch), ch);
    plot_row->addWidget(new QLabel(tr("Show"), plots));
    plot_row->addWidget(_plot_channel_box);
    plot_row->addStretch(1);
    plot_row->addWidget(new QLabel(tr("Ratio"), plots));
    _use_ratio = new QDoubleSpinBox(plots);
    _use_ratio->setObjectName(QStringLiteral("whatif_use_ratio"));
    _use_ratio->setDecimals(3);
    _use_ratio->setRange(0.001, 1.0);
    _use_ratio->setSingleStep(0.001);
    // Target 0 is the candidate for all channels. _show_sweep() replaces this value once there is
    // a suggestion for the shown channel.
    _use_ratio->setValue(_model.candidate(0).ratio);
    plot_row->addWidget(_use_ratio);
    _use = new QPushButton(tr("Use this ratio"), plots);
    _use->setObjectName(QStringLiteral("whatif_use"));
    _use->setToolTip(tr("Send this ratio for the shown channel to the chip through the Tune page (you confirm "
                           "first; the chip's report confirms it)"));
    // _show_sweep() turns this button on when the shown channel has both a result and a suggested
    // ratio, and off again when either is gone.
    _use->setEnabled(false);
    plot_row->addWidget(_use);
    plots_layout->addLayout(plot_row);
    _answer = new QLabel(plots);
    _answer->setObjectName(QStringLiteral("whatif_answer"));
    _answer->setWordWrap(true);
    _answer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _answer->hide();  // shown with an answer: empty, it would take the plots' room
    plots_layout->addWidget(_answer);
    auto* plots_side = new QHBoxLayout;
    _plots_side = plots_side;
    _curve = new PlotRow(0, tr("smooth"), plots);
    _curve->setObjectName(QStringLiteral("whatif_curve"));
    _curve->setToolTip(tr("Drag to zoom in; right click to zoom out"));
    _curve->setMinimumWidth(280);  // below its size hint, as the sweep's: half a laptop screen holds both
    _zoomer = new QwtPlotZoomer(_curve->canvas());
    _zoomer->setTrackerMode(QwtPicker::AlwaysOff);
    plots_side->addWidget(_curve, 3);
    _sweep_plot = new QwtPlot(plots);
    _sweep_plot->setObjectName(QStringLiteral("whatif_sweep"));
    _sweep_plot->setAxisTitle(QwtPlot::xBottom, tr("threshold ratio"));
    _sweep_plot->setAxisTitle(QwtPlot::yLeft, tr("touches"));
    _sweep_plot->insertLegend(new QwtLegend(_sweep_plot), QwtPlot::BottomLegend);
    _sweep_plot->setMinimumSize(280, 160);  // below its size hint: the window must fit a laptop screen
    // The title in the window's own font, bold: Qwt's larger title font takes a small plot's room.
    QFont title_font = font();
    title_font.setBold(true);
    _sweep_plot->titleLabel()->setFont(title_font);
    for (const int axis : {QwtPlot::xBottom, QwtPlot::yLeft}) {
        QwtText axis_title = _sweep_plot->axisTitle(axis);
        axis_title.setFont(font());
        _sweep_plot->setAxisTitle(axis, axis_title);
    }
    auto* grid = new QwtPlotGrid;
    grid->setPen(QColor(128, 128, 128, 60), 0);
    grid->attach(_sweep_plot);
    plots_side->addWidget(_sweep_plot, 2);
    plots_layout->addLayout(plots_side, 1);
    _plot_tabs = new QTabWidget(plots);
    _plot_tabs->setObjectName(QStringLiteral("whatif_plot_tabs"));
    _plot_tabs->setDocumentMode(true);
    _plot_tabs->hide();
    plots_layout->addWidget(_plot_tabs, 1);
    split->addWidget(plots);
    _table->setMinimumHeight(90);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    split->setSizes({170, 400});
    layout->addWidget(split, 1);

    connect(_open, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Open recording"), _path->text(),
                                                          tr("Recordings (*.csv);;All files (*)"));
        if (!path.isEmpty()) set_recording(path);
    });
    connect(_run, &QPushButton::clicked, this, [this] { start(); });
    connect(_cancel_button, &QPushButton::clicked, this, &WhatIfView::cancel);
    connect(_candidate_for, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &WhatIfView::_show_candidate_target);
    connect(_ratio, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &WhatIfView::_candidate_edited);
    connect(_debounce, qOverload<int>(&QSpinBox::valueChanged), this, &WhatIfView::_candidate_edited);
    connect(_release, qOverload<int>(&QComboBox::currentIndexChanged), this, &WhatIfView::_candidate_edited);
    // A path typed in is chosen as one opened (its channels ticked once).
    connect(_path, &QLineEdit::editingFinished, this, [this] {
        // editingFinished also comes when the field merely loses the focus. Comparing with the
        // path the ticks were last set for keeps channels that the user ticked or cleared by hand
        // from being reset each time.
        if (_path->text().trimmed() != _ticked_for) set_recording(_path->text().trimmed());
        _check_current();
    });
    connect(_plot_channel_box, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        _show_curve();
        _show_sweep();
        _show_agreement();
    });
    connect(_line_reference, &QCheckBox::toggled, this, &WhatIfView::use_line_reference);
    connect(_use, &QPushButton::clicked, this, [this] {
        // The answer to an earlier request goes first, so that it is not read as the reply to this
        // one.
        _answer->clear();
        _answer->hide();
        // A suggestion from a file that changed since is no suggestion for it.
        _check_current();
        // The check just above may have dropped the results, and _show_sweep() then disables this
        // button. Testing it again here keeps a ratio that rested on those results from being
        // sent.
        if (!_use->isEnabled()) return;
        emit use_ratio(_plot_channel(), _use_ratio->value());
    });

    _poller = new QTimer(this);
    // The timer runs from start() to _done() and asks for the state of the evaluation ten times a
    // second; the view learns of the end of a run through it and not through a signal of the
    // model.
    _poller->setInterval(100);
    connect(_poller, &QTimer::timeout, this, &WhatIfView::_poll);
    _show_candidate_target();
    // Taken while the two groups still stand side by side, so this is the least width at which
    // they fit that way. fit_width() and resizeEvent() compare with it later; measured after a
    // switch to the stacked form it would be too small.
    _wide_width = layout->minimumSize().width();
    resize(1300, 740);
}


// The order matters. The members are destroyed before the QWidget base deletes the child widgets,
// so the children are disconnected first. The curve items are deleted here while the plot they are
// attached to still exists, since an item detaches itself from its plot when it goes.
WhatIfView::~WhatIfView()
{
    // Widgets still signal while they are torn down (the path field's focus leaves it): nothing
    // may reach a view whose model is already gone.
    for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
    _model.cancel();
    // The plot row does not delete the items put beside its own series.
    qDeleteAll(_curve_items);
    _curve_items.clear();
}

void WhatIfView::set_recording(const QString& path)
{
    _path->setText(path);
    // Remembers for which path the ticks are set, so that the path field's editingFinished does
    // not set them again for the same text.
    _ticked_for = path;
    // The channels the recording holds are the ones to evaluate.
    const std::vector<int> held = WhatIfModel::channels_in(path.toStdString());
    // Where no channel is found in the file the ticks stay as they are. Otherwise each box is set
    // or cleared, so a tick left from the recording before does not carry over.
    if (!held.empty())
        for (int ch = 1; ch <= channels; ++ch)
            _ticks[static_cast<std::size_t>(ch)]->setChecked(std::find(held.begin(), held.end(), ch) != held.end());
    _check_current();
}

void WhatIfView::fit_width(int width)
{
    // The groups side by side where the width allows, else one above the other.
    const auto direction = width >= _wide_width ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Returning early matters because resizeEvent() calls this for each new size from the wide
    // width up; the layout is rebuilt just when the direction changes.
    if (_settings_row->direction() == direction) return;
    _settings_row->setDirection(direction);
    // The layout is recomputed at once and not at the next layout event: open_view() resizes the
    // window right after this, and the minimum width of the old arrangement would still hold it
    // back.
    layout()->invalidate();
    layout()->activate();
}

void WhatIfView::_arrange_plots(int width)
{
    // Below this width the two plots side by side leave each too narrow to read (half a laptop
    // screen): each gets the whole width in a tab of its own.
    constexpr int side_by_side_width = 1000;
    const bool tabs = width < side_by_side_width;
    // The number of tabs is the state: tabs present means the plots are tabbed now. Shrinking to
    // 900 finds no tabs and switches; a following resize to 950 finds two and returns, so the
    // plots are moved just when the limit is crossed.
    if (tabs == (_plot_tabs->count() > 0)) return;
    // The emptied side-by-side row takes no room from the tabs.
    if (auto* column = qobject_cast<QBoxLayout*>(_plot_tabs->parentWidget()->layout()))
        column->setStretchFactor(_plots_side, tabs ? 0 : 1);
    // In a tab the sweep has width to spare and little height: its legend goes beside it.
    _sweep_plot->insertLegend(new QwtLegend(_sweep_plot), tabs ? QwtPlot::RightLegend : QwtPlot::BottomLegend);
    if (tabs) {
        // addTab() takes the plots out of the side-by-side row by giving them a new parent; the
        // row stays in the layout, empty, for the way back.
        _plot_tabs->addTab(_curve, tr("Recording"));
        _plot_tabs->addTab(_sweep_plot, tr("Sweep"));
        _plot_tabs->show();
    } else {
        _plot_tabs->hide();
        // clear() removes the pages without deleting them, so both plots still exist and can go
        // back into the row with their stretch of 3 to 2.
        _plot_tabs->clear();
        _plots_side->addWidget(_curve, 3);
        _plots_side->addWidget(_sweep_plot, 2);
        // The tab widget hides the page that is not in front, and a widget hidden that way stays
        // hidden in the row. Both are therefore shown explicitly.
        _curve->show();
        _sweep_plot->show();
    }
}

void WhatIfView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Just the switch to side by side is made here. While the groups stand side by side the
    // layout's minimum width keeps the window from getting narrower than they need, so the stacked
    // form has to be chosen through fit_width() before a resize.
    if (width() >= _wide_width) fit_width(width());
    _arrange_plots(width());
}

void WhatIfView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _check_current();
}

void WhatIfView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Coming back to the view (the recording may have grown meanwhile).
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) _check_current();
}

// Drops figures that no longer belong to the file named in the path field. Without results it
// returns at once, which makes it cheap to call from ticks, focus changes and show events, and
// during a run it leaves the model alone.
void WhatIfView::_check_current()
{
    if (_model.running() || _model.results().empty()) return;
    // Trimmed as in start(), so that a space typed around the path does not make the results look
    // like those of another file.
    const std::string path = _path->text().trimmed().toStdString();
    if (_model.results_current(path)) return;
    // The results go first and the widgets are refilled after it: with none left, the table gets
    // no rows, the plots are emptied and the button for the ratio is disabled. An empty path gets
    // its own message, since Evaluate would have nothing to read.
    _model.drop_results(path.empty() ? std::string("No recording: open a CSV file that \"Save in File\" wrote.")
                                     : "The recording is not the one evaluated, or it changed since: press Evaluate "
                                       "for its figures.");
    _fill_table();
    _show_curve();
    _show_sweep();
    _set_status(QString::fromStdString(_model.status()));
}

QString WhatIfView::status_text() const { return _status->text(); }

void WhatIfView::set_line_reference(const WhatIfModel::LineReference& reference)
{
    _model.set_line_reference(reference);
    QStringList sources;
    for (const int ch : _model.line_reference_channels())
        sources << tr("CH%1: %2").arg(ch).arg(QString::fromStdString(_model.line_reference(ch)->source_text()));
    // Short, as it shares a row; every channel's source in the tip.
    const int others = static_cast<int>(sources.size()) - 1;
    // The label names the source of the channel just handed over and counts the rest: with
    // references for three channels it ends in ", and 2 more channels".
    _line_reference->setText(
        tr("Use the line's noise as the untouched reference\nCH%1: %2%3")
            .arg(reference.channel)
            .arg(QString::fromStdString(reference.source_text()))
            .arg(others > 0 ? tr(", and %1 more channels").arg(others) : QString()));
    _line_reference->setToolTip(_line_tip + QStringLiteral("\n") + sources.join(QStringLiteral("\n")));
    _line_reference->setVisible(_model.has_line_reference());
    // The shown channel follows the one handed over.
    if (reference.channel >= 1 && reference.channel <= channels) _plot_channel_box->setCurrentIndex(reference.channel - 1);
    // Still needed after the channel box was set: the box signals nothing when it already showed
    // that channel, and its handler does not fill the table.
    _reference_changed();
}

// Keeps the check box and the model in step whichever side the change comes from. Called from code
// with a different value, it sets the box, whose signal calls it again; this time the two agree
// and the model is told, once.
void WhatIfView::use_line_reference(bool use)
{
    if (_line_reference->isChecked() != use) {
        _line_reference->setChecked(use);  // comes back here through its signal
        return;
    }
    _model.use_line_reference(use);
    _reference_changed();
}

QString WhatIfView::untouched_text() const { return QString::fromStdString(_model.untouched_text(_plot_channel())); }

// The recording curve is left out because it draws the trace and the candidate's levels, not the
// untouched reference. The agreement text is renewed at the end of _fill_table().
void WhatIfView::_reference_changed()
{
    _fill_table();
    _show_sweep();
}

void WhatIfView::_show_agreement()
{
    // Which untouched reference the figures rest on, once the line offered one.
    QString text = QString::fromStdString(_model.agreement_text());
    // The untouched reference goes on the first line, and the line break is added just when an
    // agreement text follows.
    if (_model.has_line_reference()) text = untouched_text() + (text.isEmpty() ? QString() : QStringLiteral("\n") + text);
    _agreement->setText(text);
}

void WhatIfView::show_answer(const QString& text)
{
    _answer->setText(text);
    _answer->setVisible(!text.isEmpty());
}

QString WhatIfView::answer_text() const { return _answer->text(); }

void WhatIfView::_set_status(const QString& text)
{
    _status->setText(text);
    Logger::i(kThresholdWhatIfTag, text.toStdString());
}

int WhatIfView::_plot_channel() const { return _plot_channel_box->currentData().toInt(); }

void WhatIfView::_show_candidate_target()
{
    const JudgementSettings s = _model.candidate(_candidate_for->currentIndex());
    // Setting the widgets below sends their change signals. Without this flag the first one would
    // make _candidate_edited() store the new target's ratio together with the debounce count and
    // release level still shown for the old target.
    _showing_target = true;
    _ratio->setValue(s.ratio);
    _debounce->setValue(s.debounce);
    int release = 0;
    for (int i = 0; i < 4; ++i)
        if (JudgementSettings::share_of_noise_index(i) == s.release_share) release = i;
    _release->setCurrentIndex(release);
    _showing_target = false;
}

// Takes the three widgets together and stores them as the whole settings of the chosen target, so
// editing one value for a channel fixes the other two for it as well. Nothing is redrawn here; the
// table and plots change when the next run ends.
void WhatIfView::_candidate_edited()
{
    if (_showing_target) return;
    JudgementSettings s;
    s.ratio = _ratio->value();
    s.debounce = _debounce->value();
    s.release_share = JudgementSettings::share_of_noise_index(_release->currentIndex());
    _model.set_candidate(_candidate_for->currentIndex(), s);
}

// Returns false when the model does not start; the buttons and the timer are then left as they
// were. The model's status is shown in both cases, so the user can read it after a refusal too.
bool WhatIfView::start()
{
    std::array<bool, channels + 1> ticked{};
    for (int ch = 1; ch <= channels; ++ch) ticked[static_cast<std::size_t>(ch)] = _ticks[static_cast<std::size_t>(ch)]->isChecked();
    // The shown channel goes along with the ticked ones because the model keeps the trace of a
    // single channel. _done() allows for the model having traced another.
    const bool started = _model.start(_path->text().trimmed().toStdString(), ticked,
                                      {_from->value(), _to->value(), _steps->value()}, _plot_channel());
    _set_status(QString::fromStdString(_model.status()));
    if (!started) return false;
    _run->setEnabled(false);
    _cancel_button->setEnabled(true);
    _progress_bar->setValue(0);
    _poller->start();
    return true;
}

// The buttons are not touched here: Evaluate comes back in _done(), which runs once the model's
// poll() returns true.
void WhatIfView::cancel() { _model.cancel(); }

void WhatIfView::_poll()
{
    _progress_bar->setValue(static_cast<int>(_model.progress() * 1000.0));
    if (_model.poll()) _done();
}

void WhatIfView::_done()
{
    _poller->stop();
    _run->setEnabled(true);
    _cancel_button->setEnabled(false);
    _set_status(QString::fromStdString(_model.status()));
    // A run that ended without results sets the bar back to 0, so that it does not look like a
    // completed one.
    _progress_bar->setValue(_model.results().empty() ? 0 : 1000);
    if (!_model.results().empty() && _model.traced_channel() != _plot_channel()) {
        // The trace may be of another channel than the one shown, for instance when the user
        // changed the box during the run. The box then follows the trace. Its signals are blocked
        // because its handler would draw the plots that are drawn just below anyway.
        _plot_channel_box->blockSignals(true);
        _plot_channel_box->setCurrentIndex(_model.traced_channel() - 1);
        _plot_channel_box->blockSignals(false);
    }
    _fill_table();
    _show_curve();
    _show_sweep();
    // Sent last, so that a receiver finds the table and plots already filled. It also comes after
    // a run without results.
    emit finished();
}

void WhatIfView::_fill_table()
{
    const auto& results = _model.results();
    const bool line = _model.using_line_reference();
    // The heading changes with the reference because the count then has another meaning: boards
    // whose noise reaches the threshold instead of touches in the recording.
    _table->horizontalHeaderItem(6)->setText(line ? tr("False (line)") : tr(kColumns[6].title));
    _table->horizontalHeaderItem(6)->setToolTip(
        line ? tr("Where the line's noise is the reference: the line's boards whose noise reaches the threshold "
                  "(the recording's false touches for a channel without it)")
             : tr(kColumns[6].tip));
    _table->setRowCount(static_cast<int>(results.size()));
    for (int row = 0; row < static_cast<int>(results.size()); ++row) {
        const auto& r = results[static_cast<std::size_t>(row)];
        // The first candidate is the one shown, here and in _show_curve(). front() requires that
        // each result holds at least one.
        const auto& c = r.candidates.front();
        const QString agreement = QString::fromStdString(_model.agreement_cell(r.channel));
        const std::optional<double> suggestion = _model.suggested(r.channel);
        const QString no_suggestion = QString::fromStdString(_model.no_suggestion(r.channel));
        // Listed in the order of kColumns, one cell for each column. Without a reference the
        // missed and false cells stay empty, as a 0 there would read as a perfect result.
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
            suggestion ? figure(suggestion, 3) : (no_suggestion.isEmpty() ? QString() : tr("none: ") + no_suggestion),
            agreement,
        };
        for (int col = 0; col < _table->columnCount(); ++col) {
            // setItem() hands the item to the table, which deletes the one that was in the cell,
            // so refilling does not pile up items.
            auto* item = new QTableWidgetItem(cells[col]);
            if ((col == 5 || col == 6) && !cells[col].isEmpty() && cells[col] != QLatin1String("0"))
                item->setForeground(QColor(0xc6, 0x28, 0x28));
            // A minus sign marks a margin on the wrong side: in column 11 untouched noise goes
            // past the release level, in column 12 the weakest touch does not reach the threshold.
            if ((col == 11 || col == 12) && cells[col].startsWith('-')) item->setForeground(QColor(0xc6, 0x28, 0x28));
            if (col == 13 && !no_suggestion.isEmpty()) {
                item->setForeground(QColor(0xc6, 0x28, 0x28));
                item->setToolTip(no_suggestion);
            }
            _table->setItem(row, col, item);
        }
    }
    _show_agreement();
}

void WhatIfView::_show_curve()
{
    // Items beside the row's own series: the release line and the touch periods.
    qDeleteAll(_curve_items);  // each detaches itself
    _curve_items.clear();
    const int ch = _plot_channel();
    // The model holds one trace. For a channel other than the traced one the plot is emptied, and
    // if there are results its axis title asks for a new evaluation; the table and the sweep still
    // cover that channel.
    const ThresholdSweep::Trace& trace = _model.trace();
    if (trace.channel != ch || trace.points.empty()) {
        _curve->freeze({});
        if (!_model.results().empty())
            _curve->setAxisTitle(QwtPlot::yLeft, tr("CH%1: evaluate again to see its curve").arg(ch));
        _curve->replot();
        return;
    }
    JudgementSettings s;
    if (const auto* r = _model.result(ch)) s = r->candidates.front().settings;
    std::vector<double> t, smooth, base, threshold, release;
    for (const auto& p : trace.points) {
        t.push_back(p.time);
        smooth.push_back(p.smooth);
        base.push_back(p.baseline);
        // The level follows the baseline sample by sample: a baseline of 1000 with a ratio of 0.02
        // puts the threshold at 1020. The release level below is built the same way from
        // release_ratio().
        threshold.push_back(p.baseline * (1.0 + s.ratio));
        release.push_back(p.baseline * (1.0 + s.release_ratio()));
    }
    PlotRow::Snapshots snaps;
    snaps[0] = {std::make_shared<SeriesSnapshot>(t, smooth), QColor("#1565c0"), tr("smooth")};
    snaps[1] = {std::make_shared<SeriesSnapshot>(t, base), QColor("#616161"), tr("baseline")};
    snaps[2] = {std::make_shared<SeriesSnapshot>(t, threshold), QColor(ThresholdCurve::color),
                tr("threshold %1").arg(s.ratio, 0, 'f', 3)};
    _curve->setAxisTitle(QwtPlot::yLeft, tr("CH%1").arg(ch));
    _curve->freeze(snaps);
    // The row's three snapshots are taken by smooth, baseline and threshold, so the release level
    // is a curve of its own, attached beside them and kept in _curve_items for deletion at the
    // next call.
    auto* rel = new QwtPlotCurve(QStringLiteral("release"));
    rel->setSamples(QVector<double>(t.begin(), t.end()), QVector<double>(release.begin(), release.end()));
    rel->setPen(QColor(ThresholdCurve::color), 0, Qt::DashLine);
    rel->setItemAttribute(QwtPlotItem::Legend, true);
    rel->setLegendAttribute(QwtPlotCurve::LegendShowLine);
    rel->attach(_curve);
    _curve_items << rel;
    const auto add_zones = [this](const std::vector<ThresholdSweep::Trace::Span>& spans, const QColor& color,
                                  const QString& name) {
        for (const auto& span : spans) {
            auto* zone = new QwtPlotZoneItem;
            zone->setOrientation(Qt::Vertical);
            // A zone is at least one time unit wide: a span from 500 to 500 is drawn from 500 to
            // 501, where a zone of no width could not be seen.
            zone->setInterval(span.from, std::max(span.to, span.from + 1.0));
            zone->setBrush(color);
            zone->setPen(QPen(Qt::NoPen));
            zone->setTitle(name);
            zone->attach(_curve);
            _curve_items << zone;
        }
        // One swatch stands for the whole set of zones, so a recording with many touches still
        // gets a single legend entry. It is added even when there are no spans.
        _curve_items << legend_swatch(_curve, color, name);
    };
    add_zones(trace.reference, QColor(46, 125, 50, 60),
              trace.reference_kind == ThresholdSweep::Reference::chip ? tr("chip's touches") : tr("touches in raw"));
    add_zones(trace.candidate, QColor(239, 108, 0, 70), tr("candidate's touches"));
    // Zooming leaves the axes at a fixed range. They are set back to autoscale before the replot,
    // and the zoom base is taken after it; in another order the base would be the range of the old
    // zoom or the old data.
    _curve->setAxisAutoScale(QwtPlot::xBottom, true);
    _curve->setAxisAutoScale(QwtPlot::yLeft, true);
    _curve->replot();
    _zoomer->setZoomBase(true);
}

void WhatIfView::_show_sweep()
{
    // Removes and deletes what the last call drew: curves with the legend swatch among them,
    // markers and the zone. The grid is of another type and stays.
    _sweep_plot->detachItems(QwtPlotItem::Rtti_PlotCurve);
    _sweep_plot->detachItems(QwtPlotItem::Rtti_PlotMarker);
    _sweep_plot->detachItems(QwtPlotItem::Rtti_PlotZone);
    const int ch = _plot_channel();
    const ThresholdSweep::ChannelResult* result = _model.result(ch);
    const std::vector<ThresholdSweep::CandidateResult> sweep = _model.sweep(ch);
    const std::optional<double> suggestion = _model.suggested(ch);
    // Nothing to use where the sweep found no ratio that misses nothing and adds nothing.
    _use->setEnabled(result != nullptr && suggestion.has_value());
    // The ratio field follows the button, so a ratio can be edited just when it can also be sent.
    _use_ratio->setEnabled(_use->isEnabled());
    _use->setToolTip(result && !suggestion ? QString::fromStdString(_model.no_suggestion(ch))
                                           : tr("Send this ratio for the shown channel to the chip through the Tune "
                                                "page (you confirm first; the chip's report confirms it)"));
    if (!result || sweep.empty()) {
        _sweep_plot->setTitle(QString());
        _sweep_plot->replot();
        return;
    }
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
        // With 60 ratios from 0.005 to 0.300 the step is 0.005 and half of it 0.0025, so a band
        // holding the single ratio 0.050 is shaded from 0.0475 to 0.0525.
        zone->setInterval(band->from - half, band->to + half);
        const QColor green(46, 125, 50, 70);
        zone->setBrush(green);
        zone->setPen(QPen(Qt::NoPen));
        zone->setTitle(tr("none missed, none false"));
        zone->attach(_sweep_plot);
        legend_swatch(_sweep_plot, green, tr("none missed, none false"));
    }
    const auto add_curve = [this](const QVector<double>& x, const QVector<double>& y, const QColor& color,
                                  const QString& name) {
        auto* curve = new QwtPlotCurve(name);
        curve->setSamples(x, y);
        curve->setPen(color, 1.5);
        curve->setRenderHint(QwtPlotItem::RenderAntialiased);
        curve->setLegendAttribute(QwtPlotCurve::LegendShowLine);
        curve->attach(_sweep_plot);
    };
    add_curve(ratio, missed, QColor("#c62828"), tr("missed"));
    // The line's name is used just for a channel that has a reference of its own; the others keep
    // counting the recording's events even while the line's reference is switched on.
    add_curve(ratio, extra, QColor("#1565c0"),
              _model.using_line_reference() && _model.line_reference(ch) ? tr("false (line's boards)")
                                                                         : tr("false (events)"));
    const auto add_marker = [this](double x, const QColor& color, const QString& name, Qt::Alignment where) {
        auto* marker = new QwtPlotMarker(name);
        marker->setLineStyle(QwtPlotMarker::VLine);
        marker->setLinePen(color, 1.5, Qt::DashLine);
        marker->setXValue(x);
        QwtText label(name);
        label.setColor(color);
        marker->setLabel(label);
        // The current ratio's label sits at the bottom of its line and the suggested one's at the
        // top, so the two stay readable when the ratios lie close together.
        marker->setLabelAlignment(Qt::AlignRight | where);
        marker->setLabelOrientation(Qt::Vertical);
        marker->attach(_sweep_plot);
    };
    // The ratio the recording reports, else the one the connected chip reports; none is guessed.
    std::optional<double> current;
    // The current_ratio callback may be unset or return nothing. Then there is no marker for the
    // current ratio, and the rest of the plot is drawn as usual.
    if (result->agreement.settings_reported) current = result->agreement.settings.ratio;
    else if (current_ratio) current = current_ratio(ch);
    if (current) add_marker(*current, QColor("#616161"), tr("current %1").arg(*current, 0, 'f', 3), Qt::AlignBottom);
    if (suggestion) {
        add_marker(*suggestion, QColor("#2e7d32"), tr("suggested %1").arg(*suggestion, 0, 'f', 3), Qt::AlignTop);
        // This runs at each redraw, so a ratio typed into the field is replaced when the user
        // picks another channel that has a suggestion.
        _use_ratio->setValue(*suggestion);
    }
    _sweep_plot->setTitle(QwtText(tr("CH%1: missed and false touches by ratio").arg(ch)));
    _sweep_plot->replot();
}

// The view is not built here, just the menu action that opens it. Both callbacks are kept for
// view(), which connects them when the window is first needed; a null menu leaves the action
// without an entry.
ThresholdWhatIf::ThresholdWhatIf(QMenu* tools_menu, QWidget* window, std::function<bool(int, double)> apply,
                                 std::function<std::optional<double>(int)> current_ratio, QObject* parent)
    : QObject(parent), _window(window), _apply(std::move(apply)), _current_ratio(std::move(current_ratio))
{
    setObjectName(QStringLiteral("threshold_whatif"));
    _action = new QAction(tr("Threshold what-if..."), this);
    _action->setObjectName(QStringLiteral("action_threshold_whatif"));
    _action->setToolTip(tr("Try thresholds on a recording before changing the chip"));
    if (tools_menu) tools_menu->addAction(_action);
    connect(_action, &QAction::triggered, this, &ThresholdWhatIf::open_view);
}

// The view is created without a parent, so no other widget deletes it. Deleting a null pointer
// does nothing, which covers a view that was never opened.
ThresholdWhatIf::~ThresholdWhatIf() { delete _view; }

// The first call creates the view and later calls return the same one, so the chosen recording,
// the candidate and the results outlive closing the window.
WhatIfView* ThresholdWhatIf::view()
{
    if (!_view) {
        // A window of its own, not a child of the main window: minimising either leaves the other,
        // and neither is kept on top of the other.
        _view = new WhatIfView(nullptr);
        _view->current_ratio = _current_ratio;
        connect(_view, &WhatIfView::use_ratio, this, [this](int channel, double ratio) {
            if (_apply) _apply(channel, ratio);
        });
        // The main window takes back its place when the view closes.
        _view->installEventFilter(this);
    }
    return _view;
}

// Goes through the pointer and not through view(), so a text that arrives before the window was
// ever opened is dropped instead of creating the window.
void ThresholdWhatIf::show_answer(const QString& text)
{
    if (_view) _view->show_answer(text);
}

// Works on outer window frames and moves nothing itself. On a 1920 x 1040 screen with the main
// window at x 0 to 1199, 720 pixels are free on the right, so a wanted 1300 x 740 becomes 720 x
// 740 at x 1200, y 150. The main part of the result stays empty when the view fits beside the
// window.
ThresholdWhatIf::Placement ThresholdWhatIf::place(const QRect& screen, const QRect& main, const QSize& wanted)
{
    constexpr int least_width = 640;  // below this the view's table and plots are unreadable
    Placement p;
    const int height = std::min(wanted.height(), screen.height());
    // QRect::right() is the last pixel inside, so this difference is the number of free columns:
    // 1919 - 1199 = 720. The view then starts one past main.right().
    const int right_room = screen.right() - main.right();
    const int left_room = main.left() - screen.left();
    if (right_room >= least_width || left_room >= least_width) {
        const bool right = right_room >= left_room;
        const int width = std::min(wanted.width(), right ? right_room : left_room);
        const int x = right ? main.right() + 1 : main.left() - width;
        p.view = QRect(x, screen.top() + std::max(0, (screen.height() - height) / 2), width, height);
        return p;
    }
    // No room beside it: the two share the screen, the main window on the left.
    const int view_width = std::max(least_width, std::min(wanted.width(), screen.width() / 2));
    // On a screen 1366 wide with too little room on either side, the view gets half, 683, and the
    // main window the remaining 683. On a narrow screen the view keeps its least width and the
    // main window gives way. A main rectangle in the result tells open_view() to move that window.
    p.main = QRect(screen.left(), main.top(), screen.width() - view_width, std::min(main.height(), screen.height()));
    p.view = QRect(screen.right() + 1 - view_width, screen.top(), view_width, screen.height());
    return p;
}

void ThresholdWhatIf::open_view()
{
    WhatIfView* v = view();
    // Placement happens just when the view was hidden. Choosing the menu entry with the view
    // already open brings it to the front and leaves both windows where the user put them.
    if (!v->isVisible() && _window)
        if (const QScreen* screen = _window->screen()) {
            const QRect room = screen->availableGeometry();
            const Placement p = place(room, _window->frameGeometry(), QSize(1300, 740));
            if (p.main) {
                // Kept so that eventFilter() can give the main window its old place back when the
                // view closes.
                _main_before = _window->geometry();
                const QRect frame = _window->frameGeometry(), inner = _window->geometry();
                // place() returns an outer frame, while setGeometry() takes the inside. The
                // offsets between the two are applied on each side: with a left border of 8 pixels
                // a frame starting at x 0 gives an inside starting at x 8.
                _window->setGeometry(p.main->adjusted(inner.left() - frame.left(), inner.top() - frame.top(),
                                                      inner.right() - frame.right(), inner.bottom() - frame.bottom()));
            }
            // Sizes are of the inside of a window; its frame (as the main window's) comes on top.
            const QRect frame = _window->frameGeometry(), inner = _window->geometry();
            const QSize decoration(frame.width() - inner.width(), frame.height() - inner.height());
            // The view has no frame of its own to measure yet, so the main window's is used: with
            // borders adding 16 pixels, a place 683 wide leaves 667 for the inside.
            const QSize size = p.view.size() - decoration;
            // Must come before resize(): with the groups side by side, the layout's minimum width
            // could keep the window wider than the place found for it.
            v->fit_width(size.width());
            v->resize(size);
            // For a window, move() positions the outer frame, so the corner from place() is used
            // without the correction that setGeometry() needed.
            v->move(p.view.topLeft());
        }
    v->show();
    v->raise();
    v->activateWindow();
}

// Watches the view for its close event and does not consume it, so the view still closes. The
// stored geometry exists just when open_view() moved the main window; clearing it after use keeps
// a later close from undoing a move the user made since.
bool ThresholdWhatIf::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _view && event->type() == QEvent::Close && _main_before && _window) {
        _window->setGeometry(*_main_before);
        _main_before.reset();
    }
    return QObject::eventFilter(watched, event);
}
