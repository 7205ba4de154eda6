/*
 * Plans, runs and shows an experiment that measures the chip at a grid of settings.
 * ExploreSettings adds the menu action and makes the ExploreView on first need; the view turns its
 * form into a plan and start() sets an Explore::Run to work on the results. From then on a timer
 * feeds the run with samples and ticks it, a session listener feeds it the records, and the run's
 * hooks send commands, save and refresh. Table, heat map and trade-off plot all draw from
 * _results, and a pick in table or plot ends in choose_point(). The run works on *_results, so it
 * is dropped before the results are replaced.
 */
#include "senvik/ui/exploreSettings.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "senvik/common/dataDir.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/profile/profile.h"
#include "senvik/core/protocol/configTable.h"
#include "senvik/core/session/chipSession.h"

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Seconds on a steady clock with an arbitrary zero: only differences mean anything, and setting
// the system time does not disturb them.
double wall_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A table cell that sorts by its number (empty cells last).
QTableWidgetItem* number_item(const std::optional<double>& v, int decimals)
{
    auto* item = new QTableWidgetItem;
    // The cell holds a number, not text, so that 9 sorts before 10. It is rounded first because
    // the view shows the stored value: 12.3456 with 2 decimals is stored as 12.35.
    if (v) item->setData(Qt::DisplayRole, std::round(*v * std::pow(10, decimals)) / std::pow(10, decimals));
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

QTableWidgetItem* text_item(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Red (low) through yellow to green (high) for a share 0..1.
QColor ramp(double share)
{
    // Hue 0 is red and 0.33 is green, so a share of 0.5 gives 0.165, a yellow. The clamp keeps the
    // hue within that stretch, whatever share comes in.
    share = std::clamp(share, 0.0, 1.0);
    return QColor::fromHsvF(share * 0.33, 0.65, 0.95);
}

// Scores are kept so that higher is better, which is why noise comes in negated: a score of -12 is
// shown as "12". SNR is shown as it is, with one decimal.
QString score_text(double score, bool by_snr) { return by_snr ? QString::number(score, 'f', 1) : QString::number(-score, 'f', 0); }

}  // namespace

// ---- heat map --------------------------------------------------------------------------------

ExploreHeatMap::ExploreHeatMap(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("explore_heat_map"));
    setMinimumSize(300, 220);
}

void ExploreHeatMap::show_map(std::vector<std::vector<std::optional<double>>> map, QStringList x_labels,
                              QStringList y_labels, QString x_title, QString y_title, bool by_snr)
{
    // Takes over the whole picture; the drawing itself waits for the paint event that update()
    // asks for. The outer index of the map is the y setting and the inner one the x setting, and
    // the rows must be of equal length, as painting takes the number of columns from the first.
    _map = std::move(map);
    _x = std::move(x_labels);
    _y = std::move(y_labels);
    _x_title = std::move(x_title);
    _y_title = std::move(y_title);
    _by_snr = by_snr;
    update();
}

void ExploreHeatMap::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    // Besides showing the hint, this keeps the column and row counts above zero for the divisions
    // below.
    if (_map.empty() || _map.front().empty()) {
        p.drawText(rect(), Qt::AlignCenter, tr("No measured point yet"));
        return;
    }
    // Start values beyond any score, so the first measured cell replaces both. With no measured
    // cell they stay as they are and go unused, since an empty cell takes the window colour.
    double lo = 1e300, hi = -1e300;
    for (const auto& row : _map)
        for (const auto& c : row)
            if (c) {
                lo = std::min(lo, *c);
                hi = std::max(hi, *c);
            }
    const QFontMetrics fm(font());
    const int left = 90, bottom = 2 * fm.height() + 12, top = fm.height() + 10, right = 10;
    const QRect area(left, top, width() - left - right, height() - top - bottom);
    const int nx = static_cast<int>(_map.front().size()), ny = static_cast<int>(_map.size());
    // The cell sizes are fractions of a pixel, so the cells fill the area without a gap at the
    // edge. A widget 400 wide leaves 300 for the area; four columns are then 75 each.
    const double cw = area.width() / double(nx), ch = area.height() / double(ny);
    p.drawText(QRect(0, 0, width(), top), Qt::AlignCenter,
               _by_snr ? tr("Worst channel's SNR (best point per cell)") : tr("Worst channel's noise p-p (best point per cell)"));
    for (int yi = 0; yi < ny; ++yi)
        for (int xi = 0; xi < nx; ++xi) {
            // The first value of the y setting at the bottom.
            const QRectF cell(area.left() + xi * cw, area.bottom() - (yi + 1) * ch, cw, ch);
            const auto& v = _map[static_cast<std::size_t>(yi)][static_cast<std::size_t>(xi)];
            // Colours are relative to this map: the lowest score is red, the highest green. When
            // all measured cells are equal, hi > lo fails and they get 1.0, which avoids dividing
            // zero by zero.
            p.fillRect(cell.adjusted(1, 1, -1, -1), v ? ramp(hi > lo ? (*v - lo) / (hi - lo) : 1.0) : palette().window().color());
            p.drawText(cell, Qt::AlignCenter, v ? score_text(*v, _by_snr) : QStringLiteral("-"));
        }
    // Bounded by the labels as well as by the cells, so a label list that is too short leaves
    // columns unnamed instead of being read past its end.
    for (int xi = 0; xi < nx && xi < _x.size(); ++xi)
        p.drawText(QRectF(area.left() + xi * cw, area.bottom() + 2, cw, fm.height() + 4), Qt::AlignCenter, _x[xi]);
    for (int yi = 0; yi < ny && yi < _y.size(); ++yi)
        p.drawText(QRectF(0, area.bottom() - (yi + 1) * ch, left - 6, ch), Qt::AlignRight | Qt::AlignVCenter, _y[yi]);
    p.drawText(QRect(area.left(), height() - fm.height() - 4, area.width(), fm.height() + 4), Qt::AlignCenter, _x_title);
    p.save();
    // The origin moves to the left edge at half the area's height and the axes turn with it. That
    // is why the rectangle below is as wide as the area is high and lies centred on the origin.
    // save() and restore() keep the turn from reaching later drawing.
    p.translate(fm.height() / 2 + 2, area.center().y());
    p.rotate(-90);
    p.drawText(QRect(-area.height() / 2, -fm.height() / 2, area.height(), fm.height() + 2), Qt::AlignCenter, _y_title);
    p.restore();
}

// ---- SNR against scan time ---------------------------------------------------------------------

ExploreTradeOff::ExploreTradeOff(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("explore_trade_off"));
    setMinimumSize(300, 220);
}

void ExploreTradeOff::show_dots(std::vector<Dot> dots, bool by_snr, std::optional<double> budget_ms,
                                std::optional<double> min_snr)
{
    _dots = std::move(dots);
    _by_snr = by_snr;
    _budget = budget_ms;
    _min_snr = min_snr;
    // Both axes start as 0..1 and their upper ends only grow, so the divisions in _at() never meet
    // a zero range. The factor 1.1 leaves headroom: a slowest point of 20 ms makes the axis end at
    // 22 ms.
    _x0 = 0;
    _x1 = 1;
    _y0 = 0;
    _y1 = 1;
    for (const Dot& d : _dots) {
        _x1 = std::max(_x1, d.scan_ms * 1.1);
        const double s = by_snr ? d.score : -d.score;
        _y1 = std::max(_y1, s * 1.1);
    }
    // The limits take part in the scaling, or their dashed lines could fall outside the plot when
    // every dot lies well below them.
    if (_budget) _x1 = std::max(_x1, *_budget * 1.1);
    if (_min_snr && by_snr) _y1 = std::max(_y1, *_min_snr * 1.1);
    update();
}

