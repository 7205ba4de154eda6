/*
 * Shows a production line's results from a database: station, yield and drift tables on the left,
 * failure bars and the charts of one chosen series on the right. The controls put their choice
 * into _model, and the fill and show methods redraw from it. A timer asks the model for changes
 * and refreshes; drift is searched on a separate thread with its own store, and the result comes
 * back to the GUI thread. _filling keeps programmatic changes of the boxes from starting another
 * round. LineFeature creates the window on demand and passes its signals on.
 */
#include "senvik/ui/lineView.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "senvik/ui/qwtCompat.h"  // before the other Qwt headers
#include <qwt_legend.h>
#include <qwt_picker_machine.h>
#include <qwt_plot.h>
#include <qwt_plot_barchart.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_histogram.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_picker.h>
#include <qwt_scale_draw.h>
#include <qwt_symbol.h>

namespace {

QString line_text(const std::string& s) { return QString::fromStdString(s); }

QString line_number(std::optional<double> v, int decimals = 2)
{
    return v ? QString::number(*v, 'f', decimals) : QStringLiteral("-");
}

// A share in percent; "-" where there is nothing to share (no boards).
QString line_percent(std::optional<double> share)
{
    // The share is a fraction, so 0.987 shows as "98.7 %".
    return share ? QStringLiteral("%1 %").arg(100 * *share, 0, 'f', 1) : QStringLiteral("-");
}

QString line_outcome_text(StationOutcome o) { return QString::fromLatin1(StationResult::outcome_name(o)); }

QColor line_outcome_colour(StationOutcome o)
{
    switch (o) {
    case StationOutcome::pass: return QColor(0, 120, 0);
    case StationOutcome::fail: return QColor(190, 0, 0);
    default: return QColor(170, 100, 0);
    }
}

QTableWidget* line_table(const QStringList& headers, QWidget* parent, const char* name)
{
    auto* t = new QTableWidget(0, headers.size(), parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->setVisible(false);
    t->verticalHeader()->setDefaultSectionSize(22);
    t->horizontalHeader()->setStretchLastSection(true);
    t->setAlternatingRowColors(true);
    t->setMinimumWidth(160);
    return t;
}

// The optional data is kept under Qt::UserRole, apart from the shown text, so that a click handler
// can read it back, for example the run id behind a board's serial. The table owns the item after
// setItem.
QTableWidgetItem* line_cell(const QString& text, const QVariant& data = {})
{
    auto* item = new QTableWidgetItem(text);
    if (data.isValid()) item->setData(Qt::UserRole, data);
    return item;
}

// Channel and measurement names below the Pareto bars.
class SeriesScale : public QwtScaleDraw {
public:
    explicit SeriesScale(QStringList labels) : _labels(std::move(labels))
    {
        setLabelRotation(-35);
        setLabelAlignment(Qt::AlignLeft | Qt::AlignBottom);
    }
    QwtText label(double v) const override
    {
        const int i = static_cast<int>(std::lround(v));
        // The scale asks for the text of each tick value. Bars sit at 0, 1, 2 and so on, so 2.0
        // gives the third label, while 2.5, -1 or a value past the last bar gives an empty text.
        if (std::abs(v - i) > 1e-6 || i < 0 || i >= _labels.size()) return {};
        return QwtText(_labels[i]);
    }

private:
    QStringList _labels;
};

QwtPlot* line_plot(QWidget* parent, const char* name, const QString& title)
{
    auto* plot = new QwtPlot(parent);
    plot->setObjectName(QString::fromLatin1(name));
    QwtText t(title);
    QFont f = t.font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    f.setBold(true);
    t.setFont(f);
    plot->setTitle(t);
    plot->setCanvasBackground(Qt::white);
    // Small minimums of its own: the scales' hints would make the window wider than a laptop screen.
    plot->setMinimumSize(180, 150);
    auto* grid = new QwtPlotGrid;
    grid->setMajorPen(QColor(225, 225, 225), 0, Qt::DotLine);
    grid->attach(plot);
    return plot;
}

// A vertical line needs only x and a horizontal one only y, so `at` goes to the matching axis. An
// empty label leaves the line bare, as for the histogram's mean. The plot owns the marker after
// attach, and clear_plot_items deletes it before the next drawing.
QwtPlotMarker* line_marker(QwtPlot* plot, QwtPlotMarker::LineStyle style, double at, const QColor& colour,
                           Qt::PenStyle pen, const QString& label)
{
    auto* m = new QwtPlotMarker(label);
    m->setLineStyle(style);
    m->setLinePen(colour, 1.5, pen);
    if (style == QwtPlotMarker::VLine) m->setXValue(at);
    else m->setYValue(at);
    if (!label.isEmpty()) {
        QwtText text(label);
        text.setColor(colour);
        m->setLabel(text);
        m->setLabelAlignment(style == QwtPlotMarker::VLine ? (Qt::AlignTop | Qt::AlignRight)
                                                            : (Qt::AlignLeft | Qt::AlignTop));
    }
    m->attach(plot);
    return m;
}

// Detaches and deletes the items that the show methods create afresh on each call. The grid has
// another rtti and stays. A new kind of item must be listed here too, or old copies pile up with
// each refresh.
void clear_plot_items(QwtPlot* plot)
{
    for (const int rtti : {QwtPlotItem::Rtti_PlotCurve, QwtPlotItem::Rtti_PlotMarker, QwtPlotItem::Rtti_PlotHistogram,
                           QwtPlotItem::Rtti_PlotBarChart})
        plot->detachItems(rtti, true);
}

// The click machine reports a press as one selected point, which the picker translates into the
// coordinates of the bottom and left axes. The handlers therefore receive a bar or board position,
// not pixels. The picker is a child of the canvas and goes with it.
QwtPlotPicker* line_click_picker(QwtPlot* plot)
{
    auto* picker = new QwtPlotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::NoRubberBand,
                                     QwtPicker::AlwaysOff, plot->canvas());
    picker->setStateMachine(new QwtPickerClickPointMachine);
    return picker;
}

}  // namespace

