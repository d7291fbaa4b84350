/*
 * Installs script functions as downloader, assets manager and audio callbacks, then clears them,
 * running a garbage collection after both steps. SetUp leaves three script globals that the cases
 * share: the downloader `d`, the manager `am` and the playing sound `id`. The test sees the
 * function only through a WeakRef, so whether it can still be dereferenced tells whether native
 * code holds it. Files, application and download answers have to exist before the setup script
 * runs, because that script already creates the native objects.
 */
#include "kestrel/audio/AudioEngine.h"
#include "kestrel/bindings/auto/jsb_audio_auto.h"
#include "kestrel/bindings/auto/jsb_extension_auto.h"
#include "kestrel/bindings/auto/jsb_network_auto.h"
#include "kestrel/bindings/manual/jsb_audio_manual.h"
#include "kestrel/bindings/manual/jsb_network_manual.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/SchedulerOnlyApplication.h"
#include "tests/support/ScriptedDownloader.h"
#include "tests/support/TempDir.h"
#include "tests/support/bindings/BindingHarness.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// A script function that only a native callback holds stays alive; once the callback is
// cleared with null the function is collectable: a leak here keeps every closure of a game
// (and what it refers to) alive for good.

namespace {

using kstest::BindingTest;
using kstest::ScriptedDownloads;

class HeldFunctionCollectionTest : public BindingTest {
protected:
    // Set in the constructor, which gtest runs before SetUp, so the list is complete by the time
    // BindingTest::SetUp is called.
    HeldFunctionCollectionTest() {
        _registerCallbacks = {register_all_network, register_all_network_manual,
                              register_all_extension, register_all_audio,
                              register_all_audio_manual};
    }
    // The download answers, the two files and the application come before BindingTest::SetUp, and
    // the script that uses them comes last. The ASSERT on the folder returns early, so nothing is
    // written relative to an empty path.
    void SetUp() override {
        ScriptedDownloads::install();
        ScriptedDownloads::instance().reset();
        _root = kstest::makeTempDir("ks-held-functions");
        ASSERT_FALSE(_root.empty());
        std::ofstream(_root / "project.manifest")
            << "{\"version\": \"1.0\", \"packageUrl\": \"http://127.0.0.1:1/pkg\","
               " \"remoteManifestUrl\": \"http://127.0.0.1:1/project.manifest\", \"assets\": {}}";
        kstest::writeWav(_root / "loop.wav", 1, 22050, 22050);
        _files = std::make_unique<ks::FileUtilsApple>();
        _application = ks::ApplicationRegistry::getInstance()
                           ->createApplication<kstest::SchedulerOnlyApplication>(0, nullptr);
        BindingTest::SetUp();
        run("var root = '" + _root.string() +
            "'; var d = new jsb.Downloader();"
            "var am = new jsb.AssetsManager(root + '/project.manifest', root + '/hot');"
            "var id = jsb.AudioEngine.play2d(root + '/loop.wav', true, 0);");
    }
    // The scripts go down first, while the audio engine, downloads and application they used still
    // exist. The fixture drops its own application pointer before the registry releases its
    // applications, and the folder is deleted last.
    void TearDown() override {
        BindingTest::TearDown();
        ks::AudioEngine::end();
        ScriptedDownloads::instance().reset();
        ScriptedDownloads::uninstall();
        _application.reset();
        ks::ApplicationRegistry::getInstance()->releaseAllApplications();
        _files.reset();
        std::filesystem::remove_all(_root);
    }

    std::filesystem::path _root;
    std::unique_ptr<ks::FileUtilsApple> _files;
    std::shared_ptr<ks::BaseApplication> _application;
};

TEST_F(HeldFunctionCollectionTest, AFunctionClearedWithNullIsCollected) {
    // The finish callback case needs a playing sound. Without a valid id that case would say
    // nothing about held functions, so the test stops here.
    ASSERT_TRUE(run("id >= 0").toBoolean());
    struct Case {
        const char* install; // with the function as `f`
        const char* clear;
    };
    // Clearing is tried with null and with undefined, through property setters and through
    // methods. The second case installs by `onProgress` but clears by `setOnTaskProgress`, so it
    // passes only if both names reach the same held function.
    const Case cases[] = {
        {"d.onTaskProgress = f", "d.onTaskProgress = null"},
        {"d.onProgress = f", "d.setOnTaskProgress(null)"},
        {"d.onDataTaskSuccess = f", "d.onDataTaskSuccess = undefined"},
        {"d.onTaskError = f", "d.onTaskError = null"},
        {"am.setEventCallback(f)", "am.setEventCallback(null)"},
        {"am.setVerifyCallback(f)", "am.setVerifyCallback(null)"},
        {"am.setVersionCompareHandle(f)", "am.setVersionCompareHandle(undefined)"},
        {"jsb.AudioEngine.setFinishCallback(id, f)", "jsb.AudioEngine.setFinishCallback(id, null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.install);
        // `f` is local to a function that has returned by the time of the collection, so the
        // script keeps no strong reference to it. A WeakRef also keeps its target alive until the
        // job that made or read it ends, so a collection inside this same script could not take
        // the function.
        run(std::string("var ref; (function () { var f = function () {}; ref = new WeakRef(f); ") +
            c.install + "; })();");
        collectGarbage();
        // Checked first because a function lost while still installed would make the later check
        // pass for the wrong reason.
        EXPECT_TRUE(run("ref.deref() !== undefined").toBoolean()) << "collected while installed";
        run(c.clear);
        collectGarbage();
        EXPECT_TRUE(run("ref.deref() === undefined").toBoolean()) << "kept after the clear";
    }
}

} // namespace
