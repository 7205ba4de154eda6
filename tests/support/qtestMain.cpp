#include "support/qtestMain.h"

#include <QApplication>

#include <cstdio>
#include <string_view>
#include <vector>

namespace senvikTest {
namespace {

std::vector<QtTestEntry>& registry() {
    static std::vector<QtTestEntry> entries;
    return entries;
}

std::string_view stem(std::string_view path) {
    if (const auto slash = path.find_last_of('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    return path.substr(0, path.find('.'));
}

}  // namespace

bool registerQtTest(const QtTestEntry& entry) {
    registry().push_back(entry);
    return true;
}

}  // namespace senvikTest

// Usage: PROGRAM TEST [Qt Test arguments], TEST being tst_console or TestConsole.
int main(int argc, char* argv[]) {
    const senvikTest::QtTestEntry* chosen = nullptr;
    if (argc >= 2) {
        for (const auto& entry : senvikTest::registry()) {
            if (senvikTest::stem(entry.file) == argv[1] || std::string_view(entry.className) == argv[1])
                chosen = &entry;
        }
    }
    if (!chosen) {
        std::fprintf(stderr, "usage: %s TEST [Qt Test arguments]; TEST is one of:\n", argv[0]);
        for (const auto& entry : senvikTest::registry())
            std::fprintf(stderr, "  %s (%s)\n", std::string(senvikTest::stem(entry.file)).c_str(), entry.className);
        return 2;
    }
    // Qt Test sees the arguments after the test's name, as if the class had a program of its own.
    std::vector<char*> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    int testArgc = static_cast<int>(args.size());
    args.push_back(nullptr);

    chosen->initMain();
    QApplication app(testArgc, args.data());
    app.setAttribute(Qt::AA_Use96Dpi, true);
    const auto test = chosen->make();
    QTest::setMainSourcePath(chosen->file);
    return QTest::qExec(test.get(), testArgc, args.data());
}
