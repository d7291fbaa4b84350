/*
 * Drives an application and its engine through start-up, status changes, restarts, error reports
 * and release, and checks both the native and the script side. The fixture's game and the
 * listeners added here write to one shared call log, so its order shows how the steps interleave,
 * while evalText reads what the scripts themselves saw. A game must be initialized before its
 * scripts can be asked anything. A restart is only requested by the call and carried out at the
 * start of the next tick, so the tests tick the engine before they look at its effects.
 */
#include "tests/application/ApplicationTestSupport.h"

#include "kestrel/bindings/input-events/EventDispatcher.h"
#include "kestrel/foundation/Events.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/root/Root.h"
#include "tests/renderer/render-graph/layout/LayoutArchiveWriter.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

using kstest::calls;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using KestrelApplicationTest = kstest::ApplicationTest;

TEST_F(KestrelApplicationTest, InitRunsTheStartUpInOrderAndTheStartScripts) {
    kstest::TestGame* game = createGame();
    // Has to be set before init, which decides there whether to start the debugger; it accounts
    // for the first entry expected below.
    game->debuggerSettings().enabled = true;
    // The count is shared by the whole process, so the test compares it with its value before init
    // instead of with a fixed number.
    const uint32_t layoutFills = ks::pipeline::GlobalDSManager::getLayoutFillCount();
    // Writes to the same log as the game, which places the resize between the debugger start and
    // the first script.
    ks::events::Resize::Listener resize([&](int width, int height, uint32_t windowId) {
        calls().push_back("resize " + std::to_string(width) + "x" + std::to_string(height) +
                          " window " + std::to_string(windowId));
    });

    ASSERT_EQ(game->init(), 0);

    EXPECT_EQ(ks::pipeline::GlobalDSManager::getLayoutFillCount(), layoutFills + 1);
    // onStart is absent: status 0 is raised before the application listens.
    EXPECT_THAT(calls(),
                ElementsAre("debugger 0.0.0.0:6086", "resize 1170x2532 window 1", "scriptKey ''",
                            "run jsb-adapter/web-adapter.js", "run main.js"));
    // The same order seen from the script side: each start script left its own entry, the adapter
    // first.
    EXPECT_EQ(evalText("startLog.join()"), "adapter,main");
    EXPECT_TRUE(game->engine()->isInited());
    EXPECT_NE(game->getSystemWindow(), nullptr);
}

TEST_F(KestrelApplicationTest, DisabledDebuggerIsNeverStarted) {
    kstest::TestGame* game = createGame();
    ASSERT_EQ(game->init(), 0);
    // Searches every entry instead of comparing the whole list, so the test doesn't depend on the
    // other start-up steps.
    for (const std::string& call : calls()) EXPECT_THAT(call, testing::Not(HasSubstr("debugger")));
}

TEST_F(KestrelApplicationTest, WindowObjectDescribesTheMainWindowInPoints) {
    kstest::TestGame* game = createGame();
    ASSERT_EQ(game->init(), 0);
    // Init reports 1170x2532 pixels; divided by the scale of 3, the script sees 390x844 points.
    EXPECT_EQ(evalText("jsb.window.innerWidth + 'x' + jsb.window.innerHeight"), "390x844");
    // A script number is exact for integers only up to 2^53, while a bigint can carry a full
    // 64-bit handle.
    EXPECT_EQ(evalText("typeof jsb.window.windowHandle"), "bigint");
}

TEST_F(KestrelApplicationTest, StatusChangesReachTheHooks) {
    kstest::TestGame* game = createGame();
    ASSERT_EQ(game->init(), 0);
    calls().clear();
    ks::BaseEngine::StatusListeners& listeners = game->engine()->getStatusListeners();
    // Statuses 1, 2, 3 and 0 lead to pause, resume, close and start in that order. The values -1,
    // 4 and 9 call no hook, so seven emits leave four entries.
    for (int32_t status : {1, 2, 3, 0, -1, 4, 9}) {
        listeners.emit(game->engine(), static_cast<ks::BaseEngine::EngineStatus>(status));
    }
    EXPECT_THAT(calls(), ElementsAre("onPause", "onResume", "onClose", "onStart"));
}