LineView::LineView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("line_view"));
    // Registered so that ChannelFigures can also be carried as an argument of a queued signal.
    qRegisterMetaType<LineModel::ChannelFigures>();
    setWindowTitle(tr("Senvik - Line"));
    resize(1300, 700);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Database:"), this));
    _database = new QLineEdit(this);
    _database->setObjectName(QStringLiteral("line_database"));
    _database->setToolTip(tr("sqlite:PATH or postgresql://USER@HOST[:PORT]/DB, as given to senvik collect --db"));
    _database->setMinimumWidth(160);
    top->addWidget(_database, 1);
    _open = new QPushButton(tr("Open"), this);
    _open->setObjectName(QStringLiteral("line_open"));
    top->addWidget(_open);
    top->addSpacing(12);
    top->addWidget(new QLabel(tr("Plan:"), this));
    _plan = new QComboBox(this);
    _plan->setObjectName(QStringLiteral("line_plan"));
    _plan->setMinimumContentsLength(8);
    // Sizes the box by a fixed number of characters, so a long plan name from the database does
    // not widen the window.
    _plan->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    top->addWidget(_plan);
    top->addWidget(new QLabel(tr("Station:"), this));
    _station = new QComboBox(this);
    _station->setObjectName(QStringLiteral("line_station"));
    _station->setMinimumContentsLength(8);
    _station->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    top->addWidget(_station);
    top->addWidget(new QLabel(tr("Period:"), this));
    _period = new QComboBox(this);
    _period->setObjectName(QStringLiteral("line_period"));
    // Each entry carries its length in hours: 24 * 7 = 168 for seven days, and 0 for no limit,
    // which _filters_changed tests before it computes a start time.
    _period->addItem(tr("All"), 0);
    _period->addItem(tr("Last 8 hours"), 8);
    _period->addItem(tr("Last 24 hours"), 24);
    _period->addItem(tr("Last 7 days"), 24 * 7);
    top->addWidget(_period);

    _status = new QLabel(tr("No database open"), this);
    _status->setObjectName(QStringLiteral("line_status"));

    // Left: stations, yield, drift warnings.
    auto* left = new QWidget(this);
    auto* ll = new QVBoxLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->addWidget(new QLabel(tr("<b>Stations</b> (double-click: last result)"), left));
    _stations = line_table({tr("Station"), tr("State"), tr("Last board"), tr("Result"), tr("At (UTC)")}, left,
                           "line_stations");
    ll->addWidget(_stations, 3);
    ll->addWidget(new QLabel(tr("<b>Yield</b> (first pass / final, retests of a serial counted)"), left));
    _yield = line_table({tr("Station"), tr("Plan"), tr("Boards"), tr("First pass"), tr("Final")}, left, "line_yield");
    ll->addWidget(_yield, 3);
    ll->addWidget(new QLabel(tr("<b>Drift warnings</b> (EWMA, newest %1 boards; double-click: the board)")
                                 .arg(LineModel::drift_window),
                             left));
    _warnings = line_table({tr("Warning")}, left, "line_warnings");
    ll->addWidget(_warnings, 2);

    // Right: Pareto, then the chosen series.
    auto* right = new QWidget(this);
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    _pareto = line_plot(right, "line_pareto", tr("Failures by channel and measurement (click a bar to chart it)"));
    _pareto->enableAxis(QwtPlot::yRight, true);
    _pareto->setAxisScale(QwtPlot::yRight, 0, 100);
    _pareto->setAxisTitle(QwtPlot::yRight, tr("cumulative %"));
    _pareto->setAxisTitle(QwtPlot::yLeft, tr("failures"));
    rl->addWidget(_pareto, 4);

    auto* pick = new QHBoxLayout;
    pick->addWidget(new QLabel(tr("Channel:"), right));
    _channel = new QComboBox(right);
    _channel->setObjectName(QStringLiteral("line_channel"));
    // The data is the channel number, the index one less: CH5 has data 5 and index 4. show_series
    // relies on this, so the channels must stay complete and in order.
    for (int ch = 1; ch <= 14; ++ch) _channel->addItem(QStringLiteral("CH%1").arg(ch), ch);
    pick->addWidget(_channel);
    pick->addWidget(new QLabel(tr("Measurement:"), right));
    _measurement = new QComboBox(right);
    _measurement->setObjectName(QStringLiteral("line_measurement"));
    // These names are passed unchanged to the model as the series name, so they must not be
    // translated. show_series appends a name that is not listed here.
    for (const char* m : {"noise_pp", "snr", "signal", "baseline"}) _measurement->addItem(QString::fromLatin1(m));
    pick->addWidget(_measurement);
    _capability = new QLabel(right);
    _capability->setObjectName(QStringLiteral("line_capability"));
    _capability->setWordWrap(true);
    pick->addWidget(_capability, 1);
    _tune = new QPushButton(tr("Open in Tune"), right);
    _tune->setObjectName(QStringLiteral("line_open_in_tune"));
    _tune->setToolTip(tr("Show this channel's noise and SNR on the line beside the Tune page's figures"));
    pick->addWidget(_tune);
    _whatif = new QPushButton(tr("Noise to what-if"), right);
    _whatif->setObjectName(QStringLiteral("line_use_in_whatif"));
    _whatif->setToolTip(tr("Hand this channel's noise on the line (the boards of the chosen period, plan and "
                           "station) to the threshold what-if, as its untouched reference"));
    pick->addWidget(_whatif);
    rl->addLayout(pick);
    _chart_note = new QLabel(right);
    _chart_note->setObjectName(QStringLiteral("line_chart_note"));
    _chart_note->setWordWrap(true);
    rl->addWidget(_chart_note);

    auto* charts = new QHBoxLayout;
    _histogram = line_plot(right, "line_histogram", tr("Histogram"));
    _chart = line_plot(right, "line_chart", tr("Individuals chart"));
    _chart->setAxisTitle(QwtPlot::xBottom, tr("board, in test order"));
    charts->addWidget(_histogram, 2);
    charts->addWidget(_chart, 3);
    rl->addLayout(charts, 6);

    left->setMinimumWidth(220);
    right->setMinimumWidth(400);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 5);
    split->setSizes({430, 900});

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addWidget(_status);

    connect(_open, &QPushButton::clicked, this, [this] { open_database(_database->text()); });
    connect(_database, &QLineEdit::returnPressed, this, [this] { open_database(_database->text()); });
    // Connected after the boxes have been filled above, since adding a first item changes the
    // current index and would call the handlers during construction.
    for (QComboBox* box : {_plan, _station, _period})
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &LineView::_filters_changed);
    for (QComboBox* box : {_channel, _measurement})
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &LineView::_series_chosen);
    // Column 2 carries the run id of the station's last board. A station without a result has no
    // item there, so its double-click does nothing.
    connect(_stations, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const QTableWidgetItem* item = _stations->item(row, 2);
        if (item && item->data(Qt::UserRole).isValid()) open_board(item->data(Qt::UserRole).toString());
    });
    connect(_warnings, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const QTableWidgetItem* item = _warnings->item(row, 0);
        if (!item) return;
        const auto w = _model.warnings()[static_cast<std::size_t>(item->data(Qt::UserRole).toInt())];
        open_board(line_text(w.run_id));
    });
    connect(_warnings, &QTableWidget::cellClicked, this, [this](int row, int) {
        const QTableWidgetItem* item = _warnings->item(row, 0);
        if (!item) return;
        const auto w = _model.warnings()[static_cast<std::size_t>(item->data(Qt::UserRole).toInt())];
        // The drift is one station's: show that station's boards.
        const int i = _station->findText(line_text(w.station));
        if (i >= 0 && i != _station->currentIndex()) {
            // Set before the station, because changing that box runs a full refresh at once, which
            // draws the model's current series; show_series then brings the boxes in line.
            _model.set_series(w.channel, w.name);
            _station->setCurrentIndex(i);
        }
        show_series(w.channel, line_text(w.name));
    });
    connect(line_click_picker(_pareto), QOverload<const QPointF&>::of(&QwtPlotPicker::selected), this,
            [this](const QPointF& p) { _pareto_clicked(p.x()); });
    connect(line_click_picker(_chart), QOverload<const QPointF&>::of(&QwtPlotPicker::selected), this,
            [this](const QPointF& p) { _chart_clicked(p.x()); });
    connect(_whatif, &QPushButton::clicked, this, [this] {
        if (_model.is_open()) emit use_in_whatif(line_reference());
    });
    connect(_tune, &QPushButton::clicked, this, [this] {
        if (_model.is_open()) emit open_in_tune(_model.channel_figures(_channel->currentData().toInt()));
    });

    _poller = new QTimer(this);
    _poller->setInterval(1000);
    connect(_poller, &QTimer::timeout, this, &LineView::_poll);
}

