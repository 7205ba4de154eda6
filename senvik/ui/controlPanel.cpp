/*
 * Ties the keys of ConfigTable to the widgets of a form, shows in them what the chip reported, and
 * sends a command when a person changes one. The constructor binds keys to widgets by name; fill()
 * then gives the controls their ranges and items and must come before values are shown or
 * restored. Reported values go from the session's mirror through show_reported() or show_channel()
 * into _show(). A person's change goes through _person_changed() to send_group(), which reads the
 * controls of the whole command back and hands its text to the sender. Both directions share the
 * _showing depth, which tells the panel's own changes from a person's, and each key's mark and
 * value beyond its range.
 */
#include "senvik/ui/controlPanel.h"

#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFont>
#include <QLineEdit>
#include <QPalette>
#include <QSettings>
#include <QSpinBox>

#include "senvik/common/logger.h"
#include "senvik/common/qtText.h"
#include "senvik/core/protocol/deviceCommands.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/core/workbench/settingsStore.h"
#include "senvik/ui/popUp.h"

namespace {

constexpr int kJitterMode = 7;  // index of "Jitter" in the filter modes
constexpr int kRatioDecimals = 3;
// Decimals of a ratio box while it shows a reported value outside the key's range; kRatioDecimals
// holds the rest of the time.
constexpr int kFinestDecimals = 6;
constexpr const char* kExtraItem = "senvik_reported_item";  // item data of a reported index without item

const char* const kNotReportedTip = "Not reported by the chip yet: this is the window's value";
const char* const kStaleTip = "Reported before the source was lost and not since: the chip may run another value now";
const char* const kNotConnectedTip = "Reported by the chip before Disconnect: not connected now";

QString key_label(const ConfigTable::Key& key)
{
    // The size is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(key.label.data(), static_cast<int>(key.label.size()));
}

// Holds the panel's own setting of controls apart from a person's changes.
class Showing {
public:
    // A depth and not a flag, because scopes nest: fill() calls reset_defaults(), and the end of
    // the inner scope must not make the rest of the outer one look like a person's changes.
    explicit Showing(int& depth) : _depth(depth) { ++_depth; }
    ~Showing() { --_depth; }
    // A copy would lower the depth a second time when it is destroyed.
    Showing(const Showing&) = delete;
    Showing& operator=(const Showing&) = delete;

private:
    int& _depth;
};

}  // namespace

// One table key with the control that shows it: either `widget`, or `bits` for a key made of
// several check boxes. A Bound exists only for a key with at least one widget on the form.
struct ControlPanel::Bound {
    int key = -1;
    // Points into the table that ConfigTable::keys() returns by reference, so that table has to
    // outlive the panel.
    const ConfigTable::Key* info = nullptr;
    QWidget* widget = nullptr;
    std::vector<QCheckBox*> bits;
    Mark mark = Mark::not_reported;
    // The reported value the control shows but cannot hold (its range widened, an item added).
    std::optional<double> beyond;
};

