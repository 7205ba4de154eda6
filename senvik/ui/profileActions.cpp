/*
 * Saves, compares, applies, undoes and exports chip profiles from the entries of a menu. The
 * chip's side comes from the session's ConfigMirror, which holds the values the chip has reported;
 * without a session, saving and comparing use an empty mirror. Apply and undo both turn the wanted
 * values into a plan and share _start(), which asks the user, sends the commands and sets
 * _waiting. The session later calls _finished(), which reports the outcome and updates the menu
 * entries. _before keeps the values from before the last apply, and undo() sends these back.
 */
#include "senvik/ui/profileActions.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include "senvik/common/logger.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/ui/popUp.h"

namespace {

constexpr const char* kProfileActionsTag = "Profile";
// In milliseconds: a status text stays for 15 seconds unless another one replaces it.
constexpr int kStatusMs = 15000;
const QString kFilter = QStringLiteral("Profiles (*.json);;All files (*)");
const QString kHeaderFilter = QStringLiteral("C headers (*.h);;All files (*)");

QString q(const std::string& text) { return QString::fromStdString(text); }

// The index is used unchecked, so it must be a valid position in settable_slots(), as the
// expectations of a plan carry it.
const ConfigTable::Slot& slot_at(int slot) { return ConfigTable::settable_slots()[static_cast<std::size_t>(slot)]; }

// A value as the panel shows it ("2.7v", "500", "0.020").
QString shown_value(const ConfigTable::Slot& slot, double value) { return q(slot.info().value_text(value)); }

// "High Volt 2.6v -> 2.7v" per value a plan sets, one command a line.
QString describe(const ReadBackPlan::Plan& plan, const ConfigMirror& mirror)
{
    // The left side of "->" is read from the mirror at the time of the call, so the text has to be
    // built before the plan is sent; afterwards the mirror may already hold the new values.
    QStringList lines;
    for (const ReadBackPlan::Command& command : plan.commands) {
        QStringList values;
        for (const ReadBackPlan::Expectation& e : command.expect) {
            const ConfigTable::Slot& slot = slot_at(e.slot);
            const auto now = ReadBackPlan::reported(mirror, slot);
            values << QStringLiteral("%1 %2 -> %3")
                          .arg(q(ConfigTable::slot_label(slot)),
                               now ? shown_value(slot, *now) : QStringLiteral("(not reported)"),
                               shown_value(slot, e.value));
        }
        lines << values.join(QStringLiteral(", "));
    }
    // Values that no command can set come last, so the user sees what will stay unchanged before
    // agreeing to the rest.
    for (const ReadBackPlan::Expectation& e : plan.unsettable)
        lines << QStringLiteral("cannot set %1 (its command needs a value the chip never reported)")
                     .arg(q(ConfigTable::slot_label(slot_at(e.slot))));
    return lines.join('\n');
}

// The path with `extension` when the name has none ("keypad" -> "keypad.json").
QString with_extension(const QString& path, const QString& extension)
{
    // Any suffix counts, not just the expected one: "keypad.v2" already has the suffix "v2" and
    // stays as it is.
    return QFileInfo(path).suffix().isEmpty() ? path + '.' + extension : path;
}

}  // namespace

