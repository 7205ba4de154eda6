/*
 * Checks how command lines become an outcome, a log level, a sample count and a message. A table
 * drives most of it: each row is parsed by a new Arguments object, and its getters are read only
 * after create() reports ok. Two further tests cover the help text and a call made before any
 * parsing.
 */
#include <gtest/gtest.h>

#include "senvik/common/arguments.h"

namespace {

struct ArgCase {
    QStringList args;
    Arguments::Outcome outcome;
    Loggerlevel level;
    int samples;
};

TEST(Arguments, CommandLines)
{
    using O = Arguments::Outcome;
    // Info wins over debug in either order, and debug is the level when neither is given. The
    // sample count defaults to 800, and zero is accepted. Text, fractions, negatives, an empty
    // value and 99999999999, which exceeds a 32-bit int, are all errors.
    const std::vector<ArgCase> cases{
        {{}, O::ok, Loggerlevel::debug, 800},
        {{"-i"}, O::ok, Loggerlevel::info, 800},
        {{"-i", "-d"}, O::ok, Loggerlevel::info, 800},
        {{"-d", "-i"}, O::ok, Loggerlevel::info, 800},
        {{"--debug"}, O::ok, Loggerlevel::debug, 800},
        {{"-v"}, O::ok, Loggerlevel::debug, 800},
        {{"-s", "1200"}, O::ok, Loggerlevel::debug, 1200},
        {{"--samples=0"}, O::ok, Loggerlevel::debug, 0},
        {{"-s", "250000"}, O::ok, Loggerlevel::debug, 250000},  // the samples box clamps it later
        {{"-s", "abc"}, O::error, Loggerlevel::debug, 800},
        {{"-s", "1.5"}, O::error, Loggerlevel::debug, 800},
        {{"-s", "-3"}, O::error, Loggerlevel::debug, 800},
        {{"-s", "99999999999"}, O::error, Loggerlevel::debug, 800},
        {{"-s", ""}, O::error, Loggerlevel::debug, 800},
        {{"-s"}, O::error, Loggerlevel::debug, 800},
        {{"--bogus"}, O::error, Loggerlevel::debug, 800},
        {{"extra"}, O::error, Loggerlevel::debug, 800},
        {{"-h"}, O::help, Loggerlevel::debug, 800},
    };
    for (const auto& c : cases) {
        Arguments a;
        // The program name goes first, as in a real argv, so the row {"-s", "1200"} is parsed as
        // "senvik -s 1200".
        const QStringList argv = QStringList{"senvik"} + c.args;
        SCOPED_TRACE(argv.join(' ').toStdString());
        EXPECT_EQ(a.create(argv), c.outcome);
        // For help and error rows only the outcome and a non-empty message matter; the level and
        // samples in those rows are fillers.
        if (c.outcome != O::ok) {
            EXPECT_FALSE(a.message().empty());
            continue;
        }
        EXPECT_EQ(a.get_user_log_level(), c.level);
        EXPECT_EQ(a.get_user_samples(), c.samples);
        EXPECT_TRUE(a.get_user_console_log());
    }
}

TEST(Arguments, HelpShowsTheDescriptionAndOptions)
{
    Arguments a;
    ASSERT_EQ(a.create({"senvik", "--help"}), Arguments::Outcome::help);
    const std::string& help = a.message();
    EXPECT_NE(help.find("Senvik\nObserves and tunes a microcontroller's capacitive touch sensors"), std::string::npos);
    for (const char* text : {"Enable info messages", "Enable debug messages", "Show log messages in console",
                             "accepted, changes nothing", "Specify number of sample to show on plot",
                             "SENVIK_EXTRA_PORTS", "\n  profile show|", "\n  station PLAN.json", "\n  explore PLAN.json", "\n  collect "})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

TEST(Arguments, LogLevelBeforeCreateOnlyWarns)
{
    std::vector<std::string> seen;
    Logger::_set_user_handler([&](const std::any&, Loggerlevel, const std::string& tag, const std::string& msg) {
        seen.push_back(tag + ":" + msg);
    });
    Arguments a;
    a.set_user_log_level();
    // Drop the handler before the assertions: it captures the local vector by reference, and a
    // failing ASSERT_EQ returns from the test at once.
    Logger::_set_user_handler({});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Arguments:Parser was not created !");
}

}  // namespace
