#include "kestrel/editor-support/spine-glue/Kestrel2dExtension.h"

#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/editor-support/spine/SpineString.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace spine {

namespace {

FreeObserver& freeObserver() {
    static FreeObserver observer; // made on first use, never during static initialisation
    return observer;
}

} // namespace

void setFreeObserver(FreeObserver observer) { freeObserver() = std::move(observer); }

Kestrel2dExtension::Kestrel2dExtension() = default;
Kestrel2dExtension::~Kestrel2dExtension() = default;

void Kestrel2dExtension::_free(void* mem, const char* file, int line) {
    // The observer may still look at the block's address: tell it before the block goes.
    if (const FreeObserver& observer = freeObserver()) observer(mem);
    DefaultSpineExtension::_free(mem, file, line);
}

void Kestrel2dExtension::_recycled(void* object) {
    if (const FreeObserver& observer = freeObserver()) observer(object);
}

char* Kestrel2dExtension::_readFile(const String& path, int* length) {
    *length = 0;
    // An empty path names no file; the search paths would otherwise be asked for "".
    if (path.buffer() == nullptr || path.isEmpty()) return nullptr;
    ks::FileUtils* files = ks::FileUtils::getInstance();
    if (files == nullptr) return nullptr;
    const std::string fullPath = files->fullPathForFilename(std::string(path.buffer()));
    if (fullPath.empty()) return nullptr;
    const ks::Data data = files->getDataFromFile(fullPath);
    // The readers count lengths in an int: a larger file is no file for them.
    if (data.isEmpty() || data.getSize() > uint32_t(INT_MAX)) return nullptr;
    // Exactly the file's bytes, no terminator: the readers go by the length.
    auto* copy = static_cast<char*>(std::malloc(data.getSize()));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, data.getBytes(), data.getSize());
    *length = int(data.getSize());
    return copy;
}

} // namespace spine
