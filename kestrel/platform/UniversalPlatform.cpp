/*
 * Runs the application entry and then the derived platform's loop, forwards frames to a
 * replaceable handler, and hands final teardown to the application registry.
 */
#include "kestrel/platform/UniversalPlatform.h"

#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/platform/interfaces/modules/ISystem.h"

namespace ks {

// The handler and what it captured go before the base destructor drops the interfaces.
UniversalPlatform::~UniversalPlatform() { _loopHandler = nullptr; }

int32_t UniversalPlatform::run(int argc, const char** argv) {
    // The loop is entered only after the entry answered 0.
    if (applicationMain(argc, argv) != 0) return -1;
    return loop();
}

int32_t UniversalPlatform::getOS() const {
    const auto* system = getInterface<ISystem>();
    if (!system) {
        KS_LOG_ERROR("Platform: the system interface is not registered");
        return -1;
    }
    return system->getOSType();
}

void UniversalPlatform::setLoopHandler(LoopHandler handler) { _loopHandler = std::move(handler); }

[[gnu::hot]] void UniversalPlatform::runFrame() {
    if (_loopHandler) _loopHandler();
}

void UniversalPlatform::onDestroy() {
    ApplicationRegistry::getInstance()->releaseAllApplications();
}

} // namespace ks
