// Layout-graph loading against reading the same bytes as plain doubles, and descriptor-name
// lookups in the layout graph against a hash map of the same names.

#include "kestrel/renderer/render-graph/layout/Archive.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphTypes.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Builds a synthetic layout-graph archive in memory and times loading it, next to a bare pass over
// the same bytes; a second pair times name lookups. Numbers are written as 8-byte doubles, lowest
// byte first, and strings as their length followed by their characters. The archive is built once
// and shared by both loading benchmarks, so their byte rates describe the same input.
void putNumber(std::string& out, double d) {
    const auto bits = std::bit_cast<uint64_t>(d);
    for (int i = 0; i != 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

void putString(std::string& out, const std::string& s) {
    // No padding follows: "queue" takes 8 + 5 = 13 bytes, so later numbers need not sit at
    // multiples of 8.
    putNumber(out, static_cast<double>(s.size()));
    out += s;
}

// 2,500 stages, each with one phase under it: 5,000 vertices.
const std::string& syntheticArchive() {
    static const std::string bytes = [] {
        std::string out;
        constexpr int kStages = 2500;
        putNumber(out, kStages * 2);
        putNumber(out, 0);
        putNumber(out, kStages);
        putNumber(out, kStages);
        // The bytes carry no field names, so the order of these writes must match the order in
        // which loadLayoutGraph reads. One number too few would shift everything after it.
        for (int i = 0; i != kStages; ++i) {
            putNumber(out, 0);
            putNumber(out, 4294967295.0);
            putString(out, "stage" + std::to_string(i));
            putNumber(out, i);
            putNumber(out, 0);
            putNumber(out, 1); // one stage entry
            putNumber(out, i);
            putNumber(out, i);
            putNumber(out, 1);
            putNumber(out, 2 * i);
            putString(out, "queue");
            putNumber(out, 0);
            putNumber(out, 0);
            putString(out, "label");
            putNumber(out, 0);
            putNumber(out, 0);
        }
        for (int t = 0; t != 5; ++t) putNumber(out, 0);
        return out;
    }();
    return bytes;
}

void loadArchive(benchmark::State& state) {
    const auto& bytes = syntheticArchive();
    for (auto _ : state) {
        // The stream's copy of the bytes, and building and freeing the graph, are part of the
        // measured time.
        std::istringstream is(bytes);
        ks::render::BinaryInputArchive ar(is, ksstd::pmr::get_default_resource());
        ks::render::LayoutGraph g;
        ks::render::loadLayoutGraph(ar, g);
        benchmark::DoNotOptimize(g.numVertices());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(loadArchive);

void readPlainDoubles(benchmark::State& state) {
    const auto& bytes = syntheticArchive();
    for (auto _ : state) {
        double sum = 0;
        // Steps over string bytes as if they were numbers, so the sum has no meaning and only
        // keeps the reads alive. memcpy allows the unaligned reads, and a tail shorter than 8
        // bytes is left out.
        for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
            double d = 0;
            std::memcpy(&d, bytes.data() + at, 8);
            sum += d;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(readPlainDoubles);

std::vector<std::string> names() {
    std::vector<std::string> result;
    // The largest number is 999 * 7919 = 7,911,081, well within int, and all the names differ.
    for (int i = 0; i != 1000; ++i) result.push_back("ks_descriptor_" + std::to_string(i * 7919));
    return result;
}

void findOrAddDescriptorName(benchmark::State& state) {
    const auto all = names();
    ks::render::LayoutGraph g;
    // Adds every name up front, so the timed calls only find. The qualified name calls the
    // library's function, not this benchmark.
    for (const auto& n : all) ks::render::findOrAddDescriptorName(g, n);
    for (auto _ : state) {
        uint32_t sum = 0;
        for (const auto& n : all) sum += ks::render::findOrAddDescriptorName(g, n);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(findOrAddDescriptorName);

void unorderedMapOfNames(benchmark::State& state) {
    const auto all = names();
    std::unordered_map<std::string, uint32_t> map;
    // The size is taken before the insertion, so the names get 0 to 999 in order.
    for (const auto& n : all) map.emplace(n, static_cast<uint32_t>(map.size()));
    for (auto _ : state) {
        uint32_t sum = 0;
        // Needs no check against end(), since every name was inserted above.
        for (const auto& n : all) sum += map.find(n)->second;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(unorderedMapOfNames);

} // namespace

BENCHMARK_MAIN();
