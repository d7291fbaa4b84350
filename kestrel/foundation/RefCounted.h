#pragma once

#include <cstdint>

namespace ks {

// Intrusive, non-atomic count of the engine (main) thread. A new object has no owner (count 0):
// whoever creates it takes the first reference.
class RefCounted {
public:
    virtual ~RefCounted() = default;

    void addRef() { ++_referenceCount; }
    void release() {
        if (--_referenceCount == 0) destroy();
    }
    int32_t getRefCount() const { return _referenceCount; }

protected:
    RefCounted() = default;
    RefCounted(const RefCounted&) : RefCounted() {} // a copy is a new object
    RefCounted& operator=(const RefCounted&) { return *this; }

private:
    // Out of line: inlined at call sites where the base is not first, g++ flags the delete of
    // the adjusted pointer on a speculative path that never runs.
    void destroy();

    int32_t _referenceCount{0};
};

} // namespace ks
