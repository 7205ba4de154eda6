// Serial stage and parser at full speed: the virtual chip prints value records of all 14 channels
// every millisecond on its pseudo-terminal; the stage reads at 921600 baud and the parser turns
// the lines into readings. Every record the chip wrote must reach the parser output.
//
// The chip is the one named by SENVIK_VIRTUAL_CHIP, else the one in the build directory.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "senvik/processors/Parser.h"
#include "senvik/processors/Serial.h"
#include "tests/support/virtualChipProcess.h"

namespace {

void locate_chip()
{
    if (std::getenv("SENVIK_VIRTUAL_CHIP")) return;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const auto chip = self.parent_path().parent_path() / "senvik-virtual-chip";
    ::setenv("SENVIK_VIRTUAL_CHIP", chip.c_str(), 1);
}

void BM_SerialToParserOutput(benchmark::State& state)
{
    const double stream_seconds = static_cast<double>(state.range(0)) / 1000.0;
    locate_chip();
    for (auto _ : state) {
        testsupport::LogCapture log;
        testsupport::VirtualChipProcess chip({"--predictable"});
        if (!chip.started()) {
            state.SkipWithError("virtual chip did not start (set SENVIK_VIRTUAL_CHIP)");
            return;
        }
        ::setenv(SerialProcess::extra_ports_variable, chip.path().c_str(), 1);
        auto parser_in = std::make_shared<ParserInQueue>();
        auto parser_out = std::make_shared<ParserOutQueue>();
        auto trigger_config = std::make_shared<TriggerConfigQueue>();
        auto commands = std::make_shared<CommandQueue>();
        auto raw = std::make_shared<RawDataQueue>();
        ParserProcess parser(parser_in, parser_out, trigger_config);
        SerialProcess serial(parser_in, commands, raw);
        if (!serial.open(chip.path(), 921600)) {
            state.SkipWithError("pty not listed");
            return;
        }
        parser.start();
        serial.start();
        if (!log.wait_for("Serial", "Port opened")) {
            state.SkipWithError("port not opened");
            return;
        }

        long long readings = 0;
        std::chrono::steady_clock::time_point first_reading{};
        bool stopped_seen = false;
        std::string raw_tail;
        // Takes readings and raw lines away as the window's timers would, every 20 ms.
        auto consume = [&] {
            while (parser_out->get_nowait())
                if (readings++ == 0) first_reading = std::chrono::steady_clock::now();
            while (auto r = raw->get_nowait()) {
                raw_tail += *r;
                if (raw_tail.find("tpctrl: output stopped") != std::string::npos) stopped_seen = true;
                if (raw_tail.size() > 256) raw_tail.erase(0, raw_tail.size() - 256);
            }
        };
        commands->put("tpctrl -o 1 -c 32766");
        const auto t0 = std::chrono::steady_clock::now();
        first_reading = t0;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(stream_seconds)) {
            consume();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        commands->put("tpctrl -o -1");
        testsupport::wait_until([&] {
            consume();
            return stopped_seen;
        }, 60);
        // The rate counts from the first reading: the start command waits for a read pass first.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first_reading).count();
        serial.stop();
        serial.join(60);
        parser.stop();
        parser.join(60);
        consume();

        chip.close_stdin();
        chip.wait_exit(10);
        const long long sent = chip.values_sent();
        state.counters["sent"] = static_cast<double>(sent);
        state.counters["received"] = static_cast<double>(readings);
        state.counters["chip_skipped_ticks"] = static_cast<double>(chip.ticks_skipped());
        state.counters["lost"] = static_cast<double>(sent - readings);
        state.counters["records_per_s"] = static_cast<double>(readings) / seconds;
        if (!stopped_seen) state.SkipWithError("the chip's stop reply never arrived");
        else if (sent <= 0 || sent != readings) state.SkipWithError("records lost");
    }
}

}  // namespace

BENCHMARK(BM_SerialToParserOutput)->Arg(3000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
