// The skeleton readers: the JSON parser beside RapidJSON's DOM parse of the same text, and the
// binary form of a skeleton beside its JSON form, and the bindings' binary read beside the
// native one.
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"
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

#include <malloc.h>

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

// The same parses on fresh pages: the heap gives its free memory back to the system before each
// one, as after a load that freed everything. Ours builds larger nodes than RapidJSON's, so it
// touches more pages: a cost, not a ratio.
template <typename Parse>
void parseFresh(benchmark::State& state, Parse parse) {
    const std::string& text = megabyteOfSkeleton();
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        state.ResumeTiming();
        parse(text);
    }
}

void BM_SpineJsonFresh(benchmark::State& state) {
    parseFresh(state, [](const std::string& text) {
        spine::Json json(text.data(), text.size());
        benchmark::DoNotOptimize(json._size);
    });
}
BENCHMARK(BM_SpineJsonFresh)->Name("json_parse_1mb_fresh/ours");

void BM_RapidJsonFresh(benchmark::State& state) {
    parseFresh(state, [](const std::string& text) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(document.IsObject());
    });
}
BENCHMARK(BM_RapidJsonFresh)->Name("json_parse_1mb_fresh/floor");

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

// About 1 MB of binary skeleton, read by the bindings' readSkeletonData (the bytes copied for
// the call, the data wrapped for the script) against the native reader on the same bytes.
const std::vector<uint8_t>& megabyteOfBinary() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b;
        int animations = 1;
        while (b.size() < (1u << 20))
            b = kstest::spine::writeBinary(kstest::spine::largeSkeleton(40, animations++ * 4));
        return b;
    }();
    return bytes;
}

void BM_ReadBinaryNative(benchmark::State& state) {
    spine::Atlas atlas("", 0, "", nullptr);
    spine::SkeletonBinary reader(&atlas);
    const std::vector<uint8_t>& bytes = megabyteOfBinary();
    for (auto _ : state) {
        spine::SkeletonData* data = reader.readSkeletonData(bytes.data(), int(bytes.size()));
        benchmark::DoNotOptimize(data);
        // Deleted outside the timing, as the script's data is collected.
        state.PauseTiming();
        delete data;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadBinaryNative)->Name("read_binary_1mb/baseline");

void BM_ReadBinaryScript(benchmark::State& state) {
    static se::ScriptEngine* engine = [] {
        auto* e = new se::ScriptEngine();
        e->addRegisterCallback(register_all_spine);
        e->addRegisterCallback(register_all_spine_manual);
        return e->start() ? e : nullptr;
    }();
    const std::vector<uint8_t>& bytes = megabyteOfBinary();
    se::Value array;
    se::Value read;
    if (engine == nullptr || !kit::bytesToScript(bytes.data(), bytes.size(), &array) ||
        !engine->getGlobalObject()->setProperty("BYTES", array) ||
        !engine->evalString("var reader = new spine.SkeletonBinary(null);"
                            "(function () { return reader.readSkeletonData(BYTES); })",
                            0, &read) ||
        !read.isObject()) {
        state.SkipWithError("the bindings did not start");
        return;
    }
    se::Object* call = read.toObject();
    call->root();
    se::Value data;
    for (auto _ : state) {
        call->call({}, nullptr, &data);
        benchmark::DoNotOptimize(data);
        // The data is its script object's: collected (and deleted) outside the timing.
        state.PauseTiming();
        data.setUndefined();
        engine->garbageCollect();
        state.ResumeTiming();
    }
    call->unroot();
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadBinaryScript)->Name("read_binary_1mb/ours");

// A chain of bones read from JSON at two sizes, each bone with a slot and a rotate timeline in
// one animation: every bone, slot and timeline looks a bone up by name, so the cost per bone
// must not grow with the count. The text is written here, in one pass at any size.
constexpr long FEW_BONES = 20000;
constexpr long MANY_BONES = 100000;

std::string chainSkeleton(long bones) {
    std::string bonesText, slots, timelines;
    for (long i = 0; i < bones; ++i) {
        const std::string name = "\"bone" + std::to_string(i) + "\"";
        bonesText += (i == 0 ? "{\"name\":" : ",{\"name\":") + name;
        if (i > 0) bonesText += ",\"parent\":\"bone" + std::to_string(i - 1) + "\"";
        bonesText += ",\"length\":2,\"x\":2}";
        slots += (i == 0 ? "{\"name\":\"slot" : ",{\"name\":\"slot") + std::to_string(i) +
                 "\",\"bone\":" + name + "}";
        timelines += (i == 0 ? "" : ",") + name +
                     ":{\"rotate\":[{\"time\":0,\"angle\":0},{\"time\":1,\"angle\":90}]}";
    }
    return "{\"skeleton\":{\"spine\":\"3.8.99\"},\"bones\":[" + bonesText + "],\"slots\":[" +
           slots + "],\"animations\":{\"swing\":{\"bones\":{" + timelines + "}}}}";
}

void BM_ReadJsonBones(benchmark::State& state) {
    static const std::string few = chainSkeleton(FEW_BONES);
    static const std::string many = chainSkeleton(MANY_BONES);
    const std::string& text = state.range(0) == FEW_BONES ? few : many;
    spine::Atlas atlas("", 0, "", nullptr);
    spine::AtlasAttachmentLoader loader(&atlas);
    spine::SkeletonJson reader(&loader);
    for (auto _ : state) {
        spine::SkeletonData* data = reader.readSkeletonData(text.data(), text.size());
        if (data == nullptr || long(data->getBones().size()) != state.range(0)) {
            state.SkipWithError("the skeleton did not read");
            delete data;
            return;
        }
        delete data;
    }
    state.counters["ns_per_bone"] =
        benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadJsonBones)
    ->Name("read_json_bones")
    ->Arg(FEW_BONES)
    ->Arg(MANY_BONES)
    ->Unit(benchmark::kMillisecond);

// The parse of the same texts alone: a linear pass whose cost per byte still grows once the
// tree outgrows the caches, the floor of the scaling above.
void BM_ParseJsonBones(benchmark::State& state) {
    static const std::string few = chainSkeleton(FEW_BONES);
    static const std::string many = chainSkeleton(MANY_BONES);
    const std::string& text = state.range(0) == FEW_BONES ? few : many;
    for (auto _ : state) {
        spine::Json json(text.data(), text.size());
        benchmark::DoNotOptimize(json._size);
    }
}
BENCHMARK(BM_ParseJsonBones)
    ->Name("parse_json_bones")
    ->Arg(FEW_BONES)
    ->Arg(MANY_BONES)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Steady state: blocks freed by one parse serve the next instead of going back to the
    // system (a fault costs about 18 us here); the fresh rows trim the heap themselves.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    ks::bench::printScaling(reporter, "read_json_bones", FEW_BONES, MANY_BONES);
    ks::bench::printScaling(reporter, "parse_json_bones", FEW_BONES, MANY_BONES);
    benchmark::Shutdown();
    return 0;
}