ControlPanel::ControlPanel(QWidget* form, SessionSource session, Sender send, QObject* parent)
    : QObject(parent), _form(form), _session(std::move(session)), _send_command(std::move(send))
{
    setObjectName(QStringLiteral("control_panel"));
    // send_group() asks through this before it sends values the chip has not reported; an empty
    // function there counts as a no.
    confirm = [this](const QString& title, const QString& text) { return PopUp::question_yes_no(_form, title, text); };
    _focus = _form->findChild<QComboBox*>(QStringLiteral("comb_ch"));
    _sleep_channel = _form->findChild<QComboBox*>(QStringLiteral("combob_ch_sleep"));

    // A typed value counts once it is confirmed (Enter, leaving the box, arrows, wheel): one
    // command per value.
    for (auto* box : _form->findChildren<QAbstractSpinBox*>()) box->setKeyboardTracking(false);

    const auto& keys = ConfigTable::keys();
    for (int k = 0; k < static_cast<int>(keys.size()); ++k) {
        const ConfigTable::Key& key = keys[static_cast<std::size_t>(k)];
        if (key.control == ConfigTable::Control::none) continue;
        // Owned by _bounds and deleted in the destructor. Each one stays at its address while
        // _bounds grows, which the slots below rely on when they capture the pointer.
        auto* b = new Bound;
        b->key = k;
        b->info = &key;
        if (key.control == ConfigTable::Control::bits) {
            for (const ConfigTable::Bit& bit : key.bits)
                if (auto* box = _form->findChild<QCheckBox*>(QString::fromUtf8(bit.widget.data(), static_cast<int>(bit.widget.size()))))
                    b->bits.push_back(box);
        } else {
            b->widget = _form->findChild<QWidget*>(QString::fromUtf8(key.widget.data(), static_cast<int>(key.widget.size())));
        }
        // A key without its widget on this form is left out, so _bound() returns null for it and
        // callers have to check.
        if (!b->widget && b->bits.empty()) {
            delete b;
            continue;
        }
        _bounds.push_back(b);
        Bound* bound = b;
        const auto changed = [this, bound] { _person_changed(*bound); };
        // The casts are unchecked: the widget's class on the form must fit the control kind in the
        // table.
        switch (key.control) {
        case ConfigTable::Control::number:
            connect(static_cast<QSpinBox*>(b->widget), qOverload<int>(&QSpinBox::valueChanged), this, changed);
            break;
        case ConfigTable::Control::ratio:
            connect(static_cast<QDoubleSpinBox*>(b->widget), qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                    changed);
            break;
        case ConfigTable::Control::list:
            connect(static_cast<QComboBox*>(b->widget), qOverload<int>(&QComboBox::currentIndexChanged), this, changed);
            break;
        case ConfigTable::Control::flag:
            connect(static_cast<QCheckBox*>(b->widget), &QCheckBox::stateChanged, this, changed);
            break;
        case ConfigTable::Control::bits:
            // Any box of the group reports a change of the whole key; _shown() puts the mask
            // together again from all of them.
            for (QCheckBox* box : b->bits) connect(box, &QCheckBox::stateChanged, this, changed);
            break;
        default: break;
        }
    }
    if (_focus) connect(_focus, qOverload<int>(&QComboBox::currentIndexChanged), this, &ControlPanel::show_channel);
    // show_reported() goes through every key, and _channel_of() picks the new sleep channel for
    // those that follow it. Without a session nothing changes.
    if (_sleep_channel)
        connect(_sleep_channel, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { show_reported(); });
    // A sleep parameter's check box changes only what is enabled; its value is read when
    // enter_deep_sleep() runs.
    for (const ConfigTable::SleepParameter& p : ConfigTable::sleep_parameters())
        if (auto* box = _form->findChild<QCheckBox*>(QString::fromUtf8(p.widget.data(), static_cast<int>(p.widget.size()))))
            connect(box, &QCheckBox::toggled, this, &ControlPanel::update_enabling);
}

ControlPanel::~ControlPanel()
{
    for (Bound* b : _bounds) delete b;
}

ControlPanel::Bound* ControlPanel::_bound(std::string_view key)
{
    // Null means that the key has no control on this form, or that the table has no such key.
    for (Bound* b : _bounds)
        if (b->info->name == key) return b;
    return nullptr;
}

const ControlPanel::Bound* ControlPanel::_bound(std::string_view key) const
{
    for (const Bound* b : _bounds)
        if (b->info->name == key) return b;
    return nullptr;
}

int ControlPanel::_channel_of(const Bound& b) const
{
    // -1 stands for "no channel", the form in which global keys are looked up in the mirror. A
    // per-channel key also gets -1 while its channel list is missing or has no selection.
    if (!b.info->per_channel) return -1;
    const QComboBox* box = b.info->channel_of == ConfigTable::ChannelOf::sleep ? _sleep_channel : _focus;
    return box ? box->currentIndex() : -1;
}

void ControlPanel::fill()
{
    // Changing ranges and refilling lists emits the same change signals as a person does; without
    // this they would reach send_group().
    Showing showing(_showing);
    for (Bound* b : _bounds) {
        const ConfigTable::Key& key = *b->info;
        if (auto* spin = qobject_cast<QSpinBox*>(b->widget)) {
            spin->setRange(static_cast<int>(key.lowest()), static_cast<int>(key.highest()));
        } else if (auto* ratio = qobject_cast<QDoubleSpinBox*>(b->widget)) {
            // Decimals come first because QDoubleSpinBox rounds its range to the decimals it has
            // at that moment.
            ratio->setDecimals(kRatioDecimals);
            ratio->setSingleStep(0.001);
            ratio->setRange(key.min, key.max);
        } else if (auto* combo = qobject_cast<QComboBox*>(b->widget)) {
            combo->clear();
            for (const std::string_view item : key.items) combo->addItem(QString::fromUtf8(item.data(), static_cast<int>(item.size())));
        }
    }
    for (QComboBox* box : {_focus, _sleep_channel}) {
        if (!box) continue;
        box->clear();
        for (const std::string_view item : ConfigTable::channel_items())
            box->addItem(QString::fromUtf8(item.data(), static_cast<int>(item.size())));
    }
    for (const ConfigTable::SleepParameter& p : ConfigTable::sleep_parameters()) {
        QWidget* w = _form->findChild<QWidget*>(QString::fromUtf8(p.widget.data(), static_cast<int>(p.widget.size())));
        if (auto* spin = qobject_cast<QSpinBox*>(w)) {
            spin->setRange(static_cast<int>(p.min), static_cast<int>(p.max));
        } else if (auto* ratio = qobject_cast<QDoubleSpinBox*>(w)) {
            ratio->setDecimals(kRatioDecimals);
            ratio->setSingleStep(0.001);
            ratio->setRange(p.min, p.max);
        }
        if (auto* spin = qobject_cast<QSpinBox*>(w)) spin->setSingleStep(1);
    }
    // Values come after the ranges and items: a spin box clamps a value to its range, and a list
    // cannot select an item it does not have yet.
    reset_defaults();
}