void ExploreTradeOff::set_chosen(std::optional<std::size_t> point)
{
    // The index of a point of the results, not of a dot: points without a score or a scan time
    // have no dot, so the two counts can differ.
    _chosen = point;
    update();
}

QRectF ExploreTradeOff::_area() const
{
    const QFontMetrics fm(font());
    // The plot without its margins: 60 pixels on the left for the tick labels and 10 on the right.
    // It follows the present size and font, so it is worked out anew at each use and not kept.
    return QRectF(60, fm.height() + 10, width() - 70, height() - 3 * fm.height() - 24);
}

QPointF ExploreTradeOff::_at(double scan, double score) const
{
    // Maps a point to widget coordinates, for painting and for finding the clicked dot alike. A
    // noise score of -30 is plotted at 30, and y counts down from the bottom as widget coordinates
    // grow downwards. On an axis of 0..20 ms and a plot 400 wide, a scan of 5 ms lies 100 pixels
    // from the left edge.
    const QRectF a = _area();
    const double y = _by_snr ? score : -score;
    return {a.left() + (scan - _x0) / (_x1 - _x0) * a.width(), a.bottom() - (y - _y0) / (_y1 - _y0) * a.height()};
}

void ExploreTradeOff::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().base());
    const QRectF a = _area();
    const QFontMetrics fm(font());
    p.drawText(QRect(0, 0, width(), fm.height() + 8), Qt::AlignCenter,
               _by_snr ? tr("Worst channel's SNR against scan time; Pareto front joined")
                       : tr("Worst channel's noise p-p against scan time; Pareto front joined"));
    p.setPen(palette().text().color());
    p.drawRect(a);
    // Six labels per axis, at fifths of the range, both ends included.
    for (int i = 0; i <= 5; ++i) {
        const double x = _x0 + (_x1 - _x0) * i / 5, y = _y0 + (_y1 - _y0) * i / 5;
        const QPointF px(a.left() + a.width() * i / 5, a.bottom());
        p.drawText(QRectF(px.x() - 30, a.bottom() + 2, 60, fm.height() + 2), Qt::AlignCenter, QString::number(x, 'g', 3));
        p.drawText(QRectF(0, a.bottom() - a.height() * i / 5 - fm.height() / 2, 54, fm.height()), Qt::AlignRight,
                   QString::number(y, 'g', 3));
    }
    p.drawText(QRectF(a.left(), a.bottom() + fm.height() + 4, a.width(), fm.height() + 4), Qt::AlignCenter,
               tr("scan time (ms)"));
    // A budget of zero means that any scan time will do, so there is no line to draw for it.
    if (_budget && *_budget > 0) {
        p.setPen(QPen(QColor(200, 90, 0), 1, Qt::DashLine));
        const double x = _at(*_budget, 0).x();
        p.drawLine(QPointF(x, a.top()), QPointF(x, a.bottom()));
        p.drawText(QPointF(x + 3, a.top() + fm.height()), tr("budget"));
    }
    // Drawn for SNR only: on the noise axis the same number would mark an unrelated height.
    if (_min_snr && _by_snr) {
        p.setPen(QPen(QColor(200, 90, 0), 1, Qt::DashLine));
        const double y = _at(0, *_min_snr).y();
        p.drawLine(QPointF(a.left(), y), QPointF(a.right(), y));
        p.drawText(QPointF(a.left() + 3, y - 3), tr("minimum SNR"));
    }
    std::vector<Dot> front;
    for (const Dot& d : _dots)
        if (d.front) front.push_back(d);
    // The dots come in the order of the points. Joined that way the line would run back and forth,
    // so the front is sorted by scan time first.
    std::sort(front.begin(), front.end(), [](const Dot& l, const Dot& r) { return l.scan_ms < r.scan_ms; });
    p.setPen(QPen(QColor(0, 120, 60), 2));
    for (std::size_t i = 1; i < front.size(); ++i)
        p.drawLine(_at(front[i - 1].scan_ms, front[i - 1].score), _at(front[i].scan_ms, front[i].score));
    for (const Dot& d : _dots) {
        const QPointF c = _at(d.scan_ms, d.score);
        p.setPen(Qt::NoPen);
        p.setBrush(d.front ? QColor(0, 150, 70) : QColor(90, 110, 170));
        p.drawEllipse(c, d.front ? 5.0 : 3.5, d.front ? 5.0 : 3.5);
        if (d.best) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(220, 0, 0), 2));
            p.drawEllipse(c, 9.0, 9.0);
            p.drawText(c + QPointF(11, -6), tr("best"));
        }
        // Compared by point index, for the dots can be fewer than the points. The square is drawn
        // around the dot, and around the ring of the best point if both fall on the same one.
        if (_chosen && *_chosen == d.point) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(palette().text().color(), 1, Qt::DotLine));
            p.drawRect(QRectF(c.x() - 12, c.y() - 12, 24, 24));
        }
    }
}

void ExploreTradeOff::mousePressEvent(QMouseEvent* event)
{
    // Picks the dot nearest to the click, provided it is less than 20 pixels away; of two equally
    // near the first one wins. A click in empty space emits nothing and leaves the choice as it
    // is.
    double best = 1e300;
    std::optional<std::size_t> found;
    for (const Dot& d : _dots) {
        const QPointF c = _at(d.scan_ms, d.score);
        const double dist = std::hypot(c.x() - event->pos().x(), c.y() - event->pos().y());
        if (dist < best && dist < 20) {
            best = dist;
            found = d.point;
        }
    }
    if (found) emit picked(*found);
}

// ---- the view ------------------------------------------------------------------------------------

ExploreView::ExploreView(WorkerSource worker, SessionSource session, std::function<std::string()> source,
                         QWidget* parent)
    : QWidget(parent, Qt::Window), _worker(std::move(worker)), _session(std::move(session)), _source(std::move(source))
{
    setObjectName(QStringLiteral("explore_view"));
    setWindowTitle(tr("Explore settings"));
    // Comes before the two calls at the end, which read the widgets made here.
    _build();
    _poller = new QTimer(this);
    // The run advances only when it is fed or ticked, so this interval is also the coarsest step
    // of its timing: 10 ms. start() starts the timer and _ended() stops it.
    _poller->setInterval(10);
    connect(_poller, &QTimer::timeout, this, &ExploreView::_poll);
    _plan_edited();
    _update_buttons();
}

// The session holds a listener that captures this view, so it has to be taken back before the view
// is gone. The session must still exist here, unless attach() has already let go of it.
ExploreView::~ExploreView()
{
    // A window closed mid-experiment does not leave the chip at a point's settings unreported.
    _unlisten();
}

