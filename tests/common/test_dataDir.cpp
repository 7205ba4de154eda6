/*
 * Checks where recordings are stored: the per-user default, the process-wide setting, and the
 * command-line options that choose between them. The per-user path depends on environment
 * variables, so the tests fix these with a scoped guard that puts the old values back. The parsing
 * tests read the chosen folder from the Arguments object and leave the process-wide setting alone.
 */
#include <optional>

#include <QByteArray>

#include <gtest/gtest.h>

#include "senvik/common/arguments.h"
#include "senvik/common/dataDir.h"

namespace {

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    // The old state is captured in the initializer list, before the body changes the variable.
    ScopedEnv(const char* name, std::optional<QByteArray> value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        // An unset variable and an empty one both read back as an empty QByteArray, so had_
        // decides whether to restore the value or remove the variable.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; string literals do.
    const char* name_;
    bool had_;
    QByteArray old_;
};

TEST(DataDir, UserDefaultFollowsTheBaseDirectoryRules)
{
    // A fixed HOME makes the fallback path predictable on every machine.
    ScopedEnv home("HOME", QByteArray("/home/tester"));
    const struct {
        std::optional<QByteArray> xdg;
        std::string expected;
    } cases[]{
        {QByteArray("/srv/share"), "/srv/share/senvik"},
        {QByteArray("/srv/share/"), "/srv/share/senvik"},
        {std::nullopt, "/home/tester/.local/share/senvik"},
        {QByteArray(""), "/home/tester/.local/share/senvik"},
        {QByteArray("relative/share"), "/home/tester/.local/share/senvik"},  // invalid, ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg->toStdString() : "(unset)");
        // Lives for one iteration, so each case starts from the original environment.
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(DataDir::user_default(), c.expected);
    }
}

TEST(DataDir, SetAndRestoreTheDefault)
{
    // Relies on nothing earlier in the same process having left another folder set.
    EXPECT_EQ(DataDir::get(), "data");
    DataDir::set("/tmp/elsewhere");
    EXPECT_EQ(DataDir::get(), "/tmp/elsewhere");
    // An empty string brings back the default, which also leaves the shared setting as later tests
    // expect it.
    DataDir::set("");
    EXPECT_EQ(DataDir::get(), "data");
}

TEST(DataDir, CommandLineChoosesTheFolder)
{
    ScopedEnv xdg("XDG_DATA_HOME", QByteArray("/srv/share"));
    const struct {
        QStringList args;
        std::optional<std::string> folder;  // nullopt: the command line is rejected
    } cases[]{
        {{}, "data"},
        {{"--data-dir", "rec"}, "rec"},
        {{"--data-dir=/tmp/bench/"}, "/tmp/bench"},
        {{"--data-dir", "a//b/./c"}, "a/b/c"},
        {{"--data-dir", "with space"}, "with space"},
        {{"--user-data"}, "/srv/share/senvik"},
        {{"--user-data", "-i"}, "/srv/share/senvik"},
        {{"--data-dir", ""}, std::nullopt},
        {{"--data-dir"}, std::nullopt},
        {{"--data-dir", "rec", "--user-data"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const QStringList argv = QStringList{"senvik"} + c.args;
        SCOPED_TRACE(argv.join(' ').toStdString());
        Arguments a;
        const auto outcome = a.create(argv);
        if (!c.folder) {
            EXPECT_EQ(outcome, Arguments::Outcome::error);
            EXPECT_FALSE(a.message().empty());
            continue;
        }
        ASSERT_EQ(outcome, Arguments::Outcome::ok) << a.message();
        EXPECT_EQ(a.get_user_data_dir(), *c.folder);
    }
}

TEST(DataDir, HelpListsBothOptionsWithTheResolvedUserFolder)
{
    // The help text shows the resolved path, so the variable must be set before create() runs.
    ScopedEnv xdg("XDG_DATA_HOME", QByteArray("/srv/share"));
    Arguments a;
    ASSERT_EQ(a.create({"senvik", "-h"}), Arguments::Outcome::help);
    EXPECT_NE(a.message().find("--data-dir <folder>"), std::string::npos);
    EXPECT_NE(a.message().find("[default: data]"), std::string::npos);
    EXPECT_NE(a.message().find("--user-data"), std::string::npos);
    EXPECT_NE(a.message().find("(/srv/share/senvik)"), std::string::npos);
}

}  // namespace