// The scan threads captured `this`, so they must finish before the view goes; closing can take as
// long as a scan's queries do. A result already posted is dropped by Qt together with its
// receiver.
LineView::~LineView()
{
    for (QThread* t : _scans) {
        t->wait();
        delete t;
    }
}

void LineView::_start_drift_scan()
{
    // Numbers the scans so that only the latest may report. If scan 4 still runs when a filter
    // change starts scan 5, the result of 4 arrives, differs from the current 5 and is dropped.
    // The counter is touched on the GUI thread only, so it needs no lock.
    const int generation = ++_scan_generation;
    // Target and filter are copied for the thread, which must not touch _model while the GUI
    // thread uses it.
    const LineStore::Target target = _model.store().target();
    const LineStore::Filter filter = _model.filter();
    // Threads that are done go; a running one is waited for by the destructor.
    std::erase_if(_scans, [](QThread* t) {
        if (!t->isFinished()) return false;
        delete t;
        return true;
    });
    QThread* thread = QThread::create([this, target, filter, generation] {
        // The store is created, used and closed on this thread, apart from the model's own, so no
        // database connection is shared between threads.
        LineStore store;
        std::string error;
        std::vector<LineModel::DriftWarning> warnings;
        if (store.open(target, error, LineStore::schema_version_current, false)) warnings = LineModel::find_drift(store, filter);
        // Queues the lambda to the thread of `this`, since widgets and _model may be touched only
        // there. It is mutable because it moves the warnings on into the model.
        QMetaObject::invokeMethod(
            this,
            [this, generation, w = std::move(warnings)]() mutable {
                if (generation != _scan_generation) return;  // a newer scan is on its way
                _model.set_warnings(std::move(w));
                _fill_warnings();
                emit drift_scanned();
            },
            Qt::QueuedConnection);
    });
    _scans.push_back(thread);
    thread->start(QThread::LowPriority);
}

