#include "senvik/ui/profileActions.h"

#include <chrono>

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "senvik/common/logger.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/protocol/tpConfig.h"
#include "senvik/ui/popUp.h"

namespace {

constexpr const char* kProfileActionsTag = "Profile";
constexpr int kStatusMs = 15000;
const QString kFilter = QStringLiteral("Profiles (*.json);;All files (*)");

QString q(const std::string& text) { return QString::fromStdString(text); }

QString slot_text(int slot) { return q(Profile::slot_name(Profile::all_slots()[static_cast<std::size_t>(slot)])); }

// "meas_times=800, atten=1" for the values a plan sets, one command a line.
QString describe(const Profile::Plan& plan)
{
    QStringList lines;
    for (const Profile::PlannedCommand& command : plan.commands) {
        QStringList values;
        for (const Profile::Expectation& e : command.expect) {
            const Profile::Slot& slot = Profile::all_slots()[static_cast<std::size_t>(e.slot)];
            values << slot_text(e.slot) + "=" + q(Profile::format_value(slot, e.value));
        }
        lines << values.join(QStringLiteral(", "));
    }
    for (const Profile::Expectation& e : plan.unsettable)
        lines << QStringLiteral("cannot set %1 (its command needs a value the chip never reported)").arg(slot_text(e.slot));
    return lines.join('\n');
}

bool is_log_line(const std::string& line)
{
    return line.size() > 3 && std::string("IEWDV").find(line[0]) != std::string::npos && line[1] == ' ' && line[2] == '(';
}

bool is_record(const std::string& line)
{
    return line.size() > 2 && line[2] == ',' && (line.rfind("cf", 0) == 0 || line.rfind("vl", 0) == 0 ||
                                                 line.rfind("tg", 0) == 0 || line.rfind("tb", 0) == 0 ||
                                                 line.rfind("rb", 0) == 0);
}

}  // namespace

ProfileActions::ProfileActions(QMenu* menu, QWidget* dialogs, QStatusBar* status_bar, WorkerSource worker,
                               std::function<std::string()> source_text,
                               std::function<std::vector<Profile::ChannelFigures>()> tuning_figures,
                               std::vector<QWidget*> config_controls, QObject* parent)
    : QObject(parent),
      _dialogs(dialogs),
      _status_bar(status_bar),
      _worker(std::move(worker)),
      _source_text(std::move(source_text)),
      _tuning_figures(std::move(tuning_figures)),
      _config_controls(std::move(config_controls))
{
    setObjectName(QStringLiteral("profile_actions"));
    choose_path = [this](const QString& title, const QString& filter, bool save) {
        return save ? QFileDialog::getSaveFileName(_dialogs, title, QString(), filter)
                    : QFileDialog::getOpenFileName(_dialogs, title, QString(), filter);
    };
    confirm = [this](const QString& title, const QString& text) { return PopUp::question_yes_no(_dialogs, title, text); };
    warn = [this](const QString& title, const QString& text) { PopUp::warning(_dialogs, title, text); };
    clock = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };

    const auto add = [&](const char* name, const QString& text, const QString& tip) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setToolTip(tip);
        return action;
    };
    _save = add("action_profile_save", tr("Save profile..."), tr("Writes the configuration the chip reported to a file"));
    _compare = add("action_profile_compare", tr("Compare with profile..."),
                   tr("Shows where a profile file and the chip's configuration differ"));
    _apply = add("action_profile_apply", tr("Apply profile..."),
                 tr("Sends the values of a profile that differ from the chip's, and checks that the chip reports them"));
    _undo = add("action_profile_undo", tr("Undo apply"), tr("Puts back the values the chip had before the last apply"));
    _export = add("action_profile_export", tr("Export C header..."),
                  tr("Writes the chip's configuration as #define lines for the firmware"));
    connect(_save, &QAction::triggered, this, [this] {
        _ask_and_run(tr("Save profile"), true, [this](const QString& p) { return save_to(p); });
    });
    connect(_compare, &QAction::triggered, this, [this] {
        _ask_and_run(tr("Compare with profile"), false, [this](const QString& p) { return compare_with(p); });
    });
    connect(_apply, &QAction::triggered, this, [this] {
        _ask_and_run(tr("Apply profile"), false, [this](const QString& p) { return apply_file(p); });
    });
    connect(_undo, &QAction::triggered, this, [this] { undo(); });
    connect(_export, &QAction::triggered, this, [this] {
        const QString path = choose_path(tr("Export C header"), QStringLiteral("C headers (*.h);;All files (*)"), true);
        if (!path.isEmpty()) export_header_to(path);
    });

    _timer = new QTimer(this);
    _timer->setInterval(50);
    connect(_timer, &QTimer::timeout, this, &ProfileActions::_tick);
    _update_actions();
}

ProfileActions::~ProfileActions() = default;

void ProfileActions::_ask_and_run(const QString& title, bool save, const std::function<bool(const QString&)>& run)
{
    const QString path = choose_path(title, kFilter, save);
    if (!path.isEmpty()) run(path);
}

