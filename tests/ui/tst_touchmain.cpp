// The built form (touchmain.ui) against its record: every control's type, text, place, font and
// initial state. The form is set up on a bare QMainWindow, since MainWindow changes states at
// construction.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>

#include "ui_touchmain.h"

namespace formRecord {

// Bits to be combined with | and tested with &. A row with none must be enabled, and it must also
// be unchecked if it is a button and editable if it is a text field, because control() compares
// the absence of a flag as strictly as its presence.
enum State : unsigned { none = 0, disabled = 1, checked = 2, read_only = 4 };

// font: "8" / "8b" / "9" / "9b" as set on the widget; "" = no font set (takes its parent's).
// policy: "H,V" when the form sets one, nullptr when it is not checked.
struct Control {
    // The object name, which findChild looks up. It also names the test row and fills the set in
    // no_unlisted_controls(), so it has to be unique: a second row with the same name would find
    // the first widget again.
    const char* name;
    // The exact class name as the meta object reports it. A subclass does not pass for its base,
    // so a control of the form's own class is listed under that class, like PlotArea or LogView.
    const char* type;
    // What shown_text() returns for the control, compared character by character: the trailing
    // space in "Noise Thrsh " counts. It stays "" for kinds that shown_text() does not read, such
    // as spin boxes and line edits.
    const char* text;
    // Object name of the direct parent widget, whose own layout must be the grid that the four
    // numbers below refer to.
    const char* parent;
    // The cell and then the span, in the order getItemPosition() gives them: 0, 0, 1, 5 for
    // tab_main means the top left cell, one row high and five columns wide.
    int row, col, rows, cols;
    const char* font;
    // State flags. Enabled or disabled is checked for every control, checked only for buttons,
    // read_only only for line and text edits.
    unsigned state;
    const char* policy;
};

// clang-format off
const Control controls[] = {
    // central grid
    {"tab_main",   "QTabWidget", "",               "centralwidget", 0, 0, 1, 5, "8",  none, nullptr},
    {"groupBox_2", "QGroupBox",  "Connect",        "centralwidget", 1, 0, 1, 1, "8b", none, "Preferred,Fixed"},
    {"groupBox_5", "QGroupBox",  "Global Config",  "centralwidget", 1, 1, 1, 1, "8b", none, "Preferred,Fixed"},
    {"groupBox_3", "QGroupBox",  "Sleep Config",   "centralwidget", 1, 3, 2, 1, "8b", none, "Preferred,Fixed"},
    {"groupBox_4", "QGroupBox",  "Trigger",        "centralwidget", 1, 4, 2, 1, "8b", none, "Preferred,Preferred"},
    {"groupBox",   "QGroupBox",  "Plot",           "centralwidget", 2, 0, 1, 1, "8b", none, "Preferred,Fixed"},
    {"groupBox_6", "QGroupBox",  "Channel Config", "centralwidget", 2, 1, 1, 1, "8b", none, "Preferred,Fixed"},
    // Connect
    {"comboBox_source",        "QComboBox",   "",              "groupBox_2", 0, 0, 1, 1, "8",  none, nullptr},
    {"comboBox_port",          "QComboBox",   "",              "groupBox_2", 0, 1, 1, 1, "8",  none, "Preferred,Preferred"},
    {"comboBox_portspd",       "QComboBox",   "",              "groupBox_2", 0, 2, 1, 1, "8",  none, nullptr},
    {"label_7",                "QLabel",      "Samples",       "groupBox_2", 2, 0, 1, 1, "8",  none, nullptr},
    {"spin_samples",           "QSpinBox",    "",              "groupBox_2", 2, 1, 1, 1, "8",  none, nullptr},
    {"pushButton_clear",       "QPushButton", "Clear",         "groupBox_2", 2, 2, 1, 1, "",   none, nullptr},
    {"label_6",                "QLabel",      "Sampling freq", "groupBox_2", 3, 0, 1, 1, "8",  none, nullptr},
    {"spin_samples_freq",      "QSpinBox",    "",              "groupBox_2", 3, 1, 1, 1, "8b", none, nullptr},
    {"checkBox_file",          "QCheckBox",   "Save in File",  "groupBox_2", 3, 2, 1, 1, "8b", none, "Preferred,Preferred"},
    {"lineEdit_path",          "QLineEdit",   "",              "groupBox_2", 4, 0, 1, 2, "8",  none, "Preferred,Preferred"},
    {"pushButton_choose_path", "QPushButton", "Choose",        "groupBox_2", 4, 2, 1, 1, "8",  none, "Preferred,Fixed"},
    {"pushButton_start",       "QPushButton", "Connect",       "groupBox_2", 5, 0, 1, 1, "9b", none, "Preferred,Preferred"},
    {"pushButton_pause",       "QPushButton", "Disconnect",    "groupBox_2", 5, 1, 1, 1, "9b", none, "Preferred,Preferred"},
    {"pushButton_chiprestart", "QPushButton", "Chip Restart",  "groupBox_2", 5, 2, 1, 1, "9",  none, "Preferred,Fixed"},
    // Global Config
    {"label_8",  "QLabel", "Sleep Cycle",   "groupBox_5", 0, 0, 1, 1, "8", none, nullptr},
    {"spin_sleep_cycle", "QSpinBox", "",    "groupBox_5", 0, 1, 1, 1, "8", none, nullptr},
    {"label_9",  "QLabel", "Measure Times", "groupBox_5", 0, 2, 1, 1, "8", none, nullptr},
    {"spin_meas_times", "QSpinBox", "",     "groupBox_5", 0, 3, 1, 1, "8", none, nullptr},
    {"label_13", "QLabel", "Pad Conn",      "groupBox_5", 0, 4, 1, 1, "8", none, nullptr},
    {"comb_pad_conn", "QComboBox", "",      "groupBox_5", 0, 5, 1, 1, "8", none, nullptr},
    {"label_10", "QLabel", "High Volt",     "groupBox_5", 1, 0, 1, 1, "8", none, nullptr},
    {"comb_refh", "QComboBox", "",          "groupBox_5", 1, 1, 1, 1, "8", none, nullptr},
    {"label_11", "QLabel", "Low Volt",      "groupBox_5", 1, 2, 1, 1, "8", none, nullptr},
    {"comb_refl", "QComboBox", "",          "groupBox_5", 1, 3, 1, 1, "8", none, nullptr},
    {"label_12", "QLabel", "Volt Atten",    "groupBox_5", 1, 4, 1, 1, "8", none, nullptr},
    {"comb_atten", "QComboBox", "",         "groupBox_5", 1, 5, 1, 1, "8", none, nullptr},
    {"label_14", "QLabel", "Denoise",       "groupBox_5", 3, 0, 1, 1, "8", none, nullptr},
    {"checkb_enable_denoise", "QCheckBox", "Enable", "groupBox_5", 3, 1, 1, 1, "8b", none, nullptr},
    {"label_15", "QLabel", "Denoise Grade", "groupBox_5", 3, 2, 1, 1, "8", none, nullptr},
    {"comb_grade", "QComboBox", "",         "groupBox_5", 3, 3, 1, 1, "8", disabled, nullptr},
    {"label_16", "QLabel", "Denoise Cap",   "groupBox_5", 3, 4, 1, 1, "8", none, nullptr},
    {"comb_cap_level", "QComboBox", "",     "groupBox_5", 3, 5, 1, 1, "8", disabled, nullptr},
    {"label_20", "QLabel", "Filter",        "groupBox_5", 4, 0, 1, 1, "8", none, nullptr},
    {"checkb_enable_filter", "QCheckBox", "Enable", "groupBox_5", 4, 1, 1, 1, "8b", none, nullptr},
    {"label_21", "QLabel", "Filter Mode",   "groupBox_5", 4, 2, 1, 1, "8", none, nullptr},
    {"comb_fmode", "QComboBox", "",         "groupBox_5", 4, 3, 1, 1, "8", disabled, nullptr},
    {"label_22", "QLabel", "Debounce Cnt",  "groupBox_5", 4, 4, 1, 1, "8", none, nullptr},
    {"comb_debounce_cnt", "QComboBox", "",  "groupBox_5", 4, 5, 1, 1, "8", disabled, nullptr},
    {"label_23", "QLabel", "Noise Thrsh ",  "groupBox_5", 5, 0, 1, 1, "8", none, nullptr},
    {"comb_noise_thr", "QComboBox", "",     "groupBox_5", 5, 1, 1, 1, "8", disabled, nullptr},
    {"label_24", "QLabel", "Jitter Step",   "groupBox_5", 5, 2, 1, 1, "8", none, nullptr},
    {"comb_jitter_step", "QComboBox", "",   "groupBox_5", 5, 3, 1, 1, "8", disabled, nullptr},
    {"label_25", "QLabel", "Smooth level",  "groupBox_5", 5, 4, 1, 1, "8", none, nullptr},
    {"comb_smh_lvl", "QComboBox", "",       "groupBox_5", 5, 5, 1, 1, "8", disabled, nullptr},
    {"label_26", "QLabel", "Hardware events", "groupBox_5", 6, 0, 1, 1, "8", none, nullptr},
    {"checkb_enable_enable_interrupt", "QCheckBox", "Enable", "groupBox_5", 6, 1, 1, 1, "8b", none, nullptr},
    {"checkb_interrupt_mask_active",   "QCheckBox", "Active",    "groupBox_5", 6, 2, 1, 1, "8", disabled, nullptr},
    {"checkb_interrupt_mask_inactive", "QCheckBox", "Inactive",  "groupBox_5", 6, 3, 1, 1, "8", disabled, nullptr},
    {"checkb_interrupt_mask_scandone", "QCheckBox", "Scan done", "groupBox_5", 6, 4, 1, 1, "8", disabled, nullptr},
    {"checkb_interrupt_mask_timeout",  "QCheckBox", "Timeout",   "groupBox_5", 6, 5, 1, 1, "8", disabled, nullptr},
    // Sleep Config
    {"label_30", "QLabel", "*Warkup Chanl",    "groupBox_3", 0, 0, 1, 1, "8", none, nullptr},
    {"label_28", "QLabel", "*Sleep Cycle",     "groupBox_3", 0, 1, 1, 1, "8", none, nullptr},
    {"combob_ch_sleep", "QComboBox", "",       "groupBox_3", 1, 0, 1, 1, "8b", none, nullptr},
    {"spin_sleep_cycle_sleep", "QSpinBox", "", "groupBox_3", 1, 1, 1, 1, "8", none, nullptr},
    {"label_29", "QLabel", "*Measure Times",   "groupBox_3", 2, 0, 1, 1, "8", none, nullptr},
    {"label_34", "QLabel", "*Threshold Ratio", "groupBox_3", 2, 1, 1, 1, "8", none, nullptr},
    {"spin_meas_times_sleep", "QSpinBox", "",  "groupBox_3", 3, 0, 1, 1, "8", none, nullptr},
    {"spin_threshold_ratio_sleep", "QDoubleSpinBox", "", "groupBox_3", 3, 1, 1, 1, "8", none, nullptr},
    {"checkb_fix_threshold", "QCheckBox", "Fixed threshold", "groupBox_3", 4, 0, 1, 1, "8", none, nullptr},
    {"label_36", "QLabel", "*Threshold value", "groupBox_3", 5, 0, 1, 1, "8", none, nullptr},
    {"spin_fix_threshold_value", "QSpinBox", "", "groupBox_3", 5, 1, 1, 1, "", disabled, nullptr},
    {"label_31", "QLabel", "Sleep value",      "groupBox_3", 8, 0, 1, 1, "8", none, nullptr},
    {"linee_value_sleep", "QLineEdit", "",     "groupBox_3", 8, 1, 1, 1, "", read_only, nullptr},
    {"label_38", "QLabel", "Sleep baseline",   "groupBox_3", 9, 0, 1, 1, "8", none, nullptr},
    {"linee_sleep_baseline", "QLineEdit", "",  "groupBox_3", 9, 1, 1, 1, "", read_only, nullptr},
    {"label_32", "QLabel", "Warkup value",     "groupBox_3", 10, 0, 1, 1, "8", none, nullptr},
    {"linee_value_wakeup", "QLineEdit", "",    "groupBox_3", 10, 1, 1, 1, "", read_only, nullptr},
    {"label_37", "QLabel", "Value Diff",       "groupBox_3", 11, 0, 1, 1, "8", none, nullptr},
    {"linee_value_diff", "QLineEdit", "",      "groupBox_3", 11, 1, 1, 1, "", read_only, nullptr},
    {"btn_reset_baseline_sleep", "QPushButton", "*Reset Baseline", "groupBox_3", 14, 0, 1, 1, "8", disabled, nullptr},
    {"checkb_wakeup_keep_thres", "QCheckBox", "Keep threshold",    "groupBox_3", 14, 1, 1, 1, "8", checked, nullptr},
    {"btn_lightsleep", "QPushButton", "Light sleep", "groupBox_3", 15, 0, 1, 1, "8", disabled, nullptr},
    {"btn_deepsleep",  "QPushButton", "Deep sleep",  "groupBox_3", 15, 1, 1, 1, "8", none, nullptr},
    // Plot
    {"checkBox_1",  "QCheckBox", "CH1",  "groupBox", 0, 0, 1, 1, "8", none, nullptr},
    {"checkBox_2",  "QCheckBox", "CH2",  "groupBox", 0, 1, 1, 1, "8", none, nullptr},
    {"checkBox_3",  "QCheckBox", "CH3",  "groupBox", 0, 2, 1, 1, "8", none, nullptr},
    {"checkBox_4",  "QCheckBox", "CH4",  "groupBox", 0, 3, 1, 1, "8", none, nullptr},
    {"checkBox_5",  "QCheckBox", "CH5",  "groupBox", 1, 0, 1, 1, "8", none, nullptr},
    {"checkBox_6",  "QCheckBox", "CH6",  "groupBox", 1, 1, 1, 1, "8", none, nullptr},
    {"checkBox_7",  "QCheckBox", "CH7",  "groupBox", 1, 2, 1, 1, "8", none, nullptr},
    {"checkBox_8",  "QCheckBox", "CH8",  "groupBox", 1, 3, 1, 1, "8", none, nullptr},
    {"checkBox_9",  "QCheckBox", "CH9",  "groupBox", 2, 0, 1, 1, "8", none, nullptr},
    {"checkBox_10", "QCheckBox", "CH10", "groupBox", 2, 1, 1, 1, "8", none, nullptr},
    {"checkBox_11", "QCheckBox", "CH11", "groupBox", 2, 2, 1, 1, "8", none, nullptr},
    {"checkBox_12", "QCheckBox", "CH12", "groupBox", 2, 3, 1, 1, "8", none, nullptr},
    {"checkBox_13", "QCheckBox", "CH13", "groupBox", 3, 0, 1, 1, "8", none, nullptr},
    {"checkBox_14", "QCheckBox", "CH14", "groupBox", 3, 1, 1, 1, "8", none, nullptr},
    // Trigger
    {"checkBox_15", "QCheckBox",    "Plot Trigger", "groupBox_4", 1, 2, 1, 1, "8", disabled, nullptr},
    {"tableWidget", "QTableWidget", "",             "groupBox_4", 2, 2, 1, 1, "8", none, "Expanding,Preferred"},
    // Channel Config
    {"comb_ch",  "QComboBox", "",             "groupBox_6", 1, 0, 1, 1, "8", none, nullptr},
    {"label_18", "QLabel", "Charge Slope",    "groupBox_6", 1, 1, 1, 1, "8", none, nullptr},
    {"comb_slope", "QComboBox", "",           "groupBox_6", 1, 2, 1, 1, "8b", none, nullptr},
    {"label_19", "QLabel", "Initial Volt",    "groupBox_6", 1, 4, 1, 1, "8", none, nullptr},
    {"comb_opt", "QComboBox", "",             "groupBox_6", 1, 5, 1, 1, "8b", none, nullptr},
    {"label_27", "QLabel", "Thresh Ratio",    "groupBox_6", 1, 6, 1, 1, "8", none, nullptr},
    {"spin_threshold_ratio", "QDoubleSpinBox", "", "groupBox_6", 1, 7, 1, 1, "8", none, nullptr},
    {"checkb_plot_diff", "QCheckBox", "Plot Diff", "groupBox_6", 2, 0, 1, 1, "", none, nullptr},
    {"label_4", "QLabel", "Raw",              "groupBox_6", 2, 1, 1, 1, "8", none, nullptr},
    {"linee_raw", "QLineEdit", "",            "groupBox_6", 2, 2, 1, 1, "8", read_only, nullptr},
    {"label",   "QLabel", "BaseLine",         "groupBox_6", 2, 4, 1, 1, "8", none, nullptr},
    {"linee_baseline", "QLineEdit", "",       "groupBox_6", 2, 5, 1, 1, "8", read_only, nullptr},
    {"label_3", "QLabel", "Diff Ratio",       "groupBox_6", 2, 6, 1, 1, "8", none, nullptr},
    {"linee_diff_ratio", "QLineEdit", "",     "groupBox_6", 2, 7, 1, 1, "8", read_only, nullptr},
    {"label_5", "QLabel", "Smooth",           "groupBox_6", 3, 1, 1, 1, "8", none, nullptr},
    {"linee_smooth", "QLineEdit", "",         "groupBox_6", 3, 2, 1, 1, "8", read_only, nullptr},
    {"label_2", "QLabel", "Diff Max",         "groupBox_6", 3, 4, 1, 1, "8", none, nullptr},
    {"linee_diff_max", "QLineEdit", "",       "groupBox_6", 3, 5, 1, 1, "8", read_only, nullptr},
    {"btn_reset_baseline", "QPushButton", "Reset Baseline", "groupBox_6", 3, 7, 1, 1, "8b", none, nullptr},
    // Plot page
    {"plt", "PlotArea", "", "tab_plot", 0, 0, 1, 1, "8", none, "Preferred,Preferred"},
    // Log page
    {"tab_log_edit",   "LogView",        "",          "tab_log", 0, 0, 1, 10, "", read_only, nullptr},
    {"textEdit",       "QTextEdit",      "",          "tab_log", 1, 0, 1, 10, "", none, nullptr},
    {"comb_log_source", "QComboBox",     "",          "tab_log", 2, 2, 1, 1, "", none, nullptr},
    {"label_33",       "QLabel",         "Rcv:",      "tab_log", 2, 3, 1, 1, "", none, nullptr},
    {"label_rev_num",  "QLabel",         "0000",      "tab_log", 2, 4, 1, 1, "", none, nullptr},
    {"btn_clear_rcv",  "QPushButton",    "Clear Rcv", "tab_log", 2, 5, 1, 1, "", none, nullptr},
    {"label_35",       "QLabel",         "Snd:",      "tab_log", 2, 6, 1, 1, "", none, nullptr},
    {"label_snd_num",  "QLabel",         "0000",      "tab_log", 2, 7, 1, 1, "", none, nullptr},
    {"btn_clear_snd",  "QPushButton",    "Clear Snd", "tab_log", 2, 8, 1, 1, "", none, nullptr},
    {"btn_log_sed",    "QPushButton",    "Send",      "tab_log", 2, 9, 1, 1, "", none, nullptr},
};
// clang-format on

QString policy_text(const QSizePolicy& p)
{
    // Spells a policy the way the record does. The cases cover the named values of
    // QSizePolicy::Policy, so a mismatch is reported in words instead of numbers.
    auto name = [](QSizePolicy::Policy v) -> QString {
        switch (v) {
        case QSizePolicy::Fixed: return "Fixed";
        case QSizePolicy::Minimum: return "Minimum";
        case QSizePolicy::Maximum: return "Maximum";
        case QSizePolicy::Preferred: return "Preferred";
        case QSizePolicy::Expanding: return "Expanding";
        case QSizePolicy::MinimumExpanding: return "MinimumExpanding";
        case QSizePolicy::Ignored: return "Ignored";
        }
        // Reached only for a value outside the cases above. No row of the record holds "?", so
        // such a value fails the comparison instead of passing unnoticed.
        return "?";
    };
    // Horizontal first, then vertical, with no space after the comma: Preferred across and Fixed
    // down gives "Preferred,Fixed". The record's strings have to keep this exact form.
    return name(p.horizontalPolicy()) + "," + name(p.verticalPolicy());
}

// Picks the getter by the widget's kind, since QWidget has no common text property. A line edit's
// content is not read here, so an empty text in its row says nothing about what the field holds.
QString shown_text(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    // QAbstractButton covers push buttons and check boxes alike.
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(w)) return group->title();
    // A null QString compares equal to the empty one that control() builds from "", so the kinds
    // without a caption match their empty text.
    return {};
}

}  // namespace formRecord