void ExploreView::_build()
{
    auto* plan_box = new QGroupBox(tr("Experiment"), this);
    auto* form = new QFormLayout(plan_box);
    _name = new QLineEdit(QStringLiteral("experiment"), plan_box);
    _name->setObjectName(QStringLiteral("explore_name"));
    form->addRow(tr("Name"), _name);

    auto* channel_grid = new QGridLayout;
    // _channels is indexed by the channel number itself, so element 0 stays unused. The boxes
    // stand in two rows of seven: channel 8 gives row 1, column 0.
    for (int ch = 1; ch <= 14; ++ch) {
        auto* box = new QCheckBox(QStringLiteral("%1").arg(ch), plan_box);
        box->setObjectName(QStringLiteral("explore_ch%1").arg(ch));
        box->setChecked(true);
        channel_grid->addWidget(box, (ch - 1) / 7, (ch - 1) % 7);
        connect(box, &QCheckBox::toggled, this, &ExploreView::_plan_edited);
        _channels[static_cast<std::size_t>(ch)] = box;
    }
    form->addRow(tr("Channels"), channel_grid);

    const std::vector<int> keys = Explore::variable_keys();
    // One pair per form row: the name of a key and the text of its values. Each of the axis_rows
    // rows needs a pair, an empty one if nothing is preset, because the loop below reads the first
    // character of the name.
    const char* const presets[axis_rows][2] = {{"meas_times", "250, 500, 1000, 2000"}, {"refh", "0..3"}, {"atten", "0, 1, 3"}, {"", ""}};
    for (int r = 0; r < axis_rows; ++r) {
        auto* row = new QHBoxLayout;
        _keys[static_cast<std::size_t>(r)] = new QComboBox(plan_box);
        _keys[static_cast<std::size_t>(r)]->setObjectName(QStringLiteral("explore_key%1").arg(r));
        // The key -1 stands for no setting; plan_from_form() passes over rows with a negative key.
        _keys[static_cast<std::size_t>(r)]->addItem(tr("(none)"), -1);
        for (const int k : keys)
            _keys[static_cast<std::size_t>(r)]->addItem(
                QStringLiteral("%1 (%2)").arg(qs(std::string(ConfigTable::key(k).label)), qs(std::string(ConfigTable::key(k).name))), k);
        _values[static_cast<std::size_t>(r)] = new QLineEdit(plan_box);
        _values[static_cast<std::size_t>(r)]->setObjectName(QStringLiteral("explore_values%1").arg(r));
        _values[static_cast<std::size_t>(r)]->setPlaceholderText(tr("250, 500, 1000  or  0..3  or  100..1000 step 100"));
        const int at = _keys[static_cast<std::size_t>(r)]->findData(ConfigTable::index_of(presets[r][0]));
        // A preset whose key the list does not offer is dropped whole, so its values do not end up
        // beside another setting.
        if (presets[r][0][0] && at >= 0) {
            _keys[static_cast<std::size_t>(r)]->setCurrentIndex(at);
            _values[static_cast<std::size_t>(r)]->setText(QString::fromLatin1(presets[r][1]));
        }
        row->addWidget(_keys[static_cast<std::size_t>(r)], 1);
        row->addWidget(_values[static_cast<std::size_t>(r)], 1);
        form->addRow(tr("Vary %1").arg(r + 1), row);
        connect(_keys[static_cast<std::size_t>(r)], qOverload<int>(&QComboBox::currentIndexChanged), this, &ExploreView::_plan_edited);
        connect(_values[static_cast<std::size_t>(r)], &QLineEdit::textChanged, this, &ExploreView::_plan_edited);
    }
    _settle = new QSpinBox(plan_box);
    _settle->setObjectName(QStringLiteral("explore_settle"));
    _settle->setRange(0, 100000);
    // The text replaces the lowest value, 0. plan_from_form() leaves settle_samples unset for it,
    // and show_plan() turns an unset value back into 0.
    _settle->setSpecialValueText(tr("automatic (4 filter time constants)"));
    _settle->setSuffix(tr(" records"));
    form->addRow(tr("Settle"), _settle);
    _noise = new QSpinBox(plan_box);
    _noise->setObjectName(QStringLiteral("explore_noise"));
    _noise->setRange(2, 1000000);
    _noise->setValue(200);
    _rate = new QSpinBox(plan_box);
    _rate->setObjectName(QStringLiteral("explore_rate"));
    _rate->setRange(1, 1000);
    _rate->setValue(100);
    _rate->setSuffix(tr(" /s"));
    auto* noise_row = new QHBoxLayout;
    noise_row->addWidget(_noise);
    noise_row->addWidget(new QLabel(tr("samples at"), plan_box));
    noise_row->addWidget(_rate);
    form->addRow(tr("Noise"), noise_row);
    _touches = new QComboBox(plan_box);
    _touches->setObjectName(QStringLiteral("explore_touches"));
    // The order has to match the enumerators of Explore::Touches, because plan_from_form() casts
    // the index to that type and show_plan() casts it back. A new entry needs its place in both.
    _touches->addItems({tr("None (judge by noise)"), tr("Operator, prompted per channel"), tr("Fixture"),
                        tr("Virtual chip's scripted touch")});
    _touch_ms = new QSpinBox(plan_box);
    _touch_ms->setRange(1, 60000);
    _touch_ms->setValue(300);
    _touch_ms->setSuffix(tr(" ms"));
    auto* touch_row = new QHBoxLayout;
    touch_row->addWidget(_touches, 1);
    touch_row->addWidget(_touch_ms);
    form->addRow(tr("Touches"), touch_row);
    _goal = new QComboBox(plan_box);
    _goal->setObjectName(QStringLiteral("explore_goal"));
    // Index 0 is the goal snr_within_scan and index 1 shortest_scan; plan_from_form() and
    // show_plan() rely on that order.
    _goal->addItems({tr("Highest worst SNR within scan time (ms, 0: any)"), tr("Shortest scan with every SNR at least")});
    // One box for two quantities: the scan budget in milliseconds under the first goal, the least
    // SNR under the second. Changing the goal keeps the number, which then counts in the other
    // unit.
    _goal_value = new QDoubleSpinBox(plan_box);
    _goal_value->setObjectName(QStringLiteral("explore_goal_value"));
    _goal_value->setRange(0, 100000);
    _goal_value->setDecimals(1);
    auto* goal_row = new QHBoxLayout;
    goal_row->addWidget(_goal, 1);
    goal_row->addWidget(_goal_value);
    form->addRow(tr("Goal"), goal_row);
    _restart = new QCheckBox(tr("Restart the chip first (it then reports its whole configuration)"), plan_box);
    _restart->setObjectName(QStringLiteral("explore_restart"));
    form->addRow(QString(), _restart);
    _grid = new QLabel(plan_box);
    _grid->setObjectName(QStringLiteral("explore_grid"));
    _grid->setWordWrap(true);
    form->addRow(_grid);
    connect(_settle, qOverload<int>(&QSpinBox::valueChanged), this, &ExploreView::_plan_edited);
    connect(_noise, qOverload<int>(&QSpinBox::valueChanged), this, &ExploreView::_plan_edited);
    connect(_rate, qOverload<int>(&QSpinBox::valueChanged), this, &ExploreView::_plan_edited);
    connect(_touch_ms, qOverload<int>(&QSpinBox::valueChanged), this, &ExploreView::_plan_edited);
    connect(_touches, qOverload<int>(&QComboBox::currentIndexChanged), this, &ExploreView::_plan_edited);
    connect(_goal, qOverload<int>(&QComboBox::currentIndexChanged), this, &ExploreView::_plan_edited);
    connect(_goal_value, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &ExploreView::_plan_edited);

    const auto button = [this](const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    _start = button(tr("Start"), "explore_start");
    _pause = button(tr("Pause"), "explore_pause");
    _cancel = button(tr("Cancel"), "explore_cancel");
    _skip = button(tr("Skip touch"), "explore_skip");
    _put_back = button(tr("Put back"), "explore_put_back");
    _put_back->setToolTip(tr("Put back the configuration the chip had before the experiment"));
    _open = button(tr("Open results..."), "explore_open");
    _save = button(tr("Save results..."), "explore_save");
    _apply = button(tr("Apply this point"), "explore_apply");
    _profile = button(tr("Save as profile..."), "explore_profile");
    connect(_start, &QPushButton::clicked, this, [this] { start(); });
    connect(_pause, &QPushButton::clicked, this, &ExploreView::pause_or_resume);
    connect(_cancel, &QPushButton::clicked, this, &ExploreView::cancel);
    connect(_skip, &QPushButton::clicked, this, &ExploreView::skip_touch);
    connect(_put_back, &QPushButton::clicked, this, [this] { put_back(); });
    connect(_apply, &QPushButton::clicked, this, [this] { apply_point(); });
    connect(_open, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Open experiment results"), qs(DataDir::get()),
                                                          tr("Experiment results (*.json)"));
        // An empty path means that the dialog was cancelled.
        if (!path.isEmpty()) open_results(path);
    });
    connect(_save, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, tr("Save experiment results"), qs(DataDir::get()),
                                                          tr("Experiment results (*.json)"));
        if (!path.isEmpty()) save_results(path);
    });
    connect(_profile, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, tr("Save the point as a profile"), qs(DataDir::get()),
                                                          tr("Profiles (*.json)"));
        if (!path.isEmpty()) save_profile(path);
    });

    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("explore_progress"));
    _progress->setRange(0, 1000);
    _status_label = new QLabel(this);
    _status_label->setObjectName(QStringLiteral("explore_status"));
    _status_label->setWordWrap(true);
    _restore_label = new QLabel(this);
    _restore_label->setObjectName(QStringLiteral("explore_restore"));
    _restore_label->setWordWrap(true);
    _answer_label = new QLabel(this);
    _answer_label->setObjectName(QStringLiteral("explore_answer"));
    _answer_label->setWordWrap(true);
    _answer_label->setTextInteractionFlags(Qt::TextSelectableByMouse);

    _table = new QTableWidget(this);
    _table->setObjectName(QStringLiteral("explore_table"));
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->verticalHeader()->setVisible(false);
    connect(_table, &QTableWidget::itemSelectionChanged, this, [this] {
        const auto rows = _table->selectionModel()->selectedRows();
        if (rows.isEmpty()) return;
        // Sorting moves the rows, so the point is read from the first column and not from the row
        // number. The column counts from 1: a row that shows 7 is point 6.
        const QTableWidgetItem* item = _table->item(rows.front().row(), 0);
        if (item) choose_point(static_cast<std::size_t>(item->data(Qt::DisplayRole).toInt() - 1));
    });

    auto* heat_page = new QWidget(this);
    auto* heat_layout = new QVBoxLayout(heat_page);
    auto* heat_axes = new QHBoxLayout;
    _heat_x = new QComboBox(heat_page);
    _heat_x->setObjectName(QStringLiteral("explore_heat_x"));
    _heat_y = new QComboBox(heat_page);
    _heat_y->setObjectName(QStringLiteral("explore_heat_y"));
    heat_axes->addWidget(new QLabel(tr("Across"), heat_page));
    heat_axes->addWidget(_heat_x);
    heat_axes->addWidget(new QLabel(tr("up"), heat_page));
    heat_axes->addWidget(_heat_y);
    heat_axes->addStretch();
    heat_layout->addLayout(heat_axes);
    _heat = new ExploreHeatMap(heat_page);
    heat_layout->addWidget(_heat, 1);
    connect(_heat_x, qOverload<int>(&QComboBox::currentIndexChanged), this, &ExploreView::_show_heat_map);
    connect(_heat_y, qOverload<int>(&QComboBox::currentIndexChanged), this, &ExploreView::_show_heat_map);
    _trade = new ExploreTradeOff(this);
    connect(_trade, &ExploreTradeOff::picked, this, [this](std::size_t point) { choose_point(point); });

    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("explore_tabs"));
    tabs->addTab(_table, tr("Points"));
    tabs->addTab(heat_page, tr("Heat map"));
    tabs->addTab(_trade, tr("SNR vs scan time"));

    auto* run_row = new QHBoxLayout;
    // The layouts move the buttons into the right-hand widget, so the parent given at their
    // creation is only a first home.
    for (QPushButton* b : {_start, _pause, _cancel, _skip, _put_back}) run_row->addWidget(b);
    run_row->addWidget(_progress, 1);
    auto* answer_row = new QHBoxLayout;
    answer_row->addWidget(_answer_label, 1);
    for (QPushButton* b : {_apply, _profile, _open, _save}) answer_row->addWidget(b);

    auto* right = new QWidget(this);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->addLayout(run_row);
    right_layout->addWidget(_status_label);
    right_layout->addWidget(_restore_label);
    right_layout->addWidget(tabs, 1);
    right_layout->addLayout(answer_row);

    auto* split = new QSplitter(this);
    split->addWidget(plan_box);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    split->setSizes({420, 880});
    auto* top = new QVBoxLayout(this);
    top->addWidget(split);
}

