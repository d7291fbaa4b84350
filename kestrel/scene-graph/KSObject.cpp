#include "kestrel/scene-graph/KSObject.h"

#include "kestrel/foundation/DebugMessage.h"

namespace ks {

std::vector<KSObject*> KSObject::objectsToDestroy;

bool KSObject::destroy() {
    if (_objFlags & TO_DESTROY) return true;
    if (_objFlags & DESTROYED) {
        debug::warnID(5000);
        return false;
    }
    _objFlags |= TO_DESTROY;
    addRef();
    objectsToDestroy.push_back(this);
    return true;
}

void KSObject::destroyImmediate() {
    if (_objFlags & DESTROYED) {
        debug::errorID(5000);
        return;
    }
    onPreDestroy();
    _objFlags |= DESTROYED;
}

void KSObject::deferredDestroy() {
    const size_t count = objectsToDestroy.size();
    if (count == 0) return;
    for (size_t i = 0; i < count; ++i) {
        // Read afresh: a hook may append and move the storage.
        KSObject* object = objectsToDestroy[i];
        if (!(object->_objFlags & DESTROYED)) {
            object->onPreDestroy();
            object->_objFlags |= DESTROYED;
        }
        // The queue's reference goes in every case, so an object finished some other way
        // while it was queued is not kept alive for ever.
        object->release();
    }
    if (objectsToDestroy.size() == count) {
        objectsToDestroy.clear();
    } else {
        objectsToDestroy.erase(objectsToDestroy.begin(),
                               objectsToDestroy.begin() + static_cast<ptrdiff_t>(count));
    }
}

} // namespace ks
