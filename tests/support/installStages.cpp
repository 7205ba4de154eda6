#include "senvik/processors/processorStages.h"

// Test programs build Workers and windows without the application's start-up, which installs the
// pipeline stages; this does it for them before main().
namespace {
[[maybe_unused]] const bool installed = [] {
    ProcessorStages::install();
    return true;
}();
}  // namespace