// Reads the form into a plan and stops at the first thing that does not fit, with a text for the
// user in `error`. Nothing is sent or changed, so _plan_edited() can call it after each edit just
// to describe the grid.
std::optional<Explore::Plan> ExploreView::plan_from_form(QString& error) const
{
    Explore::Plan plan;
    plan.name = _name->text().trimmed().toStdString();
    if (plan.name.empty()) plan.name = "experiment";
    for (int ch = 1; ch <= 14; ++ch)
        if (_channels[static_cast<std::size_t>(ch)]->isChecked()) plan.channels.push_back(ch);
    if (plan.channels.empty()) {
        error = tr("Tick at least one channel.");
        return std::nullopt;
    }
    for (int r = 0; r < axis_rows; ++r) {
        const int key = _keys[static_cast<std::size_t>(r)]->currentData().toInt();
        // Unused rows may lie between used ones. With rows 1 and 3 filled, the plan gets two axes,
        // 0 and 1, and the order of the rows is kept.
        if (key < 0) continue;
        // Two axes on one key would ask for two values of the same setting at a single point.
        for (const Explore::Axis& a : plan.axes)
            if (a.key == key) {
                error = tr("Vary %1: %2 is varied twice.").arg(r + 1).arg(qs(std::string(ConfigTable::key(key).label)));
                return std::nullopt;
            }
        std::string why;
        Explore::Axis axis;
        axis.key = key;
        axis.values = Explore::parse_values(_values[static_cast<std::size_t>(r)]->text().toStdString(), key, why);
        // An empty list stands for text that could not be read; parse_values() gives the reason in
        // `why`.
        if (axis.values.empty()) {
            error = tr("Vary %1: %2").arg(r + 1).arg(qs(why));
            return std::nullopt;
        }
        plan.axes.push_back(std::move(axis));
    }
    if (plan.axes.empty()) {
        error = tr("Choose at least one setting to vary.");
        return std::nullopt;
    }
    if (_settle->value() > 0) plan.settle_samples = _settle->value();
    plan.noise_samples = _noise->value();
    plan.samples_per_second = _rate->value();
    plan.touches = static_cast<Explore::Touches>(_touches->currentIndex());
    plan.touch_ms = _touch_ms->value();
    plan.restart = _restart->isChecked();
    if (_goal->currentIndex() == 0) {
        plan.goal.kind = Explore::GoalKind::snr_within_scan;
        plan.goal.scan_budget_ms = _goal_value->value();
    } else {
        plan.goal.kind = Explore::GoalKind::shortest_scan;
        plan.goal.min_snr = _goal_value->value();
    }
    // The plan as the file takes it, so the window and the terminal command check alike.
    std::string why;
    // What the caller gets is the plan that was read back, not the one filled in above. A limit
    // checked in parse_plan() therefore holds for the form without being repeated here.
    auto checked = Explore::parse_plan(Explore::plan_json(plan), why);
    if (!checked) error = qs(why);
    return checked;
}