void ControlPanel::_show_default(Bound& b)
{
    const double d = b.info->dflt;
    _show(b, d, Mark::not_reported);
}

void ControlPanel::reset_defaults()
{
    Showing showing(_showing);
    // The channel lists are set first, so that the values below stand beside the default channel.
    for (QComboBox* box : {_focus, _sleep_channel})
        if (box) box->setCurrentIndex(ConfigTable::default_channel);
    for (Bound* b : _bounds) {
        if (b->info->control == ConfigTable::Control::text) continue;  // shows only what the chip reported
        _show_default(*b);
    }
    // Sleep parameters have no Bound; their widgets are found by name each time, and the cast that
    // fits the widget decides how the default is set.
    for (const ConfigTable::SleepParameter& p : ConfigTable::sleep_parameters()) {
        QWidget* w = _form->findChild<QWidget*>(QString::fromUtf8(p.widget.data(), static_cast<int>(p.widget.size())));
        if (auto* spin = qobject_cast<QSpinBox*>(w)) spin->setValue(static_cast<int>(p.dflt));
        if (auto* ratio = qobject_cast<QDoubleSpinBox*>(w)) ratio->setValue(p.dflt);
        if (auto* box = qobject_cast<QCheckBox*>(w)) box->setChecked(p.dflt != 0);
    }
    update_enabling();
    _refresh_marks();
}

// Returns the commands that bring the chip from what the controls show to the table's defaults,
// then shows those defaults. It sends nothing itself: the caller has the commands to pass on. A
// command whose keys all show their defaults is left out.
std::vector<std::string> ControlPanel::restart_defaults()
{
    std::vector<std::string> commands;
    const int focus = _focus ? _focus->currentIndex() : ConfigTable::default_channel;
    for (const ConfigTable::Command command : {ConfigTable::Command::measure_global, ConfigTable::Command::judge_global,
                                               ConfigTable::Command::measure_channel, ConfigTable::Command::judge_channel}) {
        bool differs = false;
        std::vector<double> defaults;
        // The full set of defaults is needed before the comparison, because takes() decides from
        // all the arguments together whether a key counts.
        for (const int k : ConfigTable::command_keys(command)) defaults.push_back(ConfigTable::key(k).dflt);
        // Only what the chip takes from the defaults' command counts (not the grade while denoise is off).
        for (const int k : ConfigTable::command_keys(command)) {
            if (!ConfigTable::takes(command, k, defaults)) continue;
            const ConfigTable::Key& key = ConfigTable::key(k);
            const Bound* b = _bound(key.name);
            const auto shown = b ? _shown(*b) : std::nullopt;
            // A key without a control, or one showing a value it cannot hold, gives no shown value
            // and counts as different, so its command is included.
            differs = differs || !shown || !ConfigTable::same_value({k, -1}, *shown, key.dflt);
        }
        // Per-channel commands are written for the focused channel alone; the global ones carry
        // -1.
        const bool per_channel = command == ConfigTable::Command::measure_channel || command == ConfigTable::Command::judge_channel;
        if (differs) commands.push_back(ConfigTable::command_text(command, per_channel ? focus : -1, defaults));
    }
    // This has to follow the comparison above: once the defaults are shown, no difference would be
    // left to find.
    Showing showing(_showing);
    for (Bound* b : _bounds)
        if (b->info->in_profile()) _show_default(*b);
    update_enabling();
    _refresh_marks();
    return commands;
}

// Every control goes back to its default, marked as not reported, so that nothing from an earlier
// connection looks like a report of this one. Text fields are emptied, since they show reports
// alone.
void ControlPanel::session_began()
{
    _connected = true;
    Showing showing(_showing);
    for (Bound* b : _bounds) {
        if (b->info->control == ConfigTable::Control::text) {
            static_cast<QLineEdit*>(b->widget)->clear();
            b->mark = Mark::not_reported;
            continue;
        }
        _show_default(*b);
    }
    update_enabling();
    _refresh_marks();
}

void ControlPanel::session_ended()
{
    _connected = false;
    // A not_reported mark stays, as that value never came from the chip. `beyond` is kept too, so
    // a control that showed a value it cannot hold goes on showing it and still yields nothing to
    // send.
    for (Bound* b : _bounds)
        if (b->mark == Mark::none || b->mark == Mark::stale || b->mark == Mark::cannot_hold) b->mark = Mark::not_connected;
    _refresh_marks();
}

