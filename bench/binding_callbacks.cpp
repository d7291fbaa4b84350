// The downloader and audio bindings on their hot paths: 1000 progress reports delivered to a
// script function through the binding's callback (against a bare V8 call of the same function
// with the same arguments: a new plain task object with three strings and three numbers, the
// downloader as receiver), and getOriginalPCMBuffer of 10 s of stereo from a script (against the
// native call it wraps).
#include "kestrel/audio/AudioEngine.h"
#include "kestrel/bindings/auto/jsb_audio_auto.h"
#include "kestrel/bindings/auto/jsb_network_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/jsb_audio_manual.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/network/Downloader.h"

#include "bench/AudioFixtures.h"
#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <v8.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int REPORTS = 1000;
using ks::bench::BenchFileUtils;

constexpr uint32_t FRAMES = ks::bench::WAV_RATE * 10; // 10 s of stereo

// Global because the benchmark functions receive only their state. main sets it before the run and
// deletes it afterwards.
se::ScriptEngine* gEngine = nullptr;

std::string wavPath() {
    static const std::string path = ks::bench::writeStereoWav("ks-bench-pcm-10s.wav", FRAMES);
    return path;
}

// Returns the value of the last expression in the code, which is why PROGRESS_SCRIPT ends with the
// bare name downloader.
se::Value evalValue(const std::string& code) {
    se::Value value;
    gEngine->evalString(code.c_str(), 0, &value);
    return value;
}

// The script side both ways: a function that counts calls and keeps the last total.
constexpr const char* PROGRESS_SCRIPT =
    "var progressCalls = 0, lastTotal = 0;"
    "function onProgress(task, received, total, expected) {"
    " progressCalls++; lastTotal = total; }"
    "var downloader = new jsb.Downloader(); downloader.onTaskProgress = onProgress; downloader";

// Both variants end in the same script function, onProgress; they differ in whether the binding or
// the loop below builds the arguments and makes the call.
template <bool OURS>
void BM_Progress(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count. Each
    // call evaluates the script again, giving a new downloader and counters back at 0.
    se::Value downloaderValue = evalValue(PROGRESS_SCRIPT);
    if (!downloaderValue.isObject()) {
        state.SkipWithError("no downloader");
        return;
    }
    se::Object* downloaderObject = downloaderValue.toObject();
    auto* downloader = downloaderObject->findTypedPrivateData<ks::network::Downloader>();
    // An empty onTaskProgress means that the assignment in the script did not reach the native
    // object, so there would be nothing to call.
    if (downloader == nullptr || !downloader->onTaskProgress) {
        state.SkipWithError("no progress callback");
        return;
    }
    ks::network::DownloadTask task;
    task.identifier = "level-3";
    task.requestURL = "https://cdn.example.com/levels/level-3.bin";
    task.storagePath = "/var/mobile/Documents/levels/level-3.bin";

    v8::Isolate* isolate = gEngine->getIsolate();
    // Holds the handles that must last for the whole function: context, function, receiver and the
    // three keys.
    v8::HandleScope outer(isolate);
    v8::Local<v8::Context> context = gEngine->getContext();
    v8::Local<v8::Function> function =
        evalValue("onProgress").toObject()->getHandle().As<v8::Function>();
    v8::Local<v8::Object> receiver = downloaderObject->getHandle();
    auto key = [isolate](const char* name) {
        // Internalized and made once, outside the timing, because the keys are the same for each
        // report; the string values below are created anew every time.
        return v8::String::NewFromUtf8(isolate, name, v8::NewStringType::kInternalized)
            .ToLocalChecked();
    };
    v8::Local<v8::String> keys[3] = {key("identifier"), key("requestURL"), key("storagePath")};
    auto text = [isolate](const std::string& s) {
        return v8::String::NewFromUtf8(isolate, s.data(), v8::NewStringType::kNormal, int(s.size()))
            .ToLocalChecked();
    };

    for (auto _ : state) {
        // Starts at 1 so that the last report's total is 1000 * 4096 = 4096000, equal to the
        // expected size and to what the check after the loop looks for.
        for (uint32_t i = 1; i <= REPORTS; ++i) {
            if constexpr (OURS) {
                downloader->onTaskProgress(task, 4096, i * 4096, REPORTS * 4096);
            } else {
                // Frees the handles of one report at its end. Without it they would pile up in the
                // outer scope and keep every task object alive until the function returns.
                v8::HandleScope scope(isolate);
                v8::Local<v8::Object> plain = v8::Object::New(isolate);
                plain->Set(context, keys[0], text(task.identifier)).Check();
                plain->Set(context, keys[1], text(task.requestURL)).Check();
                plain->Set(context, keys[2], text(task.storagePath)).Check();
                v8::Local<v8::Value> argv[4] = {
                    plain, v8::Integer::NewFromUnsigned(isolate, 4096),
                    v8::Integer::NewFromUnsigned(isolate, i * 4096),
                    v8::Integer::NewFromUnsigned(isolate, REPORTS * 4096)};
                // Catches an exception from the script. Call then returns an empty handle, which
                // is harmless here because the result is never unwrapped.
                v8::TryCatch tryCatch(isolate);
                benchmark::DoNotOptimize(function->Call(context, receiver, 4, argv));
            }
        }
    }
    // Outside the timing, this shows that the calls really reached the script: lastTotal holds
    // what the final report passed as its third argument.
    if (evalValue("lastTotal").toUint32() != REPORTS * 4096) state.SkipWithError("wrong total");
    state.SetItemsProcessed(state.iterations() * REPORTS);
    // Detaches the callback and drops the script variable's reference, so this run's downloader is
    // not kept for the next one.
    evalValue("downloader.onTaskProgress = null; downloader = null;");
}
BENCHMARK_TEMPLATE(BM_Progress, false)->Name("progress_1000/baseline");
BENCHMARK_TEMPLATE(BM_Progress, true)->Name("progress_1000/ours");

