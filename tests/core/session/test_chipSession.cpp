// The chip session of one connection, fed as the parser delivers the chip's lines: its mirror
// starts empty, a restart waits for the boot report and keeps the boot text, and an apply is read
// back from the one ordered stream of records and text lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "senvik/core/session/chipSession.h"
#include "support/bootedChip.h"

using testsupport::cf_record;

namespace {

Fields text_line(const std::string& line) { return {std::string(Constants::text_line_head), line}; }

struct SessionBench {
    std::vector<std::string> sent;
    int dropped = 0;
    double now = 100.0;
    ChipSession session{{[this](const std::string& c) { sent.push_back(c); }, [this] { ++dropped; }},
                        [this] { return now; }};

    // The chip's boot report of every profile value at its boot values.
    void boot_report()
    {
        const ConfigMirror booted = testsupport::booted_chip();
        const auto type = [](const ConfigValue& v) { return std::holds_alternative<double>(v) ? "float" : "int"; };
        for (const std::string& key : booted.keys()) {
            if (booted.per_channel(key)) {
                for (int ch = 0; ch < ConfigMirror::channel_slots; ++ch)
                    if (const auto v = booted.value(key, ch)) session.take(cf_record(ch, key, type(*v), config_text(*v)));
            } else if (const auto v = booted.value(key)) {
                session.take(cf_record(-1, key, type(*v), config_text(*v)));
            }
        }
    }
};

ReadBackPlan::Values wanted(std::initializer_list<std::tuple<const char*, int, double>> values)
{
    ReadBackPlan::Values out = ReadBackPlan::no_values();
    for (const auto& [key, channel, value] : values)
        out[static_cast<std::size_t>(ConfigTable::slot_index(key, channel))] = value;
    return out;
}

}  // namespace

TEST(ChipSessionTest, ItsMirrorStartsEmptyAndItsListenersSeeEveryItemInOrder)
{
    SessionBench b;
    EXPECT_FALSE(b.session.mirror().any_reported());
    EXPECT_EQ(b.session.threshold_ratio(3), std::nullopt);
    std::vector<std::string> seen;
    const int id = b.session.listen([&](const Fields& r) { seen.push_back(r[0].empty() ? "text:" + r[1] : r[0]); });
    b.session.take(cf_record(3, "threshold_ratio", "float", "0.025"));
    b.session.take({"tg", "5", "3", "900", "1", "0", "1", "1", "0"});
    b.session.take(text_line("I (7) touch: ready"));
    EXPECT_EQ(seen, (std::vector<std::string>{"cf", "tg", "text:I (7) touch: ready"}));
    EXPECT_DOUBLE_EQ(*b.session.threshold_ratio(3), 0.025);
    b.session.unlisten(id);
    b.session.take({"tg", "6", "3", "900", "0", "1", "1", "1", "0"});
    EXPECT_EQ(seen.size(), 3U);
    EXPECT_TRUE(b.sent.empty()) << "taking reports sends nothing";

    b.session.source_returned();
    EXPECT_EQ(b.session.mirror().freshness("threshold_ratio", 3), Freshness::stale);
}

