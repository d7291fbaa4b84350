#pragma once

#include <boost/container/pmr/flat_map.hpp>
#include <boost/container/pmr/map.hpp>
#include <boost/container/pmr/memory_resource.hpp>
#include <boost/container/pmr/polymorphic_allocator.hpp>
#include <boost/container/pmr/string.hpp>
#include <boost/container/pmr/vector.hpp>
#include <boost/unordered_map.hpp>

#include <functional>
#include <string_view>

// The render graph's containers: every one keeps the memory resource it was made with, and a
// record put into one takes that resource.
namespace ksstd::pmr {

using boost::container::pmr::get_default_resource;
using boost::container::pmr::memory_resource;
using boost::container::pmr::new_delete_resource;
using boost::container::pmr::polymorphic_allocator;

template <class T>
using vector = boost::container::pmr::vector<T>;
using string = boost::container::pmr::string;
template <class K, class V, class Compare = std::less<K>>
using map = boost::container::pmr::map<K, V, Compare>;
template <class K, class V, class Compare = std::less<K>>
using flat_map = boost::container::pmr::flat_map<K, V, Compare>;
template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
using unordered_map =
    boost::unordered_map<K, V, Hash, Eq, polymorphic_allocator<std::pair<const K, V>>>;

// Hashes a pmr string by its bytes.
struct StringHash {
    size_t operator()(const string& s) const noexcept {
        return std::hash<std::string_view>{}(std::string_view(s.data(), s.size()));
    }
};

} // namespace ksstd::pmr
