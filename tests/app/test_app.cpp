/*
 * Runs the whole program inside the test process and checks its exit status, window title and log
 * file. `run_program` starts it and closes its windows from the event loop; `log_lines` reads the
 * log back without the start of each line. Paths such as `data/Senvik.log` are relative, so each
 * test creates its `TempWorkDir` before the first run.
 */
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "common/tempDir.h"
#include "senvik/app.h"

namespace {

// Runs the program in this process with the given options; the window is closed as soon as the
// event loop runs. Returns the exit status and the title the window had.
int run_program(std::vector<std::string> options, QString* title = nullptr)
{
    std::vector<std::string> storage{"senvik"};
    storage.insert(storage.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // The pointers are taken only once `storage` is complete, because growing it could move the
    // strings. It also has to outlive `app`, which works on these arguments.
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    // The remembered settings live in the test's own folder, never in the user's.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QDir::currentPath() + "/config");
    Senvik app(argc, argv.data());
    // After a rejected command line there may be no application object, and so no event loop to
    // close; `run()` still supplies the status.
    if (QApplication::instance()) {
        QTimer::singleShot(0, [title] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && title) *title = w->windowTitle();
            QApplication::closeAllWindows();
        });
    }
    return app.run();
}

std::vector<std::string> log_lines(const std::string& file = "data/Senvik.log")
{
    std::vector<std::string> lines;
    std::stringstream ss(read_file(file));
    // Cuts the first 24 characters, which differ from run to run; a line of 24 or fewer is kept
    // whole.
    for (std::string line; std::getline(ss, line);) lines.push_back(line.size() > 24 ? line.substr(24) : line);
    return lines;
}

TEST(App, NormalRunLogsStartAndEndAndASecondRunAppends)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TempWorkDir dir;
    QString title;
    EXPECT_EQ(run_program({"-i"}, &title), 0);
    EXPECT_EQ(title, "Senvik - 0.0.1");
    auto lines = log_lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0].rfind("INFO,[User] Platform: ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("INFO,[User] Path: ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("INFO,[User] Qt runtime: ", 0), 0u);
    EXPECT_EQ(lines[3], "INFO,[Senvik] Starting Senvik");
    EXPECT_EQ(lines[lines.size() - 2], "INFO,[Senvik] Finishing Senvik");
    // `getline` yields no extra entry for the final newline, so this empty entry is a real blank
    // line at the end of the log.
    EXPECT_EQ(lines.back(), "");
    for (const auto& line : lines) EXPECT_EQ(line.find("DEBUG"), std::string::npos) << line;  // -i

    const std::size_t first_run = lines.size();
    EXPECT_EQ(run_program({}), 0);
    lines = log_lines();
    ASSERT_GT(lines.size(), first_run + 4);
    // The second run's first line sits right at the old line count, which shows that the log was
    // appended to and not rewritten.
    EXPECT_EQ(lines[first_run].rfind("INFO,[User] Platform: ", 0), 0u);
}

TEST(App, DataFolderOptionsMoveTheLogAndTheDefaultExport)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TempWorkDir dir;
    const std::string xdg = (dir.path() / "xdg").string();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(xdg));
    const struct {
        std::vector<std::string> options;
        std::string folder;  // absolute
    } cases[]{
        {{"--data-dir", "rec/bench1"}, (dir.path() / "rec/bench1").string()},
        {{"--user-data"}, xdg + "/senvik"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        QString title;
        EXPECT_EQ(run_program(c.options, &title), 0);
        EXPECT_FALSE(title.isEmpty());  // the window did open
        const auto lines = log_lines(c.folder + "/Senvik.log");
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[3], "INFO,[Senvik] Starting Senvik");
        // The relative `rec/bench1` is expected back as an absolute path below the work folder.
        EXPECT_EQ(lines[4], "INFO,[Senvik] Data folder: " + c.folder);
        EXPECT_FALSE(std::filesystem::exists("data"));
    }
    // The variable belongs to the whole process and would otherwise reach the tests that run
    // later.
    qunsetenv("XDG_DATA_HOME");
}

TEST(App, DataFolderThatCannotBeCreatedWarnsOnceAndLogsToTheConsole)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TempWorkDir dir;
    { std::ofstream blocker("blocker"); blocker << "a file in the way"; }
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // `blocker` is a regular file, so no folder can be created below it. The program is still
    // expected to run and end with 0.
    EXPECT_EQ(run_program({"--data-dir", "blocker/run"}), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot create the directory blocker/run"), std::string::npos) << err;
    // Searches again from just past the first hit; finding nothing proves the warning came once.
    EXPECT_EQ(err.find("cannot create", err.find("cannot create") + 1), std::string::npos) << err;
    EXPECT_NE(out.find("INFO [Senvik] Starting Senvik"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("data"));
}

TEST(App, RejectedCommandLineEndsWithoutWindowOrLog)
{
    TempWorkDir dir;
    testing::internal::CaptureStderr();
    EXPECT_NE(run_program({"-s", "abc"}), 0);
    EXPECT_NE(run_program({"--bogus"}), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("abc"), std::string::npos);
    EXPECT_NE(err.find("bogus"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("data/Senvik.log"));
}

}  // namespace