// Brings each control in line with the mirror for the channel it belongs to. With no session the
// controls stay as they are.
void ControlPanel::show_reported()
{
    const ChipSession* s = _session ? _session() : nullptr;
    if (!s) return;
    Showing showing(_showing);
    for (Bound* b : _bounds) {
        const int channel = _channel_of(*b);
        const std::string_view name = b->info->name;
        const Freshness fresh = s->mirror().freshness(name, channel);
        // With nothing reported, a control already marked not_reported keeps its value, so a value
        // set in the window survives a refresh. A control showing a reported value, or one beyond
        // its range, goes back to the default.
        if (fresh == Freshness::unreported) {
            if (b->info->control == ConfigTable::Control::text)
                static_cast<QLineEdit*>(b->widget)->clear();
            else if (b->beyond || b->mark != Mark::not_reported)
                _show_default(*b);  // a value of another channel or connection does not stand in
            b->mark = Mark::not_reported;
            continue;
        }
        // The value is dereferenced below without a check: any freshness but unreported is taken
        // to mean that the mirror holds one.
        const auto value = s->mirror().value(name, channel);
        if (b->info->control == ConfigTable::Control::text) {
            static_cast<QLineEdit*>(b->widget)->setText(QString::fromStdString(config_text(*value)));
            b->mark = fresh == Freshness::stale ? Mark::stale : Mark::none;
            continue;
        }
        const auto number = config_real(*value);
        if (!number) {
            b->mark = Mark::not_reported;  // a text where a number is shown: nothing to show
            continue;
        }
        _show(*b, *number, fresh == Freshness::stale ? Mark::stale : Mark::none);
    }
    update_enabling();
    _refresh_marks();
}

// Shows the values of the newly focused channel and sends nothing. Only keys that follow the focus
// list are touched; global keys and those of the sleep channel do not depend on it.
void ControlPanel::show_channel(int /*channel*/)
{
    if (_showing) return;
    const ChipSession* s = _session ? _session() : nullptr;
    Showing showing(_showing);
    for (Bound* b : _bounds) {
        if (!b->info->per_channel || b->info->channel_of != ConfigTable::ChannelOf::focus) continue;
        const auto number = s ? s->mirror().number(b->info->name, _channel_of(*b)) : std::nullopt;
        if (number) {
            const bool stale = s->mirror().freshness(b->info->name, _channel_of(*b)) == Freshness::stale;
            _show(*b, *number, stale ? Mark::stale : Mark::none);
        } else {
            // Unlike in show_reported(), the default is shown whatever the mark was, because the
            // value in the control belongs to the channel just left.
            _show_default(*b);
        }
    }
    update_enabling();
    _refresh_marks();
}

