#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "senvik/core/protocol/configTable.h"
#include "senvik/ui/sessionSource.h"

class QCheckBox;
class QComboBox;
class QSettings;
class QWidget;

// The device control panel: the configuration controls of the form (Global Config, Channel
// Config, Sleep Config and the sampling frequency) bound to the configuration table, which gives
// each its range, items, default and command.
//
// Showing and sending are two acts. The panel shows what the chip reported through the session,
// and showing sends nothing: a value the chip has not reported (yet, or since the source came
// back) is shown greyed, the window's own value in it; a reported value that a control cannot hold
// (beyond its range, an index without an item, a ratio finer than thousandths) is shown as
// reported and marked, with a tool tip naming the value and the control's range, and is never
// clamped and never sent. A command goes to the chip only when a person changes a control or
// presses a button that sends: the command of the changed control's group, built from what the
// group's controls show. A group that would carry a reported value its control cannot hold is not
// sent; one that would carry values the chip never reported is sent only after the person agrees.
class ControlPanel : public QObject {
    Q_OBJECT

public:
    // Sends a command to the chip; false when nothing is connected that takes commands.
    using Sender = std::function<bool(const std::string& command)>;
    // A Yes/No question (a message box by default).
    using Confirm = std::function<bool(const QString& title, const QString& text)>;

    // `form` holds the controls by their object names (the table's widget names).
    ControlPanel(QWidget* form, SessionSource session, Sender send, QObject* parent);
    ~ControlPanel() override;

    Confirm confirm;

    // Fills the lists and ranges from the table and sets the window's defaults (sends nothing).
    void fill();
    // Puts every control back to the window's default, sending nothing.
    void reset_defaults();
    // Chip Restart: the commands that put the chip back to the window's defaults, one per command
    // group (global measure, global judge, the focus channel's measure and judge) in which a shown
    // value differs from its default; the controls then show the defaults.
    std::vector<std::string> restart_defaults();

    // Shows what the session reports (once per table pass that brought configuration records).
    void show_reported();
    // The focus channel changed: the per-channel controls show its values. Sends nothing.
    void show_channel(int channel);
    // A session began (every value not reported) or ended (the values stay, marked as no longer
    // current).
    void session_began();
    void session_ended();

    // Sends the command of `command`'s group as the controls show it. False, with the reason in
    // message(), when it is not sent.
    bool send_group(ConfigTable::Command command);
    bool enter_deep_sleep();
    bool enter_light_sleep();
    bool reset_baseline();
    // Enables the controls that depend on the enable boxes and the filter mode.
    void update_enabling();

    // The widgets of the panel that send (locked while replaying).
    std::vector<QWidget*> sending_controls() const;

    void save_settings(QSettings& settings) const;
    void restore_settings(const QSettings& settings);

    // How a control of `key` is marked now: "", "not reported", "stale", "cannot hold".
    QString mark_of(std::string_view key) const;
    const QString& last_message() const { return _message; }

signals:
    // A line for the status bar: why a change was not sent, or what went with it.
    void message(const QString& text);

private:
    struct Bound;
    enum class Mark { none, not_reported, stale, cannot_hold, not_connected };

    Bound* _bound(std::string_view key);
    const Bound* _bound(std::string_view key) const;
    int _channel_of(const Bound& b) const;
    // The value a control shows, as the chip would take it; nullopt while it shows a value the
    // chip reported and the control cannot hold.
    std::optional<double> _shown(const Bound& b) const;
    void _show(Bound& b, const std::optional<double>& value, Mark mark);
    void _show_default(Bound& b);
    void _refresh_marks();
    void _set_mark(Bound& b, Mark mark, const std::optional<double>& value);
    void _person_changed(Bound& b);
    bool _send(const std::string& command);
    void _say(const QString& text);

    QWidget* _form;
    SessionSource _session;
    Sender _send_command;
    std::vector<Bound*> _bounds;
    QComboBox* _focus = nullptr;
    QComboBox* _sleep_channel = nullptr;
    bool _connected = false;
    int _showing = 0;  // > 0 while the panel itself sets controls
    QString _message;
};