// The reverse of plan_from_form(). Most of these setters trigger _plan_edited() when they change
// something, so the grid label may show an error for a half-filled form; the last change is made
// on the complete one and puts the label right.
void ExploreView::show_plan(const Explore::Plan& plan)
{
    _name->setText(qs(plan.name));
    for (int ch = 1; ch <= 14; ++ch)
        _channels[static_cast<std::size_t>(ch)]->setChecked(std::find(plan.channels.begin(), plan.channels.end(), ch) !=
                                                            plan.channels.end());
    for (int r = 0; r < axis_rows; ++r) {
        const bool has = static_cast<std::size_t>(r) < plan.axes.size();
        _keys[static_cast<std::size_t>(r)]->setCurrentIndex(
            has ? _keys[static_cast<std::size_t>(r)]->findData(plan.axes[static_cast<std::size_t>(r)].key) : 0);
        _values[static_cast<std::size_t>(r)]->setText(has ? qs(Explore::values_text(plan.axes[static_cast<std::size_t>(r)].values)) : QString());
    }
    _settle->setValue(plan.settle_samples.value_or(0));
    _noise->setValue(plan.noise_samples);
    _rate->setValue(plan.samples_per_second);
    _touches->setCurrentIndex(static_cast<int>(plan.touches));
    _touch_ms->setValue(plan.touch_ms);
    _restart->setChecked(plan.restart);
    _goal->setCurrentIndex(plan.goal.kind == Explore::GoalKind::snr_within_scan ? 0 : 1);
    _goal_value->setValue(plan.goal.kind == Explore::GoalKind::snr_within_scan ? plan.goal.scan_budget_ms : plan.goal.min_snr);
}

void ExploreView::_plan_edited()
{
    // An edit signal could arrive while _build() is still at work and the label does not exist
    // yet.
    if (!_grid) return;
    QString error;
    const auto plan = plan_from_form(error);
    if (!plan) {
        _grid->setText(error);
        _grid->setStyleSheet(QStringLiteral("color: #b00000"));
    } else {
        // States the number of points, the axis sizes joined as in "4 x 4 x 3", and the estimated
        // time. The time is rounded up, so 12.1 s reads as 13 and a very short experiment does not
        // read as 0.
        _grid->setText(tr("%1 points (%2), about %3 s").arg(plan->point_count()).arg([&] {
            QStringList parts;
            for (const auto& a : plan->axes) parts << QString::number(a.values.size());
            return parts.join(QStringLiteral(" x "));
        }()).arg(std::ceil(plan->estimate_s()), 0, 'f', 0));
        _grid->setStyleSheet(QString());
    }
    _update_buttons();
}

QString ExploreView::autosave_path(const Explore::Plan& plan) const
{
    std::string stem;
    // Other characters than letters, digits, '-' and '_' become '_', so a name cannot add a
    // directory or a character that the file system refuses: "gain test/2" gives
    // explore-gain_test_2.json. Two names can thus share one file, and start() compares the whole
    // plan before it resumes from it. The cast is needed because isalnum() is undefined for
    // negative char values.
    for (const char c : plan.name) stem += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    return QDir(qs(DataDir::get())).filePath(QStringLiteral("explore-%1.json").arg(qs(stem)));
}

// Checks first, then builds the results, the hooks and the run, and starts the run last. While an
// experiment is active it returns false and touches nothing; other refusals put their reason in
// the status line and leave the present results alone.
bool ExploreView::start()
{
    if (_run && !_run->finished()) return false;
    QString error;
    const auto plan = plan_from_form(error);
    ChipSession* session = _session ? _session() : nullptr;
    if (!plan) {
        _set_status(tr("Not started: %1").arg(error));
        return false;
    }
    if (!session || !_worker || !_worker()) {
        _set_status(tr("Not started: connect to a chip first."));
        return false;
    }
    // Every point would be skipped on a chip whose configuration is not known.
    if (!plan->restart && !session->plan(plan->wanted(plan->point(0))).unsettable.empty()) {
        _set_status(tr("Not started: the chip has not reported its configuration; tick \"Restart the chip first\" "
                       "or use Chip Restart."));
        return false;
    }
    auto results = std::make_unique<Explore::Results>(*plan);
    QString resumed;
    // An unfinished experiment of the same plan goes on where it stopped.
    std::string why;
    const QString path = autosave_path(*plan);
    if (QFileInfo::exists(path))
        if (auto saved = Explore::Results::load(path.toStdString(), why))
            if (!saved->finished && saved->done_count() > 0 && Explore::plan_json(saved->plan()) == Explore::plan_json(*plan)) {
                results = std::make_unique<Explore::Results>(std::move(*saved));
                resumed = tr("Resuming from %1: %2 of %3 points done. ").arg(path).arg(results->done_count()).arg(results->points().size());
            }
    // A resumed experiment keeps the start time it was saved with.
    if (results->started_utc.empty()) results->started_utc = Profile::provenance_now({}).saved_utc;
    results->source = _source ? _source() : std::string();
    // The old run goes before the results it works on, and the choice goes too, since its index
    // belongs to the old points.
    _run.reset();
    _results = std::move(results);
    _chosen.reset();
    _restore_label->clear();
    // Makes the run's clock begin near zero.
    _clock0 = wall_s();
    Explore::Run::Hooks hooks;
    hooks.send = [this](const std::string& command) {
        // The worker is looked up for each command and not captured, because the connection can
        // end while the experiment runs; _poll() then reports the loss to the run.
        if (Worker* w = _worker ? _worker() : nullptr) w->send_command(command);
    };
    hooks.clock = [this] { return wall_s() - _clock0; };
    hooks.say = [this](const std::string& text) {
        // A point's start shows in the status line itself; the rest (skips, prompts, the end) is said.
        if (text.rfind("Point ", 0) == 0 && text.find("skipped") == std::string::npos) {
            _status.clear();
            return;
        }
        _set_status(qs(text));
    };
    // Saved after each point, so an experiment that breaks off can be resumed from the last one
    // done. The path is captured at the start; editing the name in the form meanwhile does not
    // move the file.
    hooks.point_done = [this, path](std::size_t) {
        std::string save_error;
        QDir().mkpath(QFileInfo(path).absolutePath());
        _results->save(path.toStdString(), save_error);
        _refresh_results();
    };
    hooks.ended = [this, path] {
        std::string save_error;
        _results->save(path.toStdString(), save_error);
        // This hook is called from within the run. _ended() emits ended(), and a receiver may well
        // replace the results and with them the run, so the slot waits until the event loop is
        // back. The timer is tied to this view and lapses if the view is destroyed.
        QTimer::singleShot(0, this, &ExploreView::_ended);
    };
    _run = std::make_unique<Explore::Run>(*_results, *session, hooks);
    // Samples from now on only.
    _fresh.take(*_worker(), [](const FreshSamples::Sample&) {});
    // Listening begins before the run does, so the records that answer its first commands are not
    // missed.
    _listen(session);
    _set_status(resumed + tr("Starting"));
    _refresh_results();
    _run->start();
    _poller->start();
    _update_buttons();
    return true;
}

