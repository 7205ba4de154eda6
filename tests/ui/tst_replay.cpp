// Replay of a recording in the window: a recording made by the live path plays back into the same
// buffers, trigger rows and mirrored configuration; bad recordings are refused or their bad rows
// skipped with a message naming the first bad line; nothing reaches the command queue.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include "senvik/core/protocol/tpConfig.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/Csv.h"
#include "senvik/processors/Parser.h"
#include "senvik/processors/ReplaySource.h"
#include "senvik/ui/logConsole.h"
#include "senvik/ui/replayControl.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/replayBar.h"
#include "support/logCapture.h"
#include "support/modalDialog.h"
#include "support/windowFixture.h"

namespace {

// Plays `path` as "Open recording..." does once the file is chosen; true when it plays.
bool start_replay(MainWindow& w, const QString& path)
{
    part<ReplayControl>(w)->play(path);
    return w.worker && w.worker->is_replay();
}

constexpr int kReplayWaitMs = 60000;

// Runs `act` on the next modal dialog of type T and accepts it, counting it in `seen`.
template <class T>
void accept_next_modal(std::function<void(T*)> act, int* seen)
{
    testsupport::on_next_modal<T>(
        [act](T* dialog) {
            act(dialog);
            dialog->accept();
            return true;
        },
        seen, kReplayWaitMs);
}

// What the window shows of a run: the buffers, the trigger rows and the mirrored configuration.
struct Seen {
    std::vector<std::vector<double>> buffers;
    QStringList triggers;
    QStringList config;
    bool operator==(const Seen&) const = default;
};

Seen seen_of(MainWindow& w)
{
    Seen s;
    for (int ch = 0; ch <= Constants::plot_max_channels; ++ch) {
        s.buffers.push_back(w.worker->get_time_buffer(ch));
        for (int idx = 0; idx < 3; ++idx) s.buffers.push_back(w.worker->get_values_buffer(ch, idx));
    }
    for (int row = 0; row < trigger_rows(w); ++row) {
        QStringList cells;
        for (int col = 0; col < w.ui.tableWidget->columnCount(); ++col)
            cells << (w.ui.tableWidget->item(row, col) ? w.ui.tableWidget->item(row, col)->text() : QString());
        s.triggers << cells.join('|');
    }
    for (QWidget* box : {static_cast<QWidget*>(w.ui.groupBox_5), static_cast<QWidget*>(w.ui.groupBox_3),
                         static_cast<QWidget*>(w.ui.groupBox_6)}) {
        for (auto* c : box->findChildren<QSpinBox*>()) s.config << c->objectName() + "=" + QString::number(c->value());
        for (auto* c : box->findChildren<QDoubleSpinBox*>()) s.config << c->objectName() + "=" + QString::number(c->value());
        for (auto* c : box->findChildren<QComboBox*>()) s.config << c->objectName() + "=" + QString::number(c->currentIndex());
        for (auto* c : box->findChildren<QCheckBox*>()) s.config << c->objectName() + "=" + QString::number(c->isChecked());
    }
    // The deep-sleep fields mirror the chip's report (the live value fields show readings instead).
    for (QLineEdit* e : {w.ui.linee_value_sleep, w.ui.linee_sleep_baseline, w.ui.linee_value_wakeup, w.ui.linee_value_diff})
        s.config << e->objectName() + "=" + e->text();
    {
    }
    return s;
}

// A chip's output: value records on two channels, trigger records, configuration records and
// text lines, a field a spreadsheet would take for a formula and one holding a quote.
std::vector<std::string> chip_lines()
{
    std::vector<std::string> lines{"cf,0,-1,refh,int,2", "cf,0,-1,sample_freq,int,40", "tb,value table,1,2",
                                   "cf,1,3,slope,uint,3", "cf,notes,\"quoted\"", "rb,=1+1,-x,@y"};
    for (int i = 0; i < 120; ++i) {
        const int t = 10 * i;
        lines.push_back("vl," + std::to_string(t) + ",1," + std::to_string(1000 + i) + "," + std::to_string(990 + i % 7) + ",900");
        lines.push_back("vl," + std::to_string(t) + ",3," + std::to_string(2000 - i) + ",1990,1900");
        if (i % 30 == 29)
            lines.push_back("tg," + std::to_string(t) + ",3," + std::to_string(i) + ",1,0,1,1,-t" + std::to_string(i));  // guarded by the export
    }
    lines.push_back("cf,1200,3,threshold_ratio,float,0.25");
    lines.push_back("cf,1201,2,smooth_deepsleep,int,77");
    return lines;
}

// The live path: the lines go through the parser with the export on, into the window's Worker.
void run_live(MainWindow& w, const std::vector<std::string>& lines, const QString& csv)
{
    w.worker->reset_buffers(w.ui.spin_samples->value());
    ParserProcess parser(w.worker->passer_in_queue(), w.worker->passer_out_queue(), w.worker->trigger_config_queue(),
                         w.worker->store_queue());
    CSVProcess export_(w.worker->store_queue(), csv.toStdString());
    parser.start();
    export_.start();
    for (const auto& line : lines) w.worker->passer_in_queue()->put(ParserInput{0.0, line + "\r\n", false});
    parser.stop();
    parser.join(kReplayWaitMs / 1000.0);
    export_.stop();
    export_.join(kReplayWaitMs / 1000.0);
    w.worker->consume_queue();
    w._update_table_view();
}

bool play(MainWindow& w, const QString& path)
{
    part<ReplayBar>(w)->combo_speed->setCurrentIndex(3);  // as fast as possible
    return start_replay(w, path);
}

}  // namespace

