/*
 * Walks from the registry to the current application, its engine and that engine's scheduler,
 * returning an empty weak pointer when the application or engine is absent.
 */
#include "kestrel/audio/apple/detail/CurrentScheduler.h"

#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/Scheduler.h"

namespace ks::audio {

std::weak_ptr<Scheduler> currentScheduler() {
    std::shared_ptr<BaseApplication> application =
        ApplicationRegistry::getInstance()->getCurrentApplication();
    if (!application) return {};
    std::shared_ptr<BaseEngine> engine = application->getEngine();
    if (!engine) return {};
    return engine->getScheduler();
}

} // namespace ks::audio
