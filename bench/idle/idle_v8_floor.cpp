// The script engine's share of an idle frame, without the engine: one timed wait per 16.7 ms,
// as tools/idle_cpu.py's C floor does, then one call into V8 with the engine's V8 flags.
//   idle_v8_floor LAST call                  a tiny function (counts its calls)
//   idle_v8_floor LAST tick ADAPTER MAIN     the adapter and main.js that the game runs, with
//                                            gameTick(ms) called each frame as the engine does
// It prints "idle: mark N" at frame 60 and at frame LAST (in "tick" mode main.js prints them
// through console.log), so the script reads it as it reads the game. Frames go on for
// TAIL_FRAMES after LAST (in "tick" mode until main.js closes, within as many), so that what is
// read a little after the last mark is still an idle frame, not the exit.
#include <libplatform/libplatform.h>
#include <v8.h>

#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

bool gClosed = false;

// The same tail as tools/idle_cpu.py's.
constexpr int TAIL_FRAMES = 60;

void consoleLog(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    for (int i = 0; i < info.Length(); ++i) {
        v8::String::Utf8Value text(isolate, info[i]);
        std::printf(i == 0 ? "%s" : " %s", *text ? *text : "");
    }
    std::printf("\n");
    std::fflush(stdout);
}

// __close() runs jsb.onClose, as the engine's does; the loop ends after the frame.
void closeGame(const v8::FunctionCallbackInfo<v8::Value>& info) {
    gClosed = true;
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Value> jsb;
    v8::Local<v8::Value> onClose;
    if (context->Global()
            ->Get(context, v8::String::NewFromUtf8Literal(isolate, "jsb"))
            .ToLocal(&jsb) &&
        jsb->IsObject() &&
        jsb.As<v8::Object>()
            ->Get(context, v8::String::NewFromUtf8Literal(isolate, "onClose"))
            .ToLocal(&onClose) &&
        onClose->IsFunction()) {
        v8::Local<v8::Value> ignored;
        if (!onClose.As<v8::Function>()->Call(context, jsb, 0, nullptr).ToLocal(&ignored)) {
            std::fprintf(stderr, "idle_v8_floor: jsb.onClose threw\n");
        }
    }
}

void noop(const v8::FunctionCallbackInfo<v8::Value>&) {}

bool readFile(const char* path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

bool run(v8::Isolate* isolate, v8::Local<v8::Context> context, const std::string& source,
         const char* name, v8::Local<v8::Value>* result) {
    v8::TryCatch tryCatch(isolate);
    v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8(isolate, name).ToLocalChecked());
    v8::Local<v8::Script> script;
    v8::Local<v8::String> text;
    if (!v8::String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(source.size()))
             .ToLocal(&text) ||
        !v8::Script::Compile(context, text, &origin).ToLocal(&script) ||
        !script->Run(context).ToLocal(result)) {
        v8::String::Utf8Value message(isolate, tryCatch.Exception());
        std::fprintf(stderr, "idle_v8_floor: %s: %s\n", name, *message ? *message : "failed");
        return false;
    }
    return true;
}

void put(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Object> owner,
         const char* name, v8::Local<v8::Value> value) {
    if (owner->Set(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked(), value)
            .IsNothing()) {
        std::fprintf(stderr, "idle_v8_floor: cannot set %s\n", name);
    }
}

void define(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Object> owner,
            const char* name, v8::FunctionCallback callback) {
    put(isolate, context, owner, name, v8::Function::New(context, callback).ToLocalChecked());
}

} // namespace

