#pragma once

#include "kestrel/renderer/render-graph/graph/GraphAccess.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ks::render {

// One payload vector per vertex kind, in tag order; tag k (1-based) selects the k-th kind.
template <class... Kinds>
class KindStore {
public:
    using allocator_type = ksstd::pmr::polymorphic_allocator<char>;
    static constexpr uint32_t kKindCount = sizeof...(Kinds);

    explicit KindStore(const allocator_type& alloc)
        : _payloads(ksstd::pmr::vector<Kinds>(alloc)...) {}

    template <class K>
    static constexpr uint32_t tagOf() {
        constexpr bool matches[] = {std::is_same_v<K, Kinds>...};
        for (uint32_t i = 0; i != kKindCount; ++i) {
            if (matches[i]) return i + 1;
        }
        return 0;
    }

    template <class K>
    ksstd::pmr::vector<K>& list() {
        static_assert(tagOf<K>() != 0, "not a kind of this graph");
        return std::get<ksstd::pmr::vector<K>>(_payloads);
    }
    template <class K>
    const ksstd::pmr::vector<K>& list() const {
        static_assert(tagOf<K>() != 0, "not a kind of this graph");
        return std::get<ksstd::pmr::vector<K>>(_payloads);
    }

    // The payload a record names. A tag of another kind is a caller's mistake (bad variant
    // access); a tag outside the kinds means the graph is corrupt, so the program stops. K's
    // own tag is one of the kinds, so only another tag is checked for being one.
    template <class K, class Record>
    K& get(const Record& record) {
        if (record.tag != tagOf<K>()) [[unlikely]]
            refuseTag(record.tag);
        return list<K>().at(record.index);
    }
    template <class K, class Record>
    const K& get(const Record& record) const {
        if (record.tag != tagOf<K>()) [[unlikely]]
            refuseTag(record.tag);
        return list<K>().at(record.index);
    }

    // Each kind's record count, in tag order, and room for as many.
    std::array<uint32_t, kKindCount> sizes() const {
        return std::apply(
            [](const auto&... lists) {
                return std::array<uint32_t, kKindCount>{static_cast<uint32_t>(lists.size())...};
            },
            _payloads);
    }
    void reserve(const std::array<uint32_t, kKindCount>& counts) { reserveFrom<0>(counts); }

    // Destroys the records of every kind, from the last kind to the first.
    void clearFromLast() { clearFrom<kKindCount>(); }

    // Calls f with the record's payload, whatever its kind.
    template <class Record, class F>
    decltype(auto) visit(const Record& record, F&& f) {
        checkTag(record.tag);
        return visitImpl(record, std::forward<F>(f), std::index_sequence_for<Kinds...>{});
    }

private:
    template <size_t N>
    void reserveFrom(const std::array<uint32_t, kKindCount>& counts) {
        if constexpr (N != kKindCount) {
            std::get<N>(_payloads).reserve(counts[N]);
            reserveFrom<N + 1>(counts);
        }
    }

    template <size_t N>
    void clearFrom() {
        if constexpr (N != 0) {
            std::get<N - 1>(_payloads).clear();
            clearFrom<N - 1>();
        }
    }

    static void checkTag(uint32_t tag) {
        if (tag == 0 || tag > kKindCount) std::terminate();
    }
    // A tag that is not the kind asked for: the program stops for one outside the kinds, the
    // caller gets the bad variant access otherwise.
    [[noreturn]] static void refuseTag(uint32_t tag) {
        checkTag(tag);
        throwBadVariantAccess();
    }

    template <class Record, class F, size_t I, size_t... Rest>
    decltype(auto) visitOne(const Record& record, F&& f, std::index_sequence<I, Rest...>) {
        if constexpr (sizeof...(Rest) == 0) {
            return f(std::get<I>(_payloads).at(record.index));
        } else {
            if (record.tag == I + 1) return f(std::get<I>(_payloads).at(record.index));
            return visitOne(record, std::forward<F>(f), std::index_sequence<Rest...>{});
        }
    }
    template <class Record, class F, size_t... Is>
    decltype(auto) visitImpl(const Record& record, F&& f, std::index_sequence<Is...> seq) {
        return visitOne(record, std::forward<F>(f), seq);
    }

    std::tuple<ksstd::pmr::vector<Kinds>...> _payloads;
};

} // namespace ks::render