template <bool OURS>
void BM_PcmBuffer(benchmark::State& state) {
    const std::string path = wavPath();
    // One 16-bit sample per frame, half of the 4 bytes a stereo frame takes in the file; both
    // variants are checked against this size.
    const size_t expected = size_t(FRAMES) * sizeof(short);
    // The function is compiled once, before the loop, and takes the path as an argument, so an
    // iteration times the call and not the parsing of a script.
    se::Value read = evalValue(
        "(function (path) { return jsb.AudioEngine.getOriginalPCMBuffer("
        "path, 1); })");
    const se::ValueVector args{se::Value(path)};
    for (auto _ : state) {
        if constexpr (OURS) {
            // Declared inside the loop so that each iteration lets go of its buffer before the
            // next asks for another.
            se::Value buffer;
            read.toObject()->call(args, nullptr, &buffer);
            uint8_t* data = nullptr;
            size_t length = 0;
            // The order matters: toObject() is used only once the value is known to be an object,
            // and length is compared only after the call has filled it in.
            if (!buffer.isObject() || !buffer.toObject()->getArrayBufferData(&data, &length) ||
                length != expected) {
                state.SkipWithError("wrong buffer");
                // SkipWithError does not leave a range-for loop by itself, so the break is needed.
                break;
            }
        } else {
            const std::vector<uint8_t> bytes = ks::AudioEngine::getOriginalPCMBuffer(path, 1);
            if (bytes.size() != expected) {
                state.SkipWithError("wrong buffer");
                break;
            }
            benchmark::DoNotOptimize(bytes.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(expected));
}
BENCHMARK_TEMPLATE(BM_PcmBuffer, false)
    ->Name("pcm_buffer_10s_stereo/baseline")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PcmBuffer, true)
    ->Name("pcm_buffer_10s_stereo/ours")
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // No sound device is needed: OpenAL's null back end.
    setenv("ALSOFT_DRIVERS", "null", 0);
    // The library's steps are written out here because the script engine has to start between
    // reading the flags and running the benchmarks.
    benchmark::Initialize(&argc, argv);
    // A local of main, so it outlives both the script engine and the audio engine, which are shut
    // down before main returns.
    BenchFileUtils files;
    gEngine = new se::ScriptEngine();
    // The callbacks are added before start(), so that jsb.Downloader and jsb.AudioEngine exist by
    // the time the benchmarks evaluate their scripts.
    gEngine->addRegisterCallback(register_all_network);
    gEngine->addRegisterCallback(register_all_audio);
    gEngine->addRegisterCallback(register_all_audio_manual);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    // The se::Value objects here are locals or temporaries of functions that have returned by now,
    // so none outlives the engine.
    delete gEngine;
    ks::AudioEngine::end();
    benchmark::Shutdown();
}
