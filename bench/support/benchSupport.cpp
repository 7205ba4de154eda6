/*
 * Gives the benchmarks a memory reading, a main() around a QApplication, and a temporary recording
 * whose file lives as long as its object.
 */
#include "benchSupport.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <QApplication>

namespace benchsupport {

double status_mb(const char* key)
{
    // A line whose first word differs is skipped whole, so `key` needs its colon. The file counts
    // in kB: 2048 returns 2.0, and a key not found returns 0.
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

int run_with_qt(int argc, char** argv)
{
    // QApplication picks its platform while being constructed, so the variable has to be set
    // first.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport

namespace benchsupport {

GeneratedRecording::GeneratedRecording(const std::string& name,
                                       const std::function<std::uint64_t(const Sink&)>& write)
{
    _dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(_dir);
    _path = (_dir / "recording.csv").string();
    std::FILE* f = std::fopen(_path.c_str(), "wb");
    const auto flush = [&](std::string& block) {
        if (f) std::fwrite(block.data(), 1, block.size(), f);
        _bytes += block.size();
        block.clear();
    };
    _records = write(flush);
    if (f) {
        // fflush hands stdio's buffer to the kernel first; fsync alone would miss those bytes.
        std::fflush(f);
        ::fsync(::fileno(f));
        std::fclose(f);
    }
}

GeneratedRecording::~GeneratedRecording()
{
    // With the error code, a failed removal does not throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
}

}  // namespace benchsupport
