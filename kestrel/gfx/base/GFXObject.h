#pragma once

#include "kestrel/gfx/base/GFXDef.h"

#include <atomic>
#include <cstdint>

namespace ks::gfx {

// Common base of every graphics object: its kind and a process-wide id that is never reused.
class GFXObject {
public:
    explicit GFXObject(ObjectType type);
    virtual ~GFXObject() = default;

    GFXObject(const GFXObject&) = delete;
    GFXObject& operator=(const GFXObject&) = delete;

    ObjectType getObjectType() const { return _objectType; }
    uint32_t getObjectID() const { return _objectID; }
    uint32_t getTypedID() const { return _typedID; }

    static uint32_t getObjectID(const GFXObject* object) { return object ? object->_objectID : 0; }

    // One counter per class asked for; the first id handed out is 1. Atomic because backends
    // may construct objects on the render thread while the main thread makes others.
    template <typename T>
    static uint32_t generateObjectID() {
        static std::atomic<uint32_t> generator{0};
        return generator.fetch_add(1, std::memory_order_relaxed) + 1;
    }

protected:
    ObjectType _objectType{ObjectType::UNKNOWN};
    uint32_t _objectID{0};
    uint32_t _typedID{0};
};

} // namespace ks::gfx
