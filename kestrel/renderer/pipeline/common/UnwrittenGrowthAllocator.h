#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace ks::pipeline {

// The allocator of storage filled in place (a queue's entries, culling's render objects): growing
// the storage by a size writes nothing into the new elements (plain data, overwritten by the one
// who asked for the room before anything reads them), so room made in kept capacity costs no
// stores. Copies construct as usual.
template <class T>
struct UnwrittenGrowthAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnwrittenGrowthAllocator<U>;
    };
    UnwrittenGrowthAllocator() = default;
    template <class U>
    UnwrittenGrowthAllocator(const UnwrittenGrowthAllocator<U>& /*other*/) noexcept {}
    template <class U>
    void construct(U* /*at*/) noexcept {
        static_assert(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>);
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

} // namespace ks::pipeline