Profile::Data ProfileActions::_chip_profile() const
{
    Profile::Data data = Profile::from_mirror(
        TpConfig::current, Profile::provenance_now(_source_text ? _source_text() : std::string(), _banner));
    if (_tuning_figures) data.provenance.tuning = _tuning_figures();
    return data;
}

bool ProfileActions::save_to(const QString& path)
{
    const Profile::Data data = _chip_profile();
    if (data.unreported().size() == Profile::all_slots().size()) {
        warn(tr("Save profile"), tr("The chip has not reported its configuration yet: nothing to save."));
        return false;
    }
    std::string error;
    if (!Profile::write_file(path.toStdString(), Profile::to_json(data), error)) {
        warn(tr("Save profile"), q(error));
        return false;
    }
    const std::size_t missing = data.unreported().size();
    _show(missing == 0 ? tr("Profile saved to %1").arg(path)
                       : tr("Profile saved to %1; %2 value(s) the chip never reported are left out").arg(path).arg(missing));
    return true;
}

bool ProfileActions::export_header_to(const QString& path)
{
    const Profile::Data data = _chip_profile();
    std::string error;
    if (!Profile::write_file(path.toStdString(), Profile::c_header(data), error)) {
        warn(tr("Export C header"), q(error));
        return false;
    }
    _show(tr("C header written to %1").arg(path));
    return true;
}

bool ProfileActions::compare_with(const QString& path)
{
    const Profile::LoadResult loaded = Profile::load_file(path.toStdString());
    if (!loaded.data) {
        warn(tr("Compare with profile"), q(loaded.error));
        return false;
    }
    if (!_compare_dialog) {
        _compare_dialog = new QDialog(_dialogs);
        _compare_dialog->setObjectName(QStringLiteral("profile_compare_dialog"));
        auto* layout = new QVBoxLayout(_compare_dialog);
        auto* label = new QLabel(_compare_dialog);
        label->setObjectName(QStringLiteral("profile_compare_summary"));
        layout->addWidget(label);
        _compare_table = new QTableWidget(0, 4, _compare_dialog);
        _compare_table->setObjectName(QStringLiteral("profile_compare_table"));
        _compare_table->setHorizontalHeaderLabels({tr("Key"), tr("Channel"), tr("Chip"), tr("Profile")});
        _compare_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        _compare_table->horizontalHeader()->setStretchLastSection(true);
        layout->addWidget(_compare_table);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, _compare_dialog);
        connect(buttons, &QDialogButtonBox::rejected, _compare_dialog, &QDialog::hide);
        layout->addWidget(buttons);
        _compare_dialog->resize(560, 600);
    }
    const std::vector<Profile::DiffRow> rows = Profile::diff(*loaded.data, TpConfig::current);
    _compare_table->setRowCount(static_cast<int>(rows.size()));
    int differs = 0, unknown = 0;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const Profile::DiffRow& row = rows[static_cast<std::size_t>(r)];
        const QStringList cells{q(Profile::key_of(row.slot).key),
                                row.slot.channel < 0 ? QString() : QString::number(row.slot.channel),
                                row.chip ? q(Profile::format_value(row.slot, *row.chip)) : tr("unknown"),
                                row.profile ? q(Profile::format_value(row.slot, *row.profile)) : tr("not in profile")};
        const bool marked = row.state == Profile::DiffState::differs || row.state == Profile::DiffState::unknown;
        differs += row.state == Profile::DiffState::differs;
        unknown += row.state == Profile::DiffState::unknown;
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setData(Qt::UserRole, QString::fromLatin1(Profile::state_name(row.state)));
            if (marked) {
                QFont font = item->font();
                font.setBold(true);
                item->setFont(font);
                item->setBackground(QColor(row.state == Profile::DiffState::differs ? "#FFE0B2" : "#ECEFF1"));
                item->setToolTip(QString::fromLatin1(Profile::state_name(row.state)));
            }
            _compare_table->setItem(r, c, item);
        }
    }
    _compare_dialog->setWindowTitle(tr("Compare with %1").arg(path));
    _compare_dialog->findChild<QLabel*>(QStringLiteral("profile_compare_summary"))
        ->setText(tr("%1 value(s) differ, %2 the chip never reported (unknown).").arg(differs).arg(unknown));
    _compare_dialog->show();
    _show(tr("Compared with %1: %2 differ, %3 unknown").arg(path).arg(differs).arg(unknown));
    return true;
}

bool ProfileActions::apply_file(const QString& path)
{
    if (applying()) return false;
    const Profile::LoadResult loaded = Profile::load_file(path.toStdString());
    if (!loaded.data) {
        warn(tr("Apply profile"), q(loaded.error) + "\n" + tr("Nothing was sent."));
        return false;
    }
    return _start(Profile::plan(*loaded.data, TpConfig::current), tr("Apply"), true);
}

