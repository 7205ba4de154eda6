// Replay of a recording. On the form without the window: opening a recording, locking the controls
// that send and giving them back as they were, the end of the run. In the window, played through
// ReplayControl::play and the widgets: a recording made by a live connection plays back into the
// same rows, trigger rows and panel; nothing is sent while replaying; bad recordings are refused or
// their bad rows skipped with a message naming the first bad line; a recording is never appended to.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractSpinBox>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolBar>
#include <QtTest>

#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/controlPanel.h"
#include "senvik/ui/logConsole.h"
#include "senvik/ui/logView.h"
#include "senvik/ui/lookCloser.h"
#include "senvik/ui/frozenCurve.h"
#include "senvik/ui/plotNavigator.h"
#include "senvik/core/view/seriesSnapshot.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/replayBar.h"
#include "senvik/ui/replayControl.h"
#include "support/formBench.h"
#include "support/logCapture.h"
#include "support/loggedChip.h"
#include "support/loopbackListener.h"
#include "support/modalDialog.h"
#include "support/windowFixture.h"

namespace {

constexpr int kReplayWaitMs = 60000;
const QString kReplayLockedTip = "Replaying a recording: nothing is sent to a chip";

// Runs `act` on the next modal dialog of type T and accepts it, counting it in `seen`.
template <class T>
void replay_accept_next_modal(std::function<void(T*)> act, int* seen)
{
    testsupport::on_next_modal<T>(
        [act](T* dialog) {
            act(dialog);
            dialog->accept();
            return true;
        },
        seen, kReplayWaitMs);
}

QString replay_state(const MainWindow& w)
{
    auto* label = part<QStatusBar>(w, "statusbar")->findChild<QLabel*>("status_state");
    return label ? label->text() : QString();
}

bool replay_finished(const MainWindow& w)
{
    return part<QStatusBar>(w, "statusbar")->currentMessage() == "Replay finished";
}

// Plays `path` as "Open recording..." does once the file is chosen, as fast as possible; true
// when it plays.
bool replay_play(MainWindow& w, const QString& path, bool fast = true)
{
    if (fast) part<ReplayBar>(w, "replay_bar")->combo_speed->setCurrentIndex(3);
    part<ReplayControl>(w, "replay_control")->play(path);
    return replay_state(w).startsWith("Replaying ");
}

void replay_choose(QComboBox* box, const QString& text)
{
    if (box->findText(text) < 0) box->addItem(text);
    box->setCurrentIndex(box->findText(text));
}

// The configuration groups of the panel.
std::vector<QWidget*> replay_config_groups(const MainWindow& w)
{
    return {part<QWidget>(w, "groupBox_5"), part<QWidget>(w, "groupBox_3"), part<QWidget>(w, "groupBox_6")};
}

// What the window shows of a run: the series of the shown rows, the trigger rows and the panel.
struct ReplaySeen {
    QStringList rows;  // per shown row and series: its samples, newest first
    QStringList triggers;
    QStringList config;
    bool operator==(const ReplaySeen&) const = default;
};

ReplaySeen replay_seen_of(const MainWindow& w)
{
    ReplaySeen s;
    // Paused, the rows show copies of every sample the run holds.
    PlotNavigator* navigator = part<LookCloser>(w, "look_closer")->navigator();
    navigator->pause();
    for (const PlotRow* row : part<PlotArea>(w, "plt")->rows())
        for (int slot = 0; slot < PlotRow::series_slots; ++slot) {
            const FrozenCurve* curve = row->frozen_curve(slot);
            if (!curve) continue;
            QStringList samples;
            for (std::size_t i = 0; i < curve->snapshot().size(); ++i)
                samples << QStringLiteral("%1:%2").arg(curve->snapshot().x(i)).arg(curve->snapshot().y(i));
            s.rows << row->left_label() + "/" + QString::number(slot) + " " + samples.join(' ');
        }
    navigator->resume();
    const auto* table = part<QTableWidget>(w, "tableWidget");
    for (int row = 0; row < trigger_rows(w); ++row) {
        QStringList cells;
        for (int col = 0; col < table->columnCount(); ++col)
            cells << (table->item(row, col) ? table->item(row, col)->text() : QString());
        s.triggers << cells.join('|');
    }
    for (QWidget* box : replay_config_groups(w)) {
        for (auto* c : box->findChildren<QSpinBox*>()) s.config << c->objectName() + "=" + QString::number(c->value());
        for (auto* c : box->findChildren<QDoubleSpinBox*>()) s.config << c->objectName() + "=" + QString::number(c->value());
        for (auto* c : box->findChildren<QComboBox*>()) s.config << c->objectName() + "=" + c->currentText();
        for (auto* c : box->findChildren<QCheckBox*>()) s.config << c->objectName() + "=" + QString::number(c->isChecked());
        // The deep-sleep fields show the chip's report (the live value fields show readings instead).
        for (auto* e : box->findChildren<QLineEdit*>())
            if (e->objectName().contains("sleep") || e->objectName().contains("wakeup") || e->objectName() == "linee_value_diff")
                s.config << e->objectName() + "=" + e->text();
    }
    s.config << "spin_samples_freq=" + QString::number(part<QSpinBox>(w, "spin_samples_freq")->value());
    return s;
}

// A chip's output: value records on two channels, trigger records, configuration records and
// text lines, a field a spreadsheet would take for a formula and one holding a quote.
std::vector<std::string> replay_chip_lines()
{
    std::vector<std::string> lines{"cf,0,-1,refh,int,2", "cf,0,-1,sample_freq,int,40", "tb,value table,1,2",
                                   "cf,1,1,slope,uint,3", "cf,notes,\"quoted\"", "rb,=1+1,-x,@y"};
    for (int i = 0; i < 120; ++i) {
        const int t = 10 * i;
        lines.push_back("vl," + std::to_string(t) + ",1," + std::to_string(1000 + i) + "," + std::to_string(990 + i % 7) + ",900");
        lines.push_back("vl," + std::to_string(t) + ",3," + std::to_string(2000 - i) + ",1990,1900");
        if (i % 30 == 29)
            lines.push_back("tg," + std::to_string(t) + ",3," + std::to_string(i) + ",1,0,1,1,-t" + std::to_string(i));  // guarded by the export
    }
    lines.push_back("cf,1200,1,threshold_ratio,float,0.25");
    lines.push_back("cf,1201,1,smooth_deepsleep,int,77");
    return lines;
}

// A peer on 127.0.0.1 that plays a chip: it accepts the window's connection, sends lines and
// stays connected until it goes.
class ReplayPeer {
public:
    ReplayPeer() { _listener = testsupport::listen_on_loopback(1, _port); }
    ~ReplayPeer()
    {
        if (_peer >= 0) ::close(_peer);
        ::close(_listener);
    }
    int port() const { return _port; }
    bool accept_and_send(const std::vector<std::string>& lines)
    {
        _peer = ::accept(_listener, nullptr, nullptr);
        if (_peer < 0) return false;
        std::string all;
        for (const auto& line : lines) all += line + "\r\n";
        return ::send(_peer, all.data(), all.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(all.size());
    }

private:
    int _listener = -1;
    int _peer = -1;
    int _port = 0;
};

// Connects the window to `peer`; exports to `csv` when given.
void replay_connect_to(MainWindow& w, ReplayPeer& peer, const QString& csv = {})
{
    part<QComboBox>(w, "comboBox_source")->setCurrentIndex(source_index(SourceType::SocketClient));
    replay_choose(part<QComboBox>(w, "comboBox_port"), "127.0.0.1");
    replay_choose(part<QComboBox>(w, "comboBox_portspd"), QString::number(peer.port()));
    part<QCheckBox>(w, "checkBox_reconnect")->setChecked(false);
    if (!csv.isEmpty()) {
        part<QCheckBox>(w, "checkBox_file")->setChecked(true);
        part<QLineEdit>(w, "lineEdit_path")->setText(csv);
    }
    w.start();
}

// Records `replay_chip_lines` through a live connection with the export on, into `csv`; what the
// live window showed at the end.
ReplaySeen replay_record_live(const QString& csv)
{
    ReplayPeer peer;
    MainWindow w;
    part<QCheckBox>(w, "checkBox_1")->setChecked(true);
    part<QCheckBox>(w, "checkBox_3")->setChecked(true);
    replay_connect_to(w, peer, csv);
    if (!peer.accept_and_send(replay_chip_lines())) return {};
    const auto complete = [&w] {
        const ReplaySeen s = replay_seen_of(w);
        return s.rows.size() == 6 &&
               std::all_of(s.rows.begin(), s.rows.end(), [](const QString& r) { return r.count(':') == 120; }) &&
               s.triggers.size() == 4 && part<QLineEdit>(w, "linee_value_sleep")->text() == "77";
    };
    if (!QTest::qWaitFor(complete, kReplayWaitMs)) return {};
    const ReplaySeen seen = replay_seen_of(w);
    w.stop();  // the export is complete once the run stops
    return seen;
}

void replay_write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// The replay feature on the form, locking three controls that send.
struct ReplayBench : testsupport::FormBench {
    ReplayBench()
    {
        ui.spin_sleep_cycle->setToolTip("Sleep cycle of the chip");
        ui.comb_grade->setEnabled(false);  // waits for another control
    }
    QAction* before = ui.toolBar->addAction("next");
    ReplayControl replay{&window,
                         ui.toolBar,
                         before,
                         ui.statusbar,
                         worker_source(),
                         [this] { return std::vector<QWidget*>{ui.btn_log_sed, ui.spin_sleep_cycle, ui.comb_grade}; },
                         [] { return 100; },
                         nullptr};
};

}  // namespace

class TestReplayControl : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

