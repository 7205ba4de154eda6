// The Log tab as a console: sending typed commands, history, counters, clearing, the filter, and
// no blank lines between passes. The console runs on the window's form without the window; the
// last test types into the window connected to a virtual chip.

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <initializer_list>
#include <string>

#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/logConsole.h"
#include "senvik/ui/logView.h"
#include "senvik/ui/mainWindow.h"
#include "support/formBench.h"
#include "support/logCapture.h"
#include "support/loggedChip.h"
#include "support/windowFixture.h"

using testsupport::Commands;

namespace {

// The console on the form, reading the bench's Worker.
struct ConsoleBench : testsupport::FormBench {
    LogConsole console{{ui.tab_log_edit, ui.textEdit, ui.btn_log_sed, ui.btn_clear_rcv, ui.btn_clear_snd,
                        ui.label_rev_num, ui.label_snd_num, ui.statusbar, ui.comb_log_source, ui.gridLayout_7},
                       worker_source(),
                       nullptr};

    // A running Worker that takes commands onto its queue (the simulator reads none of them).
    bool connect_simulator()
    {
        worker = std::make_unique<Worker>("Sine Simulator", 0.1, 100, SourceType::simulator);
        return worker->start();
    }
    // Everything queued for the chip since the last call.
    Commands queued()
    {
        Commands out;
        while (auto c = worker->command_out_queue()->get_nowait()) out.push_back(*c);
        return out;
    }
    // Raw console text arriving in separate reads, each taken by a pass of its own.
    void feed(std::initializer_list<const char*> chunks)
    {
        for (const char* chunk : chunks) {
            worker->raw_data_queue()->put(chunk);
            console.take_raw(*worker);
        }
    }
};

void console_type_and_enter(QTextEdit* box, const QString& text)
{
    box->setFocus();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

}  // namespace

class TestLogConsole : public QObject {
    Q_OBJECT

private slots:
    void sends_typed_commands_and_recalls_them()
    {
        LogCapture log;  // stage threads log too
        ConsoleBench b;
        QVERIFY(b.connect_simulator());
        auto* box = b.ui.textEdit;

        console_type_and_enter(box, "tpstat");
        box->setPlainText("  tpcfg -m 20 \n\ntphelp");
        b.ui.btn_log_sed->click();
        QCOMPARE(b.queued(), (Commands{"tpstat", "tpcfg -m 20", "tphelp"}));
        QVERIFY(box->toPlainText().isEmpty());
        QCOMPARE(b.ui.label_snd_num->text(), QString("0003"));
        // Each sent command shows among the chip's lines, marked.
        QCOMPARE(b.ui.tab_log_edit->toPlainText(), QString("> tpstat\n> tpcfg -m 20\n> tphelp"));

        QTest::keyClicks(box, "draft");
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(box->toPlainText(), QString("tphelp"));
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(box->toPlainText(), QString("tpcfg -m 20"));
        QTest::keyClick(box, Qt::Key_Down);
        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(box->toPlainText(), QString("draft"));
        // Shift+Enter starts a new line instead of sending.
        QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(box->toPlainText(), QString("draft\n"));
        QVERIFY(b.queued().empty());

        b.ui.btn_clear_snd->click();
        QCOMPARE(b.ui.label_snd_num->text(), QString("0000"));
        box->clear();
        QTest::keyClick(box, Qt::Key_Up);
        QVERIFY(box->toPlainText().isEmpty());  // history gone
        b.worker->stop();
    }

    void sending_without_connection_sends_nothing_and_says_so()
    {
        LogCapture log;
        ConsoleBench b;  // a Worker that never started: not connected
        console_type_and_enter(b.ui.textEdit, "tpstat");
        QVERIFY(b.queued().empty());
        QCOMPARE(b.ui.textEdit->toPlainText(), QString("tpstat"));  // kept for later
        QCOMPARE(b.ui.label_snd_num->text(), QString("0000"));
        QVERIFY(log.contains(Loggerlevel::warning, "MainWindow", "Not connected: command not sent"));
        QCOMPARE(b.ui.statusbar->currentMessage(), QString("Not connected: command not sent"));

        b.worker.reset();  // and without any Worker
        b.console.send();
        QCOMPARE(b.ui.label_snd_num->text(), QString("0000"));
        QCOMPARE(log.count("MainWindow", "Not connected: command not sent"), 2);
    }

    // A recording has no chip behind it: the typed text stays, nothing counts as sent.
    void sending_while_replaying_sends_nothing_and_says_so()
    {
        LogCapture log;
        QTemporaryDir dir;
        QFile recording(dir.filePath("run.csv"));
        QVERIFY(recording.open(QIODevice::WriteOnly));
        for (int i = 0; i < 1000; ++i) recording.write("vl," + QByteArray::number(10 * i) + ",1,5,5,5\r\n");
        recording.close();
        ConsoleBench b;
        // 10 s of chip time at 1x: still playing while the test types.
        b.worker = Worker::for_replay(recording.fileName().toStdString(), 1.0, 100);
        QVERIFY(b.worker->start());
        console_type_and_enter(b.ui.textEdit, "tpstat");
        QVERIFY(b.worker->is_running());
        QCOMPARE(b.ui.textEdit->toPlainText(), QString("tpstat"));
        QCOMPARE(b.ui.label_snd_num->text(), QString("0000"));
        QVERIFY(b.ui.tab_log_edit->toPlainText().isEmpty());
        QCOMPARE(b.ui.statusbar->currentMessage(), QString("Replaying a recording: command not sent"));
        QVERIFY(log.contains(Loggerlevel::warning, "MainWindow", "Replaying a recording: command not sent"));
        b.worker->stop();
    }

