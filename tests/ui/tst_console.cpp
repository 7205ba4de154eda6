// The Log tab as a console: sending typed commands, history, counters, clearing, and no blank
// lines between passes.

#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QtTest>

#include <string>

#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/logConsole.h"
#include "senvik/ui/logView.h"
#include "senvik/ui/mainWindow.h"
#include "support/logCapture.h"
#include "support/loggedChip.h"
#include "support/windowFixture.h"

namespace {

void type_and_enter(MainWindow& w, const QString& text)
{
    w.ui.textEdit->setFocus();
    QTest::keyClicks(w.ui.textEdit, text);
    QTest::keyClick(w.ui.textEdit, Qt::Key_Return);
}

}  // namespace

class TestConsole : public QObject {
    Q_OBJECT

private slots:
    // A connected simulator takes no commands: what the console sends stays on the queue.
    void sends_typed_commands_and_recalls_them()
    {
        LogCapture log;  // stage threads log too
        MainWindow w;
        w.ui.comboBox_source->setCurrentIndex(source_index(SourceType::simulator));
        w.start();
        QVERIFY(w.worker && w.worker->is_running());
        take_commands(w);

        type_and_enter(w, "tpstat");
        w.ui.textEdit->setPlainText("  tpcfg -m 20 \n\ntphelp");
        w.ui.btn_log_sed->click();
        QCOMPARE(take_commands(w), (Commands{"tpstat", "tpcfg -m 20", "tphelp"}));
        QVERIFY(w.ui.textEdit->toPlainText().isEmpty());
        QCOMPARE(w.ui.label_snd_num->text(), QString("0003"));

        QTest::keyClicks(w.ui.textEdit, "draft");
        QTest::keyClick(w.ui.textEdit, Qt::Key_Up);
        QCOMPARE(w.ui.textEdit->toPlainText(), QString("tphelp"));
        QTest::keyClick(w.ui.textEdit, Qt::Key_Up);
        QCOMPARE(w.ui.textEdit->toPlainText(), QString("tpcfg -m 20"));
        QTest::keyClick(w.ui.textEdit, Qt::Key_Down);
        QTest::keyClick(w.ui.textEdit, Qt::Key_Down);
        QCOMPARE(w.ui.textEdit->toPlainText(), QString("draft"));
        QVERIFY(take_commands(w).empty());

        w.ui.btn_clear_snd->click();
        QCOMPARE(w.ui.label_snd_num->text(), QString("0000"));
        w.ui.textEdit->clear();
        QTest::keyClick(w.ui.textEdit, Qt::Key_Up);
        QVERIFY(w.ui.textEdit->toPlainText().isEmpty());  // history gone
        w.stop();
    }

    void sending_without_connection_sends_nothing_and_says_so()
    {
        LogCapture log;
        IdleWorkerWindow f;  // a Worker that never started: not connected
        type_and_enter(f.w, "tpstat");
        QVERIFY(take_commands(f.w).empty());
        QCOMPARE(f.w.ui.textEdit->toPlainText(), QString("tpstat"));  // kept for later
        QCOMPARE(f.w.ui.label_snd_num->text(), QString("0000"));
        QVERIFY(log.contains(Loggerlevel::warning, "MainWindow", "Not connected: command not sent"));
        QCOMPARE(f.w.ui.statusbar->currentMessage(), QString("Not connected: command not sent"));

        MainWindow bare;  // and without any Worker
        type_and_enter(bare, "tpstat");
        QCOMPARE(bare.ui.label_snd_num->text(), QString("0000"));
    }

    // Raw text of several passes runs on line after line; the counter counts received lines.
    void received_lines_follow_each_other_and_clear()
    {
        IdleWorkerWindow f;
        for (const char* chunk : {"boot ok\r\n", "cf,1,-1,sleep_cycle,", "uint,15\r\n", "tg,2\r\n"}) {
            f.w.worker->raw_data_queue()->put(chunk);
            f.w._update_table_view();
        }
        QCOMPARE(f.w.ui.tab_log_edit->toPlainText(), QString("boot ok\ncf,1,-1,sleep_cycle,uint,15\ntg,2"));
        QCOMPARE(f.w.ui.label_rev_num->text(), QString("0003"));

        f.w.ui.btn_clear_rcv->click();
        QVERIFY(f.w.ui.tab_log_edit->toPlainText().isEmpty());
        QCOMPARE(f.w.ui.label_rev_num->text(), QString("0000"));
    }

    // The filter: lines held before it is set and lines that arrive after it (split across reads),
    // text lines only or the lines with a text; "All lines" shows the whole feed again.
    void filter_chooses_the_lines_shown()
    {
        IdleWorkerWindow f;
        auto* console = f.w.findChild<LogConsole*>("log_console");
        const auto feed = [&](std::initializer_list<const char*> chunks) {
            for (const char* chunk : chunks) {
                f.w.worker->raw_data_queue()->put(chunk);
                f.w._update_table_view();
            }
        };
        feed({"boot ok\r\n", "vl,10,1,5,5,5\r\ncf,1,-1,sleep_cycle,uint,15\r\nE (12) tou"});
        QCOMPARE(f.w.ui.comb_log_source->count(), 3);

        console->set_filter(LogFilter::Mode::text_only);
        QCOMPARE(console->shown_text(), QString("boot ok"));
        feed({"ch: bad\r\n", "tg,2,1,0,0,0,0,0,0\r\nrestart done", "\r\n"});
        QCOMPARE(console->shown_text(), QString("boot ok\nrestart done"));  // the line begun before is left out

        console->set_filter(LogFilter::Mode::matching, "SLEEP");
        QCOMPARE(console->shown_text(), QString("cf,1,-1,sleep_cycle,uint,15"));
        QVERIFY(!f.w.findChild<QLineEdit*>("log_filter_text")->isHidden());

        console->set_filter(LogFilter::Mode::all);
        QCOMPARE(console->shown_text(),
                 QString("boot ok\nvl,10,1,5,5,5\ncf,1,-1,sleep_cycle,uint,15\nE (12) touch: bad\n"
                         "tg,2,1,0,0,0,0,0,0\nrestart done"));
        // The text box's clear button fades in and out; Qt frees that animation only when it ends.
        QTest::qWait(400);
    }

    // Through the serial stage: the typed command reaches the chip.
    void typed_command_reaches_the_chip()
    {
        testsupport::LoggedChip chip;
        if (!chip.started()) QSKIP("virtual chip not available");
        const QString pty = chip.pty();

        MainWindow w;
        w._source_changed();  // rescan: the chip's pty is listed now
        w.ui.comboBox_port->setCurrentIndex(w.ui.comboBox_port->findText(pty));
        QCOMPARE(w.ui.comboBox_port->currentText(), pty);
        w.start();
        QVERIFY(w.worker && w.worker->is_running());
        type_and_enter(w, "tpstat");
        QTRY_VERIFY_WITH_TIMEOUT(chip.commands().contains("tpstat"), kWindowWaitMs);
        QVERIFY(w.ui.tab_log_edit->toPlainText().contains("> tpstat"));  // marked among the chip's lines
        // The chip answers: received lines are counted.
        QTRY_VERIFY_WITH_TIMEOUT(w.ui.label_rev_num->text() != QString("0000"), kWindowWaitMs);
        w.stop();
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestConsole)
#include "tst_console.moc"