    // Without the window: a run of the recording, the lock with its tip, the end of the run, and
    // the controls given back as they were (a control that was disabled stays disabled).
    void locks_what_sends_while_a_recording_plays()
    {
        LogCapture log;
        QTemporaryDir dir;
        const QString path = dir.filePath("run.csv");
        replay_write(path, "cf,0,-1,refh,int,2\r\nvl,0,1,1,1,1\r\nvl,10,1,2,2,2\r\nvl,20,1,3,3\r\n");
        ReplayBench b;
        auto* toolbar = part<QToolBar>(b.window, "replay_toolbar");
        QVERIFY(toolbar->isHidden());
        QCOMPARE(b.ui.toolBar->actions().indexOf(b.replay.open_action()) + 1, b.ui.toolBar->actions().indexOf(b.before));

        b.worker = b.replay.open(path, 100);
        QVERIFY(b.worker && b.worker->is_replay());
        QVERIFY(b.replay.was_opened(path));
        QVERIFY(b.replay.was_opened(dir.path() + "/./run.csv"));  // the same file, written otherwise
        QVERIFY(!b.replay.was_opened(dir.filePath("other.csv")));
        QVERIFY(!b.replay.was_opened(QString()));

        QSignalSpy finished(&b.replay, &ReplayControl::finished);
        b.replay.begin(path);
        QVERIFY(!toolbar->isHidden());
        QCOMPARE(part<QLabel>(b.window, "replay_file")->text(), QString("run.csv"));
        for (QWidget* locked : std::vector<QWidget*>{b.ui.btn_log_sed, b.ui.spin_sleep_cycle, b.ui.comb_grade}) {
            QVERIFY2(!locked->isEnabled(), qPrintable(locked->objectName()));
            QCOMPARE(locked->toolTip(), kReplayLockedTip);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kReplayWaitMs);
        QCOMPARE(part<QSlider>(b.window, "replay_position")->value(), ReplayBar::slider_steps);
        auto* bad = part<QLabel>(b.window, "status_replay_bad");
        QCOMPARE(bad->text(), QString("1 bad row skipped (first at line 4)"));
        QCOMPARE(bad->toolTip(), QString("1 bad row skipped; the first at line 4: vl row with 5 fields instead of 6 (truncated)"));
        QCOMPARE(log.count("MainWindow", "run.csv: 1 bad row skipped; the first at line 4: vl row with 5 fields instead of 6 (truncated)"),
                 1);

        b.replay.end();
        QVERIFY(toolbar->isHidden());
        QVERIFY(b.ui.btn_log_sed->isEnabled() && b.ui.spin_sleep_cycle->isEnabled());
        QVERIFY(!b.ui.comb_grade->isEnabled());
        QCOMPARE(b.ui.spin_sleep_cycle->toolTip(), QString("Sleep cycle of the chip"));
        QCOMPARE(b.ui.btn_log_sed->toolTip(), QString());
        // Ending again changes nothing.
        b.replay.end();
        QVERIFY(b.ui.btn_log_sed->isEnabled() && !b.ui.comb_grade->isEnabled());
    }