class TestReplay : public QObject {
    Q_OBJECT

private slots:
    void init() { TpConfig::reset_current(); }

    void replay_equals_the_live_run()
    {
        QTemporaryDir dir;
        const QString csv = dir.filePath("run.csv");
        Seen live;
        {
            IdleWorkerWindow a;
            run_live(a.w, chip_lines(), csv);
            live = seen_of(a.w);
        }
        QVERIFY(!live.triggers.isEmpty());
        QVERIFY(live.buffers[4 * 3].size() == 120);
        TpConfig::reset_current();

        LogCapture log;
        MainWindow w;
        w._update_plot_view(1, true);
        QVERIFY(play(w, csv));
        QCOMPARE(w.statusBar()->findChild<QLabel*>("status_state")->text(), QString("Replaying run.csv"));
        QTRY_VERIFY_WITH_TIMEOUT(w.ui.statusbar->currentMessage() == "Replay finished", kReplayWaitMs);
        QVERIFY(w.worker);  // kept: the replayed data stays to look at
        const Seen replayed = seen_of(w);
        QCOMPARE(replayed.triggers, live.triggers);
        QCOMPARE(replayed.config, live.config);
        QVERIFY(replayed.buffers == live.buffers);
        // Idle controls again.
        QVERIFY(w.ui.pushButton_start->isEnabled());
        QVERIFY(!w.ui.pushButton_pause->isEnabled());
        QVERIFY(part<QAction>(w, "action_open_recording")->isEnabled());
        QVERIFY(w.ui.btn_log_sed->isEnabled());
        QVERIFY(w.ui.btn_log_sed->toolTip() != "Replaying a recording: nothing is sent to a chip");
    }

    void nothing_is_sent_while_replaying()
    {
        // A slow recording: 3 s of chip time at 1x, with configuration records that refresh the
        // controls (whose change handlers send while connected).
        QTemporaryDir dir;
        const QString csv = dir.filePath("slow.csv");
        {
            QFile f(csv);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("cf,0,-1,sample_freq,int,40\r\ncf,1,1,slope,uint,3\r\n");
            for (int i = 0; i <= 300; ++i) f.write(QByteArray("vl,") + QByteArray::number(10 * i) + ",1,5,5,5\r\n");
        }
        LogCapture log;
        MainWindow w;
        QVERIFY(start_replay(w, csv));
        QVERIFY(part<QToolBar>(w, "replay_toolbar")->isVisible() || !w.isVisible());
        QCOMPARE(w.ui.pushButton_pause->isEnabled(), true);  // Disconnect stops the replay
        for (QWidget* locked : {static_cast<QWidget*>(w.ui.btn_log_sed), static_cast<QWidget*>(w.ui.pushButton_chiprestart),
                                static_cast<QWidget*>(w.ui.comb_slope), static_cast<QWidget*>(w.ui.spin_sleep_cycle)}) {
            QVERIFY2(!locked->isEnabled(), qPrintable(locked->objectName()));
            QCOMPARE(locked->toolTip(), QString("Replaying a recording: nothing is sent to a chip"));
        }
        QVERIFY(!w.ui.checkBox_file->isEnabled());  // no export of a replay
        QTRY_VERIFY_WITH_TIMEOUT(trigger_rows(w) == 0 && w.ui.spin_samples_freq->value() == 40, kReplayWaitMs);
        // Everything that would send, by hand too.
        w._command_chip_restart();
        w._command_reset_baseline();
        w._update_plot_view(2, true);
        w.ui.textEdit->setPlainText("restart");
        part<LogConsole>(w)->send();
        QVERIFY(w.worker->is_running());
        QVERIFY(w.worker->command_out_queue()->empty());
        const auto* r = dynamic_cast<const ReplayProcess*>(w.worker->source_stage());
        QVERIFY(r);
        QCOMPARE(r->commands_discarded(), std::uint64_t{0});

        w.ui.pushButton_pause->click();  // Disconnect
        QVERIFY(!w.worker);
        QVERIFY(w.ui.btn_log_sed->isEnabled());
        QVERIFY(w.ui.comb_slope->isEnabled());
        QVERIFY(!w.ui.pushButton_chiprestart->isEnabled());
        QCOMPARE(w.statusBar()->findChild<QLabel*>("status_state")->text(), QString("Idle"));
    }