void ExploreView::_listen(ChipSession* session)
{
    // At most one listener exists at a time, and _listened and _listener always belong together.
    // The callback tests _run because the run can be dropped separately from the listener.
    _unlisten();
    _listened = session;
    _listener = session->listen([this](const Fields& record) {
        if (_run) _run->feed_record(record);
    });
}

void ExploreView::_unlisten()
{
    // May be called repeatedly: once _listened is null there is nothing to take back. _ended(),
    // attach() and the destructor rely on that.
    if (_listened) _listened->unlisten(_listener);
    _listened = nullptr;
}

// The heartbeat of an experiment: checks the connection, passes on new samples, lets the run take
// its next step and rewrites the status display.
void ExploreView::_poll()
{
    if (!_run) return;
    Worker* w = _worker ? _worker() : nullptr;
    ChipSession* session = _session ? _session() : nullptr;
    // A session other than the one listened to is another connection, even if one is present. Its
    // samples must not count for this experiment, so the run is told that the chip is lost.
    if (!w || !session || session != _listened) {
        if (!_run->finished()) _run->lost();
        return;
    }
    // Samples go in before tick(), so the run decides on its next step knowing all that has
    // arrived.
    _fresh.take(*w, [this](const FreshSamples::Sample& s) { _run->feed_sample(s); });
    _run->tick();
    // The bar runs from 0 to 1000 for finer steps than a percent: a progress of 0.5 sets 500,
    // which the format shows as 50%.
    _progress->setValue(static_cast<int>(_run->progress() * 1000));
    const QString left = _run->finished() ? QString() : tr("  (%1 s left)").arg(std::ceil(_run->time_left_s()), 0, 'f', 0);
    _progress->setFormat(QStringLiteral("%p%") + left);
    // Up to three lines: the state of the run, the settings of the current point, and the last
    // message kept in _status.
    QString line = qs(_run->status_text());
    if (const auto point = _run->current())
        line += QStringLiteral("\n") + qs(_results->plan().point_text(_results->points()[*point].values));
    if (!_status.isEmpty()) line += QStringLiteral("\n") + _status;
    _status_label->setText(line);
    _update_buttons();
}

void ExploreView::_ended()
{
    _poller->stop();
    _unlisten();
    // The call is deferred, and results may have been opened in between, which drops the finished
    // run. The timer and the listener are dealt with in either case.
    if (_run) {
        _restore_label->setText(qs(_run->restore_text()));
        // Red marks a chip that may not be back at its earlier configuration, which the user
        // should see before going on.
        _restore_label->setStyleSheet(_run->restored() ? QString() : QStringLiteral("color: #b00000"));
        _status_label->setText(qs(_run->status_text()));
        _progress->setValue(static_cast<int>(_run->progress() * 1000));
        _progress->setFormat(QStringLiteral("%p%"));
    }
    _refresh_results();
    _update_buttons();
    emit ended();
}

void ExploreView::pause_or_resume()
{
    if (!_run) return;
    // One button serves both acts; _update_buttons() renames it after the same state.
    if (_run->state() == Explore::Run::State::paused) _run->resume();
    else _run->pause();
    _update_buttons();
}

void ExploreView::cancel()
{
    if (_run && !_run->finished()) _run->cancel();
    _update_buttons();
}

void ExploreView::skip_touch()
{
    if (_run) _run->skip_touch();
}

bool ExploreView::put_back()
{
    ChipSession* session = _session ? _session() : nullptr;
    if (!_results || !_results->have_before || !session || (_run && !_run->finished())) return false;
    // Starts with no value wanted and fills in only the slots the plan changes. Settings outside
    // the experiment that were altered meanwhile are thus left as they are.
    ReadBackPlan::Values wanted = ReadBackPlan::no_values();
    for (const int slot : _results->plan().changed_slots())
        wanted[static_cast<std::size_t>(slot)] = _results->before.values[static_cast<std::size_t>(slot)];
    // The outcome reaches the label through the callback, which judges by what was read back from
    // the chip and not by what was sent. Values that were not confirmed are listed with their
    // problems.
    const bool sent = session->apply(wanted, [this](const ReadBack& rb) {
        _restore_label->setText(rb.all_confirmed() ? tr("The configuration before the experiment is back on the chip (read back).")
                                                   : tr("Put back, but not all of it confirmed: %1").arg(qs([&] {
                                                         std::string s;
                                                         for (const auto& p : rb.problems()) s += p + "; ";
                                                         return s;
                                                     }())));
    });
    if (!sent) _restore_label->setText(tr("The chip already runs the configuration before the experiment."));
    // True says that the request was taken up, also when there was nothing to send.
    return true;
}

bool ExploreView::apply_point()
{
    ChipSession* session = _session ? _session() : nullptr;
    if (!_results || !_chosen || !session || (_run && !_run->finished())) return false;
    // Point and values are copied, since another point may be chosen or other results opened
    // before the callback reports on this one.
    const std::size_t point = *_chosen;
    const auto values = _results->points()[point].values;
    const bool sent = session->apply(_results->plan().wanted(values), [this, point](const ReadBack& rb) {
        std::string problems;
        for (const auto& p : rb.problems()) problems += p + "; ";
        _set_status(rb.all_confirmed() ? tr("Point %1 is on the chip (read back and confirmed).").arg(point + 1)
                                       : tr("Point %1 sent, not all confirmed: %2").arg(point + 1).arg(qs(problems)));
    });
    if (!sent) _set_status(tr("Point %1: the chip already runs these values, or another change is in progress.").arg(point + 1));
    // The chip no longer runs the configuration from before the experiment.
    else _restore_label->clear();
    // False also covers the case that nothing had to change, unlike put_back(), which returns true
    // then.
    return sent;
}

