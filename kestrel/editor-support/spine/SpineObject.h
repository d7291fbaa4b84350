#pragma once

#include <cstddef>

namespace spine {

// Base of every runtime class: each object is allocated zero-filled through the process-wide
// extension, so the engine sees and can replace every runtime allocation.
class SpineObject {
public:
    void* operator new(size_t size);
    void* operator new(size_t size, const char* file, int line);
    void* operator new(size_t size, void* where);
    void operator delete(void* block);
    void operator delete(void* block, const char* file, int line);
    void operator delete(void* block, void* where);

    virtual ~SpineObject();
};

} // namespace spine
