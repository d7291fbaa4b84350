// The hand-written engine-core bindings: a 1 MB property list to JSON text (against a bare
// tinyxml2 walk of the same document), sys.localStorage set/get pairs from a script function as
// game code makes them and from a top-level script loop (against the store called directly, both
// in memory), and the main thread's time for 200 asynchronous readDataFile hand-backs (a cost:
// the floor, 200 posted empty functions, skips the copy and the call).
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/JSPlistDelegator.h"
#include "kestrel/bindings/manual/jsb_global.h"
#include "kestrel/bindings/manual/jsb_kestrel_manual.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/Scheduler.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "kestrel/storage/local-storage/LocalStorage.h"
#include "platform-shims/foundation/Bundle.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int READ_COUNT = 200;
constexpr int STORAGE_PAIRS = 100;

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

BenchApplication* gApplication = nullptr;
std::string gPlist;
int gAnswered = 0;

// About 1 MB of atlas-like property list: frames with keys, strings, numbers and booleans.
std::string makePlist() {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
        "<dict><key>frames</key><dict>";
    for (int i = 0; xml.size() < (1U << 20); ++i) {
        xml += "<key>sprite_" + std::to_string(i) + ".png</key><dict><key>frame</key><string>{{" +
               std::to_string(i % 512) +
               ",4},{32,32}}</string><key>offset</key><array><real>0.5</real><integer>" +
               std::to_string(i) + "</integer></array><key>rotated</key><false/></dict>\n";
    }
    return xml + "</dict></dict></plist>";
}

// The floor: the same document parsed and every node visited, nothing written.
class CountingVisitor final : public tinyxml2::XMLVisitor {
public:
    bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute*) override {
        count += element.Name()[0];
        return true;
    }
    bool Visit(const tinyxml2::XMLText& text) override {
        count += text.Value()[0];
        return true;
    }
    size_t count{0};
};

void BM_PlistBaseline(benchmark::State& state) {
    for (auto _ : state) {
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        document.Parse(gPlist.data(), gPlist.size());
        CountingVisitor visitor;
        document.Accept(&visitor);
        benchmark::DoNotOptimize(visitor.count);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(gPlist.size()));
}

void BM_PlistOurs(benchmark::State& state) {
    JSPlistDelegator delegate;
    for (auto _ : state) {
        std::string json = delegate.convertToJson(gPlist.data(), gPlist.size());
        benchmark::DoNotOptimize(json.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(gPlist.size()));
}

void storagePairs(std::string* value) {
    for (int i = 0; i < STORAGE_PAIRS; ++i) {
        const std::string key = "k" + std::to_string(i % 100);
        ks::LocalStorage::setItem(key, std::to_string(i));
        benchmark::DoNotOptimize(ks::LocalStorage::getItem(key, value));
    }
}

// Both sides run one round untimed first: the store then holds the same rows when the timing
// starts, and the script side has gathered what its calls need.
void BM_StorageBaseline(benchmark::State& state) {
    std::string value;
    storagePairs(&value);
    for (auto _ : state) storagePairs(&value);
    state.SetItemsProcessed(state.iterations() * STORAGE_PAIRS);
}

// The pairs from a script function, as game code makes them: the loop's own reads and writes
// are the function's, so what remains is the two bound calls and the value's text.
void BM_StorageFunction(benchmark::State& state) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    const std::string call = "storagePairs(" + std::to_string(STORAGE_PAIRS) + ")";
    engine->evalString(call.c_str());
    for (auto _ : state) engine->evalString(call.c_str());
    state.SetItemsProcessed(state.iterations() * STORAGE_PAIRS);
}

// The same pairs as a script's top-level loop, run anew each time: its global variables and
// property reads go through V8's look-ups without the function's gathered feedback, a good part
// of what it adds to the two bound calls.
void BM_StorageTopLevel(benchmark::State& state) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    const std::string loop = "for (var i = 0; i < " + std::to_string(STORAGE_PAIRS) +
                             "; ++i) { var k = 'k' + (i % 100); ls.setItem(k, i); ls.getItem(k); }";
    engine->evalString(loop.c_str());
    for (auto _ : state) engine->evalString(loop.c_str());
    state.SetItemsProcessed(state.iterations() * STORAGE_PAIRS);
}

bool countAnswer(se::State& /*s*/) {
    ++gAnswered;
    return true;
}
void countAnswerWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, countAnswer, "countAnswer");
}

