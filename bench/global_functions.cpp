// Global script functions: 100 small PNGs through jsb.loadImage on the image pool (against the
// same files decoded one after another on this thread), and TextEncoder / TextDecoder throughput.
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/JSBNativeDataHolder.h"
#include "kestrel/bindings/manual/jsb_global.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/core/platform/Image.h"
#include "kestrel/core/platform/PixelFormat.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/Scheduler.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "platform-shims/foundation/Bundle.h"

#include "bench/RatioReporter.h"
#include "tools/fixtures/ImageFixtures.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int IMAGE_COUNT = 100;
constexpr uint32_t IMAGE_SIDE = 32;
// How long the waiting main thread sleeps when the pool has handed nothing back yet.
constexpr std::chrono::microseconds IDLE_WAIT{50};

class BenchEngine final : public ks::BaseEngine {
public:
    int32_t init() override { return 0; }
    int32_t run() override { return 0; }
    void pause() override {}
    void resume() override {}
    int32_t restart() override { return 0; }
    void close() override {}
    uint32_t getTotalFrames() const override { return 0; }
    void setPreferredFramesPerSecond(int32_t /*fps*/) override {}
    std::shared_ptr<ks::Scheduler> getScheduler() const override { return scheduler; }
    bool isInited() const override { return true; }
    std::shared_ptr<ks::Scheduler> scheduler = std::make_shared<ks::Scheduler>();
};

class BenchApplication final : public ks::BaseApplication {
public:
    int32_t init() override { return 0; }
    int32_t run(int /*argc*/, const char** /*argv*/) override { return 0; }
    void pause() override {}
    void resume() override {}
    void restart() override {}
    void close() override {}
    std::shared_ptr<ks::BaseEngine> getEngine() const override { return engine; }
    const std::vector<std::string>& getArguments() const override { return arguments; }
    void setArguments(int /*argc*/, const char** /*argv*/) override {}
    std::shared_ptr<BenchEngine> engine = std::make_shared<BenchEngine>();
    std::vector<std::string> arguments;
};

fs::path gBundle;
std::vector<std::string> gImagePaths;
BenchApplication* gApplication = nullptr;
int gLoaded = 0;

// An RGB PNG with a gradient that differs per seed.
ks::fixtures::Bytes makePng(uint32_t side, int seed) {
    ks::fixtures::Bytes rgb;
    rgb.reserve(size_t(side) * side * 3);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            rgb.push_back(uint8_t(x * 8 + seed));
            rgb.push_back(uint8_t(y * 8));
            rgb.push_back(uint8_t(seed * 3));
        }
    }
    return ks::fixtures::writePng({side, side, PNG_COLOR_TYPE_RGB, 8, rgb, {}, {}, -1});
}

bool countLoaded(se::State& /*s*/) {
    ++gLoaded;
    return true;
}
void countLoadedWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, countLoaded, "countLoaded");
}

bool registerForBench(se::Object* global) {
    se::Value jsb;
    if (!global->getProperty("jsb", &jsb) || !jsb.isObject()) {
        se::Object* created = se::Object::createPlainObject();
        jsb.setObject(created);
        created->decRef();
        global->setProperty("jsb", jsb);
    }
    global->defineFunction("countLoaded", countLoadedWrap);
    return register_all_kestrel(global);
}

// The loads start from a script function compiled once, as a game's script would call it. The
// main thread then waits the way a game's main loop does between frames: it runs what the pool
// handed back and sleeps while nothing is there, so the pool has every core. Spinning on
// runPostedFunctions instead takes a core and the scheduler's lock from the decoding workers.
void BM_LoadImages_Ours(benchmark::State& state) {
    se::Value loadAll;
    se::Object* function = nullptr;
    if (!se::ScriptEngine::getInstance()->getGlobalObject()->getProperty("loadAll", &loadAll) ||
        (function = loadAll.toObject()) == nullptr) {
        state.SkipWithError("loadAll is not defined");
        return;
    }
    ks::Scheduler& scheduler = *gApplication->engine->scheduler;
    for (auto _ : state) {
        gLoaded = 0;
        function->call(se::EmptyValueVector, nullptr);
        while (true) {
            scheduler.runPostedFunctions();
            if (gLoaded >= IMAGE_COUNT) break;
            if (!scheduler.hasPostedFunctions()) std::this_thread::sleep_for(IDLE_WAIT);
        }
    }
    state.SetItemsProcessed(state.iterations() * IMAGE_COUNT);
}

// RGB pixels widened to RGBA8 in a new buffer, as the script receives them.
unsigned char* widenRgb(const unsigned char* rgb, size_t pixels) {
    auto* rgba = static_cast<unsigned char*>(std::malloc(pixels * 4));
    if (rgba == nullptr) return nullptr;
    for (size_t i = 0; i < pixels; ++i) {
        rgba[i * 4] = rgb[i * 3];
        rgba[i * 4 + 1] = rgb[i * 3 + 1];
        rgba[i * 4 + 2] = rgb[i * 3 + 2];
        rgba[i * 4 + 3] = 0xFF;
    }
    return rgba;
}

