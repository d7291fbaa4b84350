#include "kestrel/editor-support/MiddlewareManager.h"

namespace ks::middleware {

MiddlewareManager* MiddlewareManager::instance = nullptr;

MiddlewareManager* MiddlewareManager::getInstance() {
    if (!instance) instance = new MiddlewareManager();
    return instance;
}

void MiddlewareManager::destroyInstance() {
    delete instance;
    instance = nullptr;
}

// No middleware objects or shared buffers exist yet: closing has nothing to release.
MiddlewareManager::MiddlewareManager() = default;

MiddlewareManager::~MiddlewareManager() = default;

} // namespace ks::middleware
