/*
 * Checks how file names are composed, directories made, files detected and small files read with a
 * size bound, then how a platform name and a version string are judged. The file checks use
 * relative paths, so each of those tests holds a TempWorkDir before it touches the disk and meets
 * no leftovers from another test. Most checks run as tables of input and expected result. The
 * expected messages and the detected system are those of Linux.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "common/tempDir.h"
#include "senvik/common/architecture.h"
#include "senvik/common/fileManager.h"

namespace {

struct ComposeCase {
    std::string filename;
    std::string extension;
    std::optional<std::string> path;
    std::string expected;
};

TEST(FileManager, CreateFileComposesWithoutTouchingTheDisk)
{
    // The extension is matched with its case and not doubled: run.csv stays run.csv, while
    // MyFile.CSV gains .csv. Text after a matching extension is dropped, so a.csv.bak becomes
    // a.csv. A different lowercase extension is replaced, as run.csv with txt gives run.txt. An
    // empty path counts as no path, so no leading slash appears.
    const std::vector<ComposeCase> cases{
        {"2024-03-05_13-07-09", "csv", "data", "data/2024-03-05_13-07-09.csv"},
        {"run.csv", "csv", "D:/logs", "D:/logs/run.csv"},
        {"trace", "txt", std::nullopt, "trace.txt"},
        {"trace", "txt", "", "trace.txt"},
        {"a.csv.bak", "csv", "x", "x/a.csv"},
        {"my.data.csv", "csv", std::nullopt, "my.data.csv"},
        {"MyFile.CSV", "csv", std::nullopt, "MyFile.CSV.csv"},
        {"run.csv", "txt", std::nullopt, "run.txt"},
    };
    TempWorkDir dir;
    for (const auto& c : cases) {
        EXPECT_EQ(FileManager::create_file(c.filename, c.extension, c.path), c.expected) << c.filename;
        // On Linux D:/logs is an ordinary relative path, so this looks inside the temporary
        // directory for every row with a path or without.
        EXPECT_FALSE(std::filesystem::exists(c.expected));
    }
    EXPECT_EQ(FileManager::create_file("trace"), "trace.txt");
}

TEST(FileManager, CreateDir)
{
    TempWorkDir dir;
    EXPECT_FALSE(FileManager::create_dir());
    // An empty path succeeds while an absent one, just above, fails; callers can't treat the two
    // alike.
    EXPECT_TRUE(FileManager::create_dir(""));
    std::filesystem::create_directory("data");
    EXPECT_TRUE(FileManager::create_dir("data"));
    EXPECT_TRUE(FileManager::create_dir("data/a/b"));
    EXPECT_TRUE(std::filesystem::is_directory("data/a/b"));
    { std::ofstream f("blocker"); }
    // A regular file in the way fails both as the target itself and as a parent of it.
    EXPECT_FALSE(FileManager::create_dir("blocker"));
    EXPECT_FALSE(FileManager::create_dir("blocker/sub"));
}

TEST(FileManager, FileExistsOnlyForRegularFiles)
{
    TempWorkDir dir;
    std::filesystem::create_directory("folder");
    { std::ofstream f("file.txt"); }
    EXPECT_FALSE(FileManager::file_exists(std::nullopt));
    EXPECT_FALSE(FileManager::file_exists("folder"));
    EXPECT_FALSE(FileManager::file_exists("missing.txt"));
    EXPECT_TRUE(FileManager::file_exists("file.txt"));
}

// A small file is read whole; a folder, a missing file, a file beyond the bound and a device that
// never ends are refused in words that name the file and what it should have been.
TEST(FileManager, ReadSmallFileRefusesWhatIsNotASmallFile)
{
    TempWorkDir dir;
    std::filesystem::create_directory("folder");
    std::ofstream("small.json") << "{}";
    std::ofstream("big.json") << std::string(2048, ' ');
    struct Case {
        std::string path;
        bool read;
        std::string says;
    };
    for (const Case& c : std::vector<Case>{{"small.json", true, ""},
                                           {"folder", false, "folder is a folder, not a plan"},
                                           {"missing.json", false, "cannot read missing.json: No such file or directory"},
                                           {"big.json", false, "big.json: the file is 2 KB; a plan is at most 1 KB (hint)"},
                                           {"/dev/zero", false, "/dev/zero: the file is larger than 1 KB; a plan is at most that (hint)"}}) {
        // The marker text shows that a refused read leaves the caller's string alone, while error
        // must end up empty on success.
        std::string text = "untouched", error;
        EXPECT_EQ(FileManager::read_small_file(c.path, 1024, "a plan", " (hint)", text, error), c.read) << c.path;
        EXPECT_EQ(error, c.says);
        EXPECT_EQ(text, c.read ? "{}" : "untouched") << c.path;
    }
}

TEST(Architecture, OsFromNameTestsInOrder)
{
    const std::vector<std::pair<std::string, OSType>> cases{
        {"Linux-6.1.0-x86_64", OSType::linux},
        {"Windows-10-10.0.19045-SP0", OSType::windows},
        {"Darwin-23.1.0-arm64", OSType::macosx},
        {"Linux on Windows", OSType::linux},
        {"linux-lowercase", OSType::unknown},
        {"FreeBSD-14", OSType::unknown},
    };
    // Order decides when two systems are named: "Linux on Windows" is linux. Matching respects
    // case, so linux-lowercase is unknown.
    for (const auto& [name, os] : cases) EXPECT_EQ(Architecture::os_from_name(name), os) << name;
    EXPECT_EQ(Architecture::get_os(), OSType::linux);
    EXPECT_EQ(Architecture::get_os_name().rfind("Linux", 0), 0u);
}

TEST(Architecture, RuntimeVersionCheck)
{
    EXPECT_TRUE(Architecture::version_at_least("5.15.8", 5, 15));
    EXPECT_TRUE(Architecture::version_at_least("6.2.0", 5, 15));
    EXPECT_FALSE(Architecture::version_at_least("5.14.2", 5, 15));
    // The major number decides first: 4.99 is below 5.0, just as 6.2 passes 5.15 although 2 is
    // less than 15.
    EXPECT_FALSE(Architecture::version_at_least("4.99.0", 5, 0));
    EXPECT_TRUE(Architecture::is_runtime_version(5, 15));
    EXPECT_FALSE(Architecture::is_runtime_version(99, 0));
}

}  // namespace
