#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// Shared by the benchmarks.
namespace benchsupport {

// A recording written once into a temporary folder of its own (removed again at the end), in
// blocks, and put on disk before anything is measured: the kernel's write-back of a fresh large
// file would otherwise run during the measurements.
class GeneratedRecording {
public:
    // `write` builds the content in blocks and hands each to the sink, which writes it to the
    // file and empties it (the last one too); it returns the number of records it wrote.
    using Sink = std::function<void(std::string& block)>;
    GeneratedRecording(const std::string& name, const std::function<std::uint64_t(const Sink&)>& write);
    ~GeneratedRecording();
    GeneratedRecording(const GeneratedRecording&) = delete;
    GeneratedRecording& operator=(const GeneratedRecording&) = delete;

    const std::string& path() const { return _path; }
    std::uint64_t records() const { return _records; }
    std::uint64_t bytes() const { return _bytes; }
    // The size of block that is worth a write.
    static constexpr std::size_t block_size = 4u << 20;

private:
    std::filesystem::path _dir;
    std::string _path;
    std::uint64_t _records = 0;
    std::uint64_t _bytes = 0;
};

// A memory figure of this process from /proc/self/status in MB: "VmRSS:" now, "VmHWM:" its peak.
double status_mb(const char* key);

// main() of a benchmark program that needs a QApplication (offscreen unless a platform is set).
int run_with_qt(int argc, char** argv);

}  // namespace benchsupport
