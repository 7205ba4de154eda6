// The window's connection control: idle and connected states, the unavailable-port warning, the
// simulator connection, closing, the export path and the buffer reset.
//
// Handlers are called directly where a button or box would call them, so that these tests do
// not depend on the signal wiring of the control panel.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidgetItem>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "senvik/common/dataDir.h"
#include "senvik/common/logger.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"
#include "support/windowFixture.h"
#include "support/logCapture.h"
#include "support/loopbackListener.h"
#include "support/modalDialog.h"

namespace {

template <class T, class Act>
void on_next_modal(Act act, int* seen)
{
    testsupport::on_next_modal<T>(act, seen, kWindowWaitMs);
}

bool wait_for(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > kWindowWaitMs) return false;
        QTest::qWait(10);
    }
    return true;
}

void select_source(MainWindow& w, SourceType source)
{
    w.ui.comboBox_source->setCurrentIndex(source_index(source));
    w._source_changed();  // again, in case the selector's signal is wired: rescanning is idempotent
}

// The controls whose enabled state tells idle from connected.
struct Enabled {
    bool connect, disconnect, restart, source, port, speed, freq, file, path, choose;
    bool operator==(const Enabled&) const = default;
};
Enabled enabled_of(const MainWindow& w)
{
    const auto& u = w.ui;
    return {u.pushButton_start->isEnabled(), u.pushButton_pause->isEnabled(), u.pushButton_chiprestart->isEnabled(),
            u.comboBox_source->isEnabled(),  u.comboBox_port->isEnabled(),    u.comboBox_portspd->isEnabled(),
            u.spin_samples_freq->isEnabled(), u.checkBox_file->isEnabled(),   u.lineEdit_path->isEnabled(),
            u.pushButton_choose_path->isEnabled()};
}
constexpr Enabled idle{true, false, false, true, true, true, true, true, true, true};
constexpr Enabled connected{false, true, true, false, false, false, false, false, false, false};

}  // namespace

class ControllerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

    void fresh_window_is_idle()
    {
        MainWindow w;
        QVERIFY(enabled_of(w) == idle);
        QVERIFY(!w.worker);
        QCOMPARE(w.ui.comboBox_source->count(), 3);
        QCOMPARE(w.ui.comboBox_source->itemText(0), QString("Serial"));
        QCOMPARE(w.ui.comboBox_source->itemText(1), QString("Simulator"));
        QCOMPARE(w.ui.comboBox_source->itemText(2), QString("Socket Client"));
        QCOMPARE(w.ui.comboBox_source->currentIndex(), 0);
        QCOMPARE(w._get_source(), SourceType::serial);
        QCOMPARE(w.ui.comboBox_portspd->currentText(), QString("2000000"));
        QCOMPARE(w.ui.spin_samples->value(), 500);

        QCOMPARE(w.ui.tableWidget->rowCount(), 10000);
        // Short headers; the record's field names are their tool tips.
        QStringList headers, tips;
        for (int c = 0; c < w.ui.tableWidget->columnCount(); ++c) {
            headers << w.ui.tableWidget->horizontalHeaderItem(c)->text();
            tips << w.ui.tableWidget->horizontalHeaderItem(c)->toolTip();
        }
        QCOMPARE(headers, QStringList({"time", "ch", "value", "A", "I", "D", "S", "T"}));
        QCOMPARE(tips, QStringList({"time", "channel", "value", "active", "inactive", "done", "scan_done", "timeout"}));
        QVERIFY(w.ui.tableWidget->item(0, 0) == nullptr);
        const QFont font = w.ui.tableWidget->font();
        QCOMPARE(font.pointSize(), 8);
        QCOMPARE(font.weight(), 40);
        QCOMPARE(font.styleStrategy(), QFont::PreferAntialias);
        QCOMPARE(w.ui.tableWidget->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);

        for (int n = 1; n <= 14; ++n)
            QCOMPARE(w.ui.buttonGroup->id(w.findChild<QAbstractButton*>(QString("checkBox_%1").arg(n))), n);
        QCOMPARE(w.ui.buttonGroup->buttons().size(), 14);

        for (QTimer* t : {plot_timer(w), table_timer(w)}) {
            QVERIFY(t);
            QCOMPARE(t->parent(), &w);
            QCOMPARE(t->interval(), 20);
            QVERIFY(!t->isSingleShot());
            QVERIFY(!t->isActive());
        }
        QCOMPARE(w.ui.plt->styleSheet(), QString("border: 0px;"));
        QVERIFY(!w.ui.plt->autoFillBackground());
    }

    // At the window's own size every column of the trigger table is in view, with long values.
    void trigger_table_fits_at_window_size()
    {
        MainWindow w;
        w.resize(1230, 960);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QStringList row{"1234567", "14", "65535", "1", "0", "1", "0", "1"};
        for (int c = 0; c < row.size(); ++c) w.ui.tableWidget->setItem(0, c, new QTableWidgetItem(row[c]));
        QApplication::processEvents();
        QCOMPARE(w.width(), 1230);
        auto* table = w.ui.tableWidget;
        QVERIFY(!table->horizontalScrollBar()->isVisible());
        QVERIFY2(table->horizontalHeader()->length() <= table->viewport()->width(),
                 qPrintable(QString("%1 > %2").arg(table->horizontalHeader()->length()).arg(table->viewport()->width())));
        const QFontMetrics metrics(table->font());
        for (int c = 0; c < row.size(); ++c)
            QVERIFY2(metrics.horizontalAdvance(row[c]) <= table->columnWidth(c), qPrintable(row[c]));
    }

    void samples_argument_is_clamped()
    {
        MainWindow big(250000);
        QCOMPARE(big.ui.spin_samples->value(), 100000);
        MainWindow small(40);
        QCOMPARE(small.ui.spin_samples->value(), 40);
    }

    void source_selection_lists_ports_and_speeds()
    {
        MainWindow w;
        select_source(w, SourceType::simulator);
        QCOMPARE(w.ui.comboBox_port->count(), 1);
        QCOMPARE(w.ui.comboBox_port->currentText(), QString("Sine Simulator"));
        QCOMPARE(w.ui.comboBox_portspd->count(), 8);
        QCOMPARE(w.ui.comboBox_portspd->currentText(), QString("0.002"));

        select_source(w, SourceType::SocketClient);
        QCOMPARE(w.ui.comboBox_port->currentIndex(), 0);
        QCOMPARE(w.ui.comboBox_portspd->currentText(), QString("5555"));

        select_source(w, SourceType::serial);
        QCOMPARE(w.ui.comboBox_portspd->count(), 6);
        QCOMPARE(w.ui.comboBox_portspd->currentText(), QString("2000000"));
        QVERIFY(w.ui.comboBox_port->findText("Sine Simulator") < 0);
    }

    // Without a port the source is unavailable: a warning, the window stays idle, and "Connect"
    // can be pressed again for a new attempt.
    void connect_without_port_warns_and_stays_idle()
    {
        LogCapture log;  // stage threads log too
        MainWindow w;
        w.ui.comboBox_port->clear();

        QString title, text;
        int boxes = 0;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            on_next_modal<QMessageBox>(
                [&](QMessageBox* box) {
                    title = box->windowTitle();
                    text = box->text();
                    box->accept();
                    return true;
                },
                &boxes);
            w.start();
            QCOMPARE(boxes, attempt);
            QCOMPARE(title, QString("Senvik"));
            QCOMPARE(text, QString("Selected port \"\" is not available"));
            QVERIFY(enabled_of(w) == idle);
            QVERIFY(w.worker);  // held although nothing of it runs
            QVERIFY(!w.worker->is_running());
            QVERIFY(table_timer(w)->isActive());
            QVERIFY(!plot_timer(w)->isActive());
        }
        QCOMPARE(log.count("MainWindow", "Clicked start"), 2);
        QCOMPARE(log.count("MainWindow", "Port is not available"), 2);

        // Closing after the failed attempt drops the held Worker without the capture log line.
        w.close();
        QVERIFY(!w.worker);
        QVERIFY(!table_timer(w)->isActive());
        QCOMPARE(log.count("MainWindow", "Window closed without stopping capture, stopping it"), 0);
    }

    // A socket peer that refuses: the attempt runs off the window's thread, yet ends as a
    // failed Connect always did: the same warning box, idle controls, table timer running.
    void refused_socket_connect_warns_and_stays_idle()
    {
        LogCapture log;  // the open runs on a thread of its own
        const int port = testsupport::refusing_loopback_port();
        MainWindow w;
        select_source(w, SourceType::SocketClient);
        for (auto [box, text] : {std::pair{w.ui.comboBox_port, QString("127.0.0.1")},
                                 std::pair{w.ui.comboBox_portspd, QString::number(port)}}) {
            box->addItem(text);
            box->setCurrentIndex(box->count() - 1);
        }

        QString text;
        int boxes = 0;
        on_next_modal<QMessageBox>(
            [&](QMessageBox* box) {
                text = box->text();
                box->accept();
                return true;
            },
            &boxes);
        w.start();
        QTRY_COMPARE_WITH_TIMEOUT(boxes, 1, kWindowWaitMs);
        QCOMPARE(text, QString("Cannot connect to 127.0.0.1:%1: connection refused").arg(port));
        QVERIFY(enabled_of(w) == idle);
        QVERIFY(w.worker && !w.worker->is_running());
        QVERIFY(table_timer(w)->isActive());
        QVERIFY(log.contains(Loggerlevel::warning, "Socket",
                             "Connection failed 127.0.0.1:" + std::to_string(port) + ": Connection refused"));
        QCOMPARE(log.count("MainWindow", "Port is not available"), 1);
    }

    void simulator_connect_and_disconnect()
    {
        LogCapture log;  // stage threads log too
        MainWindow w;
        select_source(w, SourceType::simulator);
        // One plot row shown, its timer stopped: Connect must start the plot timer again.
        w._update_plot_view(1, true);
        plot_timer(w)->stop();
        const auto starts = log.count("MainWindow", "Plot timmer start\n");

        w.start();
        QVERIFY(w.worker);
        QVERIFY(w.worker->is_running());
        QVERIFY(enabled_of(w) == connected);
        QVERIFY(table_timer(w)->isActive());
        QVERIFY(plot_timer(w)->isActive());
        QCOMPARE(log.count("MainWindow", "Plot timmer start\n"), starts + 1);

        w.stop();
        QVERIFY(!w.worker);
        QVERIFY(enabled_of(w) == idle);
        QVERIFY(!table_timer(w)->isActive());
        QVERIFY(!plot_timer(w)->isActive());
        QCOMPARE(log.count("MainWindow", "Clicked stop"), 1);
        QCOMPARE(log.count("Simulator", "Process finished"), 1);
    }

    // Connect disables itself; the keyboard focus must not move on to a control that sends (a
    // configuration box where the next key typed would change the chip).
    void focus_after_connect_is_on_the_plots()
    {
        MainWindow w;
        select_source(w, SourceType::simulator);
        w.show();
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.ui.pushButton_start->setFocus();
        QTest::mouseClick(w.ui.pushButton_start, Qt::LeftButton);
        QVERIFY(w.worker && w.worker->is_running());
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QVERIFY2(focus == w.ui.plt || w.ui.plt->isAncestorOf(focus), qPrintable(focus->objectName()));
        w.stop();
    }

    void connect_without_rows_leaves_plot_timer_stopped()
    {
        LogCapture log;  // stage threads log too
        MainWindow w;
        select_source(w, SourceType::simulator);
        w.start();
        QVERIFY(table_timer(w)->isActive());
        QVERIFY(!plot_timer(w)->isActive());
        QCOMPARE(log.count("MainWindow", "Plot timmer start\n"), 0);
        w.stop();
    }

    // No plot row shown at the simulator's fastest period: the readings still leave the queue
    // each pass (it stays far below one second's worth) and the buffers hold recent readings.
    void backlog_stays_bounded_without_plot_rows()
    {
        LogCapture log;  // stage threads log too
        MainWindow w;
        select_source(w, SourceType::simulator);
        w.ui.comboBox_portspd->setCurrentText("0.002");
        w.start();
        QVERIFY(w.worker && w.worker->is_running());
        QVERIFY(!plot_timer(w)->isActive());

        constexpr std::size_t per_second = 14 * 500;
        std::size_t longest = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            QTest::qWait(50);
            longest = std::max(longest, w.worker->passer_out_queue()->size());
        }
        QVERIFY2(longest < per_second, qPrintable(QString::number(longest)));
        const RingBuffer* times = w.worker->time_buffer(1);
        QVERIFY(times && times->size() > 0);
        QVERIFY((*times)[0] > 9.0);  // seconds since the source started: a reading of the last second
        w.stop();
    }

    // Closing while connected stops every stage, the export stage included.
    void close_while_connected_stops_every_stage()
    {
        QTemporaryDir dir;
        LogCapture log;  // stage threads log too
        MainWindow w;
        select_source(w, SourceType::simulator);
        w.ui.checkBox_file->setChecked(true);
        w.ui.lineEdit_path->setText(dir.filePath("capture.csv"));
        w.start();
        QVERIFY(w.worker && w.worker->is_running());
        QVERIFY(w.worker->has_csv_stage());

        QVERIFY(w.close());
        QVERIFY(!w.worker);
        QCOMPARE(log.count("MainWindow", "Window closed without stopping capture, stopping it"), 1);
        for (const char* stage : {"Simulator", "Parser", "CSV"})
            QVERIFY2(log.count(stage, "Process finished") == 1, stage);
    }

    // "Clear" and the samples box act on the buffers only while a Worker is held.
    void sample_size_resets_buffers_only_when_connected()
    {
        LogCapture log;  // stage threads log too
        MainWindow w;
        select_source(w, SourceType::simulator);
        w._update_sample_size();
        QCOMPARE(log.count("MainWindow", "Changing sample size"), 0);
        QCOMPARE(log.count("Worker", "Buffers cleared"), 0);

        w.start();
        QVERIFY(w.worker && w.worker->is_running());
        QVERIFY(wait_for([&] {
            w.worker->consume_queue();
            return w.worker->get_time_buffer(1).size() >= 5;
        }));

        log.clear();
        w.ui.spin_samples->setValue(7);
        w._update_sample_size();
        QVERIFY(log.count("MainWindow", "Changing sample size") >= 1);
        QVERIFY(log.count("Worker", "Buffers cleared") >= 1);
        for (int ch = 0; ch <= 14; ++ch) {
            QVERIFY(w.worker->get_time_buffer(ch).empty());
            QVERIFY(w.worker->get_values_buffer(ch, 0).empty());
        }
        // The new length holds: buffers fill up to 7 and no further.
        QVERIFY(wait_for([&] {
            w.worker->consume_queue();
            return w.worker->get_time_buffer(1).size() == 7;
        }));
        QTest::qWait(100);
        w.worker->consume_queue();
        QCOMPARE(w.worker->get_time_buffer(1).size(), std::size_t(7));
        w.stop();
    }

    void default_export_path()
    {
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const QString path = MainWindow::default_export_path();
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        const QRegularExpression shape(R"(^data/(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)\.csv$)");
        const auto match = shape.match(path);
        QVERIFY2(match.hasMatch(), qPrintable(path));
        QDateTime stamp = QDateTime::fromString(match.captured(1), "yyyy-MM-dd_hh-mm-ss");
        stamp.setTimeSpec(Qt::UTC);
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);

        // A data folder chosen on the command line holds the default export too.
        DataDir::set("/srv/rec runs");
        const QString moved = MainWindow::default_export_path();
        DataDir::set("");
        QVERIFY2(QRegularExpression(R"(^/srv/rec runs/\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv$)").match(moved).hasMatch(),
                 qPrintable(moved));
    }

    void save_in_file_fills_an_empty_path_once()
    {
        MainWindow w;
        w._update_csv_path(true);
        const QString filled = w.ui.lineEdit_path->text();
        QVERIFY(filled.startsWith("data/") && filled.endsWith(".csv"));

        w._update_csv_path(false);
        QCOMPARE(w.ui.lineEdit_path->text(), filled);
        w.ui.lineEdit_path->setText("mine.csv");
        w._update_csv_path(true);
        QCOMPARE(w.ui.lineEdit_path->text(), QString("mine.csv"));

        w.ui.lineEdit_path->clear();
        w._update_csv_path(false);
        QVERIFY(w.ui.lineEdit_path->text().isEmpty());
    }

    void choose_path_dialog()
    {
        MainWindow w;
        w.ui.lineEdit_path->setText("keep.csv");
        int dialogs = 0;
        QString caption;
        QStringList filters;
        on_next_modal<QFileDialog>(
            [&](QFileDialog* d) {
                caption = d->windowTitle();
                filters = d->nameFilters();
                d->reject();
                return true;
            },
            &dialogs);
        w._choose_csv_path();
        QCOMPARE(dialogs, 1);
        QCOMPARE(caption, QString("Save File"));
        QCOMPARE(filters, QStringList({"CSV (*.csv)"}));
        QCOMPARE(w.ui.lineEdit_path->text(), QString("keep.csv"));

        QString chosen;
        on_next_modal<QFileDialog>(
            [&](QFileDialog* d) {
                // Type the name into the dialog's name field as a user would. selectFile() would
                // leave the field alone whenever it already has the focus, and the dialog may still
                // put its initial name back while its directory loads, so retype until it holds.
                auto* name = d->findChild<QLineEdit*>("fileNameEdit");
                if (!name) return false;
                if (name->text() != "chosen.csv") name->setText("chosen.csv");
                const QString path = d->selectedFiles().value(0);
                if (QFileInfo(path).fileName() != "chosen.csv") return false;
                chosen = path;
                static_cast<QDialog*>(d)->accept();  // QFileDialog::accept checks the name
                return true;
            },
            &dialogs);
        w._choose_csv_path();
        QCOMPARE(dialogs, 2);
        QCOMPARE(w.ui.lineEdit_path->text(), chosen);
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(ControllerTest)
#include "tst_controller.moc"
