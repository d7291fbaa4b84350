#pragma once

#include "kestrel/bindings/jswrapper/SeApi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kstest {

// V8 starts once per process: one engine for the whole test program, started afresh (new
// isolate and context) for every test and cleaned up after it.
se::ScriptEngine* engine();

// A test with a running script engine. Derived fixtures add register callbacks before SetUp.
class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Register callbacks for the next start (the engine empties its list at every start).
    std::vector<se::ScriptEngine::RegisterCallback> _registerCallbacks;

    static bool eval(const char* code, se::Value* result = nullptr) {
        return engine()->evalString(code, 0, result);
    }
    // A full collection that runs the weak callbacks.
    static void collectGarbage();
    static se::Object* global() { return engine()->getGlobalObject(); }
};

// The engine's stdout from the call until stop(), for log-line assertions.
class CapturedLog {
public:
    CapturedLog() { ::testing::internal::CaptureStdout(); }
    ~CapturedLog() {
        if (!_stopped) ::testing::internal::GetCapturedStdout();
    }
    std::string stop() {
        _stopped = true;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool _stopped{false};
};

} // namespace kstest