// Parsing comes first, and opening is tried only if it succeeds. Either failure shows the error in
// the status line and stops the polling; success starts it and fills the view at once.
bool LineView::open_database(const QString& target)
{
    _database->setText(target);
    LineStore::Target t;
    std::string error;
    if (!LineStore::parse_target(target.toStdString(), t, error) || !_model.open(t, error)) {
        _status->setText(tr("Cannot open the database: %1").arg(line_text(error)));
        _poller->stop();
        return false;
    }
    _poller->start();
    refresh();
    return true;
}

QString LineView::database_text() const { return _database->text(); }

QString LineView::status_text() const { return _status->text(); }

// Sets both boxes as one step: _filling holds back their handler, and _series_chosen then runs
// once for the final pair. Otherwise the channel change alone would first load a series that was
// not asked for. Without an open database the boxes change but nothing is loaded.
void LineView::show_series(int channel, const QString& name)
{
    _filling = true;
    // The channel is forced into 1 to 14 and turned into an index: 5 selects index 4, and 20
    // selects CH14.
    _channel->setCurrentIndex(std::clamp(channel, 1, 14) - 1);
    const int i = _measurement->findText(name);
    if (i >= 0) _measurement->setCurrentIndex(i);
    else {
        _measurement->addItem(name);
        _measurement->setCurrentIndex(_measurement->count() - 1);
    }
    _filling = false;
    _series_chosen();
}

// Reads the figures anew and redraws the tables and plots from them. It runs on opening, on a
// filter change and when polling sees new data, so it has to carry the user's choices in the boxes
// across the rebuild.
void LineView::refresh()
{
    if (!_model.is_open()) return;
    // The figures first; the drift scan (a query per station and series) once they are shown.
    _model.refresh(false);
    _filling = true;
    // Rebuilds a filter box and picks the former choice again by its text, since its index may
    // have moved: with "A" and "B" listed, "B" is at 2, and once "A2" comes between them it is
    // found at 3. The "all" entry at index 0 is remembered as an empty string, not by its
    // translated text.
    const auto keep = [](QComboBox* box, const QStringList& items, const QString& all) {
        const QString current = box->currentIndex() > 0 ? box->currentText() : QString();
        box->clear();
        box->addItem(all);
        box->addItems(items);
        const int i = current.isEmpty() ? 0 : box->findText(current);
        box->setCurrentIndex(i < 0 ? 0 : i);
    };
    QStringList plans, stations;
    for (const auto& p : _model.plans()) plans << line_text(p);
    for (const auto& s : _model.stations()) stations << line_text(s.station);
    keep(_plan, plans, tr("All plans"));
    keep(_station, stations, tr("All stations"));
    _filling = false;
    _fill_stations();
    _fill_yield();
    _show_pareto();
    _show_series();
    _start_drift_scan();
    long long boards = 0;
    // The count is taken from the last yield row, so this relies on the model putting the row of
    // the whole line at the end.
    if (!_model.yield_rows().empty()) boards = _model.yield_rows().back().yield.serials;
    _status->setText(tr("%1: %2 boards in the period, %3 stations; read at %4")
                         .arg(line_text(_model.store().target().text()))
                         .arg(boards)
                         .arg(_model.stations().size())
                         .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
}

void LineView::_filters_changed()
{
    // _filling is set while refresh rebuilds the boxes; without this test their index changes
    // would call refresh again from within itself.
    if (_filling || !_model.is_open()) return;
    LineStore::Filter f;
    if (_plan->currentIndex() > 0) f.plan = _plan->currentText().toStdString();
    if (_station->currentIndex() > 0) f.station = _station->currentText().toStdString();
    const int hours = _period->currentData().toInt();
    // The start is counted back from now in UTC: "Last 8 hours" gives 3600 * 8 = 28800 seconds.
    if (hours > 0)
        f.from = StationResult::iso_time(QDateTime::currentDateTimeUtc().addSecs(-3600LL * hours).toMSecsSinceEpoch());
    _model.set_filter(f);
    refresh();
}

// Runs once a second while a database is open; the full refresh follows only when the model
// reports a change.
void LineView::_poll()
{
    if (_model.changed()) refresh();
}

void LineView::_fill_stations()
{
    _stations->setRowCount(0);
    for (const auto& s : _model.stations()) {
        const int row = _stations->rowCount();
        _stations->insertRow(row);
        const QString state = s.state.empty() ? tr("unknown") : line_text(s.state);
        auto* state_item = line_cell(state);
        state_item->setForeground(s.state == "testing" ? QColor(0, 90, 200)
                                  : s.state == "offline" ? QColor(150, 150, 150)
                                                         : QColor(0, 0, 0));
        _stations->setItem(row, 0, line_cell(line_text(s.station)));
        _stations->setItem(row, 1, state_item);
        if (s.last) {
            // The serial is shown, while the run id travels in the cell's data: retests share a
            // serial, and only the run id tells which test a double-click should open.
            _stations->setItem(row, 2, line_cell(line_text(s.last->serial), line_text(s.last->run_id)));
            auto* result = line_cell(line_outcome_text(s.last->outcome));
            result->setForeground(line_outcome_colour(s.last->outcome));
            _stations->setItem(row, 3, result);
            // The T between date and time becomes a space, and 19 characters are kept: 10 for the
            // date, 1 for the space and 8 for the time to the second.
            _stations->setItem(row, 4, line_cell(line_text(s.last->start).replace('T', ' ').left(19)));
        }
    }
    _stations->resizeColumnsToContents();
}

void LineView::_fill_yield()
{
    _yield->setRowCount(0);
    for (const auto& r : _model.yield_rows()) {
        const int row = _yield->rowCount();
        _yield->insertRow(row);
        // A row with an empty station is the total of the line: it gets its own caption, no plan
        // and, once its five items exist, bold type.
        const bool total = r.station.empty();
        _yield->setItem(row, 0, line_cell(total ? tr("Whole line") : line_text(r.station)));
        _yield->setItem(row, 1, line_cell(total ? QString() : line_text(r.plan)));
        _yield->setItem(row, 2, line_cell(QString::number(r.yield.serials)));
        _yield->setItem(row, 3, line_cell(line_percent(r.yield.first_pass())));
        _yield->setItem(row, 4, line_cell(line_percent(r.yield.final_yield())));
        if (total)
            for (int c = 0; c < 5; ++c) {
                QFont f = _yield->item(row, c)->font();
                f.setBold(true);
                _yield->item(row, c)->setFont(f);
            }
    }
    _yield->resizeColumnsToContents();
}

void LineView::_fill_warnings()
{
    _warnings->setRowCount(0);
    const auto& warnings = _model.warnings();
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        const int row = _warnings->rowCount();
        _warnings->insertRow(row);
        // The cell keeps an index into the model's warnings, so the table has to be refilled
        // whenever they are replaced; the scan's result handler does both in one step.
        auto* item = line_cell(line_text(warnings[i].text()), static_cast<int>(i));
        item->setForeground(warnings[i].limit_crossed ? QColor(190, 0, 0) : QColor(170, 90, 0));
        _warnings->setItem(row, 0, item);
    }
    if (warnings.empty()) {
        _warnings->insertRow(0);
        _warnings->setItem(0, 0, line_cell(tr("No drift seen")));
    }
}

