#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace se {
class Object;
}

namespace ks {

// Base of the named engine objects that scripts can reach and destroy. It remembers the script
// object that wraps it so that handing the object back to scripts finds the same wrapper.
// Destruction has two phases: destroy() queues the object, deferredDestroy() finishes it at the
// end of the frame. Main thread only.
class KSObject : public RefCounted {
public:
    enum Flags : uint32_t {
        DESTROYED = 0x1,
        TO_DESTROY = 0x4,
    };

    KSObject() = default;
    ~KSObject() override = default;

    se::Object* getScriptObject() const { return _scriptObject; }
    // Set by the constructor bindings; cleared by the intrusive holder before it lets go.
    void setScriptObject(se::Object* object) { _scriptObject = object; }

    uint32_t getObjectFlags() const { return _objFlags; }
    bool isDestroyed() const { return (_objFlags & DESTROYED) != 0; }

    // Queues the object (with one reference) for the next deferredDestroy; false when it is
    // destroyed already.
    virtual bool destroy();

    // Runs just before the object is marked destroyed.
    virtual void onPreDestroy() {}

    // Finishes the objects queued so far; objects queued by the hooks wait for the next call.
    static void deferredDestroy();

    static size_t getQueuedObjectCount() { return objectsToDestroy.size(); }

protected:
    uint32_t _objFlags{0};

private:
    static std::vector<KSObject*> objectsToDestroy;

    se::Object* _scriptObject{nullptr};
};

} // namespace ks
