#pragma once

#include <boost/container/pmr/flat_map.hpp>
#include <boost/container/pmr/map.hpp>
#include <boost/container/pmr/memory_resource.hpp>
#include <boost/container/pmr/polymorphic_allocator.hpp>
#include <boost/container/pmr/string.hpp>
#include <boost/container/pmr/vector.hpp>
#include <boost/unordered_map.hpp>

#include <cstdint>
#include <cstring>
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

// Hashes a pmr string by its bytes, eight at a time, inline: the names are short and hashed
// on every add. The hash maps mix the value again before taking their bucket bits.
struct StringHash {
    size_t operator()(const string& s) const noexcept { return hashBytes(s.data(), s.size()); }

    static size_t hashBytes(const char* bytes, size_t size) noexcept {
        constexpr uint64_t PRIME = 0x100000001B3ULL;
        uint64_t h = 0xCBF29CE484222325ULL ^ size;
        if (size >= 8) {
            size_t i = 0;
            for (; i + 8 <= size; i += 8) {
                h = (h ^ load8(bytes + i)) * PRIME;
                h ^= h >> 29U;
            }
            // The last bytes as the word that ends the name (overlapping the one before).
            if (i != size) h = (h ^ load8(bytes + size - 8)) * PRIME;
        } else {
            uint64_t tail = 0;
            for (size_t k = 0; k != size; ++k) {
                tail |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[k])) << (8U * k);
            }
            h = (h ^ tail) * PRIME;
        }
        return static_cast<size_t>(h ^ (h >> 32U));
    }

private:
    static uint64_t load8(const char* bytes) noexcept {
        uint64_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
};

// Moves n bytes between buffers that do not overlap. Names are mostly short: up to 16 bytes
// two overlapping loads and stores, which never touch a byte outside the n, instead of a call.
inline void copyNameBytes(char* to, const char* from, size_t n) noexcept {
    const auto ends = [&](auto head) {
        auto tail = head;
        std::memcpy(&head, from, sizeof head);
        std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
    };
    if (n >= 8 && n <= 16) {
        ends(uint64_t{0});
    } else if (n >= 4 && n < 8) {
        ends(uint32_t{0});
    } else if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n != 0) {
        to[0] = from[0];
        to[n >> 1U] = from[n >> 1U];
        to[n - 1] = from[n - 1];
    }
}

} // namespace ksstd::pmr
