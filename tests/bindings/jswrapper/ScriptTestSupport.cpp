/*
 * Keeps one script engine for the test program and restarts it around every ScriptTest. The global
 * environment creates the engine before the first test and deletes it after the last; in between,
 * SetUp queues callbacks and starts it, and TearDown cleans up and checks the shared state.
 */
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <v8.h>

namespace kstest {

namespace {

se::ScriptEngine* gEngine = nullptr;

bool registerNothing(se::Object* /*global*/) { return true; }

class ScriptEngineEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { gEngine = new se::ScriptEngine(); }
    void TearDown() override {
        delete gEngine;
        gEngine = nullptr;
    }
};

// googletest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScriptEngineEnvironment);

} // namespace

se::ScriptEngine* engine() { return gEngine; }

void ScriptTest::SetUp() {
    ASSERT_NE(engine(), nullptr);
    engine()->addRegisterCallback(registerNothing);
    for (se::ScriptEngine::RegisterCallback callback : _registerCallbacks) {
        engine()->addRegisterCallback(callback);
    }
    ASSERT_TRUE(engine()->start());
}

void ScriptTest::TearDown() {
    engine()->cleanup();
    // Every test leaves the shared process state as it found it.
    EXPECT_EQ(se::ArgumentArrayPool::depth(), 0U);
    EXPECT_FALSE(se::NativeObjectMap::isValid());
    // The first class registered for a type wins, so entries left here would hide the next start's
    // classes.
    se::ClassTypeRegistry::clear();
}

void ScriptTest::collectGarbage() {
    engine()->garbageCollect();
    engine()->getIsolate()->LowMemoryNotification();
}

} // namespace kstest
