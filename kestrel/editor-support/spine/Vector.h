/*
 * Stores elements in one raw buffer whose first _size slots hold constructed objects, while the
 * rest up to _capacity is bare memory. Adding constructs in place and removing runs destructors,
 * so allocation and object lifetime are handled apart. Elements are moved as bytes when the buffer
 * grows or an element is removed, so T must not depend on its own address. deleteOwned adds
 * ownership for vectors of pointers, which otherwise leave the pointed-to objects alone.
 */
#pragma once

#include "kestrel/editor-support/spine/SpineExtension.h"
#include "kestrel/editor-support/spine/SpineObject.h"

#include <cstddef>
#include <new>

namespace spine {

// Growable array over the extension's allocator. Capacity grows by 1.75 (at least 8) and never
// shrinks; indexing is unchecked, callers stay below size().
template <typename T>
class Vector : public SpineObject {
public:
    Vector() = default;

    // Takes over the capacity as well as the elements. In a vector of pointers both copies then
    // point to the same objects.
    Vector(const Vector& other) : SpineObject(), _size(other._size), _capacity(other._capacity) {
        if (_capacity > 0) {
            _buffer = SpineExtension::calloc<T>(_capacity, __FILE__, __LINE__);
            for (size_t i = 0; i < _size; ++i) new (_buffer + i) T(other._buffer[i]);
        }
    }

    ~Vector() override {
        // deallocate runs no destructors, so the elements must be cleared first.
        clear();
        deallocate();
    }

    Vector& operator=(const Vector& other) {
        if (this != &other) clearAndAddAll(other);
        return *this;
    }

    size_t size() const { return _size; }
    size_t getCapacity() const { return _capacity; }
    T* buffer() { return _buffer; }
    const T* buffer() const { return _buffer; }

    T& operator[](size_t index) { return _buffer[index]; }
    const T& operator[](size_t index) const { return _buffer[index]; }

    // Reserves exactly what is asked, without the growth factor. The buffer may move, so pointers
    // and references into it do not survive.
    void ensureCapacity(size_t newCapacity = 0) {
        if (_capacity >= newCapacity) return;
        _capacity = newCapacity;
        _buffer = SpineExtension::realloc<T>(_buffer, newCapacity, __FILE__, __LINE__);
    }

    void setSize(size_t newSize, const T& defaultValue) {
        const size_t oldSize = _size;
        if (_capacity < newSize) {
            const T value = defaultValue; // may live in this vector's storage
            grow(newSize);
            _size = newSize;
            for (size_t i = oldSize; i < newSize; ++i) new (_buffer + i) T(value);
            return;
        }
        _size = newSize;
        for (size_t i = oldSize; i < newSize; ++i) new (_buffer + i) T(defaultValue);
    }

    void add(const T& value) {
        if (_size == _capacity) {
            const T copy = value; // value may be an element of this vector
            grow(_size);
            new (_buffer + _size++) T(copy);
            return;
        }
        new (_buffer + _size++) T(value);
    }

    void addAll(const Vector& other) {
        const size_t count = other._size; // other may be this vector
        // With the room reserved, the adds below neither reallocate nor need a temporary copy.
        ensureCapacity(_size + count);
        for (size_t i = 0; i < count; ++i) add(other._buffer[i]);
    }

    void clearAndAddAll(const Vector& other) {
        if (this == &other) return;
        clear();
        addAll(other);
    }

    // index must be below size(). The cost grows with the number of elements behind it.
    void removeAt(size_t index) {
        // Bubble the element to the end so that the others keep their order.
        for (size_t i = index; i + 1 < _size; ++i) swap(_buffer[i], _buffer[i + 1]);
        --_size;
        _buffer[_size].~T();
    }

    bool contains(const T& value) const { return indexOf(value) >= 0; }

    int indexOf(const T& value) const {
        for (size_t i = 0; i < _size; ++i) {
            if (_buffer[i] == value) return int(i);
        }
        return -1;
    }

    // Keeps the buffer, so refilling up to the old capacity allocates nothing.
    void clear() {
        for (size_t i = _size; i > 0; --i) _buffer[i - 1].~T();
        _size = 0;
    }

    T* begin() { return _buffer; }
    T* end() { return _buffer + _size; }
    const T* begin() const { return _buffer; }
    const T* end() const { return _buffer + _size; }

private:
    // 5 * 1.75 is cut to 8, and smaller results are raised to 8, so a first add gets 8 slots;
    // after that 8 becomes 14 and 14 becomes 24.
    static size_t grownCapacity(size_t n) {
        const size_t grown = size_t(float(n) * 1.75f);
        return grown < 9 ? 8 : grown;
    }

    // n is the size to grow from in add but the size to reach in setSize, so setSize(10) on an
    // empty vector reserves 17.
    void grow(size_t n) {
        _capacity = grownCapacity(n);
        _buffer = SpineExtension::realloc<T>(_buffer, _capacity, __FILE__, __LINE__);
    }

    static void swap(T& a, T& b) {
        // Bitwise swap: elements are relocated by realloc anyway.
        alignas(T) unsigned char tmp[sizeof(T)];
        __builtin_memcpy(tmp, static_cast<void*>(&a), sizeof(T));
        __builtin_memcpy(static_cast<void*>(&a), static_cast<void*>(&b), sizeof(T));
        __builtin_memcpy(static_cast<void*>(&b), tmp, sizeof(T));
    }

    void deallocate() {
        if (_buffer != nullptr) SpineExtension::free(_buffer, __FILE__, __LINE__);
        _buffer = nullptr;
        _capacity = 0;
    }

    size_t _size = 0;
    size_t _capacity = 0;
    T* _buffer = nullptr;
};

// Deletes every owned object from the last to the first, as every owner does.
template <typename T>
void deleteOwned(Vector<T*>& items) {
    // Taking the last entry each time means that removeAt has nothing to shift.
    for (size_t i = items.size(); i > 0; --i) {
        delete items[i - 1];
        items.removeAt(i - 1);
    }
}

} // namespace spine