    void replay_equals_the_live_run()
    {
        QTemporaryDir dir;
        const QString csv = dir.filePath("run.csv");
        LogCapture log;
        const ReplaySeen live = replay_record_live(csv);
        QVERIFY(!live.rows.isEmpty());
        QVERIFY(!live.triggers.isEmpty());
        QVERIFY(live.config.contains("comb_slope=3"));
        QVERIFY(live.config.contains("linee_value_sleep=77"));

        MainWindow w;
        part<QCheckBox>(w, "checkBox_1")->setChecked(true);
        part<QCheckBox>(w, "checkBox_3")->setChecked(true);
        QVERIFY(replay_play(w, csv));
        QCOMPARE(replay_state(w), QString("Replaying run.csv"));
        QTRY_VERIFY_WITH_TIMEOUT(replay_finished(w), kReplayWaitMs);
        // The replayed data stays to look at.
        const ReplaySeen replayed = replay_seen_of(w);
        QCOMPARE(replayed.triggers, live.triggers);
        QCOMPARE(replayed.config, live.config);
        QCOMPARE(replayed.rows, live.rows);
        // Idle controls again.
        QCOMPARE(replay_state(w), QString("Idle"));
        QVERIFY(part<QPushButton>(w, "pushButton_start")->isEnabled());
        QVERIFY(!part<QPushButton>(w, "pushButton_pause")->isEnabled());
        QVERIFY(part<QAction>(w, "action_open_recording")->isEnabled());
        QVERIFY(part<QPushButton>(w, "btn_log_sed")->isEnabled());
        QVERIFY(part<QPushButton>(w, "btn_log_sed")->toolTip() != kReplayLockedTip);
        QVERIFY(part<QToolBar>(w, "replay_toolbar")->isHidden());
    }

