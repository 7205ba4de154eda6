// main() of the GoogleTest programs, each of which holds the tests of one layer's source files.
// The first argument names a source file (test_worker): only that file's tests run, so ctest keeps
// one test per file. Without it every test of the program runs. Flags (--gtest_filter and the
// others) work as usual, and a filter narrows the chosen file's tests further.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string_view stem(std::string_view path) {
    if (const auto slash = path.find_last_of('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    return path.substr(0, path.find('.'));
}

// GoogleTest's filter syntax: positive patterns, then optionally '-' and negative ones, ':' between.
bool matchesAny(const std::string& name, std::string_view patterns) {
    while (!patterns.empty()) {
        const auto colon = patterns.find(':');
        const std::string pattern(patterns.substr(0, colon));
        if (!pattern.empty() && fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
            return true;
        patterns = colon == std::string_view::npos ? std::string_view{} : patterns.substr(colon + 1);
    }
    return false;
}

bool passesFilter(const std::string& name, std::string_view filter) {
    const auto dash = filter.find('-');
    const auto positive = filter.substr(0, dash);
    if (!positive.empty() && !matchesAny(name, positive))
        return false;
    return dash == std::string_view::npos || !matchesAny(name, filter.substr(dash + 1));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    if (argc < 2)
        return RUN_ALL_TESTS();
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [SOURCE_FILE] [--gtest_...]\n", argv[0]);
        return 2;
    }

    const std::string_view file = argv[1];
    const std::string userFilter = GTEST_FLAG_GET(filter);
    std::string chosen;
    bool fileFound = false;
    const auto& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const auto& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const auto& info = *suite.GetTestInfo(t);
            if (stem(info.file()) != file)
                continue;
            fileFound = true;
            const std::string name = std::string(info.test_suite_name()) + '.' + info.name();
            if (!passesFilter(name, userFilter))
                continue;
            if (!chosen.empty())
                chosen += ':';
            chosen += name;
        }
    }
    if (!fileFound) {
        std::fprintf(stderr, "%s: no tests from a source file named %s\n", argv[0], argv[1]);
        return 2;
    }
    // An empty positive part would select everything; "-*" selects nothing instead.
    GTEST_FLAG_SET(filter, chosen.empty() ? std::string("-*") : chosen);
    return RUN_ALL_TESTS();
}
