#include "kestrel/foundation/Data.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace ks {

Data::Data(const Data& other) { copy(other._bytes, other._size); }

Data::Data(Data&& other) noexcept
    : _bytes(std::exchange(other._bytes, nullptr)), _size(std::exchange(other._size, 0)) {}

Data::~Data() { clear(); }

Data& Data::operator=(const Data& other) {
    if (this != &other) copy(other._bytes, other._size);
    return *this;
}

Data& Data::operator=(Data&& other) noexcept {
    if (this != &other) {
        clear();
        _bytes = std::exchange(other._bytes, nullptr);
        _size = std::exchange(other._size, 0);
    }
    return *this;
}

void Data::copy(const unsigned char* bytes, uint32_t size) {
    // Copy before freeing: the source may lie inside our own buffer.
    unsigned char* buffer = nullptr;
    if (size != 0 && bytes != nullptr) {
        buffer = static_cast<unsigned char*>(malloc(size));
        if (buffer) memcpy(buffer, bytes, size); // out of memory: end up empty, not half-filled
    }
    clear();
    if (!buffer) return;
    _bytes = buffer;
    _size = size;
}

void Data::adopt(unsigned char* bytes, uint32_t size) {
    if (bytes != nullptr && bytes == _bytes) { // freeing it would leave us holding freed memory
        _size = size;
        return;
    }
    clear();
    _bytes = bytes;
    _size = size;
}

unsigned char* Data::detach(uint32_t* outSize) {
    if (outSize) *outSize = _size;
    _size = 0;
    return std::exchange(_bytes, nullptr);
}

void Data::clear() {
    free(_bytes);
    _bytes = nullptr;
    _size = 0;
}

} // namespace ks