    // Everything that sends is locked, and what would send by hand reaches no chip: the chip the
    // window was connected to before hears nothing more, and no command is even put to the replay.
    void nothing_is_sent_while_replaying()
    {
        // A slow recording: 10 s of chip time at 1x (Disconnect ends it early), with configuration
        // records that refresh the controls (showing them sends nothing anyway).
        QTemporaryDir dir;
        const QString csv = dir.filePath("slow.csv");
        {
            QByteArray bytes = "cf,0,-1,sample_freq,int,40\r\ncf,1,1,slope,uint,3\r\n";
            for (int i = 0; i <= 1000; ++i) bytes += "vl," + QByteArray::number(10 * i) + ",1,5,5,5\r\n";
            replay_write(csv, bytes);
        }
        LogCapture log;
        testsupport::LoggedChip chip;
        if (!chip.started()) QSKIP("virtual chip not available");
        MainWindow w;
        replay_choose(part<QComboBox>(w, "comboBox_port"), chip.pty());
        w.start();
        QVERIFY(replay_state(w).startsWith("Connected to"));
        part<QPushButton>(w, "pushButton_pause")->click();  // Disconnect
        const QStringList heard = chip.commands();

        QVERIFY(replay_play(w, csv, false));
        QVERIFY(!part<QToolBar>(w, "replay_toolbar")->isHidden());
        QVERIFY(part<QPushButton>(w, "pushButton_pause")->isEnabled());  // Disconnect stops the replay
        std::vector<QWidget*> locked{part<QWidget>(w, "btn_log_sed"), part<QWidget>(w, "pushButton_chiprestart")};
        for (QWidget* c : part<ControlPanel>(w, "control_panel")->sending_controls()) locked.push_back(c);
        for (QWidget* c : locked) {
            QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
            QCOMPARE(c->toolTip(), kReplayLockedTip);
        }
        QVERIFY(!part<QCheckBox>(w, "checkBox_file")->isEnabled());  // no export of a replay
        QTRY_VERIFY_WITH_TIMEOUT(part<QSpinBox>(w, "spin_samples_freq")->value() == 40, kReplayWaitMs);
        QCOMPARE(part<QComboBox>(w, "comb_slope")->currentIndex(), 3);
        // What can still be done: a channel shown and a typed command.
        part<QButtonGroup>(w, "buttonGroup")->button(2)->setChecked(true);
        auto* input = part<QTextEdit>(w, "textEdit");
        input->setFocus();
        QTest::keyClicks(input, "tpstat");
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(!replay_finished(w));  // all of it while the recording played

        part<QPushButton>(w, "pushButton_pause")->click();  // Disconnect
        QCOMPARE(replay_state(w), QString("Idle"));
        QVERIFY(part<QToolBar>(w, "replay_toolbar")->isHidden());
        QVERIFY(part<QPushButton>(w, "btn_log_sed")->isEnabled());
        QVERIFY(part<QComboBox>(w, "comb_slope")->isEnabled());
        QVERIFY(!part<QPushButton>(w, "pushButton_chiprestart")->isEnabled());
        QCOMPARE(chip.commands(), heard);
        // What tried to send was dropped by the replay's Worker before the replay stage.
        for (const std::string& m : log.messages("Replay")) QVERIFY2(m.rfind("Not sent while replaying", 0) != 0, m.c_str());
        // The console neither counted nor showed a command as sent; its text waits for a chip.
        QCOMPARE(part<QLabel>(w, "label_snd_num")->text(), QString("0000"));
        QVERIFY(!part<LogView>(w, "tab_log_edit")->toPlainText().contains("> tpstat"));
        QVERIFY(log.contains(Loggerlevel::warning, "MainWindow", "Replaying a recording: command not sent"));
        QCOMPARE(input->toPlainText(), QString("tpstat"));
    }

