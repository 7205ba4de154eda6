#pragma once

#include <optional>
#include <string>
#include <vector>

#include "senvik/core/tuning/snrMeasurement.h"

class ConfigMirror;

// The tuning report file: a CSV text with the time, the source, the measurement settings, one row
// per channel of the results table and the chip's mirrored configuration. Rows end in CR LF. An
// unknown figure or value is an empty cell; the configuration names channels 1 to 14 as the window
// does, and "global" for a chip-wide key.
struct TuningReport {
    struct Row {
        SnrMeasurement::Result result;
        std::optional<double> current_ratio;
        std::string apply_status;  // "confirmed", "not confirmed (reports 0.030)", "sent" or empty
    };

    std::string time;    // ISO 8601, UTC
    std::string source;  // e.g. "Serial /dev/ttyUSB0 115200"
    SnrMeasurement::Settings settings;
    std::vector<Row> rows;

    // Column headers of the results part (also the page's table headers).
    static const std::vector<std::string>& headers();
    // What each column means and how it is computed (the page's header tool tips).
    static const std::vector<std::string>& header_tips();
    // The cells of one row as shown: fixed decimals, `missing` where a figure is missing (the page
    // shows "N/A", the file leaves the cell empty).
    static std::vector<std::string> cells(const Row& row, const std::string& missing = "N/A");

    std::string text(const ConfigMirror& config) const;
    // Writes text() to `path`; false when the file cannot be written.
    bool write(const std::string& path, const ConfigMirror& config) const;
};