// File choice, questions and warnings go through choose_path, confirm and warn, so assigning other
// functions to them changes how the user is asked without touching the actions. An empty path from
// choose_path means that the user cancelled, and the action then does nothing.
ProfileActions::ProfileActions(QMenu* menu, QWidget* dialogs, QStatusBar* status_bar, SessionSource session,
                               std::function<std::string()> source_text,
                               std::function<std::vector<Profile::ChannelFigures>()> tuning_figures, QObject* parent)
    : QObject(parent),
      _dialogs(dialogs),
      _status_bar(status_bar),
      _session(std::move(session)),
      _source_text(std::move(source_text)),
      _tuning_figures(std::move(tuning_figures))
{
    setObjectName(QStringLiteral("profile_actions"));
    choose_path = [this](const QString& title, const QString& filter, bool save) {
        return save ? QFileDialog::getSaveFileName(_dialogs, title, QString(), filter)
                    : QFileDialog::getOpenFileName(_dialogs, title, QString(), filter);
    };
    confirm = [this](const QString& title, const QString& text) { return PopUp::question_yes_no(_dialogs, title, text); };
    warn = [this](const QString& title, const QString& text) { PopUp::warning(_dialogs, title, text); };

    // The object name stays the same in each language, while text and tooltip are translated; code
    // that looks up an action should use the name.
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
    menu->addSeparator();
    _export = add("action_profile_export", tr("Export the chip's configuration as C header..."),
                  tr("Writes the values the chip reports now as #define lines for the firmware"));
    _export_file = add("action_profile_export_file", tr("Export a profile file as C header..."),
                       tr("Writes the values of a saved profile as #define lines for the firmware"));
    connect(_save, &QAction::triggered, this, [this] {
        const QString path = choose_path(tr("Save profile"), kFilter, true);
        if (!path.isEmpty()) save_to(path);
    });
    connect(_compare, &QAction::triggered, this, [this] {
        const QString path = choose_path(tr("Compare with profile"), kFilter, false);
        if (!path.isEmpty()) compare_with(path);
    });
    connect(_apply, &QAction::triggered, this, [this] {
        const QString path = choose_path(tr("Apply profile"), kFilter, false);
        if (!path.isEmpty()) apply_file(path);
    });
    connect(_undo, &QAction::triggered, this, [this] { undo(); });
    connect(_export, &QAction::triggered, this, [this] {
        const QString path = choose_path(tr("Export the chip's configuration as C header"), kHeaderFilter, true);
        if (!path.isEmpty()) export_chip_header_to(path);
    });
    // Asks for the source first and the target second; cancelling either dialog ends the action
    // before a file is read or written.
    connect(_export_file, &QAction::triggered, this, [this] {
        const QString profile = choose_path(tr("Profile to export as C header"), kFilter, false);
        if (profile.isEmpty()) return;
        const QString path = choose_path(tr("Export the profile as C header"), kHeaderFilter, true);
        if (!path.isEmpty()) export_file_header(profile, path);
    });
    // A new QAction is enabled, so Apply and Undo need their real state set once here.
    _update_actions();
}

ProfileActions::~ProfileActions() = default;

// Collects what the chip has reported so far, together with where it came from. It works without a
// session too: the empty mirror leaves the settable values unreported and the boot text is empty,
// so callers have to check unreported() before using the result.
Profile::Data ProfileActions::_chip_profile() const
{
    const ChipSession* session = _session ? _session() : nullptr;
    const ConfigMirror none;
    Profile::Data data = Profile::from_mirror(
        session ? session->mirror() : none,
        Profile::provenance_now(_source_text ? _source_text() : std::string(), session ? session->boot_text() : std::string()));
    if (_tuning_figures) data.provenance.tuning = _tuning_figures();
    return data;
}