TEST_F(KestrelApplicationTest, RestartInsideATickStartsEverythingOnceMore) {
    kstest::TestGame* game = createGame();
    ks::Engine* engine = game->engine();
    ASSERT_EQ(game->init(), 0);
    // Makes the next tick the second frame, the one in which the listener below asks for the
    // restart.
    engine->tick();
    se::ScriptEngine* scripts = se::ScriptEngine::getInstance();
    const int32_t firstListener = game->getEngineStatusListenerId();
    // A baseline for after the restart: an equal count means the old context's classes are gone
    // and as many new ones were made.
    const uint32_t liveClasses = se::Class::getLiveCount();
    // One touch reaches the script once and leaves one touch object in the dispatcher's cache,
    // which the restart must then empty.
    ks::events::Touch::broadcast(ks::TouchEvent{{{1.0f, 2.0f, 0}}, 0, 1});
    EXPECT_EQ(evalText("touchCalls"), "1");
    EXPECT_EQ(ks::EventDispatcher::getTouchObjectCacheSize(), 1U);

    int32_t restarts = 0;
    ks::events::RestartVM::Listener restartListener([&] { ++restarts; });
    // Asked for twice during one frame: one restart, at the start of the next tick.
    ks::events::Tick::Listener requestRestart([&](float /*dt*/) {
        if (engine->getTotalFrames() == 2) {
            game->restart();
            game->restart();
        }
    });
    // Both requests are made inside this tick, yet nothing has restarted when it returns; only the
    // flag is set.
    engine->tick();
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(engine->isRestartRequested());
    // Leaves out the entries of the first start, so the single onStart counted below belongs to
    // the restart.
    calls().clear();
    engine->tick();
    // One more tick after the restart shows that the double request doesn't cause a second one.
    engine->tick();
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(engine->isRestartRequested());

    // The previous init's listener took status 0 and was then replaced.
    EXPECT_EQ(std::count(calls().begin(), calls().end(), "onStart"), 1);
    // One listener under a new id: the old one was removed and not merely joined by another.
    EXPECT_EQ(engine->getStatusListeners().size(), 1U);
    EXPECT_NE(game->getEngineStatusListenerId(), firstListener);
    // The engine object survives the restart; only the context inside it is new.
    EXPECT_EQ(se::ScriptEngine::getInstance(), scripts);
    EXPECT_EQ(engine->getScriptEngine(), scripts);
    EXPECT_TRUE(engine->isInited());
    EXPECT_EQ(se::Class::getLiveCount(), liveClasses);
    EXPECT_EQ(evalText("startLog.join()"), "adapter,main"); // a new context ran both again

    // The dispatcher's objects went with the old context; its listeners are bound once.
    EXPECT_EQ(ks::EventDispatcher::getTouchObjectCacheSize(), 0U);
    ks::events::Touch::broadcast(ks::TouchEvent{{{1.0f, 2.0f, 0}}, 0, 1});
    // The counter began again with the new context, so one broadcast gives 1. A listener bound
    // twice would give 2.
    EXPECT_EQ(evalText("touchCalls"), "1");
    EXPECT_EQ(evalText("String(ticks.length >= 1)"), "true");
}

