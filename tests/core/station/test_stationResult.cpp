// Verdicts and evidence: a measurement outside its limits or without a value fails the board, the
// run's outcome follows its records, and the JUnit report reads back with the value and the limit
// in each failure message.
#include <gtest/gtest.h>

#include <QXmlStreamReader>
#include <map>
#include <nlohmann/json.hpp>

#include "senvik/core/station/stationResult.h"

namespace {

// Hand-made SNR results go through StationResult::judge, which gives one record each for baseline,
// noise_pp, snr and signal, in that order. decide then turns the records into the run's outcome,
// so it has to run after the last record is added and before a report that shows the outcome is
// written. The JSON and JUnit texts are mostly checked by parsing them again, which tests the
// escaping along with the content.
SnrMeasurement::Result row(int ch, double baseline, double noise, std::optional<double> signal)
{
    SnrMeasurement::Result r;
    r.channel = ch;
    r.reported = true;
    r.noise_count = 100;
    // A noise phase marked as complete lets the peak-to-peak value be judged; the case with noise
    // cut short takes this mark back.
    r.noise_complete = true;
    r.baseline = baseline;
    r.mean = baseline;
    r.noise_pp = noise;
    // Without a signal the touch fields keep their defaults, which judge reports as "no touch
    // measured" when touches were asked for.
    if (signal) {
        r.touches = 1;
        r.signal = signal;
        // Zero noise leaves the ratio empty and avoids a division by zero. Otherwise a signal of
        // 135 over a noise of 26 gives 5.19.
        r.snr = noise > 0 ? std::optional<double>(*signal / noise) : std::nullopt;
    }
    return r;
}

// Joins the failure texts in record order, so that a table case can state all its expected
// failures as one string. Skipped records are left out whatever their pass flag says.
std::string failures(const std::vector<StationMeasurement>& ms)
{
    std::string s;
    for (const auto& m : ms)
        if (!m.pass && !m.skipped) s += (s.empty() ? "" : "; ") + m.failure_text();
    return s;
}

}  // namespace

TEST(StationResultTest, MeasurementsAreJudgedAgainstTheirLimits)
{
    // snr_min is not set here and keeps its default of 5.0, which the SNR cases below are judged
    // against.
    StationLimits lim;
    lim.baseline_min = 1000;
    lim.baseline_max = 2000;
    lim.noise_pp_max = 30;
    lim.signal_min = 50;
    // With nothing but the channel set, this stands for a channel that never reported, and all
    // four records must fail for want of samples.
    SnrMeasurement::Result silent;
    silent.channel = 4;
    // Its noise of 20 would be within the limit of 30; the record fails because only 40 samples
    // came in before the channel stalled.
    SnrMeasurement::Result short_noise = row(5, 1500, 20, 200);
    short_noise.noise_complete = false;
    short_noise.noise_count = 40;
    short_noise.stalled = true;
    // Limits are inclusive: baseline 2000, noise 30 and 150 / 30 = 5.0 sit exactly on theirs and
    // pass. The weak signal has a good ratio, 40 / 5 = 8, so it fails on the signal limit alone.
    const struct {
        const char* what;
        SnrMeasurement::Result r;
        bool touched;
        std::string failures;
    } cases[] = {
        {"worked pass", row(1, 1500, 26, 135), true, ""},                   // SNR 5.19
        {"worked fail", row(1, 1500, 30, 130), true, "snr=4.33 < 5.0"},     // SNR 4.33
        {"exactly at the limits", row(1, 2000, 30, 150), true, ""},
        {"baseline low, noise high", row(2, 999.5, 31, 310), true, "baseline=999.5 < 1000.0; noise_pp=31.0 > 30.0"},
        {"weak signal", row(3, 1500, 5, 40), true, "signal=40.0 < 50.0"},
        {"no touch", row(3, 1500, 10, std::nullopt), true, "snr: no touch measured; signal: no touch measured"},
        {"no touches asked", row(3, 1500, 10, std::nullopt), false, ""},
        {"silent channel", silent, true,
         "baseline: no samples; noise_pp: no samples; snr: no samples; signal: no samples"},
        {"noise cut short", short_noise, false, "noise_pp: only 40 noise samples (stopped reporting)"},
    };
    for (const auto& c : cases) {
        const auto ms = StationResult::judge(c.r, lim, c.touched);
        EXPECT_EQ(failures(ms), c.failures) << c.what;
        // Without touches the SNR and signal limits are kept as records that say they were not checked.
        EXPECT_EQ(ms.size(), 4u) << c.what;
        StationResult result;
        result.measurements = ms;
        result.decide();
        EXPECT_EQ(result.outcome, c.failures.empty() ? StationOutcome::pass : StationOutcome::fail) << c.what;
    }
    // A signal without a limit and without a touch is information, not a failure of its own.
    StationLimits defaults;
    const auto ms = StationResult::judge(row(1, 1500, 10, std::nullopt), defaults, true);
    EXPECT_EQ(failures(ms), "snr: no touch measured");

    // An error or an abort stays whatever the records say; the exit codes follow the outcome.
    StationResult error;
    error.outcome = StationOutcome::aborted;
    error.error = "stopped by the operator";
    error.measurements = StationResult::judge(row(1, 1500, 26, 135), defaults, true);
    error.decide();
    EXPECT_EQ(error.outcome, StationOutcome::aborted);
    EXPECT_EQ(StationResult::exit_code(StationOutcome::pass), 0);
    EXPECT_EQ(StationResult::exit_code(StationOutcome::fail), 1);
    EXPECT_EQ(StationResult::exit_code(StationOutcome::error), 2);
    EXPECT_EQ(StationResult::exit_code(StationOutcome::aborted), 3);
    StationResult empty;
    empty.decide();
    EXPECT_EQ(empty.outcome, StationOutcome::fail);  // nothing measured is never a pass
}