bool ExploreView::save_profile(const QString& path)
{
    if (!_results || !_chosen) return false;
    ChipSession* session = _session ? _session() : nullptr;
    // Works without a connection, on opened results for example; the profile then names no boot
    // text. The source is the one recorded with the results, not the present one.
    Profile::Provenance provenance =
        Profile::provenance_now(_results->source, session ? session->boot_text() : std::string());
    const Profile::Data profile = _results->profile(*_chosen, provenance);
    std::string error;
    if (!Profile::write_file(path.toStdString(), Profile::to_json(profile), error)) {
        _set_status(tr("Profile not saved: %1").arg(qs(error)));
        return false;
    }
    _set_status(tr("Point %1 saved as profile %2").arg(*_chosen + 1).arg(path));
    return true;
}

bool ExploreView::open_results(const QString& path)
{
    // An active run still writes into the present results, so they cannot be replaced under it.
    if (_run && !_run->finished()) return false;
    std::string error;
    auto loaded = Explore::Results::load(path.toStdString(), error);
    if (!loaded) {
        _set_status(tr("Not opened: %1").arg(qs(error)));
        return false;
    }
    // The run goes before its results, as in start(). The plan is put into the form as well, but a
    // later Start looks for the autosave file of that plan, not for the file opened here.
    _run.reset();
    _results = std::make_unique<Explore::Results>(std::move(*loaded));
    show_plan(_results->plan());
    // With no choice left, _refresh_results() goes to the best point of the opened results.
    _chosen.reset();
    _set_status(tr("Opened %1: %2 of %3 points measured").arg(path).arg(_results->measured_count()).arg(_results->points().size()));
    _refresh_results();
    _update_buttons();
    return true;
}

bool ExploreView::save_results(const QString& path)
{
    // Allowed during an experiment too; the file then holds the points as they stand.
    if (!_results) return false;
    std::string error;
    if (!_results->save(path.toStdString(), error)) {
        _set_status(tr("Not saved: %1").arg(qs(error)));
        return false;
    }
    _set_status(tr("Results saved in %1").arg(path));
    return true;
}

// A null or different session ends the tie to the old one, while the same session again merely
// refreshes the buttons. It must be called before the old session is destroyed, because
// _unlisten() calls into it.
void ExploreView::attach(ChipSession* session)
{
    // The session the experiment runs on ends (it is still there while this is said): the chip
    // is gone for the experiment, and nothing more is taken from that session.
    if (_listened && session != _listened) {
        if (_run && !_run->finished()) _run->lost();
        _unlisten();
    }
    _update_buttons();
}

void ExploreView::choose_point(std::optional<std::size_t> point)
{
    // Table, plot and _refresh_results() all choose through here, so mark, answer and buttons
    // agree. An index must lie within the points of the present results; nullopt removes the mark
    // but leaves the last answer standing.
    _chosen = point;
    if (_trade) _trade->set_chosen(point);
    if (_results && point) {
        const Explore::Point& p = _results->points()[*point];
        const auto best = _results->best();
        _answer = tr("Point %1%2: %3").arg(*point + 1).arg(best && *best == *point ? tr(" (best for the goal)") : QString())
                      .arg(qs(_results->plan().point_text(p.values)));
        // Left out when not measured. A full answer for index 6 begins "Point 7 (best for the
        // goal):" and ends ", worst SNR 12.3, scan 4.50 ms".
        if (const auto s = p.worst_snr()) _answer += tr(", worst SNR %1").arg(*s, 0, 'f', 1);
        if (p.scan_ms) _answer += tr(", scan %1 ms").arg(*p.scan_ms, 0, 'f', 2);
        _answer_label->setText(_answer);
    }
    _update_buttons();
}

void ExploreView::_refresh_results()
{
    _fill_table();
    if (_results) {
        // The heat map's settings: the first two by default.
        const int n = static_cast<int>(_results->plan().axes.size());
        // Rebuilt only when the number of axes differs. This method runs after each point, and a
        // rebuild every time would undo the user's choice of axes.
        if (_heat_x->count() != n) {
            // clear() and addItem() change the current index, and each change would draw a heat
            // map from half-filled lists. The map is drawn once, below.
            const QSignalBlocker bx(_heat_x), by(_heat_y);
            _heat_x->clear();
            _heat_y->clear();
            for (const auto& a : _results->plan().axes) {
                _heat_x->addItem(qs(a.label()));
                _heat_y->addItem(qs(a.label()));
            }
            // The first axis goes up and the second across. With a single axis both lists stand on
            // it.
            _heat_x->setCurrentIndex(n > 1 ? 1 : 0);
            _heat_y->setCurrentIndex(0);
        }
    }
    _show_heat_map();
    _show_trade_off();
    if (_results) {
        if (const auto best = _results->best()) {
            // While the experiment runs, the choice follows the best point as it changes.
            // Afterwards the user's own choice stays, and choosing it again only brings its text
            // up to date.
            if (!_chosen || (_run && !_run->finished())) choose_point(best);
            else choose_point(_chosen);
        } else {
            _answer = qs(_results->no_best_reason());
            _answer_label->setText(tr("No best point: %1").arg(_answer));
        }
    }
}

void ExploreView::_fill_table()
{
    // With sorting on, setting a cell in the sort column could move the row at once, and the
    // remaining cells of that point would land in another row.
    _table->setSortingEnabled(false);
    _table->clear();
    if (!_results) {
        _table->setRowCount(0);
        return;
    }
    const auto& plan = _results->plan();
    QStringList heads{tr("Point")};
    for (const auto& a : plan.axes) heads << qs(a.label());
    heads << tr("Status") << tr("Scan ms") << tr("Worst SNR") << tr("Worst noise p-p") << tr("Worst CH")
          << tr("Min sensitivity %") << tr("Pareto");
    _table->setColumnCount(heads.size());
    _table->setHorizontalHeaderLabels(heads);
    const auto front = _results->pareto_front();
    const auto best = _results->best();
    _table->setRowCount(static_cast<int>(_results->points().size()));
    int row = 0;
    for (const Explore::Point& p : _results->points()) {
        int col = 0;
        // Counts from 1 for the reader. The selection handler in _build() subtracts the 1 again,
        // so the two must change together.
        auto* index = number_item(static_cast<double>(p.index + 1), 0);
        _table->setItem(row, col++, index);
        for (std::size_t i = 0; i < plan.axes.size(); ++i) {
            auto* item = text_item(qs(plan.axes[i].value_text(p.values[i])));
            // The bare number travels along in UserRole; the cell shows the setting's own text and
            // sorts by it.
            item->setData(Qt::UserRole, p.values[i]);
            _table->setItem(row, col++, item);
        }
        QString status = qs(Explore::status_name(p.status));
        auto* status_item = text_item(status);
        // The problems go into a tool tip, one per line, to keep the column narrow.
        if (!p.problems.empty()) {
            QString tip;
            for (const auto& s : p.problems) tip += qs(s) + "\n";
            status_item->setToolTip(tip.trimmed());
        }
        _table->setItem(row, col++, status_item);
        _table->setItem(row, col++, number_item(p.scan_ms, 2));
        _table->setItem(row, col++, number_item(p.worst_snr(), 1));
        _table->setItem(row, col++, number_item(p.worst_noise(), 1));
        std::optional<double> worst_ch, min_sens;
        double worst = 1e300;
        for (const auto& c : p.channels) {
            // Turned so that lower is worse in both cases. Noise of 12 and 20 becomes -12 and -20,
            // and the channel with 20 is the worst. A missing SNR counts as -1 and missing noise
            // as -1e300, so an unmeasured channel comes out as the worst; among equals the first
            // one stays.
            const double v = _results->by_snr() ? c.snr.value_or(-1) : -c.noise_pp.value_or(1e300);
            if (v < worst) {
                worst = v;
                worst_ch = c.channel;
            }
            // Kept as a percentage, so 0.015 becomes 1.5. Channels without a sensitivity are
            // passed over, and if none has one the cell stays empty.
            if (c.sensitivity) min_sens = std::min(min_sens.value_or(1e300), *c.sensitivity * 100);
        }
        _table->setItem(row, col++, number_item(worst_ch, 0));
        _table->setItem(row, col++, number_item(min_sens, 2));
        const bool on_front = std::find(front.begin(), front.end(), p.index) != front.end();
        _table->setItem(row, col++, text_item(best && *best == p.index ? tr("front, best") : on_front ? tr("front") : QString()));
        if (best && *best == p.index)
            for (int c = 0; c < col; ++c) {
                QFont f = _table->item(row, c)->font();
                f.setBold(true);
                _table->item(row, c)->setFont(f);
            }
        ++row;
    }
    // Sorts the filled rows by the column the user has selected. From here on a row number says
    // nothing about the point's index.
    _table->setSortingEnabled(true);
    _table->resizeColumnsToContents();
}

