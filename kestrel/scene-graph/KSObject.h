#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace se {
class Object;
} // namespace se

namespace ks {

// Base of the named engine objects that scripts can reach and destroy (nodes, scenes, assets).
// It remembers the script object that wraps it so that handing the object back to scripts finds
// the same wrapper. Destruction has two phases: destroy() queues the object, deferredDestroy()
// finishes it at the end of the frame. Main thread only.
class KSObject : public RefCounted {
public:
    // Native code reads and writes these bits; every other bit belongs to scripts and is kept.
    enum Flags : uint32_t {
        DESTROYED = 0x1,
        TO_DESTROY = 0x4,
        DONT_DESTROY = 0x40,        // persistent root node
        DESTROYING = 0x80,          // a node inside its pre-destroy hook
        LOCKED_CHILD_ORDER = 0x100, // the node's children may not be reordered
        HIDE_FLAGS = 0x618,         // the mask of the script property "hideFlags"
    };

    explicit KSObject(std::string name = std::string()) : _name(std::move(name)) {}
    ~KSObject() override = default;

    // Clears the name: the first step of tearing an object down; subclasses extend it.
    virtual void destruct() { _name.clear(); }
    // Queues the object (with one reference) for the next deferredDestroy; true at once when
    // it is queued already, false (warning 5000) when it is destroyed already.
    virtual bool destroy();
    virtual std::string toString() const { return std::string(); }
    // Runs just before the object is marked destroyed.
    virtual void onPreDestroy() {}

    // Runs the hook and marks the object destroyed now; error 5000 when it is destroyed already.
    // A queued object stays queued: the next deferredDestroy drops it without a second hook.
    void destroyImmediate();

    // Finishes the objects queued so far; objects queued by the hooks wait for the next call.
    static void deferredDestroy();
    static size_t getQueuedObjectCount() { return objectsToDestroy.size(); }

    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    uint32_t getObjectFlags() const { return _objFlags; }
    void setObjectFlags(uint32_t flags) { _objFlags = flags; }
    uint32_t getHideFlags() const { return _objFlags & HIDE_FLAGS; }
    // Writes only the hide bits; the others keep their values.
    void setHideFlags(uint32_t flags) {
        _objFlags = (_objFlags & ~HIDE_FLAGS) | (flags & HIDE_FLAGS);
    }
    bool isDestroyed() const { return (_objFlags & DESTROYED) != 0; }
    bool isValid() const { return !isDestroyed(); }

    se::Object* getScriptObject() const { return _scriptObject; }
    // Set by the constructor bindings; cleared by the intrusive holder before it lets go.
    void setScriptObject(se::Object* object) { _scriptObject = object; }

protected:
    uint32_t _objFlags{0};
    std::string _name;

private:
    static std::vector<KSObject*> objectsToDestroy;

    se::Object* _scriptObject{nullptr};
};

} // namespace ks