// Draws at most 15 bars, in the order the model gives them. _pareto_series is filled in the same
// loop, so that bar i on the plot is entry i for _pareto_clicked. It is cleared even when there
// are no failures, so that a click on the empty plot finds nothing.
void LineView::_show_pareto()
{
    clear_plot_items(_pareto);
    const auto& bars = _model.pareto();
    constexpr std::size_t shown = 15;
    QVector<double> counts;
    QVector<QPointF> cumulative;
    QStringList labels;
    _pareto_series.clear();
    for (std::size_t i = 0; i < bars.size() && i < shown; ++i) {
        counts << double(bars[i].count);
        // The points of the curve lie over the middle of their bars, because the bar chart places
        // its values at 0, 1, 2 and so on.
        cumulative << QPointF(double(i), bars[i].cumulative_percent);
        labels << QStringLiteral("CH%1 %2").arg(bars[i].channel).arg(line_text(bars[i].name));
        _pareto_series.emplace_back(bars[i].channel, bars[i].name);
    }
    if (counts.isEmpty()) {
        _pareto->setTitle(tr("No failures in the period"));
        _pareto->replot();
        return;
    }
    _pareto->setTitle(QwtText(tr("Failures by channel and measurement (click a bar to chart it)")));
    auto* chart = new QwtPlotBarChart(tr("failures"));
    chart->setSamples(counts);
    chart->setSpacing(6);
    auto* symbol = new QwtColumnSymbol(QwtColumnSymbol::Box);
    symbol->setPalette(QPalette(QColor(200, 70, 60)));
    symbol->setFrameStyle(QwtColumnSymbol::Plain);
    chart->setSymbol(symbol);
    chart->attach(_pareto);
    auto* line = new QwtPlotCurve(tr("cumulative %"));
    line->setSamples(cumulative);
    line->setYAxis(QwtPlot::yRight);
    line->setPen(QColor(40, 40, 40), 1.5);
    line->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(QColor(40, 40, 40)), QPen(Qt::NoPen), QSize(5, 5)));
    line->setRenderHint(QwtPlotItem::RenderAntialiased);
    line->attach(_pareto);
    // The labels belong to these bars, so a new scale draw is set each time; the plot owns it and
    // deletes the one before.
    _pareto->setAxisScaleDraw(QwtPlot::xBottom, new SeriesScale(labels));
    // The axis runs from half a bar before the first to half a bar past the last in steps of 1:
    // four bars give -0.5 to 3.5 with ticks at 0, 1, 2 and 3, the positions SeriesScale has labels
    // for.
    _pareto->setAxisScale(QwtPlot::xBottom, -0.5, double(counts.size()) - 0.5, 1.0);
    _pareto->setAxisMaxMinor(QwtPlot::xBottom, 0);
    _pareto->setAxisAutoScale(QwtPlot::yLeft, true);
    _pareto->replot();
}

// Loads the chosen series alone and leaves the tables, the bars and the drift scan as they are.
// The early return covers box changes made by the program and a view without a database.
void LineView::_series_chosen()
{
    if (_filling || !_model.is_open()) return;
    _model.set_series(_channel->currentData().toInt(), _measurement->currentText().toStdString());
    _model.refresh_series();
    _show_series();
}

