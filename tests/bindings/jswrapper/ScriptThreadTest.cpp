#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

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

} // namespace