void ExploreView::_show_heat_map()
{
    // An empty list has the index -1. The empty map makes the widget show its hint instead of the
    // last picture.
    if (!_results || _heat_x->currentIndex() < 0) {
        _heat->show_map({}, {}, {}, {}, {}, true);
        return;
    }
    const auto& axes = _results->plan().axes;
    const auto x = static_cast<std::size_t>(_heat_x->currentIndex()), y = static_cast<std::size_t>(_heat_y->currentIndex());
    // Also catches a y index of -1, which the cast turns into the largest possible value.
    if (x >= axes.size() || y >= axes.size()) return;
    QStringList xl, yl;
    // Labels are made in the order of the axis values, the order in which the heat map's columns
    // and rows are drawn.
    for (const double v : axes[x].values) xl << qs(axes[x].value_text(v));
    for (const double v : axes[y].values) yl << qs(axes[y].value_text(v));
    _heat->show_map(_results->heat_map(x, y), xl, yl, qs(axes[x].label()), qs(axes[y].label()), _results->by_snr());
}

void ExploreView::_show_trade_off()
{
    if (!_results) {
        _trade->show_dots({}, true, std::nullopt, std::nullopt);
        return;
    }
    const auto front = _results->pareto_front();
    const auto best = _results->best();
    std::vector<ExploreTradeOff::Dot> dots;
    for (const Explore::Point& p : _results->points()) {
        const auto s = _results->score(p);
        // A dot needs both coordinates, so points not yet measured are left out. Each dot carries
        // its point's index for that reason.
        if (!s || !p.scan_ms) continue;
        dots.push_back({p.index, *p.scan_ms, *s, std::find(front.begin(), front.end(), p.index) != front.end(),
                        best && *best == p.index});
    }
    const auto& goal = _results->plan().goal;
    // Only the limit that belongs to the goal is passed on, so the plot shows at most one dashed
    // line. A budget of 0 accepts any scan time and is passed as none.
    _trade->show_dots(std::move(dots), _results->by_snr(),
                      goal.kind == Explore::GoalKind::snr_within_scan && goal.scan_budget_ms > 0 ? std::optional<double>(goal.scan_budget_ms) : std::nullopt,
                      goal.kind == Explore::GoalKind::shortest_scan ? std::optional<double>(goal.min_snr) : std::nullopt);
    // show_dots() does not touch the mark, so it is set again to fit the new dots.
    _trade->set_chosen(_chosen);
}

void ExploreView::_update_buttons()
{
    if (!_start) return;
    // The buttons repeat the conditions the methods test themselves. The methods keep their own
    // tests because they can also be called without a button.
    const bool active = _run && !_run->finished();
    const bool connected = _session && _session();
    QString error;
    _start->setEnabled(!active && connected);
    _pause->setEnabled(active);
    _pause->setText(_run && _run->state() == Explore::Run::State::paused ? tr("Resume") : tr("Pause"));
    _cancel->setEnabled(active);
    // Worth pressing only while the run waits for a touch. The test for `active` comes first, as
    // there may be no run.
    _skip->setEnabled(active && _run->awaited_touch().has_value());
    _put_back->setEnabled(!active && connected && _results && _results->have_before);
    _open->setEnabled(!active);
    _save->setEnabled(_results != nullptr);
    _apply->setEnabled(!active && connected && _chosen.has_value());
    _profile->setEnabled(_chosen.has_value() && _results && _results->have_before);
}

void ExploreView::_set_status(const QString& text)
{
    // Kept as well as shown: _poll() rewrites the label every 10 ms and would wipe out a message
    // that stood only there.
    _status = text;
    _status_label->setText(_run ? qs(_run->status_text()) + QStringLiteral("\n") + text : text);
}

QString ExploreView::status_text() const { return _status_label->text(); }
QString ExploreView::restore_text() const { return _restore_label->text(); }
QString ExploreView::answer_text() const { return _answer_label->text(); }

// ---- the feature ---------------------------------------------------------------------------------

ExploreSettings::ExploreSettings(QMenu* tools_menu, WorkerSource worker, SessionSource session,
                                 std::function<std::string()> source, QObject* parent)
    : QObject(parent), _worker(std::move(worker)), _session(std::move(session)), _source(std::move(source))
{
    setObjectName(QStringLiteral("explore_settings"));
    _action = new QAction(tr("Explore settings..."), this);
    _action->setObjectName(QStringLiteral("action_explore_settings"));
    _action->setToolTip(tr("Measure a grid of measurement settings and find the best SNR for the scan time"));
    // Without a menu the action still exists and works for whoever triggers it.
    if (tools_menu) tools_menu->addAction(_action);
    connect(_action, &QAction::triggered, this, &ExploreSettings::open_view);
}

ExploreSettings::~ExploreSettings() = default;

ExploreView* ExploreSettings::view()
{
    // Made at the first call and kept after that. Closing the window merely hides it, so the form,
    // the results and even a running experiment carry on. The view's ended signal is passed on as
    // this object's own.
    if (!_view) {
        _view = std::make_unique<ExploreView>(_worker, _session, _source);
        connect(_view.get(), &ExploreView::ended, this, &ExploreSettings::ended);
    }
    return _view.get();
}

void ExploreSettings::open_view()
{
    ExploreView* v = view();
    // Sized only when it comes up from hidden; a click on the menu while it is open leaves the
    // user's size and brings the window to the front.
    if (!v->isVisible()) v->resize(1300, 720);
    v->show();
    v->raise();
    v->activateWindow();
}

void ExploreSettings::attach(ChipSession* session)
{
    // With no view yet there is nobody to tell: a view made later asks _session for the current
    // session itself.
    if (_view) _view->attach(session);
}
