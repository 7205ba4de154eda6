// The headless link of the terminal commands against the virtual chip: samples and records
// arrive once each, the chip's lines reach its session in order, an unplug is noticed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/tempDir.h"
#include "senvik/core/pipeline/chipLink.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/processors/Serial.h"
#include "support/virtualChipProcess.h"

using testsupport::VirtualChipProcess;

TEST(ChipLinkTest, SamplesOnceEachRecordsToTheMirrorAndAnEndIsNoticed)
{
    VirtualChipProcess chip({"--predictable"});
    // The process is started by the constructor, so a missing or broken executable shows up here,
    // with the path that was tried. Nothing below makes sense without a port to open.
    ASSERT_TRUE(chip.started()) << "SENVIK_VIRTUAL_CHIP=" << VirtualChipProcess::executable();
    ChipLink::Options options;
    options.port = chip.path();
    // The port is offered to SerialProcess before open(), because a serial source that does not
    // find its port among the listed ones does not start.
    SerialProcess::offer_port(chip.path());
    options.samples = 256;
    ChipLink link(options);
    std::string error;
    ASSERT_TRUE(link.open(error)) << error;
    ASSERT_NE(link.session(), nullptr);
    EXPECT_FALSE(link.session()->mirror().any_reported()) << "a new connection knows nothing of the chip yet";
    std::vector<std::string> texts;
    // The listener keeps only records whose first field is empty, and takes their text from the
    // second field. It holds texts by reference, so texts has to stay alive as long as the session
    // may call it.
    link.session()->listen([&](const Fields& f) {
        if (f.front().empty()) texts.push_back(f[1]);
    });

    std::map<int, std::vector<double>> times;
    int config_records = 0;
    // Both callbacks are kept for the second poll further down. A sample handed out twice would
    // then be appended to the same vector and break the strict order checked there.
    const auto on_sample = [&](const FreshSamples::Sample& s) { times[s.channel].push_back(s.time); };
    const auto on_record = [&](const Fields& f) { config_records += f.front() == "cf"; };
    // The 42 is in thousandths: the session reports it below as the ratio 0.042 for channel 3.
    link.send("tpcfg -t 3 -t 1 -t 42");
    link.send("tpcfg -q");  // refused: an error line, handed on with the records
    // The 6 selects channels by bit: binary 110 has bits 1 and 2 set, and the loop below accepts
    // channels 1 and 2 only.
    link.send("tpctrl -o 10 -c 6");
    // Samples and records arrive independently, so the wait asks for both: 40 samples of channel 2
    // and at least one cf record.
    ASSERT_TRUE(link.poll_until([&] { return times[2].size() >= 40 && config_records > 0; },
                                std::chrono::seconds(10), on_sample, on_record));
    link.send("tpctrl -o -1");
    ASSERT_TRUE(link.running());
    EXPECT_DOUBLE_EQ(link.session()->threshold_ratio(3).value_or(0), 0.042);
    // This has to be an ASSERT, since front() on an empty vector is undefined.
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.front().find("tpcfg: invalid arguments"), std::string::npos) << texts.front();
    // Each sample once, in time order (a second poll hands out nothing old).
    link.poll_until([] { return false; }, std::chrono::milliseconds(200), on_sample, on_record);
    for (const auto& [channel, seen] : times) {
        EXPECT_TRUE(channel == 1 || channel == 2) << channel;
        // Strictly less catches a repeated sample as well as one out of order.
        for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]) << channel;
    }

    chip.terminate();
    EXPECT_TRUE(link.poll_until([&] { return !link.running(); }, std::chrono::seconds(10), on_sample, on_record));
    EXPECT_FALSE(link.end_reason().empty());
    link.close();
    // Closing a closed link must do no harm, so the call is made twice.
    link.close();
    EXPECT_EQ(link.session(), nullptr) << "the session ends with its connection";
}

TEST(ChipLinkTest, APortThatCannotBeOpenedSaysWhy)
{
    ChipLink::Options options;
    options.port = "/dev/senvik-no-such-port";
    ChipLink link(options);
    std::string error;
    EXPECT_FALSE(link.open(error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(link.running());
}

// The export's counts outlive the connection, so that a caller learns after close (when the file
// is whole) whether every record reached it.
TEST(ChipLinkTest, TheExportsCountsAreKeptAfterClose)
{
    const struct {
        const char* what;
        bool folder_in_the_way;
    } cases[] = {{"written", false}, {"a file where the folder should be", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir work;
        // The temporary stream closes at the end of the statement and leaves a plain file named
        // out, so the folder needed for out/run cannot be made.
        if (c.folder_in_the_way) std::ofstream("out") << "x";
        VirtualChipProcess chip({"--predictable"});
        ASSERT_TRUE(chip.started());
        ChipLink::Options options;
        options.port = chip.path();
        SerialProcess::offer_port(chip.path());
        options.export_csv = true;
        options.export_path = "out/run";
        ChipLink link(options);
        std::string error;
        ASSERT_TRUE(link.open(error)) << error;
        int samples = 0;
        link.send("tpctrl -o 10 -c 2");
        // Samples reach the caller in both cases: an export that cannot write must not hold up the
        // link.
        ASSERT_TRUE(link.poll_until([&] { return samples >= 20; }, std::chrono::seconds(10),
                                    [&](const FreshSamples::Sample&) { ++samples; }, {}));
        link.close();
        const Stage::Counts counts = link.export_counts();
        if (c.folder_in_the_way) {
            EXPECT_EQ(counts.handled, 0u);
            EXPECT_GE(counts.lost, 20u);
        } else {
            EXPECT_EQ(counts.lost, 0u);
            // At least, not exactly: more samples may have been exported after the poll saw its
            // twentieth.
            EXPECT_GE(counts.handled, 20u);
            const std::string text = read_file("out/run.csv");
            // Each handled record is one line of the file, so a missing final newline or an
            // uncounted header would break the equality.
            EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), counts.handled);
        }
    }
}