// A restart with either pipeline active, ten times: the root goes with the scripts (the restart
// listener stands in for them), then the engine's teardown deletes the render-graph pipeline
// and every module the factory made. Nothing is left for the next start (the address-sanitizer
// build checks the leaks and freed memory).
TEST_F(KestrelApplicationTest, RestartsWithEitherPipelineLeaveNothingBehind) {
    kstest::TestGame* game = createGame();
    ks::Engine* engine = game->engine();
    ASSERT_EQ(game->init(), 0);
    ks::render::test::ArchiveWriter archive; // one root stage "forward"
    archive.number(1).number(0).number(1).number(0);
    archive.number(0).number(4294967295.0).string("forward").number(0).number(0).number(0);
    archive.number(0).number(0).number(0).number(0).number(0);
    // Built once and used for each render-graph round, so every one of them starts from the same
    // layouts.
    const std::vector<uint8_t> bytes(archive.bytes.begin(), archive.bytes.end());

    std::unique_ptr<ks::Root> root;
    // Declared after the root it refers to, so it is destroyed first and can't be called with a
    // dead reference.
    ks::events::RestartVM::Listener scriptsGo([&] { root.reset(); });
    for (int restart = 0; restart != 10; ++restart) {
        SCOPED_TRACE(restart);
        // Even rounds use the forward pipeline and odd ones the render graph, so each start
        // follows a teardown of the other kind, five times each.
        const bool native = restart % 2 == 1;
        root = std::make_unique<ks::Root>(ks::gfx::Device::getInstance());
        testing::internal::CaptureStdout(); // the test window has no Metal layer: said, not needed
        root->_initialize();
        testing::internal::GetCapturedStdout();
        if (native) {
            // Twice, as a script that loads its layouts again would: both modules are kept.
            ASSERT_NE(ks::render::Factory::init(ks::gfx::Device::getInstance(), bytes), nullptr);
            ASSERT_NE(ks::render::Factory::init(ks::gfx::Device::getInstance(), bytes), nullptr);
            // Passing null leaves the root with the render-graph pipeline, as the next check
            // shows.
            root->setRenderPipeline(nullptr);
            EXPECT_NE(root->getCustomPipeline(), nullptr);
            // Two modules from the two init calls and one pipeline make three.
            EXPECT_EQ(ks::render::Factory::ownedCount(), 3U);
        } else {
            ks::IntrusivePtr<ks::pipeline::ForwardPipeline> forward =
                new ks::pipeline::ForwardPipeline();
            forward->initialize({});
            EXPECT_TRUE(root->setRenderPipeline(forward.get()));
        }
        // Some frames run first, so the teardown meets a pipeline that has been in use and not
        // just created.
        for (int32_t frame = 1; frame <= 3; ++frame) root->frameMove(0.016F, frame);
        game->restart();
        engine->tick(); // the restart runs at the start of the tick
        // Cleared by the restart listener, which shows that the restart ran within this one tick.
        EXPECT_EQ(root, nullptr);
        EXPECT_EQ(ks::render::Factory::ownedCount(), 0U);
        EXPECT_EQ(ks::render::getRenderingModule(), nullptr);
        EXPECT_TRUE(engine->isInited());
    }
}

TEST_F(KestrelApplicationTest, UncaughtExceptionsAreReportedWithTheirLocation) {
    kstest::TestGame* game = createGame();
    ASSERT_EQ(game->init(), 0);
    testing::internal::CaptureStdout();
    game->handleException("main.js:3", "Error: boom", "at f (main.js:3:7)");
    const std::string out = testing::internal::GetCapturedStdout();
    // The first line is checked by pattern because it holds a path and a source line number that
    // may vary; the rest of the report is compared word for word.
    const std::string positionLine = out.substr(0, out.find('\n'));
    EXPECT_THAT(positionLine,
                testing::MatchesRegex(
                    R"(.*\[ERROR\]: \[ERROR\] file [^ ]*KestrelApplication\.cpp: line [0-9]+ )"));
    EXPECT_THAT(out, HasSubstr("[ERROR]: \nUncaught Exception:\n - location :  main.js:3\n"
                               " - msg : Error: boom\n - detail : \n      at f (main.js:3:7)\n"));

    // A script error reaches the application through the script engine's callback.
    calls().clear();
    testing::internal::CaptureStdout();
    // The returned text is not needed: what counts is the entry the error leaves in the log, which
    // was cleared just before.
    evalText("throw new Error('from script');");
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(calls(), testing::Contains(HasSubstr("from script")));
}

TEST_F(KestrelApplicationTest, ArgumentsAreCopiedInOrder) {
    kstest::TestGame* game = createGame();
    EXPECT_TRUE(game->getArguments().empty());
    const char* argv[] = {"game", "--fast", "level 2"};
    game->setArguments(3, argv);
    EXPECT_THAT(game->getArguments(), ElementsAre("game", "--fast", "level 2"));
    // A new call replaces the earlier arguments instead of adding to them, so a count of 0 leaves
    // none of the three.
    game->setArguments(0, argv);
    EXPECT_TRUE(game->getArguments().empty());
}

TEST_F(KestrelApplicationTest, RegistryKeepsTheCurrentApplicationUntilReleased) {
    ks::ApplicationRegistry* registry = ks::ApplicationRegistry::getInstance();
    registry->releaseAllApplications(); // on an empty registry: nothing
    EXPECT_EQ(registry->getCurrentApplication(), nullptr);
    createGame();
    EXPECT_EQ(registry->getCurrentApplication(), _application);
    EXPECT_EQ(registry->lockCurrentApplication(), _application);
    // Watches the application without keeping it alive, so it can tell when the last owner is
    // gone.
    std::weak_ptr<ks::BaseApplication> weak = _application;
    // The fixture's own reference goes first, so the registry's release is what ends the
    // application.
    _application.reset();
    registry->releaseAllApplications();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(registry->getCurrentApplication(), nullptr);
}

} // namespace
