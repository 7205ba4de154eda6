/*
 * Holds the one process-wide factory behind a mutex; installed() returns a plain pointer that does
 * not keep the factory alive.
 */
#include "senvik/core/pipeline/stageFactory.h"

#include <mutex>

namespace {
std::mutex factory_mutex;
std::shared_ptr<const StageFactory> factory;
}  // namespace

void StageFactory::install(std::shared_ptr<const StageFactory> made)
{
    std::lock_guard lock(factory_mutex);
    factory = std::move(made);
}

const StageFactory* StageFactory::installed()
{
    std::lock_guard lock(factory_mutex);
    return factory.get();
}
