/*
 * Keeps the process-wide platform pointer and the registered interfaces, whose order decides both
 * lookup and teardown.
 */
#include "kestrel/platform/BasePlatform.h"

#include "kestrel/foundation/Log.h"

#include <algorithm>

namespace ks {

namespace {
BasePlatform* gPlatform = nullptr;
} // namespace

BasePlatform::~BasePlatform() {
    // Another platform's destruction leaves the current pointer in place.
    if (gPlatform == this) gPlatform = nullptr;
    while (!_osInterfaces.empty()) _osInterfaces.pop_back(); // last registered goes first
}

void BasePlatform::setProcessPlatform(BasePlatform* platform) { gPlatform = platform; }

BasePlatform* BasePlatform::processPlatform() { return gPlatform; }

void BasePlatform::registerInterface(const OSInterfacePtr& osInterface) {
    if (!osInterface) return;
    // Compares object identity, so two different objects of one type both stay.
    if (std::find(_osInterfaces.begin(), _osInterfaces.end(), osInterface) != _osInterfaces.end()) {
        KS_LOG_WARNING("Duplicate registration interface");
        return;
    }
    _osInterfaces.push_back(osInterface);
}

} // namespace ks
