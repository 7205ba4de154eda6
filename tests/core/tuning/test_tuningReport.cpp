// The report file as a spreadsheet reads it: unknown figures and unreported values are empty
// cells, chip-wide keys are "global", channels are numbered 1 to 14 as in the window.
#include <string>

#include <gtest/gtest.h>

#include "senvik/core/protocol/configMirror.h"
#include "senvik/core/tuning/tuningReport.h"

namespace {

TuningReport report_of(const SnrMeasurement::Result& result)
{
    TuningReport report;
    report.time = "2026-01-02T03:04:05Z";
    report.source = "Serial /dev/ttyUSB0 115200";
    report.rows.push_back({result, std::nullopt, ""});
    return report;
}

TEST(TuningReport, UnknownIsEmptyGlobalIsNamedChannelsFromOne)
{
    ConfigMirror config;  // touch_init and most slots not reported
    config.apply({"cf", "1", "-1", "sample_freq", "int", "50"});
    config.apply({"cf", "1", "2", "threshold_ratio", "float", "0.05"});
    config.apply({"cf", "1", "0", "in_deepsleep", "int", "1"});  // slot 0 only when the chip reports it

    SnrMeasurement::Result r;
    r.channel = 2;
    r.baseline = 1000.0;
    r.noise_pp = 4.0;
    const std::string text = report_of(r).text(config);

    EXPECT_NE(text.find("\r\nCH2,1000.0,4.0,,,0,,,,,,,,,\r\n"), std::string::npos) << text;
    for (const char* row : {"sample_freq,global,50\r\n", "touch_init,global,\r\n", "threshold_ratio,1,\r\n",
                            "threshold_ratio,2,0.05\r\n", "threshold_ratio,14,\r\n", "in_deepsleep,0,1\r\n"})
        EXPECT_NE(text.find(std::string("\r\n") + row), std::string::npos) << row;
    for (const char* absent : {"-1", "N/A", "threshold_ratio,0,", "threshold_ratio,15,"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST(TuningReport, PageCellsStillSayNotAvailable)
{
    SnrMeasurement::Result r;
    r.channel = 14;
    const auto cells = TuningReport::cells({r, std::nullopt, ""});
    EXPECT_EQ(cells.front(), "CH14");
    EXPECT_EQ(cells[1], "N/A");
    EXPECT_EQ(cells[8], "N/A");  // pass
    EXPECT_EQ(cells[9], "not reported") << "the ratio the chip runs is not guessed";
    EXPECT_EQ(TuningReport::cells({r, std::nullopt, ""}, "")[9], "") << "the file leaves it empty";
}

}  // namespace
