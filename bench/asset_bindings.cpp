// The texture members that games call per frame or per upload, through the generated asset
// bindings from a script, each beside the same native call in the same run: setFilters and
// setWrapMode (one call per iteration), uploadData of 1 MiB into a 512 x 512 RGBA8 texture, and
// readPixels of 256 x 256 from a render texture's window (on the Empty device).

#include "bench/RatioReporter.h"
#include "kestrel/assets/RenderTexture.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/root/Root.h"
#include "tests/support/render/SystemWindows.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Compares texture calls made from script with the same calls made directly on the native object.
// main starts an engine with the bindings registered and creates the textures and the upload bytes
// as script globals, which the benchmarks look up by name. The script flag picks the side: a
// snippet compiled before timing starts, or a direct call on the native object behind the same
// global. The reporter then pairs the two sides by name. gEngine has to be running before a
// benchmark body is entered.
se::ScriptEngine* gEngine = nullptr;

// A script function made once: the benchmark loop calls it, so only the call is measured.
se::Value compile(const char* code) {
    se::Value function;
    // The snippets are parenthesised, which makes them expressions whose value is the function
    // itself. One that yields a primitive stops the program just as one that fails to run does.
    if (!gEngine->evalString(code, 0, &function) || !function.isObject()) {
        std::fprintf(stderr, "could not compile %s\n", code);
        std::abort();
    }
    return function;
}

// Hands the count to the script function as its n, so one entry into script is spread over that
// many binding calls.
void callScript(se::Value& function, size_t iterations) {
    se::Value result;
    const se::ValueVector args{se::Value(static_cast<double>(iterations))};
    function.toObject()->call(args, nullptr, &result);
}

// Gives the native object behind a script global, so both sides work on one texture. The name must
// be a global that main's snippet created as a Texture2D; the script object keeps its hold on the
// native, so the pointer is for use while the engine runs.
ks::Texture2D* scriptTexture(const char* name) {
    se::Value value;
    gEngine->getGlobalObject()->getProperty(name, &value);
    return value.toObject()->findTypedPrivateData<ks::Texture2D>();
}

