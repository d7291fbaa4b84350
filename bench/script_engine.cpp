// Script engine hot paths: a 1 MB script run from its code cache through the engine against the
// bare V8 code-cache API on the same file, XXTEA decryption of an encrypted script, a
// module-cache hit, and the module rewrite over a 2 MB bundle against a plain find-and-copy scan
// (and the std::regex it replaced, for the record).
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
#include <v8.h>

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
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
        text += "function f" + std::to_string(i) +
                "(a, b) { var s = a; for (var j = 0; j < b; ++j)"
                " { s += j * " +
                std::to_string(i % 7) + "; } return s; }\ntotal += f" + std::to_string(i) +
                "(1, 3);\n";
    }
    return text + "total;\n";
}

std::string makeBundle(size_t targetSize) {
    std::string text;
    for (int i = 0; text.size() < targetSize; ++i) {
        text += "var m" + std::to_string(i) + " = requireModule('./lib/m" + std::to_string(i % 50) +
                "'); m" + std::to_string(i) + ".start(" + std::to_string(i) + ");\n";
        text += "function g" + std::to_string(i) +
                "(x) { return x.map(function (v) { return v * 2; "
                "}).filter(Boolean).length; }\n";
    }
    return text;
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<char> readWhole(const std::string& path) {
    std::vector<char> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        std::fclose(file);
    }
    return bytes;
}

class PlaceholderSource final : public v8::String::ExternalOneByteStringResource {
public:
    explicit PlaceholderSource(size_t length) : _text(length, ' ') {
        _text.front() = _text.back() = '"';
    }
    const char* data() const override { return _text.data(); }
    size_t length() const override { return _text.size(); }

private:
    std::string _text;
};

// The floor of a cached run: read the file, compile against the cache with a placeholder source
// of the recorded length (V8 checks only the length), bind and run; no checks, no log.
bool runCacheBare(se::ScriptEngine* engine, se::Value* result) {
    const std::vector<char> bytes = readWhole(gCachePath);
    if (bytes.size() < 16) return false;
    uint32_t sourceLength;
    std::memcpy(&sourceLength, bytes.data() + 8, 4);
    v8::Isolate* isolate = engine->getIsolate();
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = engine->getContext();
    v8::Context::Scope contextScope(context);
    v8::Local<v8::String> source;
    if (!v8::String::NewExternalOneByte(isolate, new PlaceholderSource(sourceLength))
             .ToLocal(&source)) {
        return false;
    }
    auto* cached = new v8::ScriptCompiler::CachedData(
        reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()),
        v8::ScriptCompiler::CachedData::BufferNotOwned);
    v8::ScriptCompiler::Source compileSource(source, cached);
    v8::Local<v8::UnboundScript> unbound;
    if (!v8::ScriptCompiler::CompileUnboundScript(isolate, &compileSource,
                                                  v8::ScriptCompiler::kConsumeCodeCache)
             .ToLocal(&unbound) ||
        compileSource.GetCachedData()->rejected) {
        return false;
    }
    v8::Local<v8::Value> value;
    if (!unbound->BindToCurrentContext()->Run(context).ToLocal(&value)) return false;
    result->setDouble(value->NumberValue(context).FromMaybe(0.0));
    return true;
}

// Each run in a fresh engine, as at a game start: a warm isolate would serve the script from its
// own compilation cache.
void BM_RunCachedScript(benchmark::State& state, bool ours) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    for (auto _ : state) {
        state.PauseTiming();
        engine->cleanup();
        engine->addRegisterCallback(jsb_register_global_variables);
        engine->start();
        state.ResumeTiming();
        se::Value result;
        const bool ok =
            ours ? engine->runByteCodeFile(gCachePath, &result) : runCacheBare(engine, &result);
        if (!ok) state.SkipWithError("script failed");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK_CAPTURE(BM_RunCachedScript, bare, false)
    ->Name("run_1mb_script_cached/baseline")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunCachedScript, ours, true)
    ->Name("run_1mb_script_cached/ours")
    ->Unit(benchmark::kMillisecond);

// For the record: the same script compiled from source.
void BM_RunSource(benchmark::State& state) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    for (auto _ : state) {
        state.PauseTiming();
        engine->cleanup();
        engine->addRegisterCallback(jsb_register_global_variables);
        engine->start();
        state.ResumeTiming();
        se::Value result;
        if (!engine->runScript(gScriptPath, &result)) state.SkipWithError("script failed");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_RunSource)->Name("run_1mb_script_from_source")->Unit(benchmark::kMillisecond);

void BM_XxteaDecrypt(benchmark::State& state) {
    // Any 1 MiB image decrypts at the same speed; refusing it at the end costs nothing extra.
    std::vector<unsigned char> image(1 << 20);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 131);
    const unsigned char key[] = "0123456789abcdef";
    for (auto _ : state) {
        uint32_t length = 0;
        unsigned char* plain =
            xxtea_decrypt(image.data(), static_cast<uint32_t>(image.size()), key, 16, &length);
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

// The simple way to write the rewrite: find each call, check the character before it, copy up
// to the first ")" on its line.
std::string plainRewrite(std::string_view text) {
    static constexpr std::string_view CALL = "requireModule(";
    std::string out;
    out.reserve(text.size() + text.size() / 64);
    size_t copied = 0;
    size_t search = 0;
    size_t call;
    while ((call = text.find(CALL, search)) != std::string_view::npos) {
        search = call + 1;
        if (call > 0 &&
            (call - 1 < copied || std::isalnum(static_cast<unsigned char>(text[call - 1])))) {
            continue;
        }
        const size_t close = text.find_first_of(")\r\n", call + CALL.size());
        if (close == std::string_view::npos || text[close] != ')') continue;
        out.append(text, copied, close - copied);
        out.append(", currentScriptDir)");
        copied = search = close + 1;
    }
    out.append(text, copied);
    return out;
}

enum class Rewrite { Regex, Plain, Ours };

void BM_Rewrite(benchmark::State& state, Rewrite how) {
    const std::string bundle = makeBundle(2 << 20);
    const std::regex pattern("([^A-Za-z0-9]|^)requireModule\\((.*?)\\)");
    if (plainRewrite(bundle) != ks::bindings::rewriteRequireModuleCalls(bundle)) {
        state.SkipWithError("the plain scan and ours disagree");
        return;
    }
    for (auto _ : state) {
        std::string out;
        switch (how) {
        case Rewrite::Regex:
            out = std::regex_replace(bundle, pattern, "$1requireModule($2, currentScriptDir)");
            break;
        case Rewrite::Plain: out = plainRewrite(bundle); break;
        case Rewrite::Ours: out = ks::bindings::rewriteRequireModuleCalls(bundle); break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bundle.size()));
}
BENCHMARK_CAPTURE(BM_Rewrite, plain, Rewrite::Plain)
    ->Name("module_rewrite_2mb/baseline")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rewrite, ours, Rewrite::Ours)
    ->Name("module_rewrite_2mb/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rewrite, regex, Rewrite::Regex)
    ->Name("module_rewrite_2mb_std_regex")
    ->Unit(benchmark::kMillisecond);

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
