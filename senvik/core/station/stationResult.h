#pragma once

#include <optional>
#include <string>
#include <vector>

#include "senvik/core/station/stationPlan.h"
#include "senvik/core/tuning/snrMeasurement.h"

// The verdict and the evidence of one station run. judge() turns one channel's row of the SNR
// measurement into measurement records (name, channel, value, unit, lower and upper limit,
// outcome): baseline, noise peak-to-peak and, when the channels were touched, SNR and signal. A
// record whose value is missing (no samples, no touch) fails: a check that could not be made is
// never a pass. Without touches, a limit on SNR or signal is recorded as SKIPPED (not checked),
// which fails nothing and passes nothing. The run's outcome is FAIL as soon as one record fails,
// unless the run could not be made at all (ERROR) or the operator stopped it (ABORTED); exit codes
// 0, 1, 2, 3.
//
// Two renderings: the JSON result (the file of the results folder and the MQTT message, with a
// unique run id so that a consumer can drop a duplicate) and a JUnit XML report (one test suite
// named by the board's serial, one test case per channel and measurement, the measured value and
// the limit in the failure message, e.g. "snr=3.2 < 5.0", since some readers show nothing else;
// every case, a pass too, carries its value, unit and limits in its system-out, and a skipped one
// its reason in <skipped>).
struct StationMeasurement {
    std::string name;   // "baseline", "noise_pp", "snr", "signal"
    int channel = 0;
    std::optional<double> value;
    std::string unit;   // "counts" or "ratio"
    std::optional<double> low, high;
    bool pass = false;
    bool skipped = false;  // a limit that the run could not check (no touches): neither pass nor fail
    std::string note;   // why the value is missing, or why it was not checked

    // "snr=3.2 < 5.0", "noise_pp=61.0 > 50.0", "snr: no touch measured"; empty for a pass or a
    // skipped record.
    std::string failure_text() const;
    // The record in one line: "snr=5.19 ratio (lower limit 5.0, no upper limit): PASS".
    std::string detail_text() const;
    // "PASS", "FAIL" or "SKIPPED".
    const char* outcome_name() const;
};

enum class StationOutcome { pass, fail, error, aborted };

struct StationResult {
    std::string run_id;        // unique per run
    std::string station, serial;
    std::string plan_name, plan_hash;
    std::string profile_hash;  // empty when no profile was applied
    std::string touches;       // "none", "fixture" or "operator"
    std::string source;        // the chip's port, as given
    std::string start, end;    // ISO 8601 UTC with milliseconds
    double duration_s = 0;
    StationOutcome outcome = StationOutcome::error;
    std::string error;         // why the run is ERROR or ABORTED
    std::vector<StationMeasurement> measurements;

    // The records of one channel against its limits. `touched`: the plan asked for touches.
    static std::vector<StationMeasurement> judge(const SnrMeasurement::Result& row, const StationLimits& limits,
                                                 bool touched);
    // PASS or FAIL from the records; an ERROR or ABORTED outcome stays as it is.
    void decide();

    static const char* outcome_name(StationOutcome outcome);
    static int exit_code(StationOutcome outcome);
    // A value rounded to two decimals in its shortest form with at least one decimal: 3.2, 5.0.
    static std::string number_text(double value);
    // Letters, digits, '-', '_' and '.', 1 to 64 of them: usable in a file name and a topic level.
    static bool is_safe_name(const std::string& text);
    // ISO 8601 UTC with milliseconds of a time in ms since the epoch, and its compact form for
    // file names (20261216T074001.123Z).
    static std::string iso_time(long long ms_since_epoch);
    static std::string file_time(long long ms_since_epoch);

    std::string json() const;
    std::string junit_xml() const;
};