// Puts a value into the control, whatever its kind, and records whether the control can hold it.
// Callers raise _showing first, since the setters here emit change signals, and call
// _refresh_marks() afterwards, since the mark is only stored here.
void ControlPanel::_show(Bound& b, const std::optional<double>& value, Mark mark)
{
    const ConfigTable::Key& key = *b.info;
    const bool holds = value && key.holds(*value);
    // For a key that takes 0 to 10, a reported 12 sets `beyond` to 12 and the mark to cannot_hold
    // in place of the caller's. A later 5 clears `beyond` and the caller's mark stands.
    b.beyond = holds || !value ? std::nullopt : value;
    b.mark = !holds && value ? Mark::cannot_hold : mark;
    if (auto* spin = qobject_cast<QSpinBox*>(b.widget)) {
        const long long lo = key.lowest(), hi = key.highest();
        // With a range of 0 to 10 and a reported 12, the box takes 0 to 12 and shows 12. A value
        // that is not finite or does not fit an int cannot be shown: the box keeps its normal
        // range, and only the mark and tool tip tell of it.
        if (b.beyond && std::isfinite(*value) && *value >= INT32_MIN && *value <= INT32_MAX) {
            // Shown as reported: the range widens to take it (only as far as the value).
            const int v = static_cast<int>(std::llround(*value));
            spin->setRange(std::min<int>(static_cast<int>(lo), v), std::max<int>(static_cast<int>(hi), v));
            spin->setValue(v);
        } else {
            spin->setRange(static_cast<int>(lo), static_cast<int>(hi));
            if (value && holds) spin->setValue(static_cast<int>(std::llround(*value)));
        }
    } else if (auto* ratio = qobject_cast<QDoubleSpinBox*>(b.widget)) {
        if (b.beyond) {
            // Set before the range and the value, which are both rounded to the current decimals:
            // at three, a reported 1.0004 would read 1.000.
            ratio->setDecimals(kFinestDecimals);
            ratio->setRange(std::min(key.min, *value), std::max(key.max, *value));
        } else {
            ratio->setDecimals(kRatioDecimals);
            ratio->setRange(key.min, key.max);
        }
        if (value) ratio->setValue(*value);
    } else if (auto* combo = qobject_cast<QComboBox*>(b.widget)) {
        // A reported index without an item gets an item of its own, at the end, marked.
        const int extra = combo->findData(QString::fromLatin1(kExtraItem));
        // The item of an earlier report goes first, so there is at most one, and the table's items
        // keep the indices that serve as their values.
        if (extra >= 0) combo->removeItem(extra);
        if (b.beyond) {
            combo->addItem(QStringLiteral("%1 (reported)").arg(QString::fromStdString(key.value_text(*value))),
                           QString::fromLatin1(kExtraItem));
            combo->setCurrentIndex(combo->count() - 1);
        } else if (value) {
            combo->setCurrentIndex(static_cast<int>(std::llround(*value)));
        }
    } else if (auto* check = qobject_cast<QCheckBox*>(b.widget)) {
        if (b.beyond) {
            // The third state stands for a reported value that is neither 0 nor 1; _shown() reads
            // it as nothing to send.
            check->setTristate(true);
            check->setCheckState(Qt::PartiallyChecked);
        } else if (value) {
            check->setTristate(false);
            check->setChecked(std::llround(*value) != 0);
        }
    } else if (!b.bits.empty()) {
        // Every bit the table knows for this key, to find reported bits without a box.
        long long all = 0;
        for (const ConfigTable::Bit& bit : key.bits) all |= bit.value;
        const long long mask = value ? std::llround(*value) : 0;
        for (std::size_t i = 0; i < b.bits.size() && i < key.bits.size(); ++i) {
            QCheckBox* box = b.bits[i];
            // With bits 1, 2 and 4 in the table, a reported 9 leaves 9 & ~7 = 8 over. No box
            // stands for 8, so all of them go to the third state rather than show a mask that
            // lacks it.
            if (b.beyond && (mask & ~all) != 0) {
                box->setTristate(true);
                box->setCheckState(Qt::PartiallyChecked);
            } else {
                box->setTristate(false);
                box->setChecked((mask & key.bits[i].value) != 0);
            }
        }
    }
}

// The value a command may carry for this key. Empty means there is none: the control shows a
// reported value it cannot hold, has no selection, or is a text field.
std::optional<double> ControlPanel::_shown(const Bound& b) const
{
    if (b.beyond) return std::nullopt;
    if (const auto* spin = qobject_cast<const QSpinBox*>(b.widget)) return spin->value();
    if (const auto* ratio = qobject_cast<const QDoubleSpinBox*>(b.widget)) return ratio->value();
    if (const auto* combo = qobject_cast<const QComboBox*>(b.widget)) {
        const int i = combo->currentIndex();
        // The added item's index is just its place at the end of the list, not the reported value,
        // so it must not be read as one.
        if (i < 0 || combo->itemData(i).toString() == QLatin1String(kExtraItem)) return std::nullopt;
        return i;
    }
    if (const auto* check = qobject_cast<const QCheckBox*>(b.widget)) {
        if (check->checkState() == Qt::PartiallyChecked) return std::nullopt;
        return check->isChecked() ? 1 : 0;
    }
    if (!b.bits.empty()) {
        long long mask = 0;
        for (std::size_t i = 0; i < b.bits.size() && i < b.info->bits.size(); ++i) {
            // One box in the third state makes the whole mask unknown, so no partial mask is
            // returned.
            if (b.bits[i]->checkState() == Qt::PartiallyChecked) return std::nullopt;
            if (b.bits[i]->isChecked()) mask |= b.info->bits[i].value;
        }
        // Boxes for 1 and 4 checked and the one for 2 clear give 5.
        return static_cast<double>(mask);
    }
    return std::nullopt;
}

