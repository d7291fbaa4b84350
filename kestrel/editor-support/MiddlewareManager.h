#pragma once

#include "kestrel/foundation/Events.h"

namespace ks::middleware {

// Drives the middleware objects (skeletal animation renderers) and their shared buffers. One per
// process, made on first use. Main thread only.
class MiddlewareManager final {
public:
    static MiddlewareManager* getInstance();
    // Null when none was made.
    static MiddlewareManager* getInstanceIfExists() { return instance; }
    // Deletes the instance, if any, and clears the pointer.
    static void destroyInstance();

    MiddlewareManager(const MiddlewareManager&) = delete;
    MiddlewareManager& operator=(const MiddlewareManager&) = delete;

private:
    MiddlewareManager();
    ~MiddlewareManager();

    static MiddlewareManager* instance;

    events::Close::Listener _closeListener;
};

} // namespace ks::middleware
