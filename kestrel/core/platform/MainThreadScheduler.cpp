/*
 * Follows the chain from registry to application to engine to scheduler, giving an empty weak
 * pointer at the first missing link; posting later locks that pointer to learn whether the
 * scheduler still exists.
 */
#include "kestrel/core/platform/MainThreadScheduler.h"

#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/Scheduler.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

namespace ks {

std::weak_ptr<Scheduler> mainThreadScheduler() {
    KS_CHECK_MAIN_THREAD("mainThreadScheduler");
    std::shared_ptr<BaseApplication> application =
        ApplicationRegistry::getInstance()->getCurrentApplication();
    if (!application) return {};
    std::shared_ptr<BaseEngine> engine = application->getEngine();
    if (!engine) return {};
    return engine->getScheduler();
}

bool postToMainThreadOrDrop(const std::weak_ptr<Scheduler>& scheduler,
                            std::function<void()> function, const char* who, const char* what) {
    // Locking once both tests and holds the scheduler, so it cannot be destroyed between the check
    // and the post.
    if (std::shared_ptr<Scheduler> live = scheduler.lock()) {
        live->postToMainThread(std::move(function));
        return true;
    }
    KS_LOG_ERROR("%s: no engine is running, %s is dropped", who, what);
    return false;
}

} // namespace ks
