#pragma once

#include "kestrel/bindings/jswrapper/BlockSlabs.h"
#include "kestrel/scene-graph/KSObject.h"

#include <memory>
#include <new>
#include <type_traits>
#include <typeinfo>

namespace se {

// What a script object holds of its native object: the address and type, and what happens to
// the native object when the script object goes away. Owned by its se::Object.
class PrivateObjectBase {
public:
    virtual ~PrivateObjectBase() = default;

    // The mangled run-time name of the native type (for example N2ks4Vec3E).
    virtual const char* typeName() const = 0;
    virtual void* rawPointer() const = 0;
    // Only a raw holder acts on these: it may then delete its native object.
    virtual void allowDelete() {}
    virtual void allowDeleteIfRaw() {}
    virtual bool holdsSharedPtr() const { return false; }
    virtual bool holdsIntrusivePtr() const { return false; }

    template <typename T>
    T* get() const {
        return static_cast<T*>(rawPointer());
    }
};

template <typename T>
class TypedPrivateObject : public PrivateObjectBase {
public:
    const char* typeName() const override { return typeid(T).name(); }
};

// Shared ownership: other native code (on any thread) may hold further shared references.
template <typename T>
class SharedPtrPrivateObject final : public TypedPrivateObject<T> {
public:
    explicit SharedPtrPrivateObject(std::shared_ptr<T> ptr) : _ptr(std::move(ptr)) {}

    // A new T and its holder in one allocation with the shared count, for the objects scripts
    // make by the thousand (vectors, colours): the block goes when its last reference does, on
    // whichever thread that is.
    template <typename... Args>
    static SharedPtrPrivateObject* makeInBlock(Args&&... args);

    // A holder inside its native's block ends before the block it lives in may be freed; any
    // other is freed as usual.
    void operator delete(SharedPtrPrivateObject* holder, std::destroying_delete_t) {
        if (!holder->_inBlock) {
            holder->~SharedPtrPrivateObject();
            ::operator delete(holder);
            return;
        }
        std::shared_ptr<T> last = std::move(holder->_ptr);
        holder->~SharedPtrPrivateObject();
    }

    // A holder of a constant object hands out its address too; the binding that made it keeps
    // its setters away from it.
    void* rawPointer() const override { return const_cast<std::remove_const_t<T>*>(_ptr.get()); }
    bool holdsSharedPtr() const override { return true; }
    const std::shared_ptr<T>& getSharedPtr() const { return _ptr; }

private:
    std::shared_ptr<T> _ptr;
    bool _inBlock{false};
};

namespace detail {
// A native and the room for its holder, made by one make_shared.
template <typename T>
struct SharedHolderBlock {
    template <typename... Args>
    explicit SharedHolderBlock(Args&&... args) : value(std::forward<Args>(args)...) {}

    T value;
    alignas(SharedPtrPrivateObject<T>) unsigned char holder[sizeof(SharedPtrPrivateObject<T>)];
};
} // namespace detail

template <typename T>
template <typename... Args>
SharedPtrPrivateObject<T>* SharedPtrPrivateObject<T>::makeInBlock(Args&&... args) {
    // From the block slabs when small: freed in bursts by the collector as the wrappers are.
    auto block = std::allocate_shared<detail::SharedHolderBlock<T>>(
        slabs::Allocator<detail::SharedHolderBlock<T>>(), std::forward<Args>(args)...);
    T* native = &block->value;
    void* room = block->holder;
    auto* holder =
        ::new (room) SharedPtrPrivateObject(std::shared_ptr<T>(std::move(block), native));
    holder->_inBlock = true;
    return holder;
}

// One counted reference of an engine object; released on the script thread.
template <typename T>
class KSIntrusivePtrPrivateObject final : public TypedPrivateObject<T> {
public:
    explicit KSIntrusivePtrPrivateObject(T* ptr) : _ptr(ptr) {
        if (_ptr) _ptr->addRef();
    }
    ~KSIntrusivePtrPrivateObject() override {
        if (_ptr == nullptr) return;
        if constexpr (std::is_base_of_v<ks::KSObject, T>) {
            // The script object is going away: the native object must not hand it out again.
            _ptr->setScriptObject(nullptr);
        }
        _ptr->release();
    }
    KSIntrusivePtrPrivateObject(const KSIntrusivePtrPrivateObject&) = delete;
    KSIntrusivePtrPrivateObject& operator=(const KSIntrusivePtrPrivateObject&) = delete;

    void* rawPointer() const override { return _ptr; }
    bool holdsIntrusivePtr() const override { return true; }

private:
    T* _ptr;
};

// A plain reference to a native object owned elsewhere; deletes it only once allowed to.
template <typename T>
class RawRefPrivateObject final : public TypedPrivateObject<T> {
public:
    explicit RawRefPrivateObject(T* ptr) : _ptr(ptr) {}
    ~RawRefPrivateObject() override {
        if (_allowDelete && _ptr) delete _ptr;
        _ptr = nullptr;
    }
    RawRefPrivateObject(const RawRefPrivateObject&) = delete;
    RawRefPrivateObject& operator=(const RawRefPrivateObject&) = delete;

    void* rawPointer() const override { return _ptr; }
    void allowDelete() override { _allowDelete = true; }
    void allowDeleteIfRaw() override { _allowDelete = true; }

private:
    T* _ptr;
    bool _allowDelete{false};
};

} // namespace se