TEST(ChipSessionTest, RestartWaitsForTheBootReportAndKeepsTheBootText)
{
    SessionBench b;
    b.session.take(cf_record(-1, "refh", "int", "1"));
    int booted = 0;
    bool reported = false;
    b.session.on_booted = [&](bool r) {
        ++booted;
        reported = r;
    };
    b.session.restart();
    EXPECT_EQ(b.sent, std::vector<std::string>{"restart"});
    EXPECT_EQ(b.session.mirror().value("refh"), std::nullopt) << "the values before the restart no longer hold";
    EXPECT_EQ(b.session.boot(), ChipSession::Boot::waiting);

    b.session.take(text_line("virtual touch chip booting"));
    b.session.take(text_line("I (3) boot: firmware 1.2"));
    b.now += 0.1;
    b.boot_report();
    b.session.take(text_line("after the first record: not boot text"));
    b.session.tick();
    EXPECT_EQ(booted, 0) << "the report may go on";
    b.now += ChipSession::boot_report_quiet_s + 0.01;
    b.session.tick();
    EXPECT_EQ(booted, 1);
    EXPECT_TRUE(reported);
    EXPECT_EQ(b.session.boot(), ChipSession::Boot::reported);
    EXPECT_EQ(b.session.boot_text(), "virtual touch chip booting\nI (3) boot: firmware 1.2");
    EXPECT_EQ(b.session.mirror().value("refh"), ConfigValue(3LL));

    // A chip that stays quiet after a restart is told apart from one that reported.
    b.session.restart();
    b.now += ChipSession::boot_wait_s + 0.1;
    b.session.tick();
    EXPECT_EQ(booted, 2);
    EXPECT_FALSE(reported);
    EXPECT_EQ(b.session.boot(), ChipSession::Boot::silent);
}

TEST(ChipSessionTest, AnApplyIsReadBackAndOneRunsAtATime)
{
    SessionBench b;
    b.boot_report();
    int done = 0;
    bool confirmed = false;
    const auto plan = b.session.plan(wanted({{"threshold_ratio", 3, 0.031}, {"meas_times", -1, 800}}));
    ASSERT_TRUE(b.session.apply(plan, [&](const ReadBack& rb) {
        ++done;
        confirmed = rb.all_confirmed();
    }));
    EXPECT_EQ(b.sent, (std::vector<std::string>{"tpcfg -m 15 -m 800 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1",
                                                "tpcfg -t 3 -t 1 -t 31"}));
    EXPECT_FALSE(b.session.apply(plan, {})) << "another apply waits for this one";
    EXPECT_EQ(b.sent.size(), 2U);
    b.session.take(cf_record(-1, "meas_times", "int", "800"));
    b.session.take(cf_record(3, "threshold_ratio", "float", "0.031"));
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(b.session.applying(), nullptr);
    ASSERT_NE(b.session.last_apply(), nullptr);
    EXPECT_DOUBLE_EQ(*b.session.threshold_ratio(3), 0.031);

    // The connection ends before the chip answered: the apply ends, as lost.
    ASSERT_TRUE(b.session.apply(wanted({{"threshold_ratio", 4, 0.05}}), [&](const ReadBack&) { ++done; }));
    b.session.source_lost();
    EXPECT_EQ(done, 2);
    EXPECT_EQ(b.session.last_apply()->results().front().outcome, ReadBack::Outcome::lost);
}

// The chip answers in order: records of the first commands, then an error line for the one it
// refused. Taken from one stream, the error is laid to that command, however the lines are
// batched, and the commands not yet written are dropped.
TEST(ChipSessionTest, AnErrorLineIsLaidToTheCommandItAnswers)
{
    for (int answered = 0; answered <= 2; ++answered) {
        SessionBench b;
        b.boot_report();
        ASSERT_TRUE(b.session.apply(wanted({{"meas_times", -1, 800}, {"slope", 2, 3}, {"threshold_ratio", 2, 0.04}}),
                                    {}));
        ASSERT_EQ(b.sent.size(), 3U);
        if (answered >= 1) b.session.take(cf_record(-1, "meas_times", "int", "800"));
        if (answered >= 2) {
            b.session.take(cf_record(2, "slope", "uint", "3"));
            b.session.take(cf_record(2, "opt", "uint", "0"));
        }
        b.session.take(text_line("E (40) tpcfg: invalid arguments"));
        const ReadBack* rb = b.session.last_apply();
        ASSERT_NE(rb, nullptr) << answered;
        EXPECT_EQ(rb->refused_command(), b.sent[static_cast<std::size_t>(answered)]) << answered;
        EXPECT_EQ(b.dropped, 1) << "what is still queued for the port is not written";
    }
}
