/*
 * Builds a page of controls around a tuning model, turns clicks and changed settings into model
 * calls, and shows the model's status, progress and results. Records go straight to the model;
 * pass() then lets the model advance, updates the bars and progress, and refreshes the table less
 * often. Worker and session are asked for through callbacks at each use and can be null, so the
 * page stores no pointer to either. A timer of its own watches for a connection that ends during a
 * measurement.
 */
#include "senvik/ui/tunePage.h"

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

#include "senvik/common/qtText.h"
#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/ui/channelBars.h"
#include "senvik/ui/popUp.h"

namespace {

// Counted in passes, not in time: 10 passes per refresh give 5 Hz at 50 passes a second, and
// another pass rate changes the table's rate with it.
constexpr int kTableEveryPasses = 10;  // the table follows at 5 Hz; the bars at every pass

// Seconds on the steady clock, which does not jump when the system time is set. Its zero point is
// arbitrary, so only differences count; measure_noise() and pass() both take their time from here.
double tune_now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The order matters: widgets get their start values before the signals are connected, so no
// handler runs on a half-built page. The first read of the settings and the first refresh come
// last, because they use the widgets and table items made before.
TunePage::TunePage(WorkerSource worker, SessionSource session, std::function<QString()> source_text, QWidget* parent)
    : QWidget(parent), _worker(std::move(worker)), _session(std::move(session)), _source_text(std::move(source_text))
{
    // Both dialogs are public hooks with defaults, so a caller can replace them after
    // construction, for example to run the page without a message box.
    confirm = [this](const QString& text) {
        return PopUp::question_yes_no(this, QStringLiteral("Apply suggested thresholds"), text);
    };
    // The name carries the UTC time with hyphens, as Windows allows no colons in file names. A
    // cancelled dialog returns an empty string, which the save handler takes as no save.
    choose_report_path = [this] {
        const QString name = QStringLiteral("%1/tuning_%2.csv")
                                 .arg(qstr(Constants::app_export_path))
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

    // The bars get a pointer into the model instead of a copy, so pass() only asks them to repaint
    // and hands over no values.
    _bars = new ChannelBars(&_model.overview(), this);
    _bars->setFont(small);
    layout->addWidget(_bars);
    auto* overview_row = new QHBoxLayout;
    auto* legend = new QLabel(QStringLiteral("Diff (smooth - baseline) in % of the touch threshold (threshold ratio x "
                                             "baseline; dashed: 100 %). Red: touched, blue: not touched, grey: no "
                                             "values; dark tick: recent peak."),
                              this);
    legend->setFont(small);
    overview_row->addWidget(legend, 1);
    _threshold_lines = new QCheckBox(QStringLiteral("Threshold lines on plots"), this);
    // Set before the toggled signal is connected, so the start state is not announced;
    // threshold_lines_shown() tells it.
    _threshold_lines->setChecked(true);
    overview_row->addWidget(_threshold_lines);
    layout->addLayout(overview_row);

    auto* row1 = new QHBoxLayout;
    row1->addWidget(new QLabel(QStringLiteral("Noise samples"), this));
    _noise_samples = new QSpinBox(this);
    _noise_samples->setRange(10, 100000);
    _noise_samples->setValue(500);
    row1->addWidget(_noise_samples);
    _measure_noise = new QPushButton(QStringLiteral("Measure noise"), this);
    _measure_noise->setToolTip(QStringLiteral("Hands off: collects the noise of every channel that reports values"));
    row1->addWidget(_measure_noise);
    _measure_touches = new QPushButton(QStringLiteral("Measure touches"), this);
    _measure_touches->setToolTip(QStringLiteral("Touch the channels, in any order, as often as you like"));
    row1->addWidget(_measure_touches);
    _stop = new QPushButton(QStringLiteral("Stop"), this);
    row1->addWidget(_stop);
    _progress = new QProgressBar(this);
    _progress->setRange(0, 100);
    _progress->setValue(0);
    row1->addWidget(_progress, 1);
    _undo = new QPushButton(QStringLiteral("Undo hand-over"), this);
    _undo->setToolTip(QStringLiteral("Takes back the last span handed over from the plot (A..B as noise window "
                                        "or as one touch)"));
    row1->addWidget(_undo);
    _apply = new QPushButton(QStringLiteral("Apply suggested thresholds"), this);
    _apply->setToolTip(QStringLiteral("Sends the suggested ratios after you confirm; channels without a "
                                         "suggestion are left out"));
    row1->addWidget(_apply);
    _save = new QPushButton(QStringLiteral("Save report"), this);
    row1->addWidget(_save);
    layout->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->addWidget(new QLabel(QStringLiteral("Minimum SNR"), this));
    _min_snr = new QDoubleSpinBox(this);
    _min_snr->setRange(0.1, 1000.0);
    _min_snr->setDecimals(2);
    _min_snr->setValue(5.0);
    row2->addWidget(_min_snr);
    row2->addWidget(new QLabel(QStringLiteral("Threshold at"), this));
    _threshold_share = new QSpinBox(this);
    _threshold_share->setRange(10, 100);
    _threshold_share->setValue(80);
    _threshold_share->setSuffix(QStringLiteral(" % of signal"));
    row2->addWidget(_threshold_share);
    row2->addWidget(new QLabel(QStringLiteral("Minimum signal"), this));
    _min_signal = new QSpinBox(this);
    _min_signal->setRange(0, 1000000);
    // Qt shows this text in place of the lowest value, so 0, which is also the start value, reads
    // "off".
    _min_signal->setSpecialValueText(QStringLiteral("off"));
    row2->addWidget(_min_signal);
    _suggest_failing = new QCheckBox(QStringLiteral("Suggest for failing channels"), this);
    _suggest_failing->setToolTip(QStringLiteral("Off: a channel that fails its SNR or signal gets no suggested "
                                                "ratio, since no threshold makes it reliable (the pad needs a "
                                                "hardware change or more measurement time first)"));
    row2->addWidget(_suggest_failing);
    _status = new QLabel(this);
    _status->setWordWrap(true);
    _status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row2->addWidget(_status, 1);
    layout->addLayout(row2);
    _line_figures = new QLabel(this);
    _line_figures->setObjectName(QStringLiteral("tune_line_figures"));
    _line_figures->setWordWrap(true);
    _line_figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _line_figures->hide();
    layout->addWidget(_line_figures);

    // One row per channel, with channel n in row n - 1. The columns come from the report's
    // headers, so the table and the saved report share one layout.
    _table = new QTableWidget(SnrMeasurement::channels, static_cast<int>(TuningReport::headers().size()), this);
    QStringList headers;
    for (const auto& h : TuningReport::headers()) headers << qstr(h);
    _table->setHorizontalHeaderLabels(headers);
    for (int c = 0; c < _table->columnCount(); ++c)
        if (QTableWidgetItem* h = _table->horizontalHeaderItem(c))
            h->setToolTip(qstr(TuningReport::header_tips()[static_cast<std::size_t>(c)]));
    _table->verticalHeader()->setVisible(false);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->horizontalHeader()->setStretchLastSection(true);
    _table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    _table->horizontalHeader()->setFont(small);
    _table->verticalHeader()->setDefaultSectionSize(QFontMetrics(small).height() + 4);
    _table->setFont(small);
    // Every cell gets its item here, because _refresh_table() changes items in place and does not
    // check for a missing one.
    for (int r = 0; r < _table->rowCount(); ++r)
        for (int c = 0; c < _table->columnCount(); ++c) _table->setItem(r, c, new QTableWidgetItem);
    layout->addWidget(_table, 1);


    // Object names, by which tests and scripts find the page's parts as a user of the object tree.
    _bars->setObjectName(QStringLiteral("tune_bars"));
    _threshold_lines->setObjectName(QStringLiteral("tune_threshold_lines"));
    _noise_samples->setObjectName(QStringLiteral("tune_noise_samples"));
    _measure_noise->setObjectName(QStringLiteral("tune_measure_noise"));
    _measure_touches->setObjectName(QStringLiteral("tune_measure_touches"));
    _stop->setObjectName(QStringLiteral("tune_stop"));
    _progress->setObjectName(QStringLiteral("tune_progress"));
    _undo->setObjectName(QStringLiteral("tune_undo"));
    _apply->setObjectName(QStringLiteral("tune_apply"));
    _save->setObjectName(QStringLiteral("tune_save"));
    _min_snr->setObjectName(QStringLiteral("tune_min_snr"));
    _threshold_share->setObjectName(QStringLiteral("tune_threshold_share"));
    _min_signal->setObjectName(QStringLiteral("tune_min_signal"));
    _suggest_failing->setObjectName(QStringLiteral("tune_suggest_failing"));
    _status->setObjectName(QStringLiteral("tune_status"));
    _table->setObjectName(QStringLiteral("tune_table"));


    connect(_measure_noise, &QPushButton::clicked, this, &TunePage::measure_noise);
    connect(_measure_touches, &QPushButton::clicked, this, &TunePage::measure_touches);
    connect(_stop, &QPushButton::clicked, this, &TunePage::stop_measurement);
    connect(_apply, &QPushButton::clicked, this, &TunePage::apply_suggestions);
    connect(_undo, &QPushButton::clicked, this, &TunePage::undo_hand_over);
    // An unset hook counts as a cancelled dialog: the path stays empty and nothing is written.
    connect(_save, &QPushButton::clicked, this, [this] {
        const QString path = choose_report_path ? choose_report_path() : QString();
        if (!path.isEmpty()) save_report(path);
    });
    connect(_threshold_lines, &QCheckBox::toggled, this, &TunePage::threshold_lines_toggled);
    // The model gets the settings first, so that the table then asks for results under the new
    // values. The noise sample count is not connected to this; it reaches the model with the next
    // read, at the latest when a noise measurement starts.
    const auto settings_changed = [this] {
        _read_settings();
        _refresh_table();
    };
    // The explicit overload is needed where Qt also has a valueChanged that takes a QString, as Qt
    // 5 does.
    connect(_min_snr, qOverload<double>(&QDoubleSpinBox::valueChanged), this, settings_changed);
    connect(_threshold_share, qOverload<int>(&QSpinBox::valueChanged), this, settings_changed);
    connect(_min_signal, qOverload<int>(&QSpinBox::valueChanged), this, settings_changed);
    connect(_suggest_failing, &QCheckBox::toggled, this, settings_changed);

    // Notices a connection that ended while measuring (the window's passes stop with it).
    _watch = new QTimer(this);
    _watch->setInterval(250);
    connect(_watch, &QTimer::timeout, this, &TunePage::_check_connection);
    _watch->start();

    _read_settings();
    _status->setText(QStringLiteral("Connect, show the channels to tune on the Plot tab, then measure the noise "
                                    "with hands off."));
    _refresh_controls();
    _refresh_table();
}

// This body runs while the model still exists; QWidget deletes the children only after the page's
// members are gone. The search is recursive, and cutting by receiver also removes the lambdas
// connected with this page as their context.
TunePage::~TunePage()
{
    // Widgets still signal while they are torn down: nothing may reach a page whose model is gone.
    for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
}

// Null stands for three cases alike: no source callback, no worker, or a worker that is not
// running. Callers use it as their test for a live connection.
Worker* TunePage::_connected_worker() const
{
    Worker* w = _worker ? _worker() : nullptr;
    return w && w->is_running() ? w : nullptr;
}

QString TunePage::status_text() const { return _status->text(); }

void TunePage::show_line_figures(const QString& text)
{
    _line_figures->setText(text);
    _line_figures->setVisible(!text.isEmpty());
}

QString TunePage::line_figures_text() const { return _line_figures->text(); }

bool TunePage::threshold_lines_shown() const { return _threshold_lines->isChecked(); }

// The serial tells whether the model has a new status, so pass() can call this every time without
// setting the label or sending the signal again. Text written to the label directly, as
// save_report() does, therefore stays until the model's serial changes.
void TunePage::_show_status()
{
    if (_model.status_serial() == _shown_status) return;
    _shown_status = _model.status_serial();
    const QString text = QString::fromStdString(_model.status());
    _status->setText(text);
    emit status_changed(text);
}

// Starts from the model's current settings, so any value without a control here is kept. The share
// is shown in percent and stored as a fraction: 80 becomes 0.8.
void TunePage::_read_settings()
{
    SnrMeasurement::Settings s = _model.measurement().settings();
    s.noise_samples = _noise_samples->value();
    s.min_snr = _min_snr->value();
    s.suggest_fraction = _threshold_share->value() / 100.0;
    s.min_signal = _min_signal->value();
    s.suggest_failing = _suggest_failing->isChecked();
    _model.set_settings(s);
}

// Reads the settings first, since a changed sample count has not reached the model yet. If the
// model refuses to start, the progress bar keeps its state, but the status is still shown.
void TunePage::measure_noise()
{
    _read_settings();
    if (_model.start_noise(_connected_worker() != nullptr, tune_now_s())) {
        // Brings back the percentage, which a touch measurement replaces with its own text.
        _progress->setFormat(QStringLiteral("%p%"));
        _progress->setValue(0);
    }
    _show_status();
    _refresh_controls();
    _refresh_table();
}

// Does not read the settings again: the controls that affect the results pass on each change at
// once. The number of touches is open, so the bar shows text in place of a percentage.
void TunePage::measure_touches()
{
    if (_model.start_touches(_connected_worker() != nullptr)) {
        _progress->setValue(0);
        _progress->setFormat(QStringLiteral("no touch yet"));
    }
    _show_status();
    _refresh_controls();
    _refresh_table();
}

void TunePage::stop_measurement()
{
    _model.stop();
    _show_status();
    _refresh_controls();
    _refresh_table();
}

// Called by the timer, because pass() may no longer run once the connection has ended. While the
// model is idle a missing connection is normal and is not reported.
void TunePage::_check_connection()
{
    if (_model.measurement().phase() == SnrMeasurement::Phase::idle || _connected_worker()) return;
    _model.connection_ended();
    _show_status();
    _refresh_controls();
    _refresh_table();
}

// Takes the clock offset from any worker, even one that is not running, and uses 0 without one.
// Nothing is redrawn here; the display follows with the next pass().
void TunePage::take_record(const Fields& record)
{
    Worker* w = _worker ? _worker() : nullptr;
    // Trigger records carry the chip's time; the readings are on the run's time axis.
    _model.take_record(record, w ? w->clock().offset() : 0.0);
}

void TunePage::source_returned()
{
    _model.source_returned();
    _refresh_table();
}

// The phase is read before and after the model's step, because that step can end the noise
// measurement. The bars repaint only while the page is visible, but progress, status and table are
// kept up to date on a hidden page too.
void TunePage::pass()
{
    const SnrMeasurement::Phase before = _model.measurement().phase();
    _model.pass(_worker ? _worker() : nullptr, _session ? _session() : nullptr, tune_now_s());
    if (isVisible()) _bars->update();
    const SnrMeasurement::Phase phase = _model.measurement().phase();
    // The pass that leaves the noise phase still comes through here and sets the bar to 100. Until
    // then the fraction is rounded: 0.426 becomes 43.
    if (before == SnrMeasurement::Phase::noise)
        _progress->setValue(phase == SnrMeasurement::Phase::noise
                                ? static_cast<int>(std::lround(_model.measurement().noise_progress() * 100))
                                : 100);
    if (phase == SnrMeasurement::Phase::touches) {
        const int total = _model.touches_total();
        _progress->setFormat(total == 0 ? QStringLiteral("no touch yet")
                                        : QStringLiteral("Touches %1").arg(QString::fromStdString(_model.touch_counts())));
    }
    _show_status();
    // A new phase refreshes at once, so the buttons never lag behind by several passes. Otherwise
    // the counter rises from 0 and the tenth pass triggers the refresh and starts it again.
    if (phase != _shown_phase || ++_passes >= kTableEveryPasses) {
        _passes = 0;
        _refresh_controls();
        _refresh_table();
    }
}

// Also stores the phase it has shown, which pass() compares to find a change. The sample count is
// locked only during the noise phase, so it can be edited while touches are measured.
void TunePage::_refresh_controls()
{
    const SnrMeasurement::Phase phase = _model.measurement().phase();
    _shown_phase = phase;
    _measure_noise->setEnabled(phase == SnrMeasurement::Phase::idle);
    _measure_touches->setEnabled(phase == SnrMeasurement::Phase::idle);
    _stop->setEnabled(phase != SnrMeasurement::Phase::idle);
    _noise_samples->setEnabled(phase != SnrMeasurement::Phase::noise);
    _undo->setEnabled(_model.measurement().hand_overs() > 0);
}

// Updates the existing items from the model's results, channel by channel. A margin is bad unless
// it is above zero, so 0 is marked and 0.2 is not; a margin without a value is not marked at all.
void TunePage::_refresh_table()
{
    // These positions must match the order of TuningReport::cells(). Moving a column there without
    // changing them would colour the wrong cells and put the tool tips in the wrong place.
    constexpr int snr_col = 7, pass_col = 8, current_col = 9, suggested_col = 10, margin_in_col = 11,
                  margin_out_col = 12, note_col = 14;
    const QColor bad_text("#c62828"), bad_fill("#fde0e0"), good_text("#2e7d32"), grey("#a0a0a0");
    const ChipSession* session = _session ? _session() : nullptr;
    for (int ch = 1; ch <= SnrMeasurement::channels; ++ch) {
        TuningReport::Row row{_model.measurement().result(ch), TuneModel::current_ratio(session, ch),
                              _model.apply_cell(ch)};
        const auto cells = TuningReport::cells(row);
        const SnrMeasurement::Result& r = row.result;
        const QColor text_color = r.reported ? palette().color(QPalette::Text) : grey;
        // Bounded by both the table and the row's cells, so a difference in length cannot index
        // past either one.
        for (int c = 0; c < _table->columnCount() && c < static_cast<int>(cells.size()); ++c) {
            QTableWidgetItem* item = _table->item(ch - 1, c);
            const QString text = qstr(cells[static_cast<std::size_t>(c)]);
            // Most refreshes change few texts, and the columns resize to their contents, so an
            // equal text is not set again.
            if (item->text() != text) item->setText(text);
            // Failures and margins that let noise through or miss a touch stand out.
            const bool bad = (r.pass == false && (c == snr_col || c == pass_col)) ||
                             (c == margin_in_col && r.margin_in && !(*r.margin_in > 0)) ||
                             (c == margin_out_col && r.margin_out && !(*r.margin_out > 0)) ||
                             (c == suggested_col && !r.no_suggestion.empty());
            // Without a reported ratio the cell is grey and italic, which sets it apart from a
            // value the chip gave.
            const bool unknown = c == current_col && !row.current_ratio;
            // Bad wins over unknown, and unknown over the normal colours. Testing r.pass is enough
            // for green, because a failed channel's pass cell has already been taken as bad.
            item->setForeground(bad ? bad_text : unknown ? grey : (c == pass_col && r.pass ? good_text : text_color));
            // The empty brush, like the bold and italic flags below, is set in the normal case
            // too; otherwise a cell that was once bad would stay marked after its channel
            // recovers.
            item->setBackground(bad ? QBrush(bad_fill) : QBrush());
            QFont f = item->font();
            f.setBold(bad);
            f.setItalic(unknown);
            item->setFont(f);
        }
        _table->item(ch - 1, note_col)->setToolTip(qstr(r.note));
        _table->item(ch - 1, suggested_col)->setToolTip(qstr(r.no_suggestion));
        _table->item(ch - 1, current_col)
            ->setToolTip(row.current_ratio ? QString() : QStringLiteral("The chip has not reported this channel's ratio"));
    }
    // Repeated from _refresh_controls(), because some callers, such as source_returned(), refresh
    // only the table.
    _undo->setEnabled(_model.measurement().hand_overs() > 0);
}

// Goes the same way as ratios chosen elsewhere, with the same checks and the same question. The
// result is not needed here, as the status line shows it.
void TunePage::apply_suggestions()
{
    apply_ratios(_model.suggestions(), QString::fromStdString(_model.left_out_text()));
}

// Checks the connection, reduces the ratios to real changes, asks the user, and only then sends.
// Each early return leaves its reason in the status line, so callers need no message of their own.
bool TunePage::apply_ratios(const std::vector<std::pair<int, double>>& ratios, const QString& left_out)
{
    ChipSession* session = _session ? _session() : nullptr;
    // Sets a text that does not come from the model, so it passes by the serial check in
    // _show_status() but still sends the signal to listeners.
    const auto say = [this](const QString& text) {
        _status->setText(text);
        emit status_changed(text);
    };
    if (!session || !_connected_worker()) {
        say(QStringLiteral("Not connected: nothing was sent."));
        return false;
    }
    // Worked out before the question, so the list the user confirms is the very list that is sent.
    const std::vector<TuneModel::Change> changes = TuneModel::changes(session, ratios);
    if (changes.empty()) {
        say(QStringLiteral("No threshold to change: no channel has a suggestion that differs from its current "
                           "ratio.") +
            (left_out.isEmpty() ? QString() : QStringLiteral("\n") + left_out));
        return false;
    }
    QString text = QStringLiteral("Send these threshold ratios to the chip?\n\n");
    for (const TuneModel::Change& c : changes) {
        text += QStringLiteral("CH%1: %2 -> %3")
                    .arg(c.channel)
                    .arg(c.from ? QString::number(*c.from, 'f', 3) : QStringLiteral("not reported"))
                    .arg(c.to, 0, 'f', 3);
        // A channel that failed its SNR: a threshold cannot make it reliable.
        const SnrMeasurement::Result r = _model.measurement().result(c.channel);
        // A failing channel is marked but not removed, so the user decides. With an SNR of 3.2 and
        // a minimum of 5 its line ends in "fails its SNR (3.20 < 5.00)"; without an SNR it says
        // N/A.
        if (r.pass == false)
            text += QStringLiteral("   <- fails its SNR (%1 < %2)")
                        .arg(r.snr ? QString::number(*r.snr, 'f', 2) : QStringLiteral("N/A"))
                        .arg(_model.measurement().settings().min_snr, 0, 'f', 2);
        text += '\n';
    }
    if (!left_out.isEmpty()) text += QStringLiteral("\nNot sent (no safe threshold):\n") + left_out + '\n';
    // If the hook has been set to an empty function, the changes are sent without a question.
    if (confirm && !confirm(text)) {
        say(QStringLiteral("Nothing was sent."));
        return false;
    }
    const bool sent = _model.apply(*session, changes);
    // Must come before the next line, which reads the label back through status_text() and adds
    // the channels left out to the model's new status.
    _show_status();
    if (sent && !left_out.isEmpty()) say(status_text() + QStringLiteral("\n") + left_out);
    _refresh_table();
    return sent;
}

// Works without a connection: the measured results come from the model, and a missing session or
// source name is replaced by an empty one. The outcome goes to the label only, so status_changed
// is not sent.
bool TunePage::save_report(const QString& path)
{
    const ChipSession* session = _session ? _session() : nullptr;
    const TuningReport report =
        _model.report(session, QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(),
                      _source_text ? _source_text().toStdString() : std::string());
    // Used in place of the chip's configuration when there is no session, since write() takes a
    // mirror in either case.
    const ConfigMirror none;
    if (!report.write(path.toStdString(), session ? session->mirror() : none)) {
        _status->setText(QStringLiteral("Could not write the report to %1.").arg(path));
        return false;
    }
    _status->setText(QStringLiteral("Report saved: %1").arg(path));
    return true;
}

// Passes the spans on and returns the model's answer for each to the caller. The status line is
// not updated here; a new model status appears with the next pass().
std::vector<SnrMeasurement::HandOver> TunePage::hand_over(SnrMeasurement::SpanKind kind,
                                                         const std::vector<SnrMeasurement::Span>& spans)
{
    auto out = _model.hand_over(kind, spans);
    _refresh_table();
    _refresh_controls();
    return out;
}

// The controls are refreshed as well, so the undo button turns off once no handed-over span is
// left.
bool TunePage::undo_hand_over()
{
    const bool undone = _model.undo_hand_over();
    _show_status();
    _refresh_table();
    _refresh_controls();
    return undone;
}
