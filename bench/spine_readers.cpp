// The skeleton readers: the JSON parser beside RapidJSON's DOM parse of the same text, and the
// binary form of a skeleton beside its JSON form.
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine/Json.h"
#include "kestrel/editor-support/spine/SkeletonBinary.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/SkeletonJson.h"

#include "bench/RatioReporter.h"
#include "tests/support/spine/BinaryWriter.h"
#include "tests/support/spine/JsonWriter.h"
#include "tests/support/spine/SkeletonFixtures.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace {

// About 1 MB of skeleton text.
const std::string& megabyteOfSkeleton() {
    static const std::string text = [] {
        std::string t;
        int animations = 1;
        while (t.size() < (1u << 20))
            t = kstest::spine::writeJson(kstest::spine::largeSkeleton(40, animations++));
        return t;
    }();
    return text;
}

void BM_SpineJson(benchmark::State& state) {
    const std::string& text = megabyteOfSkeleton();
    for (auto _ : state) {
        spine::Json json(text.data(), text.size());
        benchmark::DoNotOptimize(json._size);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SpineJson)->Name("json_parse_1mb/ours");

void BM_RapidJson(benchmark::State& state) {
    const std::string& text = megabyteOfSkeleton();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(document.IsObject());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_RapidJson)->Name("json_parse_1mb/baseline");

struct Files {
    kstest::spine::SkeletonDesc desc = kstest::spine::largeSkeleton(200, 50);
    std::vector<uint8_t> binary = kstest::spine::writeBinary(desc);
    std::string json = kstest::spine::writeJson(desc);
};

const Files& files() {
    static const Files f;
    return f;
}

void BM_ReadBinary(benchmark::State& state) {
    spine::Atlas atlas("", 0, "", nullptr);
    spine::AtlasAttachmentLoader loader(&atlas);
    spine::SkeletonBinary reader(&loader);
    const std::vector<uint8_t>& bytes = files().binary;
    for (auto _ : state) {
        spine::SkeletonData* data = reader.readSkeletonData(bytes.data(), int(bytes.size()));
        benchmark::DoNotOptimize(data);
        delete data;
    }
}
BENCHMARK(BM_ReadBinary)->Name("read_200_bones_50_animations/ours");

// The same skeleton from its JSON form: the binary form is meant to be the faster one.
void BM_ReadJson(benchmark::State& state) {
    spine::Atlas atlas("", 0, "", nullptr);
    spine::AtlasAttachmentLoader loader(&atlas);
    spine::SkeletonJson reader(&loader);
    const std::string& text = files().json;
    for (auto _ : state) {
        spine::SkeletonData* data = reader.readSkeletonData(text.data(), text.size());
        benchmark::DoNotOptimize(data);
        delete data;
    }
}
BENCHMARK(BM_ReadJson)->Name("read_200_bones_50_animations/floor");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