    // Locking for the replay gives every control back as it was: a value typed into any spin box
    // of the panel afterwards is taken (and sent once connected again).
    void typed_values_are_taken_after_a_replay()
    {
        QTemporaryDir dir;
        const QString csv = dir.filePath("run.csv");
        {
            IdleWorkerWindow a;
            run_live(a.w, chip_lines(), csv);
        }
        TpConfig::reset_current();
        MainWindow w;
        // A live event before: the replay starts with an empty table and shows the recording's own.
        w.worker = std::make_unique<Worker>();
        w.worker->trigger_config_queue()->put(Fields{"tg", "999999", "1", "5", "1", "0", "0", "0", "0"});
        w._update_table_view();
        QCOMPARE(w.ui.tableWidget->item(0, 0)->text(), QString("999999"));
        QVERIFY(play(w, csv));
        QTRY_VERIFY_WITH_TIMEOUT(w.ui.statusbar->currentMessage() == "Replay finished", kReplayWaitMs);
        QVERIFY(trigger_rows(w) > 0);
        for (int row = 0; row < trigger_rows(w); ++row) QVERIFY(w.ui.tableWidget->item(row, 0)->text() != "999999");
        w.worker = std::make_unique<Worker>();  // connected again: commands stay on its queue
        take_commands(w);

        int typed = 0;
        for (QWidget* group : {static_cast<QWidget*>(w.ui.groupBox_5), static_cast<QWidget*>(w.ui.groupBox_3),
                               static_cast<QWidget*>(w.ui.groupBox_6)}) {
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
        const Commands sent = take_commands(w);
        for (const std::string prefix : {"tpcfg -m ", "tpcfg -t "})
            QVERIFY2(std::any_of(sent.begin(), sent.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }),
                     prefix.c_str());
    }

    // A file that was played is never appended to: Connect with it as the export path exports to
    // a fresh file in the same folder instead (and says so); the status bar shows no export while
    // replaying.
    void a_recording_is_never_appended_to()
    {
        QTemporaryDir dir;
        const QString csv = dir.filePath("run.csv");
        {
            IdleWorkerWindow a;
            run_live(a.w, chip_lines(), csv);
        }
        const auto contents = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray recorded = contents(csv);
        QVERIFY(!recorded.isEmpty());
        TpConfig::reset_current();

        LogCapture log;
        MainWindow w;
        w.ui.comboBox_source->setCurrentIndex(source_index(SourceType::simulator));
        w.ui.checkBox_file->setChecked(true);
        w.ui.lineEdit_path->setText(dir.filePath("live.csv"));
        w.start();  // a live run with an export first
        QVERIFY(w.worker && w.worker->is_running());
        w.stop();

        QVERIFY(play(w, csv));
        const auto* export_label = w.statusBar()->findChild<QLabel*>("status_export");
        QVERIFY(export_label->isHidden() || export_label->text().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(w.ui.statusbar->currentMessage() == "Replay finished", kReplayWaitMs);

        w.ui.lineEdit_path->setText(csv);
        w.start();
        QVERIFY(w.worker && w.worker->is_running());
        const QString fresh = w.ui.lineEdit_path->text();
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
        QCOMPARE(w.ui.lineEdit_path->text(), fresh);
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
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        LogCapture log;
        MainWindow w;
        w._update_plot_view(1, true);
        int boxes = 0;
        QString text;
        if (refused) accept_next_modal<QMessageBox>([&](QMessageBox* box) { text = box->text(); }, &boxes);
        QCOMPARE(play(w, path), !refused);
        if (refused) {
            QCOMPARE(boxes, 1);
            QCOMPARE(text, message);
            QVERIFY(!w.worker);
            QVERIFY(w.ui.pushButton_start->isEnabled());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(w.ui.statusbar->currentMessage() == "Replay finished", kReplayWaitMs);
        // Only the good rows reach the buffers; the bad ones are counted and named.
        QCOMPARE(w.worker->get_values_buffer(1, 0), (std::vector<double>{2, 1, 2, 1}));
        auto* label = w.statusBar()->findChild<QLabel*>("status_replay_bad");
        QVERIFY(label->text().startsWith(message.section(';', 0, 0)));
        QCOMPARE(label->toolTip(), message);
        QCOMPARE(log.count("MainWindow", "bad.csv: " + message.toStdString()), 1);
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestReplay)
#include "tst_replay.moc"