// Returns true only when the file was written. The failures show a warning, while success goes to
// the status bar.
bool ProfileActions::save_to(const QString& chosen)
{
    const QString path = with_extension(chosen, QStringLiteral("json"));
    const Profile::Data data = _chip_profile();
    // Refuses only when nothing at all was reported. If there were 40 settable slots, 40
    // unreported ones would stop here, while 3 unreported ones would be left out of the file and
    // counted in the status text below.
    if (data.unreported().size() == ConfigTable::settable_slots().size()) {
        warn(tr("Save profile"), tr("The chip has not reported its configuration: nothing to save. Chip Restart makes "
                                    "it report its configuration."));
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

// Follows the steps of save_to(), but writes the values as C header text and takes "h" as the
// default extension.
bool ProfileActions::export_chip_header_to(const QString& chosen)
{
    const QString path = with_extension(chosen, QStringLiteral("h"));
    const Profile::Data data = _chip_profile();
    // Stops only when no settable value was reported; a partly reported configuration goes on to
    // the file.
    if (data.unreported().size() == ConfigTable::settable_slots().size()) {
        warn(tr("Export C header"), tr("The chip has not reported its configuration: nothing to export. To export a "
                                       "saved profile, use \"Export a profile file as C header...\"."));
        return false;
    }
    std::string error;
    if (!Profile::write_file(path.toStdString(), Profile::c_header(data), error)) {
        warn(tr("Export C header"), q(error));
        return false;
    }
    _show(tr("C header of the chip's configuration written to %1").arg(path));
    return true;
}

// Needs no session, because the values come from the file `profile`; `chosen` is the target. The
// profile is loaded before anything is written, so an unreadable one leaves the target untouched.
bool ProfileActions::export_file_header(const QString& profile, const QString& chosen)
{
    const QString path = with_extension(chosen, QStringLiteral("h"));
    const Profile::LoadResult loaded = Profile::load_file(profile.toStdString());
    if (!loaded.data) {
        warn(tr("Export C header"), q(loaded.error));
        return false;
    }
    std::string error;
    if (!Profile::write_file(path.toStdString(), Profile::c_header(*loaded.data), error)) {
        warn(tr("Export C header"), q(error));
        return false;
    }
    _show(tr("C header of %1 written to %2").arg(QFileInfo(profile).fileName(), path));
    return true;
}

// Loads the file, then fills a dialog that is built on first use and reused afterwards. The dialog
// is opened with show(), so this returns at once and the user can go on working beside it. False
// means only that the file could not be loaded, not that values differ.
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
        _compare_summary = new QLabel(_compare_dialog);
        _compare_summary->setObjectName(QStringLiteral("profile_compare_summary"));
        _compare_summary->setWordWrap(true);
        layout->addWidget(_compare_summary);
        _compare_table = new QTableWidget(0, 3, _compare_dialog);
        _compare_table->setObjectName(QStringLiteral("profile_compare_table"));
        _compare_table->setHorizontalHeaderLabels({tr("Setting"), tr("Chip"), tr("Profile")});
        _compare_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        _compare_table->verticalHeader()->setVisible(false);
        _compare_table->horizontalHeader()->setStretchLastSection(true);
        _compare_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        layout->addWidget(_compare_table);
        _compare_all = new QCheckBox(tr("Show the equal values too"), _compare_dialog);
        _compare_all->setObjectName(QStringLiteral("profile_compare_all"));
        layout->addWidget(_compare_all);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, _compare_dialog);
        // Close only hides the dialog, so its widgets and the state of the check box are still
        // there for the next comparison.
        connect(buttons, &QDialogButtonBox::rejected, _compare_dialog, &QDialog::hide);
        layout->addWidget(buttons);
        _compare_dialog->resize(520, 480);
    }
    // Drops the connection made for the file compared before; without this, each toggle would also
    // refill the table from the older profiles.
    disconnect(_compare_all, nullptr, this, nullptr);
    // A copy that the lambda takes along by value, since `loaded` is gone once this method returns
    // while the check box can be toggled much later.
    const Profile::Data profile = *loaded.data;
    connect(_compare_all, &QCheckBox::toggled, this, [this, profile, path] { _fill_compare(profile, path); });
    _fill_compare(profile, path);
    _compare_dialog->show();
    return true;
}

