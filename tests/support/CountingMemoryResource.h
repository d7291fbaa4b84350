#pragma once

#include <boost/container/pmr/global_resource.hpp>
#include <boost/container/pmr/memory_resource.hpp>

#include <cstddef>

namespace kstest {

// A memory resource that forwards to the new/delete resource and counts what passes through:
// allocations, deallocations and the bytes still out. Equal only to itself.
class CountingMemoryResource final : public boost::container::pmr::memory_resource {
public:
    size_t allocations{0};
    size_t deallocations{0};
    size_t bytesOut{0};

    size_t blocksOut() const { return allocations - deallocations; }

protected:
    void* do_allocate(size_t bytes, size_t alignment) override {
        void* p = boost::container::pmr::new_delete_resource()->allocate(bytes, alignment);
        ++allocations;
        bytesOut += bytes;
        return p;
    }
    void do_deallocate(void* p, size_t bytes, size_t alignment) override {
        ++deallocations;
        bytesOut -= bytes;
        boost::container::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const boost::container::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
};

} // namespace kstest