    // The lock gives every control back as it was: a value typed into any spin box of the panel
    // afterwards is taken, and sent once connected again. The trigger table shows only the
    // recording's own events.
    void typed_values_are_taken_after_a_replay()
    {
        QTemporaryDir dir;
        const QString csv = dir.filePath("run.csv");
        LogCapture log;
        QVERIFY(!replay_record_live(csv).rows.isEmpty());
        testsupport::LoggedChip chip;
        if (!chip.started()) QSKIP("virtual chip not available");

        MainWindow w;
        {
            // A live event before: the replay starts with an empty table and shows the recording's own.
            ReplayPeer peer;
            replay_connect_to(w, peer);
            QVERIFY(peer.accept_and_send({"tg,999999,1,5,1,0,0,0,0"}));
            QTRY_COMPARE_WITH_TIMEOUT(trigger_rows(w), 1, kReplayWaitMs);
            QCOMPARE(part<QTableWidget>(w, "tableWidget")->item(0, 0)->text(), QString("999999"));
            w.stop();
        }
        QVERIFY(replay_play(w, csv));
        QTRY_VERIFY_WITH_TIMEOUT(replay_finished(w), kReplayWaitMs);
        QCOMPARE(trigger_rows(w), 4);
        for (int row = 0; row < trigger_rows(w); ++row)
            QVERIFY(part<QTableWidget>(w, "tableWidget")->item(row, 0)->text() != "999999");

        // Connected again, to a chip that has not reported its values: the person agrees to send.
        part<QComboBox>(w, "comboBox_source")->setCurrentIndex(source_index(SourceType::serial));
        replay_choose(part<QComboBox>(w, "comboBox_port"), chip.pty());
        part<QCheckBox>(w, "checkBox_file")->setChecked(false);
        w.start();
        QVERIFY(replay_state(w).startsWith("Connected to"));
        part<ControlPanel>(w, "control_panel")->confirm = [](const QString&, const QString&) { return true; };

        int typed = 0;
        for (QWidget* group : replay_config_groups(w)) {
            for (QAbstractSpinBox* box : group->findChildren<QAbstractSpinBox*>()) {
                if (!box->isEnabled()) continue;  // waits for another control (a fixed threshold)
                double want = 0;
                QString text;
                if (auto* i = qobject_cast<QSpinBox*>(box)) {
                    want = i->value() < i->maximum() ? i->value() + 1 : i->value() - 1;
                    text = QString::number(want);
                } else if (auto* d = qobject_cast<QDoubleSpinBox*>(box)) {
                    want = d->value() < d->maximum() ? d->value() + d->singleStep() : d->value() - d->singleStep();
                    text = QString::number(want, 'f', d->decimals());
                }
                box->selectAll();
                QTest::keyClicks(box, text);
                QTest::keyClick(box, Qt::Key_Enter);
                const double now = qobject_cast<QSpinBox*>(box) ? qobject_cast<QSpinBox*>(box)->value()
                                                                : qobject_cast<QDoubleSpinBox*>(box)->value();
                QVERIFY2(std::abs(now - want) < 1e-9, qPrintable(box->objectName() + " shows " + box->text()));
                ++typed;
            }
        }
        QVERIFY(typed >= 3);
        const auto heard = [&chip](const char* prefix) {
            const QStringList commands = chip.commands();
            return std::any_of(commands.begin(), commands.end(), [prefix](const QString& c) { return c.startsWith(prefix); });
        };
        for (const char* prefix : {"tpcfg -m ", "tpcfg -t "})
            QTRY_VERIFY2_WITH_TIMEOUT(heard(prefix), prefix, kReplayWaitMs);
        w.stop();
    }