// One form is built for the whole run and shared by the test slots, which Qt Test runs in the
// order they are declared. A slot that changes a widget therefore has to put it back, as
// channel_group() does, or later slots and data rows see the change.
class TestTouchmain : public QObject {
    Q_OBJECT

    QMainWindow* window = nullptr;
    // Holds plain pointers to the widgets that setupUi() creates. The window owns those widgets,
    // so the pointers are valid only between initTestCase() and cleanupTestCase().
    Ui_MainWindow ui;

private slots:
    // Qt Test calls this once before the first test, not before each one. The window is never
    // shown, so the tests read properties and layout positions but no on-screen geometry or
    // visibility.
    void initTestCase()
    {
        window = new QMainWindow;
        ui.setupUi(window);
    }
    // Deleting the window deletes its whole tree of children, including everything ui points to.
    void cleanupTestCase() { delete window; }

    // Supplies the rows for control(), which Qt Test pairs with this slot by the _data suffix.
    // Each control becomes a test of its own, so one wrong control does not hide the others.
    void control_data()
    {
        // Only the index travels through the data table. Passing a Control itself would need the
        // struct to be registered as a metatype.
        QTest::addColumn<int>("index");
        for (int k = 0; k < int(std::size(formRecord::controls)); ++k) QTest::newRow(formRecord::controls[k].name) << k;
    }

