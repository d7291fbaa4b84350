#include "kestrel/editor-support/spine/SpineExtension.h"

#include "kestrel/editor-support/spine/SpineString.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace spine {

SpineExtension* SpineExtension::getInstance() {
    // Made once on the main thread and kept for the life of the process.
    static SpineExtension* instance = makeEngineExtension();
    return instance;
}

SpineExtension::SpineExtension() = default;
SpineExtension::~SpineExtension() = default;

void SpineExtension::_recycled(void*) {}

DefaultSpineExtension::DefaultSpineExtension() = default;
DefaultSpineExtension::~DefaultSpineExtension() = default;

void* DefaultSpineExtension::_alloc(size_t size, const char*, int) {
    return size == 0 ? nullptr : std::malloc(size);
}

void* DefaultSpineExtension::_calloc(size_t size, const char*, int) {
    return size == 0 ? nullptr : std::calloc(1, size);
}

void* DefaultSpineExtension::_realloc(void* ptr, size_t size, const char*, int) {
    if (size == 0) return nullptr; // the old block stays allocated, as callers expect
    if (ptr == nullptr) return std::malloc(size);
    return std::realloc(ptr, size);
}

void DefaultSpineExtension::_free(void* mem, const char*, int) { std::free(mem); }

char* DefaultSpineExtension::_readFile(const String& path, int* length) {
    if (path.buffer() == nullptr) return nullptr;
    FILE* file = std::fopen(path.buffer(), "rb");
    if (file == nullptr) return nullptr;
    char* data = nullptr;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    // A length that an int cannot count, or a read that comes up short, is no file at all.
    if (size >= 0 && size <= INT_MAX && std::fseek(file, 0, SEEK_SET) == 0) {
        data = SpineExtension::alloc<char>(size_t(size), __FILE__, __LINE__);
        if (size > 0 &&
            (data == nullptr || std::fread(data, 1, size_t(size), file) != size_t(size))) {
            SpineExtension::free(data, __FILE__, __LINE__);
            data = nullptr;
            size = -1;
        }
    } else {
        size = -1;
    }
    std::fclose(file);
    if (size < 0) return nullptr;
    *length = int(size);
    return data;
}

} // namespace spine
