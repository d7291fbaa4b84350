#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ks::framegraph {

// Index of one resource node of a frame graph; valid until the graph's next reset.
class Handle {
public:
    using IndexType = uint16_t;
    static constexpr IndexType UNINITIALIZED = 0xFFFF;

    constexpr Handle() = default;
    constexpr explicit Handle(IndexType index) : _index(index) {}

    constexpr bool isValid() const { return _index != UNINITIALIZED; }
    constexpr IndexType index() const { return _index; }
    constexpr operator IndexType() const { return _index; } // NOLINT: handles index lists

    constexpr bool operator==(const Handle& other) const = default;

    struct Hasher {
        size_t operator()(const Handle& handle) const { return handle._index; }
    };

private:
    IndexType _index{UNINITIALIZED};
};

// A handle tagged with the resource type it refers to; converts to and from Handle freely.
template <typename ResourceType>
class TypedHandle : public Handle {
public:
    using Resource = ResourceType;

    constexpr TypedHandle() = default;
    constexpr TypedHandle(const Handle& handle) : Handle(handle) {} // NOLINT: free conversion
    constexpr explicit TypedHandle(IndexType index) : Handle(index) {}
};

// An interned name: a dense index and the interned text. Equal when the indices are equal.
struct NameHandle {
    uint32_t index{0xFFFFFFFFU};
    const char* str{nullptr};

    bool operator==(const NameHandle& other) const { return index == other.index; }

    struct Hasher {
        size_t operator()(const NameHandle& name) const { return name.index; }
    };
};

// The interned names of the process: created on first use, never emptied before exit. Main
// thread only.
class NamePool {
public:
    static NamePool& instance();

    NamePool();
    ~NamePool();
    NamePool(const NamePool&) = delete;
    NamePool& operator=(const NamePool&) = delete;

    NameHandle intern(const char* name);
    uint32_t size() const { return static_cast<uint32_t>(_strings.size()); }

    // Per-byte 32-bit mix of the bytes as signed values, seed 0, no finalisation ("" -> 0).
    static uint32_t hashName(std::string_view name);

private:
    struct ContentHasher {
        size_t operator()(std::string_view name) const { return hashName(name); }
    };

    std::unordered_map<std::string_view, NameHandle, ContentHasher> _handles;
    std::vector<std::unique_ptr<char[]>> _strings;
};

} // namespace ks::framegraph
