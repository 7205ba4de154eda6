#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/protocol/tpConfig.h"

// Configuration profiles: a tuned configuration kept as a file, compared with a chip, put on a
// chip with read-back, and handed to firmware as a C header.
//
// Model: the values the chip can be commanded to without side effects, as fixed slots: the nine
// global measure settings and the eight global judge settings (scalars), and slope, opt and
// threshold ratio of every touch channel 1..14. A slot is empty when the chip never reported it;
// such slots are left out of the file and listed under "unreported". The sampling frequency and
// the deep-sleep settings are not part of it: the only commands that set them also start the
// value output or put the chip to sleep.
//
// File (JSON, UTF-8): {"format": 1, "provenance": {...}, "global": {"refh": 3, ...},
// "channels": {"3": {"slope": 7, "opt": 0, "threshold_ratio": 0.02}, ...}}. Whole-number keys take
// JSON integers within the key's range (a labelled setting: 0 up to its last label; otherwise the
// option table's min..max); threshold_ratio takes a number in 0.001..1.0. A newer format, an
// unknown key, a value of the wrong type or out of range, a truncated or non-JSON text is refused
// with the first problem in document order, its line and its key.
//
// Apply: the slots where the profile and the chip's mirror differ (a slot the chip never reported
// counts as differing) are grouped by the command that sets them: one global measure command, one
// global judge command, and per channel one measure and one judge command. Each needed command is
// built once, from the profile's values merged with the chip's current ones for the arguments the
// profile leaves out, so the plan has the fewest commands possible. While denoise is off the chip
// keeps grade and cap level (the command carries -1), so they are neither sent nor awaited then.
//
// Read-back: all commands go out at once, in order (the chip takes them in turn; waiting for each
// echo before the next would cost a port read time-out per command on a quiet chip). A value is
// confirmed when a configuration record reports it back (threshold ratios compared in
// thousandths). Once no record has come for the timeout, what is still unconfirmed is "not
// confirmed". A chip error line is laid to the first command that nothing has answered yet (the
// chip answers in order): its values are "chip error", and the apply stops: the values still
// awaited are "stopped" and the caller drops the commands not yet written.
namespace Profile {

inline constexpr int format_version = 1;
inline constexpr int first_channel = 1;
inline constexpr int last_channel = Constants::plot_max_channels;

enum class Group { measure_global, judge_global, measure_channel, judge_channel };

struct KeySpec {
    const char* key;
    bool per_channel;
    Group group;
    const OptionTable* table;
    bool ratio;  // a threshold ratio: a real number, sent and exported in thousandths
    long long min() const;
    long long max() const;  // whole-number keys
};

// The keys of a profile: global keys first, in the order of their command's arguments, then the
// per-channel keys.
const std::vector<KeySpec>& keys();
const KeySpec* find_key(std::string_view key);

// A slot: one global key, or one per-channel key of one channel (channel -1 for a global key).
struct Slot {
    int key;      // index into keys()
    int channel;  // -1 for a global key
    bool operator==(const Slot&) const = default;
};
// Every slot in a fixed order: the globals, then channel by channel slope, opt, threshold ratio.
const std::vector<Slot>& all_slots();
int slot_index(std::string_view key, int channel);  // -1 when there is no such slot
std::string slot_name(const Slot& slot);            // "refh", "slope[3]"
inline const KeySpec& spec(const Slot& slot) { return keys()[static_cast<std::size_t>(slot.key)]; }

using Values = std::vector<std::optional<double>>;  // one per slot

// Per-channel figures of the Tune page at the time of saving.
struct ChannelFigures {
    int channel = 0;
    std::optional<double> snr, signal, noise;
};

struct Provenance {
    std::string tool;       // "Senvik 1.4.0"
    std::string saved_utc;  // ISO 8601, "2026-12-16T07:50:00Z"
    std::string source;     // port or host
    std::string banner;     // the chip's boot text, when it printed one
    std::vector<ChannelFigures> tuning;
};

struct Data {
    Values values = Values(all_slots().size());
    Provenance provenance;