// Takes channel and measurement from the model, not from the boxes, so that captions and values
// belong together. Both plots are cleared first, also when there are no values, since otherwise
// the former series would stay visible under the new name.
void LineView::_show_series()
{
    clear_plot_items(_histogram);
    clear_plot_items(_chart);
    const auto& values = _model.values();
    const QString name = QStringLiteral("CH%1 %2").arg(_model.channel()).arg(line_text(_model.measurement()));
    const auto& cap = _model.capability();
    if (values.empty()) {
        _capability->setText(tr("%1: no values in the period").arg(name));
        _chart_note->clear();
        _histogram->replot();
        _chart->replot();
        return;
    }
    // One value has a mean but no spread.
    QString text = tr("%1: n = %2, mean %3, sigma %4")
                       .arg(name)
                       .arg(cap.n)
                       .arg(cap.mean, 0, 'f', 2)
                       .arg(line_number(cap.n >= 2 ? std::optional(cap.sigma) : std::nullopt));
    // With too few values the text names the minimum count instead of the indices. From there on
    // Cp and Cpk are each added only if present: Cp needs both limits, Cpk at least one.
    if (!cap.enough()) {
        text += tr("; Cp/Cpk from %1 values on").arg(LineStats::min_capability_values);
    } else {
        if (cap.cp) text += tr(", Cp %1").arg(*cap.cp, 0, 'f', 2);
        if (cap.cpk) {
            // A Cpk equal to the target counts as met and is shown green; anything below is red.
            const bool low = *cap.cpk < LineStats::capability_target;
            text += QStringLiteral(", <span style=\"color:%1\"><b>Cpk %2</b></span>")
                        .arg(low ? QStringLiteral("#be0000") : QStringLiteral("#007800"))
                        .arg(*cap.cpk, 0, 'f', 2);
        }
        text += tr(" (target %1)").arg(LineStats::capability_target, 0, 'f', 2);
    }
    _capability->setText(text);

    // Histogram with the limits.
    const auto& h = _model.histogram();
    QVector<QwtIntervalSample> bins;
    for (std::size_t i = 0; i < h.counts.size(); ++i) {
        // Each edge is computed from the start, not summed up, so rounding errors do not build up
        // from bin to bin. With start 10 and width 0.5, bin 2 covers 11 to 11.5.
        const double a = h.start + h.width * double(i);
        bins << QwtIntervalSample(h.counts[i], a, a + h.width);
    }
    auto* hist = new QwtPlotHistogram(name);
    hist->setSamples(bins);
    hist->setBrush(QColor(90, 140, 210));
    hist->setPen(QPen(QColor(40, 80, 150)));
    hist->attach(_histogram);
    // Either limit can be missing on its own, so each gets its line only when it is set.
    if (_model.low()) line_marker(_histogram, QwtPlotMarker::VLine, *_model.low(), QColor(190, 0, 0), Qt::SolidLine, tr("LSL"));
    if (_model.high())
        line_marker(_histogram, QwtPlotMarker::VLine, *_model.high(), QColor(190, 0, 0), Qt::SolidLine, tr("USL"));
    line_marker(_histogram, QwtPlotMarker::VLine, cap.mean, QColor(0, 120, 0), Qt::DashLine, QString());
    _histogram->setTitle(QwtText(tr("Histogram with limits")));
    _histogram->setAxisAutoScale(QwtPlot::xBottom, true);
    _histogram->setAxisAutoScale(QwtPlot::yLeft, true);
    _histogram->replot();

    // Individuals chart: values, control limits, rule breaks, EWMA and its warning.
    const auto& c = _model.chart();
    QVector<QPointF> points, flagged;
    // Boards are numbered from 1 on the x axis while the vectors start at 0: values[0] is drawn at
    // x = 1. The EWMA, the drift marker and _chart_clicked use the same shift, so change them
    // together.
    for (std::size_t i = 0; i < values.size(); ++i) {
        points << QPointF(double(i + 1), values[i].value);
        if (i < c.rules.size() && c.rules[i]) flagged << QPointF(double(i + 1), values[i].value);
    }
    auto* curve = new QwtPlotCurve(name);
    curve->setSamples(points);
    curve->setPen(QColor(60, 60, 60), 1);
    // A dot per board while they can be told apart; many thousands are drawn as the line alone.
    if (points.size() <= 2000)
        curve->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(QColor(60, 60, 60)), QPen(Qt::NoPen), QSize(3, 3)));
    // Lets Qwt drop points that would not be visible on their own, which shortens the painting of
    // long series; the samples stay complete.
    curve->setPaintAttribute(QwtPlotCurve::FilterPoints, true);
    curve->attach(_chart);
    if (!flagged.isEmpty()) {
        auto* breaks = new QwtPlotCurve(tr("run rule broken"));
        // Without a curve style only the symbols are drawn, so the red dots are not joined across
        // the points between them. Attached after the values, they are painted on top.
        breaks->setStyle(QwtPlotCurve::NoCurve);
        breaks->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(QColor(220, 0, 0)), QPen(Qt::NoPen), QSize(7, 7)));
        breaks->setSamples(flagged);
        breaks->attach(_chart);
    }
    // Control limits and EWMA are drawn only for a valid chart; the values and the specification
    // limits appear either way.
    if (c.valid()) {
        line_marker(_chart, QwtPlotMarker::HLine, c.centre, QColor(0, 120, 0), Qt::SolidLine, tr("CL"));
        line_marker(_chart, QwtPlotMarker::HLine, c.ucl, QColor(0, 120, 0), Qt::DashLine, tr("UCL"));
        line_marker(_chart, QwtPlotMarker::HLine, c.lcl, QColor(0, 120, 0), Qt::DashLine, tr("LCL"));
        QVector<QPointF> ewma, up, down;
        // The two band vectors are read with the index of ewma, so they must be at least as long.
        for (std::size_t i = 0; i < c.ewma.size(); ++i) {
            ewma << QPointF(double(i + 1), c.ewma[i]);
            up << QPointF(double(i + 1), c.ewma_upper[i]);
            down << QPointF(double(i + 1), c.ewma_lower[i]);
        }
        auto* e = new QwtPlotCurve(tr("EWMA"));
        e->setPaintAttribute(QwtPlotCurve::FilterPoints, true);
        e->setSamples(ewma);
        e->setPen(QColor(230, 130, 0), 2);
        e->attach(_chart);
        for (const auto& band : {up, down}) {
            auto* b = new QwtPlotCurve;
            b->setPaintAttribute(QwtPlotCurve::FilterPoints, true);
            b->setSamples(band);
            b->setPen(QColor(230, 130, 0), 1, Qt::DotLine);
            b->attach(_chart);
        }
        // drift_at is an index, negative when there is no warning; adding 1 gives the board's
        // place on the axis, so index 20 is marked at x = 21.
        if (c.drift_at >= 0)
            line_marker(_chart, QwtPlotMarker::VLine, c.drift_at + 1, QColor(230, 110, 0), Qt::DashDotLine,
                        tr("drift warning: board %1").arg(line_text(values[static_cast<std::size_t>(c.drift_at)].serial)));
    }
    if (_model.low()) line_marker(_chart, QwtPlotMarker::HLine, *_model.low(), QColor(190, 0, 0), Qt::SolidLine, tr("LSL"));
    if (_model.high())
        line_marker(_chart, QwtPlotMarker::HLine, *_model.high(), QColor(190, 0, 0), Qt::SolidLine, tr("USL"));
    int breaks = 0;
    // Counts points, not rules: a point that breaks two rules still adds one.
    for (const unsigned r : c.rules) breaks += r != 0;
    _chart->setTitle(QwtText(tr("Individuals chart of %1").arg(name)));
    QString note = tr("%1 boards in test order (click a point: its board). ").arg(values.size());
    note += breaks ? tr("%1 points break a run rule (red). ").arg(breaks) : tr("No run rule broken. ");
    // The wording depends on what came first. With 30 values and a warning at index 20, the note
    // says 30 - 20 = 10 boards ago if no value is beyond its limit, and 26 - 20 = 6 boards before
    // if the first such value is at index 26.
    if (c.drift_at >= 0) {
        const QString board = line_text(values[static_cast<std::size_t>(c.drift_at)].serial);
        if (c.out_of_spec_at < 0)
            note += tr("<b style=\"color:#c85a00\">Drift warning from board %1 (%2 boards ago); no value beyond its limit yet.</b>")
                        .arg(board)
                        .arg(static_cast<long>(values.size()) - c.drift_at);
        else if (c.out_of_spec_at > c.drift_at)
            note += tr("<b style=\"color:#c85a00\">Drift warning from board %1, %2 boards before the first value beyond its limit (board %3).</b>")
                        .arg(board)
                        .arg(c.out_of_spec_at - c.drift_at)
                        .arg(line_text(values[static_cast<std::size_t>(c.out_of_spec_at)].serial));
        else
            note += tr("<b style=\"color:#be0000\">Drift from board %1, after a value crossed its limit.</b>").arg(board);
    }
    _chart_note->setText(note);
    _chart->setAxisAutoScale(QwtPlot::xBottom, true);
    _chart->setAxisAutoScale(QwtPlot::yLeft, true);
    _chart->replot();
}

