#pragma once

#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseApplication.h"
#include "kestrel/core/platform/BaseEngine.h"

#include <memory>

namespace ks::network::detail {

// The scheduler of the current application's engine, where results go back to the main thread;
// null without an application or engine. Main thread (the registry is its).
inline std::shared_ptr<Scheduler> currentScheduler() {
    if (std::shared_ptr<BaseApplication> application =
            ApplicationRegistry::getInstance()->lockCurrentApplication()) {
        if (std::shared_ptr<BaseEngine> engine = application->getEngine()) {
            return engine->getScheduler();
        }
    }
    return nullptr;
}

} // namespace ks::network::detail
