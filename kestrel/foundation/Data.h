#pragma once

#include <cstdint>

namespace ks {

// An owned, malloc'd byte buffer with a 32-bit size. Copies are deep; moves hand the buffer over.
class Data {
public:
    Data() = default;
    Data(const Data& other);
    Data(Data&& other) noexcept;
    ~Data();

    Data& operator=(const Data& other);
    Data& operator=(Data&& other) noexcept;

    // Replaces the contents with a copy of [bytes, bytes + size); size 0 leaves the Data empty.
    void copy(const unsigned char* bytes, uint32_t size);
    // Takes a malloc'd buffer as it is. Adopting the buffer already held keeps it (it is not
    // freed) and only takes the new size.
    void adopt(unsigned char* bytes, uint32_t size);
    // Gives the buffer to the caller (who frees it) and leaves the Data empty.
    unsigned char* detach(uint32_t* outSize = nullptr);
    void clear();

    bool isEmpty() const { return _bytes == nullptr || _size == 0; }
    unsigned char* getBytes() const { return _bytes; }
    uint32_t getSize() const { return _size; }

private:
    unsigned char* _bytes{nullptr};
    uint32_t _size{0};
};

} // namespace ks