// Main-thread time only: the posted-function steps that run the hand-backs, summed.
void BM_HandBackOurs(benchmark::State& state) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    ks::Scheduler& scheduler = *gApplication->engine->scheduler;
    const std::string reads = "for (var i = 0; i < " + std::to_string(READ_COUNT) +
                              "; ++i) fu.readDataFile(dataPath, answer);";
    for (auto _ : state) {
        gAnswered = 0;
        engine->evalString(reads.c_str());
        std::chrono::nanoseconds spent{0};
        while (gAnswered < READ_COUNT) {
            if (!scheduler.hasPostedFunctions()) continue;
            const auto start = std::chrono::steady_clock::now();
            scheduler.runPostedFunctions();
            spent += std::chrono::steady_clock::now() - start;
        }
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
    }
    state.SetItemsProcessed(state.iterations() * READ_COUNT);
}

void BM_HandBackBaseline(benchmark::State& state) {
    ks::Scheduler& scheduler = *gApplication->engine->scheduler;
    for (auto _ : state) {
        for (int i = 0; i < READ_COUNT; ++i) scheduler.postToMainThread([] {});
        const auto start = std::chrono::steady_clock::now();
        scheduler.runPostedFunctions();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * READ_COUNT);
}

} // namespace

BENCHMARK(BM_PlistBaseline)->Name("plist_json_1mb/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlistOurs)->Name("plist_json_1mb/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StorageBaseline)->Name("local_storage_100_pairs/baseline");
BENCHMARK(BM_StorageFunction)->Name("local_storage_100_pairs/ours");
BENCHMARK(BM_StorageBaseline)->Name("local_storage_100_pairs_top_level/baseline");
BENCHMARK(BM_StorageTopLevel)->Name("local_storage_100_pairs_top_level/ours");
BENCHMARK(BM_HandBackBaseline)->Name("hand_back_200/floor")->UseManualTime();
BENCHMARK(BM_HandBackOurs)->Name("hand_back_200/ours")->UseManualTime();

int main(int argc, char** argv) {
    char pattern[] = "/tmp/ks-bench-core-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    const fs::path bundle = root / "Game.app";
    fs::create_directories(bundle);
    fs::create_directories(root / "Documents");
    const std::string dataPath = (bundle / "data.bin").string();
    std::ofstream(dataPath, std::ios::binary) << std::string(4096, 'd');
    gPlist = makePlist();

    ns::Bundle::setMainBundlePath(bundle.string());
    auto files = std::make_unique<ks::FileUtilsApple>();
    files->setWritablePath((root / "Documents").string() + "/");
    auto application =
        ks::ApplicationRegistry::getInstance()->createApplication<BenchApplication>(0, nullptr);
    gApplication = static_cast<BenchApplication*>(application.get());

    int status = 0;
    {
        auto engine = std::make_unique<se::ScriptEngine>();
        engine->setExceptionCallback([](const char* location, const char* message, const char*) {
            std::fprintf(stderr, "script error at %s: %s\n", location, message);
        });
        engine->addRegisterCallback(jsb_register_global_variables);
        engine->addRegisterCallback(register_all_kestrel);
        engine->addRegisterCallback(register_all_kestrel_manual);
        const std::string setup =
            "var ls = sys.localStorage; var fu = jsb.FileUtils.getInstance();"
            "var dataPath = '" +
            dataPath +
            "';"
            "function answer(error, data) { countAnswer(); }"
            "function storagePairs(n) { for (let i = 0; i < n; ++i) {"
            " const k = 'k' + (i % 100); ls.setItem(k, i); ls.getItem(k); } }";
        if (!engine->start()) {
            status = 1;
        } else {
            engine->getGlobalObject()->defineFunction("countAnswer", countAnswerWrap);
            // Both sides on an in-memory store: a file store measures the disk's syncs.
            ks::LocalStorage::close();
            ks::LocalStorage::open("");
            if (!engine->evalString(setup.c_str())) {
                status = 1;
            } else {
                benchmark::Initialize(&argc, argv);
                ks::bench::RatioReporter reporter;
                benchmark::RunSpecifiedBenchmarks(&reporter);
                ks::bench::printRatios(reporter);
                benchmark::Shutdown();
            }
        }
        engine->cleanup();
    }
    gApplication = nullptr;
    ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    files.reset();
    fs::remove_all(root);
    return status;
}