// Runs for each change signal of a bound control. It ends with the new value sent, kept as the
// window's own while not connected, or replaced by what the chip last reported.
void ControlPanel::_person_changed(Bound& b)
{
    // Signals caused by the panel's own setting of controls end here and send nothing.
    if (_showing) return;
    const ConfigTable::Key& key = *b.info;
    // The control now holds the person's value: the reported value it showed is gone from it.
    if (b.beyond) {
        // Removing the item and narrowing the ranges can emit change signals again, which would
        // enter this method a second time.
        Showing showing(_showing);
        if (auto* check = qobject_cast<QCheckBox*>(b.widget)) check->setTristate(false);
        for (QCheckBox* box : b.bits) box->setTristate(false);
        if (auto* combo = qobject_cast<QComboBox*>(b.widget)) {
            const int extra = combo->findData(QString::fromLatin1(kExtraItem));
            // The added item stays while it is still the selected one; removing it would move the
            // selection to another value.
            if (extra >= 0 && extra != combo->currentIndex()) combo->removeItem(extra);
        }
        // Cleared before the control is read, because _shown() returns nothing as long as it is
        // set.
        b.beyond.reset();
        const auto value = _shown(b);
        if (value && !key.holds(*value)) {
            // Stepped from a reported value beyond the range to another beyond it: not a value
            // this window sends.
            _say(QStringLiteral("Not sent: %1 %2 is outside %3.")
                     .arg(key_label(key), QString::fromStdString(key.value_text(*value)), qstr(key.range_text())));
            // The mirror still has the reported value, so this shows it again with the widened
            // range. For a key that takes 0 to 10 with 20 reported, a step down to 19 ends here; a
            // typed 7 goes on.
            show_reported();
            return;
        }
        // Narrowed only now that the value is known to lie inside; done earlier, the box would
        // clamp an outside value to the limit and it would pass for the person's choice.
        if (auto* spin = qobject_cast<QSpinBox*>(b.widget))
            spin->setRange(static_cast<int>(key.lowest()), static_cast<int>(key.highest()));
        if (auto* ratio = qobject_cast<QDoubleSpinBox*>(b.widget)) {
            ratio->setDecimals(kRatioDecimals);
            ratio->setRange(key.min, key.max);
        }
    }
    update_enabling();
    if (key.command == ConfigTable::Command::none) return;  // the sampling frequency: sent with the output
    // After a successful send the control keeps the person's value. While not connected it does
    // too, as there is no chip to differ from.
    if (send_group(key.command) || !_connected) return;
    // Not sent: the control shows what the chip runs again, or the window's value where the chip
    // has not reported one.
    const ChipSession* s = _session ? _session() : nullptr;
    // show_reported() leaves an unreported key marked not_reported as it is, so the value that was
    // not sent would stay in view without this.
    if (s && s->mirror().freshness(key.name, _channel_of(b)) == Freshness::unreported) {
        Showing showing(_showing);
        _show_default(b);
    }
    show_reported();
}

// Sends one command with the values of all its keys, since a change of one control cannot go out
// alone. Returns true only when the sender took it; refusals made here leave a message through
// _say().
bool ControlPanel::send_group(ConfigTable::Command command)
{
    const ChipSession* s = _session ? _session() : nullptr;
    if (!s) return false;  // before Connect a change is the window's own, sent by nothing
    const bool per_channel =
        command == ConfigTable::Command::measure_channel || command == ConfigTable::Command::judge_channel;
    const int channel = per_channel ? (_focus ? _focus->currentIndex() : -1) : -1;
    const std::vector<int>& keys = ConfigTable::command_keys(command);

    std::vector<std::optional<double>> shown;
    for (const int k : keys) {
        const Bound* b = _bound(ConfigTable::key(k).name);
        shown.push_back(b ? _shown(*b) : std::nullopt);
    }
    std::vector<double> args;
    // The 0 only fills the place of a missing value so that takes() and command_text() get a full
    // list; when the command takes that key, the check below stops the send.
    for (const auto& v : shown) args.push_back(v.value_or(0));

    QStringList beyond, unreported;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const ConfigTable::Key& key = ConfigTable::key(keys[i]);
        // Keys the command does not take with these arguments neither block it nor need a
        // confirmation.
        if (!ConfigTable::takes(command, keys[i], args)) continue;
        const Bound* b = _bound(key.name);
        if (!shown[i]) {
            const double reported = b && b->beyond ? *b->beyond : 0;
            beyond << QStringLiteral("%1 %2 (this window takes %3)")
                          .arg(key_label(key), QString::fromStdString(key.value_text(reported)), qstr(key.range_text()));
        } else if (s->mirror().freshness(key.name, key.per_channel ? channel : -1) == Freshness::unreported) {
            unreported << QStringLiteral("%1 %2").arg(key_label(key), QString::fromStdString(key.value_text(*shown[i])));
        }
    }
    // Built before the refusals because both the message and the question quote it.
    const std::string text = ConfigTable::command_text(command, channel, args);
    if (!beyond.isEmpty()) {
        _say(QStringLiteral("Not sent: \"%1\" would also carry %2, which the chip reports and this window does not "
                            "send. Choose a value the control takes first.")
                 .arg(QString::fromStdString(text).section(' ', 0, 1), beyond.join(QStringLiteral(", "))));
        return false;
    }
    // Asks when the values to send mix reported and unreported keys. With four keys, one to three
    // unreported ones raise the question; with all four unreported it is sent without asking, and
    // the message at the end names them. A key the command does not take still counts among the
    // four.
    if (!unreported.isEmpty() && unreported.size() < static_cast<int>(keys.size())) {
        const QString question =
            QStringLiteral("\"%1\" sets these values too, which the chip has not reported yet:\n\n%2\n\nSend the "
                           "window's values for them?\n(Chip Restart makes the chip report its configuration.)")
                .arg(QString::fromStdString(text), unreported.join('\n'));
        if (!confirm || !confirm(QStringLiteral("Send to the chip"), question)) {
            _say(QStringLiteral("Nothing was sent."));
            return false;
        }
    }
    if (!_send(text)) return false;
    if (!unreported.isEmpty()) _say(QStringLiteral("Sent with the window's values for %1.").arg(unreported.join(", ")));
    return true;
}