// The same work on one thread: each file decoded and its pixels widened to RGBA8.
void BM_LoadImages_Baseline(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& path : gImagePaths) {
            ks::IntrusivePtr<ks::Image> image(new ks::Image());
            if (!image->initWithImageFile(path) || image->getFormat() != ks::pixel_format::RGB8) {
                state.SkipWithError("a fixture did not decode as RGB");
                return;
            }
            unsigned char* rgba =
                widenRgb(image->getData(), size_t(image->getWidth()) * size_t(image->getHeight()));
            benchmark::DoNotOptimize(rgba);
            std::free(rgba);
        }
    }
    state.SetItemsProcessed(state.iterations() * IMAGE_COUNT);
}

// One megabyte of mostly ASCII text with some two- and four-byte characters.
const char* const TEXT_SETUP =
    "var chunk = 'kestrel engine text \\u00e9\\u00e8 \\u{1F600} 0123456789 ';"
    "var big = ''; while (big.length < 1048576) big += chunk;"
    "var encoder = new TextEncoder(); var utf8 = encoder.encode(big);"
    "var utf16 = new Uint16Array(big.length);"
    "for (var k = 0; k < big.length; ++k) utf16[k] = big.charCodeAt(k);"
    "var utf8Decoder = new TextDecoder('utf-8'); var utf16Decoder = new TextDecoder('utf-16le');";

// The pooled load: every image asked for at once, each callback counting and freeing its pixels.
const std::string LOAD_SETUP = "function loadAll() { for (var i = 0; i < " +
                               std::to_string(IMAGE_COUNT) +
                               "; ++i) jsb.loadImage('img/' + i + '.png', function (r) {"
                               " countLoaded(); r.data.destroy(); }); }";

void runTextBenchmark(benchmark::State& state, const char* call, const char* bytesExpression) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    se::Value bytes;
    engine->evalString(bytesExpression, 0, &bytes);
    for (auto _ : state) engine->evalString(call);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.toDouble()));
}

void BM_TextEncoder(benchmark::State& state) {
    runTextBenchmark(state, "encoder.encode(big);", "utf8.length");
}
void BM_TextDecoderUtf8(benchmark::State& state) {
    runTextBenchmark(state, "utf8Decoder.decode(utf8);", "utf8.length");
}
void BM_TextDecoderUtf16(benchmark::State& state) {
    runTextBenchmark(state, "utf16Decoder.decode(utf16);", "utf16.byteLength");
}

} // namespace

// Baseline: the same files decoded and widened one after another on this thread, without scripts.
BENCHMARK(BM_LoadImages_Baseline)
    ->Name("load_100_png/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadImages_Ours)
    ->Name("load_100_png/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextEncoder)->Name("text_encoder/encode_1MB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextDecoderUtf8)->Name("text_decoder/utf8_1MB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextDecoderUtf16)->Name("text_decoder/utf16le_1MB")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    char pattern[] = "/tmp/ks-bench-global-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    gBundle = root / "Game.app";
    fs::create_directories(gBundle / "img");
    for (int i = 0; i < IMAGE_COUNT; ++i) {
        const ks::fixtures::Bytes png = makePng(IMAGE_SIDE, i);
        if (png.empty()) { // libpng refused the fixture
            fs::remove_all(root);
            return 1;
        }
        const fs::path path = gBundle / "img" / (std::to_string(i) + ".png");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        gImagePaths.push_back(path.string());
    }
    ns::Bundle::setMainBundlePath(gBundle.string());
    auto files = std::make_unique<ks::FileUtilsApple>();
    auto application =
        ks::ApplicationRegistry::getInstance()->createApplication<BenchApplication>(0, nullptr);
    gApplication = static_cast<BenchApplication*>(application.get());

    int status = 0;
    {
        auto engine = std::make_unique<se::ScriptEngine>();
        engine->setExceptionCallback([](const char* location, const char* message, const char*) {
            std::fprintf(stderr, "script error at %s: %s\n", location, message);
        });
        engine->addRegisterCallback(registerForBench);
        engine->addRegisterCallback(jsb_register_global_variables);
        if (!engine->start() || !engine->evalString(TEXT_SETUP) ||
            !engine->evalString(LOAD_SETUP.c_str())) {
            status = 1;
        } else {
            benchmark::Initialize(&argc, argv);
            ks::bench::RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            ks::bench::printRatios(reporter);
            benchmark::Shutdown();
        }
        engine->cleanup();
    }
    gApplication = nullptr;
    ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    files.reset();
    fs::remove_all(root);
    return status;
}