TEST(StationResultTest, JsonAndJUnitCarryTheRecordsAndReadBack)
{
    StationLimits lim;
    lim.noise_pp_max = 25;
    StationResult r;
    r.run_id = "run-1";
    r.station = "st1";
    // The serial holds characters that XML must escape. It reads back unchanged as the suite name
    // only if the writer does so.
    r.serial = "SN<7>&";
    r.plan_name = "plan \"A\"";
    // The argument is in milliseconds since the Unix epoch, and the text is in UTC, as the closing
    // Z says.
    r.start = StationResult::iso_time(1765870801123LL);
    r.duration_s = 6.5;
    r.measurements = StationResult::judge(row(1, 1500, 26, 135), lim, true);
    const auto more = StationResult::judge(row(2, 1500, 30, 96), lim, true);
    r.measurements.insert(r.measurements.end(), more.begin(), more.end());
    r.decide();
    EXPECT_EQ(r.start, "2025-12-16T07:40:01.123Z");
    // The same moment without dashes and colons, in the form that the result names in
    // test_resultSpool.cpp carry.
    EXPECT_EQ(StationResult::file_time(1765870801123LL), "20251216T074001.123Z");

    const auto j = nlohmann::json::parse(r.json());
    EXPECT_EQ(j["outcome"], "FAIL");
    EXPECT_EQ(j["run_id"], "run-1");
    ASSERT_EQ(j["measurements"].size(), 8u);
    EXPECT_EQ(j["measurements"][1]["name"], "noise_pp");
    EXPECT_EQ(j["measurements"][1]["high"], 25.0);
    // A limit that is not set is written as an explicit null. The key has to be there, because j
    // is const and the library's const operator[] does not allow a missing key.
    EXPECT_TRUE(j["measurements"][1]["low"].is_null());
    EXPECT_EQ(j["measurements"][1]["outcome"], "FAIL");

    QXmlStreamReader x(QString::fromStdString(r.junit_xml()));
    std::map<std::string, std::string> cases, out;
    std::string suite, tests, failures, testcase;
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement()) continue;
        const auto a = x.attributes();
        if (x.name() == QLatin1String("testsuite")) {
            suite = a.value("name").toString().toStdString();
            tests = a.value("tests").toString().toStdString();
            failures = a.value("failures").toString().toStdString();
        } else if (x.name() == QLatin1String("testcase")) {
            testcase = a.value("name").toString().toStdString();
            // Every test case starts with an empty message, and a failure element nested in it
            // overwrites that, so an empty string means passed.
            cases[testcase] = "";
        } else if (x.name() == QLatin1String("failure")) {
            cases[testcase] = a.value("message").toString().toStdString();
        } else if (x.name() == QLatin1String("system-out")) {
            out[testcase] = x.readElementText().toStdString();
        }
    }
    // The reader also counts as at its end after a parse error, so without this check a broken
    // report would just look like a short one.
    ASSERT_FALSE(x.hasError()) << x.errorString().toStdString();
    EXPECT_EQ(suite, "SN<7>&");
    EXPECT_EQ(tests, "8");
    // Noise of 26 and 30 against 25 fails on both channels, and on CH2 the ratio 96 / 30 = 3.2
    // fails too. CH1's 5.19 passes, which leaves three.
    EXPECT_EQ(failures, "3");
    // Counted before the lookups below, because operator[] of a map adds an empty entry for an
    // unknown name, and that would read like a passing case.
    EXPECT_EQ(cases.size(), 8u);
    EXPECT_EQ(cases["CH1.snr"], "");
    EXPECT_EQ(cases["CH1.noise_pp"], "noise_pp=26.0 > 25.0");
    EXPECT_EQ(cases["CH2.noise_pp"], "noise_pp=30.0 > 25.0");
    EXPECT_EQ(cases["CH2.snr"], "snr=3.2 < 5.0");
    EXPECT_EQ(cases["CH2.baseline"], "");
    // A passing case shows what was measured against what, where a CI server shows it.
    EXPECT_EQ(out["CH1.snr"], "snr=5.19 ratio (lower limit 5.0, no upper limit): PASS");
    // A value without limits is still recorded and counts as a pass.
    EXPECT_EQ(out["CH2.baseline"], "baseline=1500.0 counts (no lower limit, no upper limit): PASS");
    EXPECT_EQ(out["CH2.snr"], "snr=3.2 ratio (lower limit 5.0, no upper limit): FAIL");

    // A run that could not be made carries one error case with its reason.
    StationResult err;
    err.serial = "E1";
    err.outcome = StationOutcome::error;
    err.error = "no chip: cannot open /dev/x";
    // There are no records here and decide is not called: the report is made from the outcome and
    // the error text alone.
    const std::string xml = err.junit_xml();
    EXPECT_NE(xml.find("errors=\"1\""), std::string::npos);
    // Matches the raw text, so a change in how the element is written, such as a separate closing
    // tag, also fails here.
    EXPECT_NE(xml.find("<error message=\"ERROR: no chip: cannot open /dev/x\"/>"), std::string::npos);
}