// All commands this panel sends pass through here. False means that there is no sender or that it
// refused, and then nothing is logged as sent.
bool ControlPanel::_send(const std::string& command)
{
    if (!_send_command || !_send_command(command)) return false;
    Logger::d(Constants::window_log_tag, "Sent " + command);
    return true;
}

bool ControlPanel::enter_deep_sleep()
{
    // The deep-sleep parameters in the table's order: cycle, measure times, ratio, fixed value, fixed.
    const auto& params = ConfigTable::sleep_parameters();
    std::vector<QWidget*> w;
    for (const ConfigTable::SleepParameter& p : params)
        w.push_back(_form->findChild<QWidget*>(QString::fromUtf8(p.widget.data(), static_cast<int>(p.widget.size()))));
    // The fixed positions need at least five parameters in the table, in the order given above.
    const auto* cycle = qobject_cast<QSpinBox*>(w[0]);
    const auto* times = qobject_cast<QSpinBox*>(w[1]);
    const auto* ratio = qobject_cast<QDoubleSpinBox*>(w[2]);
    const auto* value = qobject_cast<QSpinBox*>(w[3]);
    const auto* fixed = qobject_cast<QCheckBox*>(w[4]);
    // A widget missing from the form, or of another class than expected, makes its pointer null;
    // then no command is built.
    if (!_sleep_channel || !cycle || !times || !ratio || !fixed || !value) return false;
    return _send(DeviceCommands::deep_sleep(_sleep_channel->currentIndex(), cycle->value(), times->value(), ratio->value(),
                                            fixed->isChecked(), value->value()));
}

bool ControlPanel::enter_light_sleep()
{
    return _sleep_channel && _send(DeviceCommands::light_sleep(_sleep_channel->currentIndex()));
}

bool ControlPanel::reset_baseline() { return _focus && _send(DeviceCommands::reset_baseline(_focus->currentIndex())); }

