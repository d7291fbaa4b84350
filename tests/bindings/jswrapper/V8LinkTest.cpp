// Proves the private V8 links and runs JIT-less in this build.
#include <libplatform/libplatform.h>
#include <v8.h>

#include <gtest/gtest.h>

#include <memory>

// Flags have to be set before V8::Initialize, and the platform has to be installed before it too;
// a later --jitless could not be relied on to take effect.
TEST(V8Link, EvaluatesOnePlusOneJitless) {
    v8::V8::SetFlagsFromString("--jitless");
    std::unique_ptr<v8::Platform> platform = v8::platform::NewDefaultPlatform(
        0, v8::platform::IdleTaskSupport::kDisabled, v8::platform::InProcessStackDumping::kDisabled);
    v8::V8::InitializePlatform(platform.get());
    ASSERT_TRUE(v8::V8::Initialize());

    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
    v8::Isolate* isolate = v8::Isolate::New(params);
    {
        // The scopes live in their own block so that the handles, the context and the entered
        // isolate are all released before Dispose, which must not run on an isolate still in use.
        v8::Isolate::Scope isolateScope(isolate);
        v8::HandleScope handleScope(isolate);
        v8::Local<v8::Context> context = v8::Context::New(isolate);
        v8::Context::Scope contextScope(context);
        v8::Local<v8::String> source =
            v8::String::NewFromUtf8(isolate, "1+1").ToLocalChecked();
        v8::Local<v8::Script> script = v8::Script::Compile(context, source).ToLocalChecked();
        v8::Local<v8::Value> result = script->Run(context).ToLocalChecked();
        EXPECT_EQ(result->Int32Value(context).FromJust(), 2);
    }
    isolate->Dispose();
    // The isolate uses the allocator until it is disposed, so the allocator goes last.
    delete params.array_buffer_allocator;
}