// Compares the profile with the mirror as it is now, so toggling the check box also picks up
// values the chip has reported since the last fill. The table is rebuilt as a whole, and the
// summary and status text are written anew.
void ProfileActions::_fill_compare(const Profile::Data& profile, const QString& path)
{
    const ChipSession* session = _session ? _session() : nullptr;
    const ConfigMirror none;
    // `shown` below holds pointers into this vector, so it must neither change nor go away before
    // the table is filled.
    const std::vector<Profile::DiffRow> rows = Profile::diff(profile, session ? session->mirror() : none);
    int differs = 0, unknown = 0;
    // Differences first, then values the chip never reported; the equal ones only when asked.
    std::vector<const Profile::DiffRow*> shown;
    // One walk over the rows per state gives the sort order and keeps the order of diff() within a
    // state. With 2 differing, 1 unknown and 30 equal rows, the table gets 3 rows, or 33 with the
    // box ticked.
    for (const Profile::DiffState state : {Profile::DiffState::differs, Profile::DiffState::unknown,
                                           Profile::DiffState::equal, Profile::DiffState::not_in_profile})
        for (const Profile::DiffRow& row : rows) {
            if (row.state != state) continue;
            // The comparison adds 1 or 0, and it stands before the filter, so the counts do not
            // depend on the check box.
            differs += state == Profile::DiffState::differs;
            unknown += state == Profile::DiffState::unknown;
            const bool marked = state == Profile::DiffState::differs || state == Profile::DiffState::unknown;
            if (marked || _compare_all->isChecked()) shown.push_back(&row);
        }
    _compare_table->setRowCount(static_cast<int>(shown.size()));
    for (int r = 0; r < static_cast<int>(shown.size()); ++r) {
        const Profile::DiffRow& row = *shown[static_cast<std::size_t>(r)];
        const QStringList cells{q(ConfigTable::slot_label(row.slot)),
                                row.chip ? shown_value(row.slot, *row.chip) : tr("not reported"),
                                row.profile ? shown_value(row.slot, *row.profile) : tr("not in profile")};
        const bool marked = row.state == Profile::DiffState::differs || row.state == Profile::DiffState::unknown;
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Keeps the state with each cell under Qt::UserRole, so it can be read back without
            // going by colour or font.
            item->setData(Qt::UserRole, QString::fromLatin1(Profile::state_name(row.state)));
            item->setToolTip(q(ConfigTable::slot_name(row.slot)));
            if (marked) {
                QFont font = item->font();
                font.setBold(true);
                item->setFont(font);
                item->setBackground(QColor(row.state == Profile::DiffState::differs ? "#FFE0B2" : "#ECEFF1"));
            }
            // The table takes ownership of the item and deletes the one that was in the cell
            // before.
            _compare_table->setItem(r, c, item);
        }
    }
    _compare_dialog->setWindowTitle(tr("Compare with %1").arg(QFileInfo(path).fileName()));
    QString summary = tr("%1 value(s) differ, %2 the chip has not reported.").arg(differs).arg(unknown);
    if (differs == 0 && unknown == 0) summary = tr("The chip runs every value of the profile.");
    if (!session) summary += tr(" Not connected: every value counts as not reported.");
    _compare_summary->setText(summary);
    _show(tr("Compared with %1: %2 differ, %3 not reported").arg(path).arg(differs).arg(unknown));
}

// Sends the values of a file that differ from the chip's, after the user agreed. True means that
// commands went out, not that the chip took them; that comes later with apply_finished().
bool ProfileActions::apply_file(const QString& path)
{
    // Ends without a message; _update_actions() disables the menu entry on the same condition.
    if (applying()) return false;
    // The file is checked before the session, so a broken profile is reported even when no chip is
    // connected.
    const Profile::LoadResult loaded = Profile::load_file(path.toStdString());
    if (!loaded.data) {
        warn(tr("Apply profile"), q(loaded.error) + "\n" + tr("Nothing was sent."));
        return false;
    }
    const ChipSession* session = _session ? _session() : nullptr;
    if (!session) {
        warn(tr("Apply profile"), tr("Not connected: nothing was sent."));
        return false;
    }
    return _start(session->plan(loaded.data->values), tr("Apply"), true);
}

// Plans the way back from the values the chip has now to those in _before, which is read only
// after can_undo() holds. Passing false keeps _before as it is, so the undo does not record itself
// as something to undo.
bool ProfileActions::undo()
{
    const ChipSession* session = _session ? _session() : nullptr;
    if (!can_undo() || !session) return false;
    return _start(session->plan(_before->values), tr("Undo"), false);
}