// Enables each control according to the one it depends on, going by what that one shows now. It
// therefore runs after values are set, whether by the panel or by a person.
void ControlPanel::update_enabling()
{
    const auto set = [](QWidget* w, bool on) {
        // ControlLock remembers the enabled state a widget had and gives it back on unlock, so
        // enabling it here meanwhile would break the lock.
        if (w && !w->property("senvik_locked").toBool()) w->setEnabled(on);
    };
    const auto widget = [this](std::string_view name) {
        return _form->findChild<QWidget*>(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    };
    // A box counts as on while it shows a value not 0 (also a reported one it cannot hold).
    const auto on = [](const QWidget* w) {
        const auto* box = qobject_cast<const QCheckBox*>(w);
        return box && box->checkState() != Qt::Unchecked;
    };
    for (const Bound* b : _bounds) {
        const ConfigTable::Key& key = *b->info;
        if (key.enabled_by.empty()) continue;
        const Bound* by = _bound(key.enabled_by);
        if (!by) continue;
        bool enabled = false;
        // With enabled_at 2 only the item at index 2 enables the control. A negative enabled_at
        // means any item after the first: 1 and 2 enable it, 0 and an empty selection (-1) do not.
        if (const auto* list = qobject_cast<const QComboBox*>(by->widget))
            enabled = key.enabled_at >= 0 ? list->currentIndex() == key.enabled_at : list->currentIndex() > 0;
        else
            enabled = on(by->widget);
        set(b->widget, enabled);
        for (QCheckBox* box : b->bits) set(box, enabled);
    }
    for (const ConfigTable::SleepParameter& p : ConfigTable::sleep_parameters())
        if (!p.enabled_by.empty()) set(widget(p.widget), on(widget(p.enabled_by)) == p.enabled_when_on);
}

// The widgets whose change or click leads to a command, plus those whose values go along with one,
// in the form ControlLock::lock() takes. Widgets missing from the form are skipped.
std::vector<QWidget*> ControlPanel::sending_controls() const
{
    std::vector<QWidget*> out;
    for (const Bound* b : _bounds) {
        if (b->info->command == ConfigTable::Command::none) continue;
        if (b->widget) out.push_back(b->widget);
        out.insert(out.end(), b->bits.begin(), b->bits.end());
    }
    // The sampling frequency goes with the output command; the sleep settings with "Deep sleep".
    if (const Bound* freq = _bound("sample_freq")) out.push_back(freq->widget);
    if (_sleep_channel) out.push_back(_sleep_channel);
    for (const ConfigTable::SleepParameter& p : ConfigTable::sleep_parameters())
        if (auto* w = _form->findChild<QWidget*>(QString::fromUtf8(p.widget.data(), static_cast<int>(p.widget.size()))))
            out.push_back(w);
    for (const char* name : {"btn_reset_baseline", "btn_reset_baseline_sleep", "checkb_wakeup_keep_thres",
                             "btn_lightsleep", "btn_deepsleep"})
        if (auto* w = _form->findChild<QWidget*>(QString::fromLatin1(name))) out.push_back(w);
    return out;
}

void ControlPanel::save_settings(QSettings& settings) const
{
    // Only the sampling frequency is stored; the cast needs its control to be a whole-number spin
    // box.
    if (const Bound* freq = _bound("sample_freq"))
        settings.setValue(QStringLiteral("view/sample_freq"), static_cast<const QSpinBox*>(freq->widget)->value());
}

void ControlPanel::restore_settings(const QSettings& settings)
{
    const auto freq = SettingsStore::number(settings, "view/sample_freq");
    if (Bound* b = _bound("sample_freq"); b && freq) {
        // A restored value is not a person's change. The box clamps it to its current range, so
        // fill() has to have run before.
        Showing showing(_showing);
        static_cast<QSpinBox*>(b->widget)->setValue(*freq);
    }
}

// The mark as text; empty both for a key without a mark and for one without a control.
QString ControlPanel::mark_of(std::string_view key) const
{
    const Bound* b = _bound(key);
    if (!b) return {};
    switch (b->mark) {
    case Mark::none: return {};
    case Mark::not_reported: return QStringLiteral("not reported");
    case Mark::stale: return QStringLiteral("stale");
    case Mark::cannot_hold: return QStringLiteral("cannot hold");
    case Mark::not_connected: return QStringLiteral("not connected");
    }
    return {};
}

// Draws the marks stored by the methods above, which call this last, after update_enabling():
// _set_mark() skips the tool tip of a disabled control.
void ControlPanel::_refresh_marks()
{
    for (Bound* b : _bounds) _set_mark(*b, b->mark, b->beyond);
}

void ControlPanel::_set_mark(Bound& b, Mark mark, const std::optional<double>& value)
{
    std::vector<QWidget*> widgets;
    if (b.widget) widgets.push_back(b.widget);
    widgets.insert(widgets.end(), b.bits.begin(), b.bits.end());
    QString tip;
    switch (mark) {
    case Mark::none: break;
    case Mark::not_reported: tip = QString::fromUtf8(kNotReportedTip); break;
    case Mark::stale: tip = QString::fromUtf8(kStaleTip); break;
    case Mark::not_connected: tip = QString::fromUtf8(kNotConnectedTip); break;
    case Mark::cannot_hold:
        tip = QStringLiteral("The chip reports %1; this control takes %2. It is shown as reported and never sent: "
                             "choose a value in %2 to send one.")
                  .arg(QString::fromStdString(value ? b.info->value_text(*value) : std::string("?")),
                       qstr(b.info->range_text()));
        break;
    }
    const int style = static_cast<int>(mark);
    for (QWidget* w : widgets) {
        // The property remembers the mark last drawn, so font and palette are touched only on a
        // change. A property never set also reads as 0, hence the check for validity: without it a
        // first mark numbered 0 would not be drawn.
        if (w->property("senvik_mark").toInt() != style || !w->property("senvik_mark").isValid()) {
            w->setProperty("senvik_mark", style);
            QFont font = w->font();
            font.setItalic(mark != Mark::none);
            font.setBold(mark == Mark::cannot_hold);
            w->setFont(font);
            if (mark == Mark::none) {
                // An empty palette drops the colours set here and lets the widget inherit its own
                // again.
                w->setPalette(QPalette());
            } else {
                // Grey for a value the chip does not vouch for now; dark orange for a reported value
                // the control cannot hold.
                const QColor colour = mark == Mark::cannot_hold ? QColor(0xB3, 0x4A, 0x00) : QColor(0x70, 0x70, 0x70);
                QPalette p = w->palette();
                for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
                    // The Disabled group is left alone, so a disabled control keeps its usual
                    // look.
                    p.setColor(QPalette::Active, role, colour);
                    p.setColor(QPalette::Inactive, role, colour);
                }
                w->setPalette(p);
            }
        }
        // A locked or disabled control keeps its tool tip (it may say why it is disabled).
        if (!w->isEnabled() || w->property("senvik_locked").toBool()) continue;
        if (w->toolTip() != tip) w->setToolTip(tip);
    }
}

void ControlPanel::_say(const QString& text)
{
    // Stored before the signal goes out, so a slot that reads _message through the panel finds
    // this text.
    _message = text;
    Logger::i(Constants::window_log_tag, text.toStdString());
    emit message(text);
}
