#pragma once

#include "kestrel/application/BaseGame.h"
#include "kestrel/application/Engine.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/core/platform/ApplicationRegistry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kstest {

// What the test games and the test listeners saw, in order.
std::vector<std::string>& calls();

// The game of these tests: records its hooks, and the debugger start instead of probing ports.
class TestGame : public ks::BaseGame {
public:
    TestGame();

    void onStart() override;
    void onPause() override;
    void onResume() override;
    void onClose() override;
    void enableScriptDebugger(const std::string& serverAddr, int32_t port, bool isWait) override;
    bool runScript(const std::string& path) override;
    void handleException(const char* location, const char* message, const char* stack) override;
    void setScriptKey(const std::string& key) override;

    DebuggerSettings& debuggerSettings() { return _debuggerSettings; }
    ks::Engine* engine() const { return static_cast<ks::Engine*>(getEngine().get()); }
};

// A test with a platform (window 1 on a 390 x 844 point screen at 3x), a bundle folder holding
// "jsb-adapter/web-adapter.js" and "main.js", and a game made through the registry. The game is
// created by createGame() so that tests can change its settings before init.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TestGame* createGame();
    std::string evalText(const char* code);

    std::shared_ptr<ks::BaseApplication> _application;
    TestGame* _game{nullptr};
};

// The fake frame clock that Engine::setTimeSource is given.
extern int64_t fakeNowNs;
int64_t fakeClock();

} // namespace kstest
