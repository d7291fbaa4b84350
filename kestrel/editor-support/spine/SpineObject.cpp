/*
 * Sends heap allocation and release of runtime objects through the one SpineExtension instance, so
 * a block is freed by the same hooks that made it.
 */
#include "kestrel/editor-support/spine/SpineObject.h"

#include "kestrel/editor-support/spine/SpineExtension.h"

namespace spine {

void* SpineObject::operator new(size_t size) {
    return SpineExtension::getInstance()->_calloc(size, __FILE__, __LINE__);
}

void* SpineObject::operator new(size_t size, const char* file, int line) {
    return SpineExtension::getInstance()->_calloc(size, file, line);
}

// Allocates nothing and clears nothing: the caller supplies storage of sufficient size and
// alignment.
void* SpineObject::operator new(size_t, void* where) { return where; }

void SpineObject::operator delete(void* block) {
    SpineExtension::getInstance()->_free(block, __FILE__, __LINE__);
}

// The language calls this form when a constructor throws after new with a file and line.
void SpineObject::operator delete(void* block, const char* file, int line) {
    SpineExtension::getInstance()->_free(block, file, line);
}

void SpineObject::operator delete(void* block, void*) {
    SpineExtension::getInstance()->_free(block, __FILE__, __LINE__);
}

SpineObject::~SpineObject() = default;

} // namespace spine