// The script loops so that one benchmark iteration is one call of the member.
void BM_Filters(benchmark::State& state, bool script) {
    se::Value loop = compile(
        "(function (n) { for (let i = 0; i < n; ++i) "
        "{ benchTexture.setFilters(i & 1 ? 1 : 2, 2); } })");
    ks::Texture2D* texture = scriptTexture("benchTexture");
    for (auto _ : state) {
        if (script) {
            callScript(loop, 1000);
        } else {
            for (int i = 0; i < 1000; ++i) {
                // The first filter alternates as in the script loop: LINEAR at i = 0, POINT at i =
                // 1. As 999 is odd and the next batch starts at 0, no call repeats the value
                // before it. Change both loops together.
                texture->setFilters(i & 1 ? ks::gfx::Filter::POINT : ks::gfx::Filter::LINEAR,
                                    ks::gfx::Filter::LINEAR);
            }
        }
    }
    // One iteration is a batch of 1,000 calls on either side, so 50 iterations report 50,000
    // items.
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_WrapMode(benchmark::State& state, bool script) {
    se::Value loop = compile(
        "(function (n) { for (let i = 0; i < n; ++i) "
        "{ benchTexture.setWrapMode(i & 1, 2, 1); } })");
    ks::Texture2D* texture = scriptTexture("benchTexture");
    for (auto _ : state) {
        if (script) {
            callScript(loop, 1000);
        } else {
            // Mirrors the script loop: the first mode runs 0, 1, 0, 1 and the other two stay
            // fixed.
            for (int i = 0; i < 1000; ++i) {
                texture->setWrapMode(static_cast<ks::gfx::Address>(i & 1), ks::gfx::Address::CLAMP,
                                     ks::gfx::Address::MIRROR);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_Upload(benchmark::State& state, bool script) {
    se::Value upload = compile("(function () { uploadTexture.uploadData(uploadBytes); })");
    ks::Texture2D* texture = scriptTexture("uploadTexture");
    // 512 x 512 texels of 4 bytes are 1,048,576 bytes, which is 1 << 20. Size and fill match the
    // script's uploadBytes, so the byte rate below holds for both sides.
    std::vector<uint8_t> bytes(1U << 20U, 7);
    for (auto _ : state) {
        if (script) {
            se::Value result;
            // The snippet makes a single upload, so the entry into script is paid once per upload,
            // not shared by a batch.
            upload.toObject()->call({}, nullptr, &result);
        } else {
            texture->uploadData(bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_ReadPixels(benchmark::State& state, bool script) {
    se::Value read = compile("(function () { return renderTexture.readPixels(0, 0, 256, 256); })");
    se::Value value;
    gEngine->getGlobalObject()->getProperty("renderTexture", &value);
    // Looked up here because scriptTexture finds only Texture2D natives.
    auto* texture = value.toObject()->findTypedPrivateData<ks::RenderTexture>();
    for (auto _ : state) {
        if (script) {
            se::Value result;
            read.toObject()->call({}, nullptr, &result);
            benchmark::DoNotOptimize(result);
        } else {
            benchmark::DoNotOptimize(texture->readPixels(0, 0, 256, 256));
        }
    }
}

// false is the native side and true the script side, so a ratio above 1 is what the binding path
// adds.
BENCHMARK_CAPTURE(BM_Filters, native, false)->Name("setFilters/baseline");
BENCHMARK_CAPTURE(BM_Filters, script, true)->Name("setFilters/ours");
BENCHMARK_CAPTURE(BM_WrapMode, native, false)->Name("setWrapMode/baseline");
BENCHMARK_CAPTURE(BM_WrapMode, script, true)->Name("setWrapMode/ours");
BENCHMARK_CAPTURE(BM_Upload, native, false)->Name("uploadData_1MiB/baseline");
BENCHMARK_CAPTURE(BM_Upload, script, true)->Name("uploadData_1MiB/ours");
BENCHMARK_CAPTURE(BM_ReadPixels, native, false)->Name("readPixels_256/baseline");
BENCHMARK_CAPTURE(BM_ReadPixels, script, true)->Name("readPixels_256/ours");

} // namespace

int main(int argc, char** argv) {
    auto device = std::make_unique<ks::gfx::EmptyDevice>();
    device->initialize(ks::gfx::DeviceInfo());
    kstest::mainSystemWindow(1280.0F, 720.0F);
    int status = 0;
    {
        // The inner block ends the root's life before the device it points to is destroyed.
        ks::Root root(device.get());
        root._initialize();
        gEngine = new se::ScriptEngine();
        // Registered before start() so that the jsb classes exist when the snippet below
        // constructs them.
        for (auto* registerAll :
             {register_all_kestrel, register_all_gfx, register_all_scene, register_all_assets}) {
            gEngine->addRegisterCallback(registerAll);
        }
        if (!gEngine->start()) {
            std::fprintf(stderr, "the script engine did not start\n");
            return 1;
        }
        // Declared with var because a top-level var becomes a property of the global object, where
        // the benchmarks look; let or const would not.
        if (!gEngine->evalString(
                "var benchTexture = new jsb.Texture2D(); benchTexture.create(4, 4);"
                "var uploadTexture = new jsb.Texture2D(); uploadTexture.create(512, 512);"
                "var uploadBytes = new Uint8Array(1 << 20).fill(7);"
                "var renderTexture = new jsb.RenderTexture();"
                "renderTexture.initialize({name: 'bench', width: 256, height: 256});")) {
            std::fprintf(stderr, "the bench textures were not made\n");
            return 1;
        }
        status = ks::bench::runWithRatios(argc, argv);
        // The engine goes while the root and the device still exist, since its script objects hold
        // textures made on them.
        gEngine->cleanup();
        delete gEngine;
        gEngine = nullptr;
    }
    device->destroy();
    return status;
}
