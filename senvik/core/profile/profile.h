#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/protocol/configMirror.h"
#include "senvik/core/protocol/configTable.h"
#include "senvik/core/session/readBack.h"

// Configuration profiles: a tuned configuration kept as a file, compared with a chip, put on a
// chip (through the chip session's apply with read-back), and handed to firmware as a C header.
//
// Model: the values the chip can be commanded to without side effects, one per settable slot of
// the configuration table (ConfigTable::settable_slots(): the global measure and judge settings,
// and slope, opt and threshold ratio of every touch channel 1..14). A slot is empty when the chip
// never reported it; such slots are left out of the file and listed under "unreported". The
// sampling frequency and the deep-sleep settings are not part of it: the only commands that set
// them also start the value output or put the chip to sleep.
//
// File (JSON, UTF-8): {"format": 1, "provenance": {...}, "global": {"refh": 3, ...},
// "channels": {"3": {"slope": 7, "opt": 0, "threshold_ratio": 0.02}, ...}}. Whole-number keys take
// any whole number a chip may report (a chip can run values the window's controls cannot hold,
// and the file keeps them as reported); threshold_ratio takes a number from 0 up in whole
// thousandths, as the chip holds it. A newer format, an unknown or repeated key, a value of the
// wrong type or out of range, a truncated or non-JSON text is refused with the first problem in
// document order, its line and its key; so is a file beyond max_file_bytes or nested deeper than
// max_depth (a profile is a few kilobytes, four levels deep). Values quoted in a message are cut.
namespace Profile {

inline constexpr int format_version = 1;
// Larger files are refused unread: a saved profile is a few kilobytes.
inline constexpr std::size_t max_file_bytes = 1024 * 1024;
// Objects and lists nested deeper are refused before the JSON is parsed (a profile needs 4).
inline constexpr int max_depth = 16;
inline constexpr int first_channel = ConfigTable::first_channel;
inline constexpr int last_channel = ConfigTable::last_channel;

using Slot = ConfigTable::Slot;
using Values = ReadBackPlan::Values;  // one per ConfigTable::settable_slots()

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
    std::string experiment;  // the settings experiment and point it came from, when it did
    std::vector<ChannelFigures> tuning;
};

struct Data {
    Values values = ReadBackPlan::no_values();
    Provenance provenance;

    // The slots that have no value, by name.
    std::vector<std::string> unreported() const;
    // Same values in every slot (provenance aside).
    bool same_values(const Data& other) const;
};

// A profile of what the chip reported; slots the chip never reported stay empty.
Data from_mirror(const ConfigMirror& mirror, Provenance provenance = {});
// A value as the file, the tables and the commands show it ("3", "0.020").
std::string format_value(const Slot& slot, double value);
// `text` for a terminal or a C comment: control characters, a backslash, bytes that are not
// UTF-8 and the sequences "*/", "/*" and "??" written as \xNN escapes, so that no text can end
// a comment or a line early; cut to `max_bytes` (marked "...") when longer.
std::string printable(std::string_view text, std::size_t max_bytes = std::string::npos);

std::string to_json(const Data& data);

struct LoadResult {
    std::optional<Data> data;
    std::string error;  // "line 7, key channels.3.slope: 9 is outside 0..7"
};
LoadResult parse(std::string_view text);
LoadResult load_file(const std::string& path);
// The text of a profile file, read as load_file reads it (a folder, a file beyond max_file_bytes
// or an unreadable one refused in plain words), for a caller that also needs the bytes (a hash).
bool read_text(const std::string& path, std::string& text, std::string& error);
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
std::vector<DiffRow> diff(const Data& profile, const ConfigMirror& mirror);
const char* state_name(DiffState state);  // "equal", "differs", "unknown", "not in profile"

// C header -----------------------------------------------------------------------------------

// One #define per value: SENVIK_TP_<KEY> for a global key, SENVIK_TP_CH<n>_<KEY> for a channel's,
// the key in upper case; threshold ratios as SENVIK_TP_CH<n>_THRESHOLD_RATIO in thousandths, as
// the chip takes them. Slots without a value get no line (a comment lists them). The provenance
// (tool, time, source and the chip's boot text) goes into the leading comment through printable().
std::string c_header(const Data& data);
std::string c_name(const Slot& slot);  // "SENVIK_TP_REFH", "SENVIK_TP_CH3_THRESHOLD_RATIO"
// The value a slot's #define holds (a ratio in thousandths).
long long c_value(const Slot& slot, double value);

// Provenance of a profile saved now: this tool's name and version and the UTC time.
Provenance provenance_now(std::string source, std::string banner = {});

}  // namespace Profile