bool ProfileActions::undo()
{
    if (!can_undo()) return false;
    return _start(Profile::plan(*_before, TpConfig::current), tr("Undo"), false);
}

bool ProfileActions::_start(const Profile::Plan& plan, const QString& what, bool keep_before)
{
    Worker* worker = _worker ? _worker() : nullptr;
    const QString title = what == tr("Undo") ? tr("Undo apply") : tr("Apply profile");
    if (!worker || !worker->is_running()) {
        warn(title, tr("Not connected: nothing was sent."));
        return false;
    }
    if (plan.commands.empty()) {
        _show(plan.unsettable.empty() ? tr("%1: the chip already runs these values; nothing sent.").arg(what)
                                      : tr("%1: nothing can be sent:\n%2").arg(what, describe(plan)));
        return false;
    }
    if (!confirm(title, tr("Send %1 command(s) to set:\n%2").arg(plan.commands.size()).arg(describe(plan)))) return false;

    if (keep_before) _before = Profile::from_mirror(TpConfig::current);
    _what = what;
    _readback = std::make_unique<Profile::ReadBack>(plan, 2.0);
    for (const std::string& command : _readback->start(clock())) {
        worker->send_command(command);
        Logger::i(kProfileActionsTag, what.toStdString() + ": " + command);
    }
    _show(tr("%1: sent %2 command(s); waiting for the chip to report the values.").arg(what).arg(plan.commands.size()));
    _timer->start();
    _update_actions();
    return true;
}

void ProfileActions::take_record(const Fields& record)
{
    if (!applying()) return;
    _readback->take_record(record, clock());
    if (_readback->finished()) _finish();
}

void ProfileActions::take_raw(const std::string& bytes)
{
    _framer.feed(bytes, [this](std::string&& raw) {
        // Value records are nearly every line and matter to nothing here outside an apply.
        if (!_in_boot && raw.size() > 3 && raw[0] == 'v' && raw[1] == 'l' && raw[2] == ',' && !applying()) return;
        std::string line = std::move(raw);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (applying()) {
            _readback->take_line(line);
            if (_readback->finished()) {
                // The apply stops: what is still queued for the port is not written.
                if (Worker* worker = _worker ? _worker() : nullptr)
                    while (worker->command_out_queue()->get_nowait()) {
                    }
                _finish();
            }
        }
        if (is_record(line)) {
            if (_in_boot && line.rfind("cf", 0) == 0) _in_boot = false;
        } else if (!line.empty() && !is_log_line(line)) {
            // A plain text line (not a log line, not a record) starts the chip's boot text.
            if (!_in_boot) _banner.clear();
            _in_boot = true;
            if (_banner.size() < 1024) _banner += (_banner.empty() ? "" : "\n") + line;
        } else if (_in_boot && !line.empty() && _banner.size() < 1024) {
            _banner += "\n" + line;
        }
    });
}

void ProfileActions::_tick()
{
    if (!_readback) return;
    _readback->tick(clock());
    if (_readback->finished()) _finish();
}

void ProfileActions::_finish()
{
    _timer->stop();
    QStringList missed;
    int confirmed = 0;
    for (const auto& r : _readback->results()) {
        if (r.outcome == Profile::Outcome::confirmed) {
            ++confirmed;
            continue;
        }
        missed << slot_text(r.slot) + " " + QString::fromLatin1(Profile::outcome_name(r.outcome));
        Logger::w(kProfileActionsTag, _what.toStdString() + ": " + Profile::slot_name(Profile::all_slots()[static_cast<std::size_t>(r.slot)]) +
                            " " + Profile::outcome_name(r.outcome));
    }
    QString text;
    if (!_readback->chip_error_text().empty()) {
        text = tr("%1 stopped: the chip refused \"%2\": %3. ")
                   .arg(_what, q(_readback->failed_command().empty() ? "?" : _readback->failed_command()),
                        q(_readback->chip_error_text()));
        Logger::w(kProfileActionsTag, text.toStdString());
    }
    if (missed.isEmpty())
        text += tr("%1: all %2 value(s) confirmed.").arg(_what).arg(confirmed);
    else
        text += tr("%1: %2 value(s) confirmed; not confirmed: %3").arg(_what).arg(confirmed).arg(missed.join(", "));
    _show(text);
    _update_actions();
    emit apply_finished(_readback->all_confirmed());
}

std::vector<QSignalBlocker> ProfileActions::quiet_controls() const
{
    std::vector<QSignalBlocker> held;
    if (!applying()) return held;
    held.reserve(_config_controls.size());
    for (QWidget* control : _config_controls) held.emplace_back(control);
    return held;
}

void ProfileActions::_show(const QString& text)
{
    _status_text = text;
    if (_status_bar) _status_bar->showMessage(text, kStatusMs);
    Logger::i(kProfileActionsTag, text.toStdString());
}

void ProfileActions::_update_actions()
{
    _apply->setEnabled(!applying());
    _undo->setEnabled(can_undo());
}