    // Raw text of several passes runs on line after line; the counter counts received lines.
    void received_lines_follow_each_other_and_clear()
    {
        ConsoleBench b;
        b.feed({"boot ok\r\n", "cf,1,-1,sleep_cycle,", "uint,15\r\n", "tg,2\r\n"});
        QCOMPARE(b.ui.tab_log_edit->toPlainText(), QString("boot ok\ncf,1,-1,sleep_cycle,uint,15\ntg,2"));
        QCOMPARE(b.ui.label_rev_num->text(), QString("0003"));

        b.ui.btn_clear_rcv->click();
        QVERIFY(b.ui.tab_log_edit->toPlainText().isEmpty());
        QCOMPARE(b.ui.label_rev_num->text(), QString("0000"));
    }

    // The filter: lines held before it is set and lines that arrive after it (split across reads),
    // text lines only or the lines with a text; "All lines" shows the whole feed again.
    // Bytes as the port read them: invalid UTF-8 shows as U+FFFD, control characters as escapes,
    // line ends go; what one pass takes is shown at once, and a pass with nothing adds nothing.
    void raw_bytes_reach_the_log_tab()
    {
        ConsoleBench b;
        auto* log = b.ui.tab_log_edit;
        b.worker->raw_data_queue()->put("ab\xff" "cd\r\n");
        b.worker->raw_data_queue()->put("vl,1,2,");
        b.worker->raw_data_queue()->put("3,4,5\r\n\x1b[2J\r\n");
        b.worker->raw_data_queue()->put("");
        b.console.take_raw(*b.worker);
        const QString text = log->toPlainText();
        QCOMPARE(text, QString("ab") + QChar(0xFFFD) + "cd\nvl,1,2,3,4,5\n\\e[2J");
        QVERIFY(b.worker->raw_data_queue()->empty());
        b.console.take_raw(*b.worker);
        QCOMPARE(log->toPlainText(), text);
    }

    void filter_chooses_the_lines_shown()
    {
        ConsoleBench b;
        b.feed({"boot ok\r\n", "vl,10,1,5,5,5\r\ncf,1,-1,sleep_cycle,uint,15\r\nE (12) tou"});
        QCOMPARE(b.ui.comb_log_source->count(), 3);

        b.console.set_filter(LogFilter::Mode::text_only);
        QCOMPARE(b.console.shown_text(), QString("boot ok"));
        b.feed({"ch: bad\r\n", "tg,2,1,0,0,0,0,0,0\r\nrestart done", "\r\n"});
        QCOMPARE(b.console.shown_text(), QString("boot ok\nrestart done"));  // the line begun before is left out

        // Choosing "Lines with:" in the drop-down and typing the text does the same as set_filter.
        b.ui.comb_log_source->setCurrentIndex(2);
        auto* text = b.window.findChild<QLineEdit*>("log_filter_text");
        QVERIFY(text && !text->isHidden());
        QTest::keyClicks(text, "SLEEP");
        QCOMPARE(b.console.shown_text(), QString("cf,1,-1,sleep_cycle,uint,15"));

        b.console.set_filter(LogFilter::Mode::all);
        QVERIFY(text->isHidden());
        QCOMPARE(b.console.shown_text(),
                 QString("boot ok\nvl,10,1,5,5,5\ncf,1,-1,sleep_cycle,uint,15\nE (12) touch: bad\n"
                         "tg,2,1,0,0,0,0,0,0\nrestart done"));
        // The text box's clear button fades in and out; Qt frees that animation only when it ends.
        QTest::qWait(400);
    }

    // In the window, through the serial stage: the typed command reaches the chip.
    void typed_command_reaches_the_chip()
    {
        LogCapture log;
        testsupport::LoggedChip chip;
        if (!chip.started()) QSKIP("virtual chip not available");
        const QString pty = chip.pty();

        MainWindow w;
        auto* port = part<QComboBox>(w, "comboBox_port");
        port->setCurrentIndex(port->findText(pty));
        QCOMPARE(port->currentText(), pty);
        w.start();
        QVERIFY(!part<QPushButton>(w, "pushButton_start")->isEnabled());
        console_type_and_enter(part<QTextEdit>(w, "textEdit"), "tpstat");
        QTRY_VERIFY_WITH_TIMEOUT(chip.commands().contains("tpstat"), kWindowWaitMs);
        QVERIFY(part<LogView>(w, "tab_log_edit")->toPlainText().contains("> tpstat"));  // marked among the chip's lines
        // The chip answers: received lines are counted.
        QTRY_VERIFY_WITH_TIMEOUT(part<QLabel>(w, "label_rev_num")->text() != QString("0000"), kWindowWaitMs);
        w.stop();
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestLogConsole)
#include "tst_logConsole.moc"