    // The slots that have no value, by name.
    std::vector<std::string> unreported() const;
    // Same values in every slot (provenance aside).
    bool same_values(const Data& other) const;
};

// The value of a slot in the mirror; nullopt when the chip has not reported it (or reported a
// text, which no profile key takes).
std::optional<double> mirror_value(const ConfigMap& mirror, const Slot& slot);
// A profile of what the mirror holds; slots the chip never reported stay empty.
Data from_mirror(const ConfigMap& mirror, Provenance provenance = {});
// Two values of a slot are equal as the chip takes them (ratios in thousandths).
bool same_value(const Slot& slot, double a, double b);
// A value as the file, the tables and the commands show it ("3", "0.020").
std::string format_value(const Slot& slot, double value);

std::string to_json(const Data& data);

struct LoadResult {
    std::optional<Data> data;
    std::string error;  // "line 7, key channels.3.slope: 9 is outside 0..7"
};
LoadResult parse(std::string_view text);
LoadResult load_file(const std::string& path);
// Writes `text` to `path` whole (through a temporary file); false with `error` set otherwise.
bool write_file(const std::string& path, const std::string& text, std::string& error);

// Compare ------------------------------------------------------------------------------------

enum class DiffState { equal, differs, unknown, not_in_profile };
struct DiffRow {
    Slot slot;
    std::optional<double> chip;     // empty: the chip never reported it
    std::optional<double> profile;  // empty: the profile leaves it out
    DiffState state;
};
std::vector<DiffRow> diff(const Data& profile, const ConfigMap& mirror);
const char* state_name(DiffState state);  // "equal", "differs", "unknown", "not in profile"

// Apply --------------------------------------------------------------------------------------

struct Expectation {
    int slot;  // index into all_slots()
    double value;
};
struct PlannedCommand {
    std::string text;
    std::vector<Expectation> expect;  // the profile's values this command sets
};
struct Plan {
    std::vector<PlannedCommand> commands;
    // Differing slots no command can set: an argument of their command is neither in the
    // profile nor reported by the chip (a command is never built from a guess).
    std::vector<Expectation> unsettable;
};
Plan plan(const Data& profile, const ConfigMap& mirror);

// The commands that put a profile on a chip whose values are all unknown: every value it holds.
inline Plan full_plan(const Data& profile) { return plan(profile, ConfigMap{}); }

// Text of a chip error line ("error: ...", or "E (123) ..." as the firmware's log prints it);
// nullopt for any other line. Surrounding blanks and the line end are ignored.
std::optional<std::string> chip_error(std::string_view line);

enum class Outcome { pending, confirmed, not_confirmed, chip_error, stopped, not_sent };
const char* outcome_name(Outcome outcome);

class ReadBack {
public:
    struct KeyResult {
        int slot;
        double value;                 // the profile's value
        std::optional<double> seen;   // the chip's last report of the slot since the apply began
        Outcome outcome;
        int command;                  // index of the command that sets it; -1 for none
    };

    explicit ReadBack(Plan plan, double timeout_s = 2.0);

    // Starts the apply: the commands to send now, all of them, in order.
    std::vector<std::string> start(double now_s);
    // A configuration record (cf, time, channel, key, type, value) from the chip.
    void take_record(const Fields& record, double now_s);
    // A console line from the chip: an error line stops the apply.
    void take_line(std::string_view line);
    // The clock: once no record came for the timeout, the values still awaited are not confirmed.
    void tick(double now_s);

    bool started() const { return started_; }
    bool finished() const { return finished_; }
    bool all_confirmed() const;
    int commands_sent() const { return started_ ? static_cast<int>(plan_.commands.size()) : 0; }
    const std::vector<KeyResult>& results() const { return results_; }
    const Plan& planned() const { return plan_; }
    // When the last value was confirmed (or the apply ended otherwise), on the caller's clock.
    double finished_at() const { return finished_at_; }
    // The command the chip refused and its error text; empty unless it did.
    const std::string& failed_command() const { return failed_command_; }
    const std::string& chip_error_text() const { return chip_error_; }

private:
    void finish(Outcome pending_as, double now_s);

    Plan plan_;
    double timeout_s_;
    std::vector<KeyResult> results_;
    std::vector<bool> answered_;  // per command: a record of one of its values came
    bool started_ = false;
    bool finished_ = false;
    double last_activity_ = 0;
    double finished_at_ = 0;
    std::string failed_command_;
    std::string chip_error_;
};

// C header -----------------------------------------------------------------------------------

// One #define per value: SENVIK_TP_<KEY> for a global key, SENVIK_TP_CH<n>_<KEY> for a channel's,
// the key in upper case; threshold ratios as SENVIK_TP_CH<n>_THRESHOLD_RATIO in thousandths, as
// the chip takes them. Slots without a value get no line (a comment lists them).
std::string c_header(const Data& data);
std::string c_name(const Slot& slot);  // "SENVIK_TP_REFH", "SENVIK_TP_CH3_THRESHOLD_RATIO"
// The value a slot's #define holds (a ratio in thousandths).
long long c_value(const Slot& slot, double value);

// Provenance of a profile saved now: this tool's name and version and the UTC time.
Provenance provenance_now(std::string source, std::string banner = {});

}  // namespace Profile
