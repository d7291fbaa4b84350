// Script engine hot paths: a 1 MB script from source and from its code cache, XXTEA decryption
// of an encrypted script, a module-cache hit, and the module rewrite over a 2 MB bundle (by hand
// against the std::regex it replaces).
#include "bench/RatioReporter.h"
#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/bindings/manual/detail/ModuleRewrite.h"
#include "kestrel/bindings/manual/jsb_global.h"
#include "kestrel/bindings/manual/jsb_global_init.h"
#include "kestrel/bindings/manual/xxtea.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "platform-shims/foundation/Bundle.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path gBundle;
std::string gScriptPath;
std::string gCachePath;

// About 1 MB of functions, each called once; the completion value is their sum.
std::string makeScript(size_t targetSize) {
    std::string text = "var total = 0;\n";
    for (int i = 0; text.size() < targetSize; ++i) {
        text += "function f" + std::to_string(i) + "(a, b) { var s = a; for (var j = 0; j < b; ++j)"
                " { s += j * " + std::to_string(i % 7) + "; } return s; }\ntotal += f" +
                std::to_string(i) + "(1, 3);\n";
    }
    return text + "total;\n";
}

std::string makeBundle(size_t targetSize) {
    std::string text;
    for (int i = 0; text.size() < targetSize; ++i) {
        text += "var m" + std::to_string(i) + " = requireModule('./lib/m" + std::to_string(i % 50) +
                "'); m" + std::to_string(i) + ".start(" + std::to_string(i) + ");\n";
        text += "function g" + std::to_string(i) + "(x) { return x.map(function (v) { return v * 2; "
                "}).filter(Boolean).length; }\n";
    }
    return text;
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each run in a fresh engine, as at a game start: a warm isolate would serve the source from its
// own compilation cache and hide the compile.
void BM_RunScript(benchmark::State& state, bool fromCache) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    for (auto _ : state) {
        state.PauseTiming();
        engine->cleanup();
        engine->addRegisterCallback(jsb_register_global_variables);
        engine->start();
        state.ResumeTiming();
        se::Value result;
        const bool ok = fromCache ? engine->runByteCodeFile(gCachePath, &result)
                                  : engine->runScript(gScriptPath, &result);
        if (!ok) state.SkipWithError("script failed");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK_CAPTURE(BM_RunScript, source, false)->Name("run_1mb_script/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunScript, cache, true)->Name("run_1mb_script/ours")->Unit(benchmark::kMillisecond);

void BM_XxteaDecrypt(benchmark::State& state) {
    // Any 1 MiB image decrypts at the same speed; refusing it at the end costs nothing extra.
    std::vector<unsigned char> image(1 << 20);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 131);
    const unsigned char key[] = "0123456789abcdef";
    for (auto _ : state) {
        uint32_t length = 0;
        unsigned char* plain = xxtea_decrypt(image.data(), static_cast<uint32_t>(image.size()), key,
                                             16, &length);
        benchmark::DoNotOptimize(plain);
        std::free(plain);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(BM_XxteaDecrypt)->Name("xxtea_decrypt_1mib")->Unit(benchmark::kMicrosecond);

// Every call still reads and resolves the file before it looks in the cache.
void BM_ModuleCacheHit(benchmark::State& state) {
    se::Value first;
    doModuleRequire("lib/cached", &first, "");
    for (auto _ : state) {
        se::Value result;
        doModuleRequire("lib/cached", &result, "");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ModuleCacheHit)->Name("module_cache_hit");

void BM_Rewrite(benchmark::State& state, bool byHand) {
    const std::string bundle = makeBundle(2 << 20);
    const std::regex pattern("([^A-Za-z0-9]|^)requireModule\\((.*?)\\)");
    for (auto _ : state) {
        std::string out = byHand ? ks::bindings::rewriteRequireModuleCalls(bundle)
                                 : std::regex_replace(bundle, pattern,
                                                      "$1requireModule($2, currentScriptDir)");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bundle.size()));
}
BENCHMARK_CAPTURE(BM_Rewrite, regex, false)->Name("module_rewrite_2mb/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rewrite, hand, true)->Name("module_rewrite_2mb/ours")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    char pattern[] = "/tmp/ks-bench-script-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    gBundle = root / "Bench.app";
    ns::Bundle::setMainBundlePath(gBundle.string());
    writeFile(gBundle / "big.js", makeScript(1 << 20));
    writeFile(gBundle / "lib/cached.js", "exports.value = 42;");
    auto files = std::make_unique<ks::FileUtilsApple>();
    gScriptPath = "big.js";
    gCachePath = (root / "cache/big.bc").string();

    auto engine = std::make_unique<se::ScriptEngine>();
    jsb_init_file_operation_delegate();
    engine->addRegisterCallback(jsb_register_global_variables);
    if (!engine->start() || !engine->generateByteCode(gScriptPath, gCachePath)) return 1;

    // runByteCodeFile logs each success at level 1: keep the console for the results.
    fflush(stdout);
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    engine->cleanup();
    engine.reset();
    files.reset();
    fs::remove_all(root);
    benchmark::Shutdown();
}
