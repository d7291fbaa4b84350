#pragma once

#include <boost/variant2/variant.hpp>

#include <stdexcept>

// Checked lookups of the render graph. The failures carry the texts the standard containers
// give, so callers and logs see one message whatever container holds the key.
namespace ks::render {

struct UnorderedMapTag {};
struct MapTag {};
struct FlatMapTag {};

constexpr const char* kUnorderedMapNotFound = "unordered_map::at: key not found";
constexpr const char* kMapNotFound = "map::at:  key not found";
constexpr const char* kFlatMapNotFound = "flat_map::at key not found";

[[noreturn]] inline void throwNotFound(const char* what) { throw std::out_of_range(what); }
[[noreturn]] inline void throwBadVariantAccess() { throw boost::variant2::bad_variant_access(); }

// at(map, key, tag): the mapped value or the container kind's out-of-range failure.
template <class Map, class Key>
auto& checkedAt(Map& map, const Key& key, UnorderedMapTag) {
    auto it = map.find(key);
    if (it == map.end()) throwNotFound(kUnorderedMapNotFound);
    return it->second;
}
template <class Map, class Key>
auto& checkedAt(Map& map, const Key& key, MapTag) {
    auto it = map.find(key);
    if (it == map.end()) throwNotFound(kMapNotFound);
    return it->second;
}
template <class Map, class Key>
auto& checkedAt(Map& map, const Key& key, FlatMapTag) {
    auto it = map.find(key);
    if (it == map.end()) throwNotFound(kFlatMapNotFound);
    return it->second;
}

} // namespace ks::render
