#pragma once

#include <cstdint>

namespace se {

// Reference count of script objects; born at 1, owned by the creator. Script thread only.
class RefCounter {
public:
    RefCounter(const RefCounter&) = delete;
    RefCounter& operator=(const RefCounter&) = delete;

    void incRef() { ++_refCount; }
    void decRef() {
        if (--_refCount == 0) delete this;
    }
    uint32_t getRefCount() const { return _refCount; }

protected:
    RefCounter() = default;
    virtual ~RefCounter() = default;

private:
    uint32_t _refCount{1};
};

} // namespace se
