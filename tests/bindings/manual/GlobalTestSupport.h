#pragma once

#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/core/platform/BaseApplication.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/Scheduler.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/bindings/manual/ManualTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kstest {

// An engine that only records what scripts ask of it; its scheduler is real, and the tests run
// its posted functions themselves.
class RecordingEngine final : public ks::BaseEngine {
public:
    RecordingEngine() : scheduler(std::make_shared<ks::Scheduler>()) {}
    int32_t init() override { return 0; }
    int32_t run() override { return 0; }
    void pause() override {}
    void resume() override {}
    int32_t restart() override { return 0; }
    void close() override {}
    uint32_t getTotalFrames() const override { return 0; }
    void setPreferredFramesPerSecond(int32_t fps) override { preferredFps.push_back(fps); }
    std::shared_ptr<ks::Scheduler> getScheduler() const override { return scheduler; }
    bool isInited() const override { return true; }

    std::shared_ptr<ks::Scheduler> scheduler;
    std::vector<int32_t> preferredFps;
};

class RecordingApplication final : public ks::BaseApplication {
public:
    RecordingApplication() : engine(std::make_shared<RecordingEngine>()) {}
    int32_t init() override { return 0; }
    int32_t run(int /*argc*/, const char** /*argv*/) override { return 0; }
    void pause() override {}
    void resume() override {}
    void restart() override { ++restarts; }
    void close() override { ++closes; }
    std::shared_ptr<ks::BaseEngine> getEngine() const override { return engine; }
    const std::vector<std::string>& getArguments() const override { return arguments; }
    void setArguments(int argc, const char** argv) override;

    std::shared_ptr<RecordingEngine> engine;
    std::vector<std::string> arguments;
    int restarts{0};
    int closes{0};
};

// Script callbacks counted by the native "countCallback", whatever script run they belong to.
extern int gCallbacks;

// A bundle folder with the file utilities over it, the current application above, and a started
// script engine with the data-holder class and the global functions registered.
class GlobalScriptTest : public TempBundleTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void restart();

    static se::Object* global() { return engine()->getGlobalObject(); }
    // Zeroes gCallbacks and defines the script function "countCallback" that counts in it.
    static void defineCallbackCounter();

    // Runs the main thread's posted functions until `done` holds (bounded, so a lost result
    // fails the test instead of hanging it).
    bool runPostedUntil(const std::function<bool()>& done);
    void runPosted() { _application->engine->scheduler->runPostedFunctions(); }

    RecordingApplication* _application{nullptr};
};

// Test fixtures made here: PNG files of the four 8-bit colour types (the values are the file's
// colour types).
enum class PngColor : uint8_t { Grey = 0, Rgb = 2, GreyAlpha = 4, Rgba = 6 };
std::vector<uint8_t> makePng(uint32_t width, uint32_t height, PngColor color,
                             const std::vector<uint8_t>& pixels);
std::string base64(const std::vector<uint8_t>& bytes);

// The pixels of a script "JSBNativeDataHolder" object, read through the native side.
std::vector<uint8_t> holderBytes(const se::Value& holder, size_t length);

} // namespace kstest