int main(int argc, char** argv) {
    const int last = argc > 1 ? std::atoi(argv[1]) : 600;
    const std::string mode = argc > 2 ? argv[2] : "call";
    if (last < 61 || (mode != "call" && mode != "tick") || (mode == "tick" && argc < 5)) {
        std::fprintf(stderr, "usage: idle_v8_floor LAST (call | tick ADAPTER MAIN)\n");
        return 2;
    }

    // The platform and flags of the engine's script host.
    std::unique_ptr<v8::Platform> platform =
        v8::platform::NewDefaultPlatform(0, v8::platform::IdleTaskSupport::kDisabled,
                                         v8::platform::InProcessStackDumping::kDisabled);
    v8::V8::InitializePlatform(platform.get());
    const char flags[] =
        " --expose-gc-as=__jsb_gc__ --no-flush-bytecode --no-lazy"
        " --no-turbo-escape --no-expose-wasm --jitless";
    v8::V8::SetFlagsFromString(flags, sizeof(flags) - 1);
    v8::V8::Initialize();
    std::unique_ptr<v8::ArrayBuffer::Allocator> allocator(
        v8::ArrayBuffer::Allocator::NewDefaultAllocator());
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = allocator.get();
    v8::Isolate* isolate = v8::Isolate::New(params);
    int status = 0;
    {
        v8::Isolate::Scope isolateScope(isolate);
        v8::HandleScope setupScope(isolate);
        v8::Local<v8::Context> context = v8::Context::New(isolate);
        v8::Context::Scope contextScope(context);
        v8::Local<v8::Object> global = context->Global();
        v8::Local<v8::Object> console = v8::Object::New(isolate);
        define(isolate, context, console, "log", consoleLog);
        define(isolate, context, console, "error", consoleLog);
        put(isolate, context, global, "console", console);
        put(isolate, context, global, "jsb", v8::Object::New(isolate));
        define(isolate, context, global, "__close", closeGame);
        define(isolate, context, global, "__exit", noop);

        v8::Local<v8::Value> result;
        v8::Local<v8::Function> frame;
        if (mode == "call") {
            if (!run(isolate, context,
                     "(function () { var frames = 0; return function (ms) { return ++frames; }; "
                     "})()",
                     "call.js", &result)) {
                return 1;
            }
            frame = result.As<v8::Function>();
        } else {
            std::string adapter;
            std::string mainScript;
            if (!readFile(argv[3], &adapter) || !readFile(argv[4], &mainScript)) {
                std::fprintf(stderr, "idle_v8_floor: cannot read %s or %s\n", argv[3], argv[4]);
                return 1;
            }
            if (!run(isolate, context, adapter, argv[3], &result) ||
                !run(isolate, context, mainScript, argv[4], &result)) {
                return 1;
            }
            v8::Local<v8::Value> tick;
            if (!global->Get(context, v8::String::NewFromUtf8Literal(isolate, "gameTick"))
                     .ToLocal(&tick) ||
                !tick->IsFunction()) {
                std::fprintf(stderr, "idle_v8_floor: the adapter defines no gameTick\n");
                return 1;
            }
            frame = tick.As<v8::Function>();
        }
        v8::Global<v8::Function> function(isolate, frame);
        v8::Global<v8::Context> globalContext(isolate, context);

        // The floor's wait, then the call in a scope of its own, as the engine's frame has.
        pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_t cond;
        pthread_cond_init(&cond, &attr);
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        timespec due = start;
        pthread_mutex_lock(&mutex);
        for (int count = 1; count <= last + TAIL_FRAMES && !gClosed; ++count) {
            due.tv_nsec += 16666667;
            if (due.tv_nsec >= 1000000000) {
                due.tv_nsec -= 1000000000;
                due.tv_sec += 1;
            }
            while (pthread_cond_timedwait(&cond, &mutex, &due) == 0) {}
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const double ms = double(now.tv_sec - start.tv_sec) * 1000.0 +
                              double(now.tv_nsec - start.tv_nsec) / 1000000.0;
            v8::HandleScope frameScope(isolate);
            v8::Local<v8::Context> local = globalContext.Get(isolate);
            v8::Local<v8::Value> argument = v8::Number::New(isolate, ms);
            v8::Local<v8::Value> returned;
            if (!function.Get(isolate)
                     ->Call(local, local->Global(), 1, &argument)
                     .ToLocal(&returned)) {
                std::fprintf(stderr, "idle_v8_floor: the frame call threw\n");
                status = 1;
                break;
            }
            if (mode == "call" && (count == 60 || count == last)) {
                std::printf("idle: mark %d\n", count);
                std::fflush(stdout);
            }
        }
        pthread_mutex_unlock(&mutex);
    }
    isolate->Dispose();
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
    return status;
}