    // Checks one row of the record. The Qt Test macros return from the slot at the first failure,
    // so each pointer is verified before it is used, and the checks after a failure are skipped
    // for that control only.
    void control()
    {
        QFETCH(int, index);
        const formRecord::Control& c = formRecord::controls[index];
        // Searches the whole tree below the window, so a control that has moved to another
        // container is still found here and fails on its parent instead.
        auto* w = window->findChild<QWidget*>(c.name);
        QVERIFY2(w, c.name);
        // Compares the two C strings by content. The name is that of the actual class, where a
        // qobject_cast would also accept a subclass.
        QCOMPARE(w->metaObject()->className(), c.type);
        QCOMPARE(formRecord::shown_text(w), QString(c.text));
        QVERIFY(w->parentWidget());
        QCOMPARE(w->parentWidget()->objectName(), QString(c.parent));

        // The parent's own layout has to be the grid. A control inside a nested layout would keep
        // the same parent widget, but indexOf() looks only at the grid's direct items and would
        // return -1.
        auto* grid = qobject_cast<QGridLayout*>(w->parentWidget()->layout());
        QVERIFY(grid);
        const int at = grid->indexOf(w);
        QVERIFY(at >= 0);
        // Starting at -1 keeps a value that was never filled in from looking like a real cell.
        int row = -1, col = -1, rows = -1, cols = -1;
        grid->getItemPosition(at, &row, &col, &rows, &cols);
        // One comparison covers all four numbers, and the index Qt Test reports tells which
        // differs: 0 row, 1 column, 2 row span, 3 column span. The parentheses around the braces
        // keep their commas from splitting the macro's arguments.
        QCOMPARE(QList<int>({row, col, rows, cols}), QList<int>({c.row, c.col, c.rows, c.cols}));

        const QString font(c.font);
        // font() alone cannot tell a font set on the widget from an inherited one:
        // pushButton_clear has "" in the record but sits in groupBox_2, which is 8 point bold.
        // WA_SetFont is on only when the widget has a font of its own.
        if (font.isEmpty()) {
            QVERIFY2(!w->testAttribute(Qt::WA_SetFont), "the form sets no font on this widget");
        } else {
            QVERIFY(w->testAttribute(Qt::WA_SetFont));
            // Reads one digit, so "9b" gives 9 points and the b asks for bold. A size of 10 or
            // more does not fit this notation: "10" would be read as 1.
            QCOMPARE(w->font().pointSize(), font.left(1).toInt());
            QCOMPARE(w->font().bold(), font.endsWith('b'));
        }

        // isEnabled() is also false when a parent is disabled, so this holds for the control
        // together with the containers around it.
        QCOMPARE(w->isEnabled(), !(c.state & formRecord::disabled));
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // Push buttons pass through here too. One that is not checkable always reports
            // unchecked, which agrees with a row without the checked flag.
            QCOMPARE(button->isChecked(), bool(c.state & formRecord::checked));
            if (qobject_cast<QCheckBox*>(w)) QVERIFY(!qobject_cast<QCheckBox*>(w)->isTristate());
        }
        if (auto* line = qobject_cast<QLineEdit*>(w)) QCOMPARE(line->isReadOnly(), bool(c.state & formRecord::read_only));
        // QPlainTextEdit and QTextEdit do not derive from each other, so each needs its own cast.
        // Unlike the class name check, the casts accept subclasses too.
        if (auto* text = qobject_cast<QPlainTextEdit*>(w)) QCOMPARE(text->isReadOnly(), bool(c.state & formRecord::read_only));
        if (auto* text = qobject_cast<QTextEdit*>(w)) QCOMPARE(text->isReadOnly(), bool(c.state & formRecord::read_only));
        if (c.policy) QCOMPARE(formRecord::policy_text(w->sizePolicy()), QString(c.policy));
    }

    // The grids hold no control beyond the record (the Log page's spacer is not a widget).
    void no_unlisted_controls()
    {
        // Works in the opposite direction to control(): that test finds what the record lists,
        // this one finds what the record lacks.
        QSet<QString> listed;
        for (const auto& c : formRecord::controls) listed << c.name;
        // The parents that occur in the record. A new container in the form has to be added here
        // as well, or its controls are not searched for unlisted ones.
        const char* containers[] = {"centralwidget", "groupBox_2", "groupBox_5", "groupBox_3",
                                    "groupBox_4",    "groupBox",   "groupBox_6", "tab_plot", "tab_log"};
        for (const char* name : containers) {
            auto* container = window->findChild<QWidget*>(name);
            QVERIFY2(container, name);
            // Direct children only, because composite widgets have inner children of their own,
            // such as the line edit inside a spin box, whose names are not in the record. Controls
            // inside a group box are met when the loop reaches that box.
            for (auto* w : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                QVERIFY2(listed.contains(w->objectName()), qPrintable(w->objectName()));
            // Layout items must equal child widgets, so a child left out of the grid or a stray
            // spacer shows up. On the Log page the comparison adds 1 for its spacer: ten widgets
            // make eleven items.
            QCOMPARE(container->layout()->count(), int(container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size()) + (QString(name) == "tab_log"));
        }
    }

    void window_and_bars()
    {
        QCOMPARE(window->objectName(), QString("MainWindow"));
        QCOMPARE(window->size(), QSize(1230, 960));
        QCOMPARE(window->windowTitle(), QString("ZEM Touch Tool"));
        QCOMPARE(window->centralWidget(), ui.centralwidget);
        // statusBar() creates a bar when the window has none, so the comparison with ui.statusbar
        // shows that the form's own bar is installed.
        QCOMPARE(window->statusBar(), ui.statusbar);
        QCOMPARE(ui.toolBar->windowTitle(), QString("toolBar"));
        QCOMPARE(window->toolBarArea(ui.toolBar), Qt::TopToolBarArea);
        QVERIFY(ui.toolBar->actions().isEmpty());
        for (const auto& c : formRecord::controls) {
            auto* w = window->findChild<QWidget*>(c.name);
            // These are the limits set explicitly, not size hints. Zero and QWIDGETSIZE_MAX are
            // Qt's defaults, so the form constrains no listed control and leaves the sizes to
            // layouts and policies.
            QCOMPARE(w->minimumSize(), QSize(0, 0));
            QCOMPARE(w->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        }
    }

    void grids_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("margin");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<QList<int>>("row_stretch");
        QTest::addColumn<QList<int>>("column_stretch");
        // An empty list stands for a grid without stretch, because grids() reads missing entries
        // as 0.
        const QList<int> flat;
        // Spare height is shared 4 : 2 : 1, with the tabs in the row of 4. Column 2 has factor 0,
        // and no control of the record starts there; only the tab widget spans it.
        QTest::newRow("central") << "gridLayout_4" << 0 << 0 << QList<int>{4, 2, 1} << QList<int>{2, 4, 0, 1, 5};
        QTest::newRow("Connect") << "gridLayout_3" << 9 << 6 << flat << flat;
        QTest::newRow("Global Config") << "gridLayout" << 9 << 6 << flat << flat;
        QTest::newRow("Sleep Config") << "gridLayout_9" << 9 << 6 << flat << flat;
        QTest::newRow("Plot") << "gridLayout_2" << 9 << 6 << flat << flat;
        QTest::newRow("Trigger") << "gridLayout_5" << 0 << 0 << flat << flat;
        QTest::newRow("Channel Config") << "gridLayout_8" << 9 << 6 << flat << flat;
        QTest::newRow("Plot page") << "gridLayout_6" << 0 << 6 << flat << flat;
        QTest::newRow("Log page") << "gridLayout_7" << 9 << 6 << QList<int>{8, 2, 1} << flat;
    }

    void grids()
    {
        QFETCH(QString, name);
        QFETCH(int, margin);
        QFETCH(int, spacing);
        QFETCH(QList<int>, row_stretch);
        QFETCH(QList<int>, column_stretch);
        auto* grid = window->findChild<QGridLayout*>(name);
        QVERIFY(grid);
        // One number stands for all four sides. For a margin or spacing that a layout leaves
        // unset, Qt answers with the style's default, so a different style can change such a
        // value.
        QCOMPARE(grid->contentsMargins(), QMargins(margin, margin, margin, margin));
        QCOMPARE(grid->horizontalSpacing(), spacing);
        QCOMPARE(grid->verticalSpacing(), spacing);
        // Unlisted stretch factors are 0.
        for (int r = 0; r < grid->rowCount(); ++r) QCOMPARE(grid->rowStretch(r), row_stretch.value(r, 0));
        // The loop follows the grid's own column count, and value() returns 0 past the end of the
        // list, so a stretch on a column the row does not mention fails too.
        for (int c = 0; c < grid->columnCount(); ++c) QCOMPARE(grid->columnStretch(c), column_stretch.value(c, 0));
    }

    // The spacer has no object name to look up, so it is found by its cell: row 2 of the Log page,
    // left of comb_log_source in column 2.
    void log_row_spacer()
    {
        auto* spacer = ui.gridLayout_7->itemAtPosition(2, 0);
        // An item that holds a widget returns null from spacerItem(), so this also fails if a
        // control takes the cell.
        QVERIFY(spacer && spacer->spacerItem());
        QCOMPARE(spacer->sizeHint(), QSize(40, 20));
        // Expanding sideways, the spacer takes up spare width and pushes the controls of the row
        // to the right.
        QCOMPARE(spacer->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(spacer->spacerItem()->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        // itemAtPosition() also returns an item that merely spans a cell, so an empty column 1
        // shows that the spacer is one column wide.
        QVERIFY(!ui.gridLayout_7->itemAtPosition(2, 1));
    }

    void tabs()
    {
        QCOMPARE(ui.tab_main->count(), 2);
        QCOMPARE(ui.tab_main->widget(0), ui.tab_plot);
        QCOMPARE(ui.tab_main->widget(1), ui.tab_log);
        QCOMPARE(ui.tab_main->tabText(0), QString("Plot"));
        QCOMPARE(ui.tab_main->tabText(1), QString("Log"));
        QCOMPARE(ui.tab_main->currentIndex(), 0);
        QVERIFY(!ui.tab_main->tabsClosable());
        QVERIFY(!ui.tab_main->isMovable());
        // Log page widgets inherit the tab widget's 8 pt regular.
        QCOMPARE(ui.btn_log_sed->font().pointSize(), 8);
        // btn_log_sed has "" in the record, for which control() checks only that it sets no font.
        // The size and weight it ends up with, taken from tab_main's "8", are checked here.
        QVERIFY(!ui.btn_log_sed->font().bold());
    }

    // The fourteen channel boxes share one non-exclusive group, without ids from the form.
    void channel_group()
    {
        // In an exclusive group, ticking one box would untick the one before, and only one channel
        // could be selected at a time.
        QVERIFY(!ui.buttonGroup->exclusive());
        // As a child of the window, the group is deleted together with it.
        QCOMPARE(ui.buttonGroup->parent(), window);
        QCOMPARE(ui.buttonGroup->buttons().size(), 14);
        // With the count of 14 above, finding each of the fourteen boxes proves that the group
        // holds these and nothing else.
        for (int n = 1; n <= 14; ++n)
            QVERIFY(ui.buttonGroup->buttons().contains(window->findChild<QAbstractButton*>(QString("checkBox_%1").arg(n))));
        // Tries the behaviour as well as the property: the first, second and last box are ticked
        // in turn, and all three must still be ticked afterwards.
        ui.checkBox_1->setChecked(true);
        ui.checkBox_2->setChecked(true);
        ui.checkBox_14->setChecked(true);
        QVERIFY(ui.checkBox_1->isChecked() && ui.checkBox_2->isChecked() && ui.checkBox_14->isChecked());
        // Restores the unticked state of the form, since the window is shared with the tests that
        // follow.
        for (auto* b : ui.buttonGroup->buttons()) b->setChecked(false);
    }

    // The form adds no items, sets one range only, and leaves the trigger table without cells.
    void contents_and_ranges()
    {
        // Searches the whole window, so a combo box missing from the record is covered as well.
        for (auto* combo : window->findChildren<QComboBox*>()) QCOMPARE(combo->count(), 0);
        for (auto* spin : window->findChildren<QSpinBox*>()) {
            // 0 to 99 in steps of 1 is what a QSpinBox has when nothing is set. Only spin_samples
            // differs, with a maximum of 100000.
            const int max = spin == ui.spin_samples ? 100000 : 99;
            QCOMPARE(QList<int>({spin->minimum(), spin->maximum(), spin->singleStep()}), QList<int>({0, max, 1}));
        }
        // A loop of its own, because QDoubleSpinBox does not derive from QSpinBox and the search
        // above does not return it. The four values are Qt's defaults, so the form sets none of
        // them.
        for (auto* spin : window->findChildren<QDoubleSpinBox*>()) {
            QCOMPARE(spin->decimals(), 2);
            QCOMPARE(spin->minimum(), 0.0);
            QCOMPARE(spin->maximum(), 99.99);
            QCOMPARE(spin->singleStep(), 1.0);
        }
        QCOMPARE(ui.tableWidget->columnCount(), 0);
        QCOMPARE(ui.tableWidget->rowCount(), 0);
        QCOMPARE(ui.label_rev_num->text(), QString("0000"));
    }
};

#include "support/qtestMain.h"
// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file:
// its generated code has to be compiled where the class is visible.
SENVIK_QTEST_MAIN(TestTouchmain)
#include "tst_touchmain.moc"
