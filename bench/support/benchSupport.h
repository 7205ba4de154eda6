#pragma once

// Shared by the window benchmarks.
namespace benchsupport {

// A memory figure of this process from /proc/self/status in MB: "VmRSS:" now, "VmHWM:" its peak.
double status_mb(const char* key);

// main() of a benchmark program that needs a QApplication (offscreen unless a platform is set).
int run_with_qt(int argc, char** argv);

}  // namespace benchsupport
