/*
 * Covers the basic contract of the script engine: evaluating code, running register callbacks at a
 * start and hooks at a clean-up, logging failed scripts and refusing other threads. The fixture
 * hands each test a running engine, so tests about starting clean it up first and add their
 * callbacks before starting again. Callbacks and hooks note their calls in a list, whose order is
 * then checked.
 */
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gmock/gmock.h>

#include <string>
#include <thread>
#include <vector>

using kstest::CapturedLog;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Shared by the callbacks below, which are plain functions and cannot capture a local list; the
// test clears it before use.
std::vector<std::string> gCalls;
bool callbackA(se::Object* /*global*/) {
    gCalls.emplace_back("A");
    return true;
}
bool callbackFails(se::Object* /*global*/) {
    gCalls.emplace_back("fails");
    return false;
}
// Succeeds only with a global object, so a successful start also shows that one was passed.
bool callbackC(se::Object* global) {
    gCalls.emplace_back("C");
    return global != nullptr;
}

using ScriptEngineTest = kstest::ScriptTest;

} // namespace

TEST_F(ScriptEngineTest, RunsScriptsJitlessWithTheEngineFlags) {
    se::Value result;
    ASSERT_TRUE(eval("1 + 1", &result));
    EXPECT_EQ(result.toInt32(), 2);
    struct Case {
        const char* code;
        const char* expected;
    };
    const Case cases[] = {
        {"typeof __jsb_gc__", "function"},   // --expose-gc-as=__jsb_gc__
        {"typeof WebAssembly", "undefined"}, // --jitless turns wasm off
        {"scriptEngineType", "V8"},
        {"String(window === this)", "true"},
    };
    for (const Case& c : cases) {
        se::Value v;
        ASSERT_TRUE(eval(c.code, &v)) << c.code;
        EXPECT_EQ(v.toString(), c.expected) << c.code;
    }
    EXPECT_TRUE(se::ScriptEngine::isValid());
    EXPECT_TRUE(se::NativeObjectMap::isValid());
    EXPECT_EQ(se::ScriptEngine::getInstance(), kstest::engine());
}

TEST_F(ScriptEngineTest, RegisterCallbacksRunInOrderUntilOneFails) {
    gCalls.clear();
    se::ScriptEngine* engine = kstest::engine();
    engine->cleanup(); // callbacks are added between a clean-up and the next start
    engine->addRegisterCallback(callbackA);
    engine->addRegisterCallback(callbackFails);
    engine->addRegisterCallback(callbackC);
    EXPECT_FALSE(engine->start());
    // The failure of the second callback ends the run, so "C" is missing although it was added.
    EXPECT_THAT(gCalls, ElementsAre("A", "fails"));
    // The list was emptied: a start with nothing added runs nothing and fails.
    gCalls.clear();
    EXPECT_FALSE(engine->start());
    EXPECT_TRUE(gCalls.empty());
    engine->cleanup();
    engine->addRegisterCallback(callbackC);
    EXPECT_TRUE(engine->start());
    EXPECT_THAT(gCalls, ElementsAre("C"));
}

TEST_F(ScriptEngineTest, CleanupRunsHooksOnceInOrder) {
    std::vector<std::string> order;
    se::ScriptEngine* engine = kstest::engine();
    // The hooks hold a reference to the local list, so the clean-up must happen inside this test,
    // while the list exists.
    engine->addBeforeCleanupHook([&order] {
        order.emplace_back(se::ScriptEngine::isValid() ? "before1 valid" : "before1");
    });
    engine->addBeforeCleanupHook([&order] { order.emplace_back("before2"); });
    engine->addAfterCleanupHook(
        [&order] { order.emplace_back(se::ScriptEngine::isValid() ? "after valid" : "after"); });
    engine->cleanup();
    // The engine is still valid in the first hook and no longer valid in the after hook, so script
    // values have to be released in a before hook.
    EXPECT_THAT(order, ElementsAre("before1 valid", "before2", "after"));
    EXPECT_FALSE(se::ScriptEngine::isValid());
    EXPECT_EQ(engine->getGlobalObject(), nullptr);
    engine->cleanup(); // not valid: nothing happens
    EXPECT_EQ(order.size(), 3U);
}

TEST_F(ScriptEngineTest, FailedScriptsAreLoggedAndReturnFalse) {
    struct Case {
        const char* code;
        const char* file;
        std::vector<const char*> lines;
    };
    // A missing file name is logged as "(no filename)", and a path is logged in full here. The
    // lines are looked up one by one, so further output does not fail a case.
    const Case cases[] = {
        {"var = ;", "bad.js", {"E/ ScriptEngine::evalString script bad.js, failed!\n"}},
        {"throw new Error('nope')",
         "/x/temp/quick-scripts/dst/a.js",
         {"E/ ScriptEngine::evalString catch exception:\n",
          "E/ ScriptEngine::evalString script /x/temp/quick-scripts/dst/a.js, failed!\n"}},
        {"undefinedName.x",
         nullptr,
         {"E/ ScriptEngine::evalString script (no filename), failed!\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        CapturedLog capture;
        EXPECT_FALSE(kstest::engine()->evalString(c.code, 0, nullptr, c.file));
        const std::string out = capture.stop();
        for (const char* line : c.lines) EXPECT_THAT(out, HasSubstr(line));
    }
    // The given length counts; a zero byte inside it ends the text.
    se::Value v;
    // Six characters cover just "40 + 2"; reading on would hit the undefined name garbage and
    // fail. A length of 0, as used elsewhere, takes the whole text.
    EXPECT_TRUE(kstest::engine()->evalString("40 + 2; garbage", 6, &v));
    EXPECT_EQ(v.toInt32(), 42);
    // Ten counts the zero byte and the text after it, yet only "7" is evaluated.
    EXPECT_TRUE(kstest::engine()->evalString("7\0 garbage", 10, &v));
    EXPECT_EQ(v.toInt32(), 7);
    se::Value untouched("kept");
    // A script that yields undefined succeeds but leaves the caller's value as it was.
    EXPECT_TRUE(kstest::engine()->evalString("undefined", 0, &untouched));
    EXPECT_EQ(untouched.toString(), "kept");
}

TEST_F(ScriptEngineTest, OnlyTheScriptThreadEvaluates) {
    // Starts as true, so the false below must come from the other thread; join makes it safe to
    // read.
    bool result = true;
    std::thread other([&result] { result = kstest::engine()->evalString("1"); });
    other.join();
    EXPECT_FALSE(result);
}