void LineView::_pareto_clicked(double x)
{
    // Rounding gives a click to the nearest bar, also in the gaps between bars and above them: 2.4
    // selects bar 2, 2.6 bar 3. Positions outside the list are ignored.
    const int i = static_cast<int>(std::lround(x));
    if (i < 0 || i >= static_cast<int>(_pareto_series.size())) return;
    show_series(_pareto_series[static_cast<std::size_t>(i)].first, line_text(_pareto_series[static_cast<std::size_t>(i)].second));
}

void LineView::_chart_clicked(double x)
{
    const auto& values = _model.values();
    // Undoes the numbering from 1 in _show_series: a click at 4.8 rounds to board 5 and gives
    // index 4. Only x counts, so the click need not hit the dot.
    const long i = std::lround(x) - 1;
    if (i < 0 || i >= static_cast<long>(values.size())) return;
    open_board(line_text(values[static_cast<std::size_t>(i)].run_id));
}

// Shows the measurements of one run in a window of its own, or returns null when the model finds
// no such run. Each call makes a new window, so several boards can be open side by side. The
// window deletes itself when closed or goes with the view, so the returned pointer must not be
// used beyond that.
QWidget* LineView::open_board(const QString& run_id)
{
    const auto run = _model.run(run_id.toStdString());
    if (!run) return nullptr;
    auto* dialog = new QDialog(this, Qt::Window);
    dialog->setObjectName(QStringLiteral("line_board"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Board %1 at %2").arg(line_text(run->serial), line_text(run->station)));
    auto* layout = new QVBoxLayout(dialog);
    auto* head = new QLabel(tr("<b>%1</b> %2 on %3, plan %4, started %5<br>run %6%7")
                                .arg(line_text(run->serial), line_outcome_text(run->outcome), line_text(run->station), line_text(run->plan_name).toHtmlEscaped(),
                                     line_text(run->start), line_text(run->run_id),
                                     run->error.empty() ? QString() : tr("<br>%1").arg(line_text(run->error).toHtmlEscaped())),
                            dialog);
    head->setObjectName(QStringLiteral("line_board_head"));
    layout->addWidget(head);
    auto* table = line_table({tr("Channel"), tr("Measurement"), tr("Value"), tr("Unit"), tr("Low"), tr("High"),
                              tr("Result"), tr("Note")},
                             dialog, "line_board_table");
    for (const auto& m : _model.measurements(run->run_id)) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, line_cell(QStringLiteral("CH%1").arg(m.channel)));
        table->setItem(row, 1, line_cell(line_text(m.name)));
        table->setItem(row, 2, line_cell(line_number(m.value)));
        table->setItem(row, 3, line_cell(line_text(m.unit)));
        table->setItem(row, 4, line_cell(line_number(m.low)));
        table->setItem(row, 5, line_cell(line_number(m.high)));
        auto* verdict = line_cell(m.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
        verdict->setForeground(m.pass ? QColor(0, 120, 0) : QColor(190, 0, 0));
        table->setItem(row, 6, verdict);
        table->setItem(row, 7, line_cell(line_text(m.note)));
    }
    table->resizeColumnsToContents();
    layout->addWidget(table);
    dialog->resize(620, 520);
    dialog->show();
    return dialog;
}

QString LineView::figures_text(const LineModel::ChannelFigures& f)
{
    // Without boards there are no figures to list, so a sentence of its own says so. Otherwise a
    // single missing figure shows as "-" through line_number.
    if (f.boards == 0) return tr("On the line: CH%1 has no noise or SNR figures in the period").arg(f.channel);
    return tr("On the line (CH%1, %2 boards): noise p-p mean %3, sigma %4, 95th percentile %5; SNR mean %6, "
              "sigma %7, 5th percentile %8")
        .arg(f.channel)
        .arg(f.boards)
        .arg(line_number(f.noise_mean), line_number(f.noise_sd), line_number(f.noise_p95), line_number(f.snr_mean),
             line_number(f.snr_sd), line_number(f.snr_p5));
}

// Reads noise_pp for the chosen channel whatever the measurement box shows, under the same filter
// as the view. It queries the store directly, because the model's values are those of the shown
// series. The what-if button checks that a database is open before it calls this.
WhatIfModel::LineReference LineView::line_reference() const
{
    WhatIfModel::LineReference r;
    r.channel = _channel->currentData().toInt();
    for (const auto& v : _model.store().values(_model.filter(), r.channel, "noise_pp")) r.noise.push_back(v.value);
    r.plan = _model.filter().plan;
    r.station = _model.filter().station;
    // "All" becomes an empty period; the other entries are lower-cased, as in "last 8 hours".
    r.period = _period->currentIndex() > 0 ? _period->currentText().toLower().toStdString() : std::string();
    return r;
}

// Sets up just the menu action; the window and its database wait until the view is first asked
// for. Without a menu the action still exists and can be triggered.
LineFeature::LineFeature(QMenu* tools_menu, QString default_database, QObject* parent)
    : QObject(parent), _default_database(std::move(default_database))
{
    setObjectName(QStringLiteral("line_feature"));
    _action = new QAction(tr("Line view..."), this);
    _action->setObjectName(QStringLiteral("action_line_view"));
    _action->setToolTip(tr("Yield, failures and drift of the production line, from the collector's database"));
    if (tools_menu) tools_menu->addAction(_action);
    connect(_action, &QAction::triggered, this, &LineFeature::open_view);
}

// The window has no parent, so it must be deleted here; that also waits for drift scans still
// running.
LineFeature::~LineFeature() { delete _view; }

// Creates the window on the first call and returns the same one afterwards. Its signals are
// forwarded from then on, so listeners can connect to the feature before a view exists.
LineView* LineFeature::view()
{
    if (!_view) {
        // A window of its own, as the what-if view: neither is kept on top of the other.
        _view = new LineView(nullptr);
        connect(_view, &LineView::open_in_tune, this, &LineFeature::open_in_tune);
        connect(_view, &LineView::use_in_whatif, this, &LineFeature::use_in_whatif);
    }
    return _view;
}

void LineFeature::open_view()
{
    LineView* v = view();
    // The default is opened only while the address field is empty, so a database entered or opened
    // earlier is kept.
    if (v->database_text().isEmpty()) v->open_database(_default_database);
    // Within the screen (a 1366 x 768 laptop included), its frame too: sized to fit and, the first
    // time, placed in the middle of it, since a window manager may place it partly off the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && !v->isVisible()) {
        const QRect room = screen->availableGeometry();
        const QSize frame(16, 40);
        // With 1366 by 768 available, 1300 by 700 fits within 1350 by 728 and stays; with a height
        // of 700 available it shrinks to 660.
        v->resize(std::min(v->width(), room.width() - frame.width()), std::min(v->height(), room.height() - frame.height()));
        if (!_placed) {
            // What is left beside window and frame is halved: 1366 - 1300 - 16 = 50 puts the
            // window 25 pixels from the left edge. Once _placed is set, later openings leave the
            // position alone.
            const QSize free = room.size() - v->size() - frame;
            v->move(room.topLeft() + QPoint(free.width() / 2, free.height() / 2));
            _placed = true;
        }
    }
    v->show();
    v->raise();
    v->activateWindow();
}
