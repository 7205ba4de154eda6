// The Tune page's figures without widgets: the ratio each channel runs as its chip session reports
// it (or "not reported"), and ratios applied through the session's read-back with the outcome per
// channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "senvik/core/session/chipSession.h"
#include "senvik/core/tuning/tuneModel.h"
#include "support/bootedChip.h"

using testsupport::cf_record;

namespace {

struct TuneBench {
    std::vector<std::string> sent;
    double now = 10.0;
    ChipSession session{{[this](const std::string& c) { sent.push_back(c); }, {}}, [this] { return now; }};
    TuneModel model;
};

}  // namespace

TEST(TuneModelTest, TheCurrentRatioIsTheReportedOneOrNone)
{
    TuneBench b;
    EXPECT_EQ(TuneModel::current_ratio(nullptr, 3), std::nullopt);
    EXPECT_EQ(TuneModel::current_ratio(&b.session, 3), std::nullopt) << "no value stands in for a report";
    b.session.take(cf_record(3, "threshold_ratio", "float", "0.025"));
    EXPECT_DOUBLE_EQ(*TuneModel::current_ratio(&b.session, 3), 0.025);

    // A change is what differs from the chip as it takes ratios (whole thousandths).
    const auto changes = TuneModel::changes(&b.session, {{3, 0.0251}, {4, 0.03}, {0, 0.5}, {15, 0.5}});
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes[0].channel, 4);
    EXPECT_EQ(changes[0].from, std::nullopt);
}

TEST(TuneModelTest, AppliedRatiosAreConfirmedOrNotByTheChipsReports)
{
    TuneBench b;
    for (int ch = 1; ch <= 4; ++ch) b.session.take(cf_record(ch, "threshold_ratio", "float", "0.020"));
    const auto changes = TuneModel::changes(&b.session, {{1, 0.03}, {2, 0.04}, {3, 0.05}});
    ASSERT_TRUE(b.model.apply(b.session, changes));
    ASSERT_EQ(b.sent.size(), 3U);
    EXPECT_EQ(b.model.apply_state(1), TuneModel::Apply::sent);
    EXPECT_FALSE(b.model.apply(b.session, changes)) << "one apply at a time";
    EXPECT_EQ(b.model.status(), "Another apply is still waiting for the chip: nothing was sent.");

    b.session.take(cf_record(1, "threshold_ratio", "float", "0.030"));
    b.session.take(cf_record(2, "threshold_ratio", "float", "0.039"));  // the chip runs another one
    b.now += TuneModel::confirm_timeout_s + 0.1;
    b.session.tick();
    EXPECT_EQ(b.model.apply_state(1), TuneModel::Apply::confirmed);
    EXPECT_EQ(b.model.apply_cell(2), "not confirmed (reports 0.039)");
    EXPECT_EQ(b.model.apply_state(3), TuneModel::Apply::not_confirmed);
    EXPECT_EQ(b.model.status(), "1 threshold ratio(s) confirmed; 2 not confirmed within 2 s: see the Apply column.");

    // After a loss the confirmed ratio is unconfirmed until the chip reports it again.
    b.model.source_returned();
    EXPECT_EQ(b.model.apply_state(1), TuneModel::Apply::unconfirmed);
    b.model.take_record(cf_record(1, "threshold_ratio", "float", "0.020"), 0);
    EXPECT_EQ(b.model.apply_state(1), TuneModel::Apply::not_confirmed) << "a rebooted chip runs its own ratio";
}

TEST(TuneModelTest, ARefusedRatioIsSaidSo)
{
    TuneBench b;
    b.session.take(cf_record(5, "threshold_ratio", "float", "0.020"));
    ASSERT_TRUE(b.model.apply(b.session, TuneModel::changes(&b.session, {{5, 0.5}})));
    b.session.take({std::string(Constants::text_line_head), "E (9) tpcfg: invalid arguments"});
    EXPECT_EQ(b.model.apply_state(5), TuneModel::Apply::refused);
    EXPECT_NE(b.model.status().find("the chip refused \"tpcfg -t 5 -t 1 -t 500\""), std::string::npos) << b.model.status();
}
