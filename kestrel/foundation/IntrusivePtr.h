#pragma once

#include <cstddef>
#include <utility>

namespace ks {

// Holds one reference of a RefCounted-derived object. T may be incomplete where the pointer is
// only declared; addRef/release resolve where it is used.
template <typename T>
class IntrusivePtr {
public:
    IntrusivePtr() = default;
    IntrusivePtr(std::nullptr_t) {}    // NOLINT(google-explicit-constructor)
    IntrusivePtr(T* ptr) : _ptr(ptr) { // NOLINT(google-explicit-constructor)
        if (_ptr) _ptr->addRef();
    }
    IntrusivePtr(const IntrusivePtr& other) : IntrusivePtr(other._ptr) {}
    template <typename U>
    IntrusivePtr(const IntrusivePtr<U>& other) : IntrusivePtr(other.get()) {} // NOLINT
    IntrusivePtr(IntrusivePtr&& other) noexcept : _ptr(std::exchange(other._ptr, nullptr)) {}
    ~IntrusivePtr() {
        if (_ptr) _ptr->release();
    }

    IntrusivePtr& operator=(const IntrusivePtr& other) { return *this = other._ptr; }
    IntrusivePtr& operator=(IntrusivePtr&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(_ptr, std::exchange(other._ptr, nullptr));
            if (old) old->release();
        }
        return *this;
    }
    IntrusivePtr& operator=(T* ptr) {
        if (ptr) ptr->addRef(); // before releasing the old one: ptr may be owned by it
        T* old = std::exchange(_ptr, ptr);
        if (old) old->release();
        return *this;
    }
    IntrusivePtr& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

    T* get() const { return _ptr; }
    T& operator*() const { return *_ptr; }
    T* operator->() const { return _ptr; }
    operator T*() const { return _ptr; } // NOLINT(google-explicit-constructor)
    explicit operator bool() const { return _ptr != nullptr; }

    void reset() { *this = nullptr; }
    void swap(IntrusivePtr& other) noexcept { std::swap(_ptr, other._ptr); }

private:
    T* _ptr{nullptr};
};

} // namespace ks
