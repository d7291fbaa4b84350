#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <unordered_set>

namespace spine {

// Free list of reusable objects; callers reset what they take back.
template <typename T>
class Pool : public SpineObject {
public:
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() override { deleteOwned(_objects); }

    T* obtain() {
        if (_objects.size() > 0) {
            T* object = _objects[_objects.size() - 1];
            _objects.removeAt(_objects.size() - 1);
            _idle.erase(object);
            return object;
        }
        return new (__FILE__, __LINE__) T();
    }

    // A set answers "already idle?": a walk of the list made freeing n entries quadratic.
    void free(T* object) {
        if (_idle.insert(object).second) _objects.add(object);
    }

    size_t idleCount() const { return _objects.size(); }

private:
    Vector<T*> _objects;
    std::unordered_set<T*> _idle;
};

} // namespace spine
