#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

// Memory for the objects a frame makes and lets go (command buffers, encoders, their work and
// handlers): a freed block goes on the free list of its size class and is handed out again, so a
// steady frame loop reaches the heap only while it warms up. Blocks are kept for the process's
// life, taken from the heap in slabs that double a class: the pool holds at most about twice
// the most that was in use at once. Any thread. Under AddressSanitizer
// every block comes from the heap, so that a use after free is still seen.
namespace mtl::shim {

// Blocks are aligned for any standard type; sizes past the largest class come from the heap.
void* poolAllocate(size_t size);
void poolFree(void* block, size_t size) noexcept;

template <class T>
struct PoolAllocator {
    using value_type = T;

    PoolAllocator() noexcept = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U>& /*other*/) noexcept {}

    T* allocate(size_t count) { return static_cast<T*>(poolAllocate(count * sizeof(T))); }
    void deallocate(T* block, size_t count) noexcept { poolFree(block, count * sizeof(T)); }

    template <class U>
    bool operator==(const PoolAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

template <class T, class... Args>
std::shared_ptr<T> makePooled(Args&&... args) {
    return std::allocate_shared<T>(PoolAllocator<T>{}, std::forward<Args>(args)...);
}

template <class Signature>
class PooledFunction;

// A move-only callable whose captures live in a pool block (std::function would put any capture
// past two pointers on the heap).
template <class R, class... Args>
class PooledFunction<R(Args...)> {
public:
    PooledFunction() noexcept = default;

    template <class F,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, PooledFunction> &&
                                       std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
    PooledFunction(F&& function) { // NOLINT(google-explicit-constructor): takes lambdas as given
        using Target = std::decay_t<F>;
        static_assert(alignof(Target) <= alignof(std::max_align_t));
        void* block = poolAllocate(sizeof(Target));
        _target = new (block) Target(std::forward<F>(function));
        _ops = &OPS<Target>;
    }

    PooledFunction(PooledFunction&& other) noexcept
        : _target(std::exchange(other._target, nullptr)),
          _ops(std::exchange(other._ops, nullptr)) {}

    PooledFunction& operator=(PooledFunction&& other) noexcept {
        if (this != &other) {
            reset();
            _target = std::exchange(other._target, nullptr);
            _ops = std::exchange(other._ops, nullptr);
        }
        return *this;
    }

    PooledFunction(const PooledFunction&) = delete;
    PooledFunction& operator=(const PooledFunction&) = delete;

    ~PooledFunction() { reset(); }

    explicit operator bool() const noexcept { return _target != nullptr; }

    R operator()(Args... args) const {
        if (_target == nullptr) throw std::bad_function_call();
        return _ops->invoke(_target, std::forward<Args>(args)...);
    }

    void reset() noexcept {
        if (_target == nullptr) return;
        _ops->destroy(_target);
        _target = nullptr;
        _ops = nullptr;
    }

private:
    struct Ops {
        R (*invoke)(void*, Args&&...);
        void (*destroy)(void*) noexcept;
    };

    template <class Target>
    static constexpr Ops OPS{
        [](void* target, Args&&... args) -> R {
            return (*static_cast<Target*>(target))(std::forward<Args>(args)...);
        },
        [](void* target) noexcept {
            static_cast<Target*>(target)->~Target();
            poolFree(target, sizeof(Target));
        }};

    void* _target{nullptr};
    const Ops* _ops{nullptr};
};

} // namespace mtl::shim