// A limit that needs a touch, in a run without touches, is neither a pass nor a failure: the
// result, the JUnit report and the summary say it was not checked.
TEST(StationResultTest, LimitsThatNeedTouchesAreSkippedWithoutThem)
{
    StationLimits lim;  // snr_min 5.0 by default
    lim.signal_min = 80;
    StationResult r;
    r.serial = "S1";
    r.measurements = StationResult::judge(row(1, 1500, 10, std::nullopt), lim, false);
    r.decide();
    // The pass rests on baseline and noise_pp, which were checked; the two skipped records do not
    // count against it.
    EXPECT_EQ(r.outcome, StationOutcome::pass);
    ASSERT_EQ(r.measurements.size(), 4u);
    for (const auto& m : r.measurements) {
        const bool needs_touch = m.name == "snr" || m.name == "signal";
        EXPECT_EQ(m.skipped, needs_touch) << m.name;
        EXPECT_EQ(m.failure_text(), "") << m.name;
    }

    const auto j = nlohmann::json::parse(r.json());
    ASSERT_EQ(j["measurements"].size(), 4u);
    EXPECT_EQ(j["measurements"][2]["name"], "snr");
    EXPECT_EQ(j["measurements"][2]["outcome"], "SKIPPED");
    // The limit stays in the record although nothing was held against it, so a reader can see what
    // was left unchecked.
    EXPECT_EQ(j["measurements"][2]["low"], 5.0);
    EXPECT_NE(j["measurements"][2]["note"].get<std::string>().find("no touches"), std::string::npos);
    EXPECT_EQ(j["measurements"][0]["outcome"], "PASS");

    QXmlStreamReader x(QString::fromStdString(r.junit_xml()));
    std::map<std::string, std::string> skipped;
    std::string testcase, suite_skipped;
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement()) continue;
        if (x.name() == QLatin1String("testsuite")) suite_skipped = x.attributes().value("skipped").toString().toStdString();
        if (x.name() == QLatin1String("testcase")) testcase = x.attributes().value("name").toString().toStdString();
        if (x.name() == QLatin1String("skipped"))
            skipped[testcase] = x.attributes().value("message").toString().toStdString();
    }
    ASSERT_FALSE(x.hasError()) << x.errorString().toStdString();
    EXPECT_EQ(suite_skipped, "2");
    EXPECT_EQ(skipped.size(), 2u);
    EXPECT_NE(skipped["CH1.snr"].find("not checked"), std::string::npos) << skipped["CH1.snr"];
    EXPECT_NE(skipped["CH1.signal"].find("not checked"), std::string::npos);

    // Nothing but skipped records is not a pass.
    StationResult only;
    // Index 2 is the snr record, which was skipped, so this result holds nothing that was checked.
    only.measurements = {r.measurements[2]};
    only.decide();
    EXPECT_EQ(only.outcome, StationOutcome::fail);
}
