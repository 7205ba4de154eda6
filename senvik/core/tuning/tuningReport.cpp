/*
 * Formats the tuning results from one set of cells, for the page as well as for a CSV file with
 * CRLF line ends. text() writes a settings block, the channel table and the configuration,
 * separated by empty lines, and write() stores that text. headers(), header_tips() and cells() are
 * parallel lists, so a column added, dropped or moved in one has to change in all three.
 */
#include "senvik/core/tuning/tuningReport.h"

#include <fstream>

#include <fmt/format.h>

#include "senvik/core/protocol/configMirror.h"

namespace {

constexpr const char* eol = "\r\n";

std::string fixed(const std::optional<double>& v, int decimals, const std::string& missing)
{
    // The inner braces take the number of decimals as an argument: 12.34 with one decimal gives
    // "12.3".
    return v ? fmt::format("{:.{}f}", *v, decimals) : missing;
}

// Minimal quoting: a field with a comma, a quote or a line break is quoted, quotes doubled.
std::string csv_field(const std::string& s)
{
    // Plain fields pass unchanged, while a,"b" is written as "a,""b""".
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csv_row(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The comma goes before each field but the first, so an empty last field still keeps its
        // column.
        if (i) line += ',';
        line += csv_field(fields[i]);
    }
    return line + eol;
}

}  // namespace

const std::vector<std::string>& TuningReport::headers()
{
    static const std::vector<std::string> h{"Channel",
                                            "Baseline (counts)",
                                            "Noise p-p (counts)",
                                            "Noise std (counts)",
                                            "Noise peak (counts)",
                                            "Touches",
                                            "Signal (counts)",
                                            "SNR",
                                            "Pass",
                                            "Current ratio",
                                            "Suggested ratio",
                                            "Margin in (counts)",
                                            "Margin out (counts)",
                                            "Apply",
                                            "Note"};
    return h;
}

const std::vector<std::string>& TuningReport::header_tips()
{
    // Adjacent literals without a comma between them form one tip; a comma inside such a group
    // would shift the tips after it to the wrong columns.
    static const std::vector<std::string> tips{
        "Touch channel",
        "Mean baseline reported by the chip over the noise window",
        "Noise peak to peak: largest minus smallest raw value over the noise window (hands off)",
        "Standard deviation of raw over the noise window",
        "Noise peak: largest deviation of raw from its untouched mean, max |raw - mean|",
        "Touches measured: from the chip's trigger records, from raw values beyond 2 x the noise peak to peak, "
        "or handed over from the plot",
        "Signal: |mean raw while touched - untouched mean|, of the weakest touch (the first and last 20 % of "
        "each touch left out)",
        "Signal-to-noise ratio: signal / noise peak to peak",
        "pass when the SNR reaches the minimum SNR (and the signal the minimum signal, if set)",
        "Threshold ratio the chip reported for the channel (\"not reported\" until it does)",
        "Threshold share x signal / baseline, rounded down to thousandths; only where both margins are positive",
        "(threshold - hysteresis) - largest untouched deviation from the baseline; must be > 0, or noise "
        "would count as touches (threshold = suggested ratio x baseline, hysteresis 10 % of the signal)",
        "weakest signal - (threshold + hysteresis); must be > 0, or a light touch would be missed",
        "What became of the suggestion sent to the chip",
        "Why a figure is missing, or what to look at"};
    return tips;
}

std::vector<std::string> TuningReport::cells(const Row& row, const std::string& missing)
{
    const SnrMeasurement::Result& r = row.result;
    // The verdict has three states: without one the placeholder stays, and only a present value
    // becomes pass or fail.
    std::string pass = missing;
    if (r.pass) pass = *r.pass ? "pass" : "fail";
    return {fmt::format("CH{}", r.channel),
            fixed(r.baseline, 1, missing),
            fixed(r.noise_pp, 1, missing),
            fixed(r.noise_std, 2, missing),
            fixed(r.noise_peak_dev, 1, missing),
            std::to_string(r.touches),
            fixed(r.signal, 1, missing),
            fixed(r.snr, 2, missing),
            pass,
            // The page names a ratio the chip has not reported; the file leaves it empty.
            row.current_ratio ? fixed(row.current_ratio, 3, missing) : (missing.empty() ? missing : "not reported"),
            fixed(r.suggested_ratio, 3, missing),
            fixed(r.margin_in, 1, missing),
            fixed(r.margin_out, 1, missing),
            row.apply_status,
            r.note};
}

std::string TuningReport::text(const ConfigMirror& config) const
{
    std::string out = csv_row({"Senvik tuning report"});
    out += csv_row({"time", time});
    out += csv_row({"source", source});
    // Labels and values alternate within one row. A share of 0.6 is written as "60 %", and a
    // minimum signal of 0 or less as "off".
    out += csv_row({"noise samples", std::to_string(settings.noise_samples), "minimum SNR",
                    fmt::format("{:.2f}", settings.min_snr), "threshold share of signal",
                    fmt::format("{:.0f} %", settings.suggest_fraction * 100), "minimum signal",
                    settings.min_signal > 0 ? fmt::format("{:.0f}", settings.min_signal) : std::string("off")});
    out += eol;
    out += csv_row(headers());
    // The empty placeholder leaves missing figures as empty fields, and it also makes cells()
    // leave out the words "not reported".
    for (const Row& row : rows) out += csv_row(cells(row, std::string()));
    out += eol;
    out += csv_row({"configuration"});
    out += csv_row({"key", "channel", "value"});
    for (const std::string& key : config.keys()) {
        // A global setting takes one row with "global" in the channel column, so both kinds of
        // setting share the same three columns.
        if (!config.per_channel(key)) {
            const auto v = config.value(key);
            out += csv_row({key, "global", v ? config_text(*v) : std::string()});  // empty: not reported
            continue;
        }
        // Slot n is channel n; slot 0 is no channel of the window and only written when reported.
        for (int ch = 0; ch < ConfigMirror::channel_slots; ++ch) {
            const auto v = config.value(key, ch);
            // With nothing reported for a key, slot 0 gives no row, while the other slots still
            // appear with an empty value.
            if (ch > 0 || v) out += csv_row({key, std::to_string(ch), v ? config_text(*v) : std::string()});
        }
    }
    return out;
}

bool TuningReport::write(const std::string& path, const ConfigMirror& config) const
{
    // Binary mode keeps the CRLF ends as written; text mode on Windows would turn each into CR CR
    // LF. An existing file is emptied here, before the new text is written.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << text(config);
    // Output may sit in the stream's buffer until it is flushed, so testing the state earlier
    // could miss a failed write, such as on a full disk.
    f.flush();
    return static_cast<bool>(f);
}