    // A file that was played is never appended to: Connect with it as the export path exports to
    // a fresh file in the same folder instead (and says so); the status bar shows no export while
    // replaying.
    void a_recording_is_never_appended_to()
    {
        QTemporaryDir dir;
        const QString csv = dir.filePath("run.csv");
        replay_write(csv, "vl,0,1,1,1,1\r\nvl,10,1,2,2,2\r\ncf,20,-1,refh,int,2\r\n");
        const auto contents = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray recorded = contents(csv);

        LogCapture log;
        MainWindow w;
        part<QComboBox>(w, "comboBox_source")->setCurrentIndex(source_index(SourceType::simulator));
        part<QCheckBox>(w, "checkBox_file")->setChecked(true);
        part<QLineEdit>(w, "lineEdit_path")->setText(dir.filePath("live.csv"));
        w.start();  // a live run with an export first
        QVERIFY(replay_state(w).startsWith("Connected to"));
        w.stop();

        QVERIFY(replay_play(w, csv));
        const auto* export_label = part<QStatusBar>(w, "statusbar")->findChild<QLabel*>("status_export");
        QVERIFY(export_label->isHidden() || export_label->text().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(replay_finished(w), kReplayWaitMs);

        part<QLineEdit>(w, "lineEdit_path")->setText(csv);
        w.start();
        QVERIFY(replay_state(w).startsWith("Connected to"));
        const QString fresh = part<QLineEdit>(w, "lineEdit_path")->text();
        QVERIFY(fresh != csv);
        QCOMPARE(QFileInfo(fresh).absolutePath(), QFileInfo(csv).absolutePath());
        const auto said = log.messages("MainWindow", Loggerlevel::info);
        QVERIFY(std::any_of(said.begin(), said.end(),
                            [](const std::string& m) { return m.find("was opened as a recording") != std::string::npos; }));
        QTest::qWait(100);
        w.stop();
        QCOMPARE(contents(csv), recorded);
        // Another Connect with that fresh path keeps it and appends, as always.
        w.start();
        QCOMPARE(part<QLineEdit>(w, "lineEdit_path")->text(), fresh);
        w.stop();
    }

    void bad_recordings_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("message");
        const QByteArray good = "vl,0,1,1,1,1\r\nvl,10,1,2,2,2\r\n";
        QByteArray binary;
        for (unsigned i = 0; i < 200000; ++i) binary += static_cast<char>((i * 7919u) % 256u);
        QTest::newRow("truncated row") << good + "vl,20,1,3,3\r\n" + good << false
                                       << "1 bad row skipped; the first at line 3: vl row with 5 fields instead of 6 (truncated)";
        QTest::newRow("text in a number") << good + "vl,20,1,3,x3,3\r\n" + good + "tg,1\r\n" << false
                                          << "2 bad rows skipped; the first at line 3: text in a number: 'x3'";
        QTest::newRow("10 MB line") << good + QByteArray(10 << 20, 'v') + "\r\n" + good << false
                                    << "1 bad row skipped; the first at line 3: line longer than 65536 bytes";
        QTest::newRow("empty file") << QByteArray() << true << "bad.csv is not a Senvik recording: the file is empty";
        QTest::newRow("binary file") << binary << true
                                     << "bad.csv is not a Senvik recording: line 1: control character in the row";
    }

    void bad_recordings()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, refused);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.csv");
        replay_write(path, content);
        LogCapture log;
        MainWindow w;
        part<QCheckBox>(w, "checkBox_1")->setChecked(true);
        int boxes = 0;
        QString text;
        if (refused) replay_accept_next_modal<QMessageBox>([&](QMessageBox* box) { text = box->text(); }, &boxes);
        QCOMPARE(replay_play(w, path), !refused);
        if (refused) {
            QCOMPARE(boxes, 1);
            QCOMPARE(text, message);
            QCOMPARE(replay_state(w), QString("Idle"));
            QVERIFY(part<QPushButton>(w, "pushButton_start")->isEnabled());
            QVERIFY(part<QToolBar>(w, "replay_toolbar")->isHidden());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(replay_finished(w), kReplayWaitMs);
        // Only the good rows reach the row; the bad ones are counted and named.
        const SeriesDigest& raw = shown_row(w, 1)->curve(0)->digest();
        QCOMPARE(raw.size(), std::size_t(4));
        for (std::size_t i = 0; i < 4; ++i) QCOMPARE(raw.sample(i).y(), i % 2 == 0 ? 2.0 : 1.0);
        auto* label = part<QStatusBar>(w, "statusbar")->findChild<QLabel*>("status_replay_bad");
        QVERIFY(label->text().startsWith(message.section(';', 0, 0)));
        QCOMPARE(label->toolTip(), message);
        QCOMPARE(log.count("MainWindow", "bad.csv: " + message.toStdString()), 1);
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestReplayControl)
#include "tst_replayControl.moc"
