/*
 * Gives the converters native types to fill and static functions that receive them. The functions
 * return sums of lengths, so the strings and lists inside a converted record are visited, not
 * merely passed along.
 */
#pragma once

// The native side of the converter fuzz target: records and lists of every field kind the
// converters read, taken by statics that only look at what arrived.

#include "kestrel/foundation/math/Vec3.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kf {

struct Inner {
    int32_t count{0};
    std::string name;
};

struct Record {
    int32_t id{0};
    uint32_t mask{0};
    int8_t small{0};
    bool flag{false};
    // Starts at 1, unlike the other numbers, which start at 0.
    float scale{1};
    double weight{0};
    std::string title;
    std::vector<int32_t> numbers;
    std::vector<std::string> words;
    std::vector<uint8_t> bytes;
    ks::Vec3 position;
    Inner inner;
    std::vector<Inner> inners;
};

// bindings_kit_fuzzer.cpp finds these methods by name through its CONVERTERS list: a renamed
// method is silently skipped there, while a missing class aborts.
class Sink {
public:
    static size_t record(const Record& r) {
        // With only words {"x", "yz"} set, this gives 2 and the loop below adds 1 + 2, returning
        // 5.
        size_t sum = r.title.size() + r.numbers.size() + r.words.size() + r.bytes.size() +
                     r.inner.name.size() + r.inners.size();
        for (const std::string& word : r.words) sum += word.size();
        for (const Inner& inner : r.inners) sum += inner.name.size();
        return sum;
    }
    static size_t records(const std::vector<Record>& list) {
        size_t sum = 0;
        for (const Record& r : list) sum += record(r);
        return sum;
    }
    static size_t numbers(const std::vector<int32_t>& list) { return list.size(); }
    static size_t floats(const std::vector<float>& list) { return list.size(); }
    static size_t words(const std::vector<std::string>& list) { return list.size(); }
    static size_t bytes(const std::vector<uint8_t>& list) { return list.size(); }
    // vector<bool> packs its elements as bits, so they cannot be filled through a bool pointer.
    static size_t flags(const std::vector<bool>& list) { return list.size(); }
    static size_t points(const std::vector<ks::Vec3>& list) { return list.size(); }
};

} // namespace kf
