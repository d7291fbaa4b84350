#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Set by the script just before it spins, so the stop lands inside the loop.
std::atomic<bool> gSpinning{false};
bool spinningBody(se::State& /*s*/) {
    gSpinning = true;
    return true;
}
void spinningEntry(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, spinningBody, "spinning");
}

class ScriptThreadTest : public kstest::ScriptTest {};

// Script calls from another thread are refused with a line that says which thread called.
TEST_F(ScriptThreadTest, CallsFromAnotherThreadAreRefusedNamingTheThread) {
    se::Value object;
    ASSERT_TRUE(eval("({ f() { return 1; } })", &object));
    kstest::CapturedLog log;
    bool evaluated = true;
    bool called = true;
    size_t handled = 7;
    std::thread other([&] {
        ks::setCurrentThreadName("loader");
        evaluated = kstest::engine()->evalString("1");
        called = kstest::engine()->callFunction(object.toObject(), "f", 0, nullptr);
        handled = kstest::engine()->handlePromiseExceptions();
    });
    other.join();
    const std::string printed = log.stop();
    EXPECT_FALSE(evaluated);
    EXPECT_FALSE(called);
    EXPECT_EQ(handled, 0U);
    for (const char* what : {"ScriptEngine::evalString", "ScriptEngine::callFunction",
                             "ScriptEngine::handlePromiseExceptions"}) {
        EXPECT_NE(printed.find(std::string(what) + " runs on loader, not on the script thread"),
                  std::string::npos)
            << what << "\n"
            << printed;
    }
}

// A stop from another thread first learns where the script was: file, line, column and the
// function of the innermost frame; the script then ends as any terminated script does.
TEST_F(ScriptThreadTest, AStopFromAnotherThreadSaysWhereTheScriptWas) {
    ASSERT_TRUE(global()->defineFunction("spinning", spinningEntry));
    gSpinning = false;
    std::thread watchdog([] {
        while (!gSpinning) std::this_thread::yield();
        se::ScriptEngine::terminateExecutionWithLocation(std::chrono::seconds(30));
    });
    const char* game =
        "function spin() {\n"
        "  spinning();\n"
        "  for (;;) {}\n"
        "}\n"
        "spin();\n";
    kstest::CapturedLog log;
    EXPECT_FALSE(kstest::engine()->evalString(game, 0, nullptr, "src/spin.js"));
    watchdog.join();
    log.stop();
    EXPECT_EQ(se::ScriptEngine::stoppedScriptLocation(), "src/spin.js:3:3 (spin)");
    // The engine runs scripts again after the stop.
    se::Value value;
    EXPECT_TRUE(eval("6 * 7", &value));
    EXPECT_EQ(value.toInt32(), 42);
}

} // namespace