// The common path of apply and undo: it asks, sends and then leaves the rest to _finished(). When
// it returns false, nothing is being waited for on its behalf, and _before and _waiting are
// unchanged.
bool ProfileActions::_start(const ReadBackPlan::Plan& plan, const QString& what, bool keep_before)
{
    ChipSession* session = _session ? _session() : nullptr;
    // The title hangs on the exact text, so undo() and this line have to use the same translated
    // string.
    const QString title = what == tr("Undo") ? tr("Undo apply") : tr("Apply profile");
    if (!session) {
        warn(title, tr("Not connected: nothing was sent."));
        return false;
    }
    // No commands can mean two things: the chip already has the values, or the ones that differ
    // cannot be set. The plan's unsettable list tells them apart.
    if (plan.commands.empty()) {
        _show(plan.unsettable.empty() ? tr("%1: the chip already runs these values; nothing sent.").arg(what)
                                      : tr("%1: nothing can be sent:\n%2").arg(what, describe(plan, session->mirror())));
        return false;
    }
    if (!confirm(title, tr("Send %1 command(s) to set:\n%2").arg(plan.commands.size()).arg(describe(plan, session->mirror()))))
        return false;
    // Checked after the question, because the event loop keeps running while the message box is
    // open and another apply may have started in the meantime.
    if (session->applying()) {
        warn(title, tr("Another apply is still waiting for the chip: nothing was sent."));
        return false;
    }
    // Taken right before sending, so it holds the latest values from before the change; once the
    // commands are out, the mirror may start to show the new ones.
    const Profile::Data before = Profile::from_mirror(session->mirror());
    _what = what;
    for (const ReadBackPlan::Command& command : plan.commands)
        Logger::i(kProfileActionsTag, what.toStdString() + ": " + command.text);
    if (!session->apply(plan, [this](const ReadBack& readback) { _finished(readback); }, 2.0)) return false;
    // Stored only after the session accepted the plan, so a failed start keeps the earlier undo
    // values. The next apply overwrites them: undo reaches back one apply.
    if (keep_before) _before = before;
    _waiting = true;
    _show(tr("%1: sent %2 command(s); waiting for the chip to report the values.").arg(what).arg(plan.commands.size()));
    _update_actions();
    return true;
}

// Called by the session when the wait for the chip is over. It builds one status text from up to
// two parts, the chip's refusal and the count of confirmed values, so a refused command still
// shows how many values got through.
void ProfileActions::_finished(const ReadBack& readback)
{
    _waiting = false;
    QString text;
    if (!readback.chip_error().empty()) {
        // One arg() call fills all three places, so a "%1" inside the command or the chip's
        // message is not taken for a placeholder.
        text = tr("%1 stopped: the chip refused \"%2\": %3. ")
                   .arg(_what, q(readback.refused_command().empty() ? "?" : readback.refused_command()),
                        q(readback.chip_error()));
        Logger::w(kProfileActionsTag, text.toStdString());
    }
    const std::vector<std::string> problems = readback.problems();
    QStringList missed;
    for (const std::string& p : problems) {
        missed << q(p);
        Logger::w(kProfileActionsTag, _what.toStdString() + ": " + p);
    }
    if (missed.isEmpty())
        text += tr("%1: all %2 value(s) confirmed.").arg(_what).arg(readback.confirmed_count());
    else
        text += tr("%1: %2 value(s) confirmed; not confirmed: %3").arg(_what).arg(readback.confirmed_count()).arg(missed.join("; "));
    _show(text);
    _update_actions();
    // Sent last, so a receiver finds _waiting cleared, the status text set and the menu entries up
    // to date.
    emit apply_finished(readback.all_confirmed());
}

// Keeps the text in _status_text and writes it to the log as well, so the message is not lost
// without a status bar or after its time there is up.
void ProfileActions::_show(const QString& text)
{
    _status_text = text;
    if (_status_bar) _status_bar->showMessage(text, kStatusMs);
    Logger::i(kProfileActionsTag, text.toStdString());
}

// Has to run after each change of _waiting or _before, since nothing else refreshes the two
// entries; _start() and _finished() call it for that reason.
void ProfileActions::_update_actions()
{
    _apply->setEnabled(!applying());
    _undo->setEnabled(can_undo());
}
