// The game shell launched in this process, once, as the application driver launches it: the
// delegate, the service list, the window and view, the game and its script modules.
#include "app-shell/AppDelegate.h"
#include "app-shell/Game.h"
#include "app-shell/SDKWrapper.h"
#include "app-shell/ViewController.h"
#include "kestrel/application/Engine.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/jsb_global_init.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/foundation/Events.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/apple/IOSPlatform.h"
#include "kestrel/platform/apple/MyTimer.h"
#include "kestrel/platform/apple/View.h"
#include "platform-shims/foundation/Bundle.h"
#include "platform-shims/objc-runtime/Runtime.h"
#include "platform-shims/quartzcore/DisplayLink.h"
#include "platform-shims/quartzcore/Layer.h"
#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIScreen.h"
#include "platform-shims/uikit/UIView.h"

#include "tests/support/LogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

namespace fs = std::filesystem;

// The module table in its fixed order: the names the registration reports as each one runs.
constexpr const char* MODULE_ORDER[] = {
    "jsb_global",
    "jsb_kestrel_auto",
    "jsb_kestrel_manual",
    "jsb_platform_apple",
    "jsb_gfx_auto",
    "jsb_gfx_manual",
    "jsb_network_auto",
    "jsb_network_manual",
    "jsb_xmlhttprequest",
    "jsb_extension_auto",
    "jsb_dop",
    "jsb_assets_auto",
    "jsb_assets_manual",
    "jsb_pipeline_auto",
    "jsb_pipeline_manual",
    "jsb_geometry_auto",
    "jsb_geometry_manual",
    "jsb_scene_auto",
    "jsb_gi_auto",
    "jsb_scene_manual",
    "jsb_render_auto",
    "jsb_2d_auto",
    "JavaScriptObjCBridge",
    "ScriptNativeBridge",
    "jsb_audio_auto",
    "jsb_audio_manual",
    "jsb_editor_support_auto",
    "jsb_spine_auto",
    "jsb_spine_manual",
};

// One ordered log shared by the module observer, the recording service, the marker and the
// clean-up hook, so tests can check the order between them. The function-local static is built on
// first use. Tests clear it before the action they measure.
std::vector<std::string>& events() {
    static std::vector<std::string> list;
    return list;
}

// Stays installed from SetUp to TearDown, so a restart appends the modules again just as the first
// launch did.
void recordModule(const char* module) { events().emplace_back(module); }

// A service class known to the runtime only by name; it answers launch, become active and
// enter background, nothing else.
void registerRecordingService() {
    // Registered without a prefix, while service.json says "test.RecordingService": the lookup
    // uses only what follows the last dot.
    objc::Class* cls = objc::registerClass("RecordingService");
    // Each creation yields a new object, which lets a test tell two list entries of the same class
    // apart.
    cls->setAllocInit([] { return std::make_shared<objc::Object>(); });
    for (const char* selector : {"application:didFinishLaunchingWithOptions:",
                                 "applicationDidBecomeActive:", "applicationDidEnterBackground:"}) {
        const std::string name = selector;
        // Runtime type encodings: "B@:@@" is a bool result with self, the selector and two object
        // arguments; "v@:@" is no result and one object argument.
        const char* types = name.find("didFinishLaunching") != std::string::npos ? "B@:@@" : "v@:@";
        // The name is captured by copy because the method runs long after this loop iteration has
        // ended.
        cls->addInstanceMethod(name, types, [name](objc::Invocation& invocation) {
            events().push_back("service " + name);
            if (name.find("didFinishLaunching") != std::string::npos) {
                // Only the launch selector was declared with a bool result, so only it sets one.
                invocation.setReturnValue<bool>(true);
            }
        });
    }
}

// The variables are top-level, so they become globals that evalText can read and assign from
// outside. The hooks record pause and resume in order, and the tick counter lets a test count
// frames from the script's side.
constexpr const char* MAIN_JS = R"(
var lifeCycle = [];
jsb.onPause = function () { lifeCycle.push('pause'); };
jsb.onResume = function () { lifeCycle.push('resume'); };
var ticks = 0;
function gameTick() { ticks++; }
)";

// Launches the game once before the first test and takes it down after the last, so the tests here
// share one running game, one script engine and one service list. A test that changes any of these
// must put it back or leave a state the others can start from.
class LaunchEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // Set before the launch, because the window and view are built from the screen: 390x844
        // points at scale 3 give a drawable of 1170x2532 pixels.
        ui::Screen::mainScreen()->setBounds(CGRectMake(0, 0, 390, 844));
        ui::Screen::mainScreen()->setScale(3);
        ui::Screen::mainScreen()->setNativeScale(3);
        // A writable array, since mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/ks-launch-bundle-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        bundle = pattern;
        // The three bundle files have to be there before the launch below: the service list names
        // the class registered further down, and the two scripts run when the engine starts.
        write("service.json", R"({"serviceClasses": ["test.RecordingService"]})");
        write("jsb-adapter/web-adapter.js", "var adapterRan = true;\n");
        write("main.js", MAIN_JS);
        ns::Bundle::setMainBundlePath(bundle.string());
        // Must come before the launch, since a listed class that the runtime can't find raises an
        // exception.
        registerRecordingService();
        AppDelegate::load();
        // Installed ahead of the launch, as the modules register while the engine starts and their
        // names would otherwise not be logged.
        jsb_set_module_register_observer(recordModule);

        // Program entry, then what the application driver does at launch.
        ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
        ASSERT_EQ(platform->init(), 0);
        // The delegate is made through the runtime by its class name, so the cast below also
        // checks that the name yields a real AppDelegate.
        objc::Class* cls = objc::classFromString(AppDelegate::CLASS_NAME);
        ASSERT_NE(cls, nullptr);
        delegate = std::dynamic_pointer_cast<AppDelegate>(cls->createInstance());
        ASSERT_NE(delegate, nullptr);
        ui::Application::sharedApplication()->setDelegate(delegate);
        launchAnswer = delegate->applicationDidFinishLaunchingWithOptions(
            ui::Application::sharedApplication(), nullptr);
        // A copy, because later tests clear the live log while the module order test still needs
        // the launch's entries.
        launchEvents = events();
    }

    // The observer goes first, so nothing more is logged. The game is released while the delegate
    // and the bundle still exist, and the shared application lets go of the delegate before this
    // class drops its own reference.
    void TearDown() override {
        jsb_set_module_register_observer(nullptr);
        ks::ApplicationRegistry::getInstance()->releaseAllApplications();
        ui::Application::sharedApplication()->setDelegate(nullptr);
        delegate.reset();
        ns::Bundle::setMainBundlePath("");
        // With an error code argument remove_all reports a failure there instead of throwing, so a
        // leftover folder doesn't fail the run.
        std::error_code ignored;
        fs::remove_all(bundle, ignored);
    }

    // The name is relative to the bundle folder, which must already be set. Missing parent folders
    // are made first, as "jsb-adapter/web-adapter.js" needs one.
    void write(const std::string& name, const std::string& text) const {
        fs::create_directories((bundle / name).parent_path());
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement and can be read at once.
        std::ofstream(bundle / name, std::ios::binary) << text;
    }

    // Kept for the whole run: the service list tests point the main bundle elsewhere and use this
    // path to return.
    fs::path bundle;
    std::shared_ptr<AppDelegate> delegate;
    // Starts as true, the opposite of the expected answer, so a launch that never assigned it
    // would be noticed.
    bool launchAnswer{true};
    std::vector<std::string> launchEvents;
};

// Registered during static initialization, before the tests run; SetUp itself is called later by
// the framework. The framework owns and deletes the object, so this pointer must not be deleted
// here.
LaunchEnvironment* const gLaunch =
    static_cast<LaunchEnvironment*>(::testing::AddGlobalTestEnvironment(new LaunchEnvironment));

ui::Application* app() { return ui::Application::sharedApplication(); }

// Null when there is no current application or when it is not a Game. The pointer is borrowed and
// lasts only as long as the application is kept alive elsewhere.
Game* currentGame() {
    return dynamic_cast<Game*>(
        ks::ApplicationRegistry::getInstance()->getCurrentApplication().get());
}

// Returns the value of the last expression as text, so a comma expression such as "lifeCycle = [],
// 'reset'" can both act and confirm. Failures come back as marker strings that match no expected
// value, which makes the comparison fail with a readable text.
std::string evalText(const char* code) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (engine == nullptr) return "<no engine>";
    // Opened before the result is declared, so the result is destroyed while the handle scope is
    // still in place.
    se::HandleScopeGuard scope;
    se::Value result;
    if (!engine->evalString(code, 0, &result)) return "<failed>";
    return result.toStringOfAnyType();
}

// Frames advance only when a test asks for them, so the script's tick count can be predicted
// exactly.
void runFrames(int count) {
    for (int i = 0; i < count; ++i) ks::BasePlatform::getPlatform()->runFrame();
}

TEST(AppDelegate, LaunchBuildsTheWindowAndStartsTheGame) {
    EXPECT_FALSE(gLaunch->launchAnswer); // the bridge's answer
    ui::Window* window = gLaunch->delegate->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(window->frame().size.width, 390);
    EXPECT_EQ(window->frame().size.height, 844);
    // Pointer comparison: the window and the delegate must hold the very same controller.
    EXPECT_EQ(window->rootViewController(), gLaunch->delegate->viewController());
    auto* view = dynamic_cast<View*>(gLaunch->delegate->viewController()->view());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->contentScaleFactor(), 3);
    EXPECT_TRUE(view->isMultipleTouchEnabled());
    EXPECT_NE(gLaunch->delegate->appDelegateBridge(), nullptr);

    // The frame timer runs on the main run loop and ticks the game.
    auto* platform = static_cast<ks::IOSPlatform*>(ks::BasePlatform::getPlatform());
    EXPECT_EQ(ns::RunLoop::mainRunLoop()->displayLinkCount(), 1U);
    EXPECT_FALSE(platform->getTimer()->getDisplayLink()->isPaused());
    // Other tests may already have run frames, so the check is on the difference: a count of 5
    // here must read 7 after two frames.
    const std::string before = evalText("ticks");
    runFrames(2);
    EXPECT_EQ(std::stoi(evalText("ticks")), std::stoi(before) + 2);
    EXPECT_EQ(evalText("adapterRan"), "true");
}

TEST(Game, InitWritesTheShellSettings) {
    // Reads the game that the launch registered, not a new one, so the values are those in force
    // after its init.
    Game* game = currentGame();
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->windowInfo().title, "qorv-mobile");
    EXPECT_EQ(game->windowInfo().width, -1);
    EXPECT_EQ(game->windowInfo().externalHandle, 0U);
    EXPECT_FALSE(game->debuggerSettings().enabled);
    EXPECT_EQ(game->debuggerSettings().port, 6086);
    EXPECT_EQ(game->debuggerSettings().address, "0.0.0.0");
    EXPECT_FALSE(game->debuggerSettings().waitForDebugger);
    EXPECT_EQ(game->scriptKey(), "");
    EXPECT_EQ(ks::ApplicationRegistry::getInstance()->getApplicationCount(), 1U);
}

TEST(ModuleRegistration, RunsTheModulesInTheirOrderAtStart) {
    // The services launch first (the service list), then the engine starts the scripts.
    ASSERT_FALSE(gLaunch->launchEvents.empty());
    EXPECT_EQ(gLaunch->launchEvents[0], "service application:didFinishLaunchingWithOptions:");
    // Skips the service entry at index 0; the rest must equal the table in length and order, so a
    // missing, extra or swapped module fails.
    const std::vector<std::string> modules(gLaunch->launchEvents.begin() + 1,
                                           gLaunch->launchEvents.end());
    EXPECT_THAT(modules, ElementsAreArray(MODULE_ORDER));
}

TEST(ModuleRegistration, EveryNamespaceObjectExistsAfterStart) {
    for (const char* name : {"jsb", "gfx", "nr", "ns", "render", "n2d", "middleware", "spine"}) {
        SCOPED_TRACE(name);
        // typeof gives "undefined" for a name that doesn't exist instead of throwing, so an absent
        // namespace shows up as a plain mismatch under its traced name.
        EXPECT_EQ(evalText((std::string("typeof ") + name).c_str()), "object");
    }
    // jsb also carries the engine's window object, the global functions and the modules' classes.
    EXPECT_EQ(evalText("typeof jsb.window"), "object");
    EXPECT_EQ(evalText("typeof jsb.setPreferredFramesPerSecond"), "function");
    // A script class is its constructor, hence "function" and not "object" for the classes below.
    EXPECT_EQ(evalText("typeof jsb.JSBNativeDataHolder"), "function");
    EXPECT_EQ(evalText("typeof jsb.NativeBufferPool"), "function");
    EXPECT_EQ(evalText("typeof ScriptNativeBridge"), "function");
    EXPECT_EQ(evalText("typeof JavaScriptObjCBridge"), "function");
}

// Left in the deferred-release list before the modules register; says when it goes.
class Marker final : public ks::RefCounted {
public:
    // Logging from the destructor puts the entry at the exact moment the last reference is
    // dropped.
    ~Marker() override { events().emplace_back("pending object released"); }
};

TEST(ModuleRegistration, RestartCleansUpThenRunsTheModulesAgain) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    ASSERT_NE(engine, nullptr);
    // A module's own hook, added after the registration's: it must find the list released.
    engine->addBeforeCleanupHook([] { events().emplace_back("module hook"); });
    // The reference added here is the one the pending list gives up. Nothing else in the test
    // releases the marker, so its log entry shows when the list was emptied.
    auto* marker = new Marker();
    marker->addRef();
    ks::PendingReleaseList::add(marker);

    // Static, so that the observer below can write to it without capturing anything.
    static bool registryEmptyAfterCleanup = false;
    ks::Engine::setTeardownObserver([](const char* step) {
        // The step after the script engine's clean-up.
        if (std::string(step) == "destroySkeletonCacheMgr") {
            // The registry has to be sampled in the middle of the restart: by the time the frame
            // returns, the new start has filled it again and the empty state can't be seen.
            registryEmptyAfterCleanup = se::ClassTypeRegistry::empty();
        }
    });
    // Drops the entries of the launch and of earlier tests, so indexes 0 and 1 below belong to
    // this restart.
    events().clear();
    // The call only files a request: the script goes on to return 'requested', and the restart
    // itself happens in the frame that follows.
    ASSERT_EQ(evalText("__restartVM(), 'requested'"), "requested");
    runFrames(1);
    ks::Engine::setTeardownObserver(nullptr);

    // Guards the indexing below: one marker entry, one hook entry and 29 modules make at least 31.
    ASSERT_GE(events().size(), 2U + std::size(MODULE_ORDER));
    EXPECT_EQ(events()[0], "pending object released");
    EXPECT_EQ(events()[1], "module hook");
    const std::vector<std::string> modules(events().begin() + 2, events().end());
    EXPECT_THAT(modules, ElementsAreArray(MODULE_ORDER));
    EXPECT_TRUE(registryEmptyAfterCleanup);
    EXPECT_FALSE(se::ClassTypeRegistry::empty()); // filled again by the new start
    EXPECT_EQ(evalText("typeof spine + ' ' + typeof jsb.window"), "object object");
}

TEST(SDKWrapper, LaunchReachedTheServiceThroughTheRuntime) {
    const auto& services = SDKWrapper::shared()->serviceInstances();
    // The launch's list has one entry, so exactly one instance is expected, carrying the class
    // name without its "test." prefix.
    ASSERT_EQ(services.size(), 1U);
    EXPECT_EQ(services[0]->getClass()->name(), "RecordingService");
}

TEST(AppDelegate, LifeCycleReachesTheServicesFirstAndTheEngineOnlyWhereItShould) {
    auto* platform = static_cast<ks::IOSPlatform*>(ks::BasePlatform::getPlatform());
    static int lowMemory = 0;
    ks::events::LowMemory::Listener lowMemoryListener([] { ++lowMemory; });
    // Empties the script's array in place of any entries left by earlier tests; the returned
    // 'reset' proves that the script ran.
    ASSERT_EQ(evalText("lifeCycle = [], 'reset'"), "reset");
    events().clear();

    // The calls follow a trip to the background and back. Resigning active pauses the display link
    // and becoming active starts it again, with the other three calls in between.
    gLaunch->delegate->applicationWillResignActive(app());
    EXPECT_TRUE(platform->getTimer()->getDisplayLink()->isPaused());
    gLaunch->delegate->applicationDidEnterBackground(app());
    gLaunch->delegate->applicationWillEnterForeground(app());
    gLaunch->delegate->applicationDidReceiveMemoryWarning(app());
    gLaunch->delegate->applicationDidBecomeActive(app());
    EXPECT_FALSE(platform->getTimer()->getDisplayLink()->isPaused());

    // The service answers only two of these; background, foreground and memory warnings never
    // reach the engine.
    EXPECT_THAT(events(), ElementsAre("service applicationDidEnterBackground:",
                                      "service applicationDidBecomeActive:"));
    // Five delegate calls leave just two script entries, from resigning and becoming active.
    EXPECT_EQ(evalText("lifeCycle.join()"), "pause,resume");
    EXPECT_EQ(lowMemory, 0);
    EXPECT_FALSE(gLaunch->delegate->applicationOpenURL(app(), "game://open", nullptr));
}

TEST(ViewController, AnswersAndRotation) {
    ViewController* controller = gLaunch->delegate->viewController();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->shouldAutorotate());
    EXPECT_TRUE(controller->prefersStatusBarHidden());
    // UIKit's edge bits are top 1, left 2, bottom 4 and right 8, so 15 means all four edges.
    EXPECT_EQ(controller->preferredScreenEdgesDeferringSystemGestures(), 15U);
    EXPECT_FALSE(controller->prefersHomeIndicatorAutoHidden());

    ui::ViewControllerTransitionCoordinator coordinator(0.0);
    controller->viewWillTransitionToSize(CGSizeMake(390, 844), &coordinator);
    auto* view = static_cast<View*>(controller->view());
    // The drawable is in pixels: 390 x 3 = 1170 and, below, 844 x 3 = 2532.
    EXPECT_EQ(view->metalLayer()->drawableSize().width, 1170);
    EXPECT_EQ(view->metalLayer()->drawableSize().height, 2532);
}

// loadSDKClass again on other files; the launch's list is restored afterwards.
class SDKWrapperFile : public ::testing::Test {
protected:
    // Each test gets an empty folder as its main bundle, so there is no service list until the
    // test writes one.
    void SetUp() override {
        char pattern[] = "/tmp/ks-service-list-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _folder = pattern;
        ns::Bundle::setMainBundlePath(_folder.string());
    }
    void TearDown() override {
        // The path has to be back before the reload, because loadSDKClass reads the list from the
        // current main bundle. The wrapper is shared, so without the reload later tests would see
        // this test's services.
        ns::Bundle::setMainBundlePath(gLaunch->bundle.string());
        SDKWrapper::shared()->loadSDKClass();
        std::error_code ignored;
        fs::remove_all(_folder, ignored);
    }
    void writeList(const std::string& json) const {
        // Opening the file truncates it, so a second call replaces the earlier list.
        std::ofstream(_folder / "service.json", std::ios::binary) << json;
    }
    // Keeps the order of the instances, which lets a test compare it with the order of the list.
    static std::vector<std::string> classNames() {
        std::vector<std::string> names;
        for (const auto& service : SDKWrapper::shared()->serviceInstances()) {
            names.push_back(service->getClass()->name());
        }
        return names;
    }

    fs::path _folder;
};

TEST_F(SDKWrapperFile, TakesTheLastComponentOfEachNameInOrder) {
    // A name without a dot is taken whole; "a.b.RecordingService" and "Module.RecordingService"
    // are cut after their last dot, so all three reach the same class.
    writeList(R"({"serviceClasses": ["RecordingService", "a.b.RecordingService",
                                      "Module.RecordingService"]})");
    SDKWrapper::shared()->loadSDKClass();
    EXPECT_THAT(classNames(),
                ElementsAre("RecordingService", "RecordingService", "RecordingService"));
    // One instance per entry.
    const auto& services = SDKWrapper::shared()->serviceInstances();
    EXPECT_NE(services[0], services[1]);
}

TEST_F(SDKWrapperFile, EmptyListForwardsNothing) {
    writeList(R"({"serviceClasses": []})");
    SDKWrapper::shared()->loadSDKClass();
    EXPECT_TRUE(SDKWrapper::shared()->serviceInstances().empty());
    // Cleared after loading, so any entry found below could only come from the two forwarded
    // calls.
    events().clear();
    SDKWrapper::shared()->applicationDidBecomeActive(app());
    SDKWrapper::shared()->applicationDidEnterBackground(app());
    EXPECT_TRUE(events().empty());
}

TEST_F(SDKWrapperFile, BadListsRaiseAndKeepTheServices) {
    struct Case {
        const char* what;
        const char* json; // null: no file
        const char* name;
        const char* reason;
    };
    // The cases fall into three groups: no data at all, data without a usable list, and a list
    // with an entry that names no class. "Module." leaves an empty name after its dot, and a null
    // entry is looked up under the text 'null'.
    const Case cases[] = {
        {"no file", nullptr, "NSInvalidArgumentException", "data parameter is nil"},
        {"empty file", "", "JSON Exception", "serviceClasses not found"},
        {"not an object", "[]", "JSON Exception", "serviceClasses not found"},
        {"no key", "{}", "JSON Exception", "serviceClasses not found"},
        {"not a list", R"({"serviceClasses": {}})", "JSON Exception", "serviceClasses not found"},
        {"unknown class", R"({"serviceClasses": ["RecordingService", "x.Missing"]})",
         "Cass Exception", "class 'Missing' not found"},
        {"empty last component", R"({"serviceClasses": ["Module."]})", "Cass Exception",
         "class '' not found"},
        {"not a name", R"({"serviceClasses": [null]})", "Cass Exception", "class 'null' not found"},
    };
    writeList(R"({"serviceClasses": ["RecordingService"]})");
    SDKWrapper::shared()->loadSDKClass();
    // The service from a good list. Every bad list must leave this same instance in place, not a
    // new one of the same class.
    const objc::id kept = SDKWrapper::shared()->serviceInstances().at(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // Removes the previous case's list, so the case without a file really finds none.
        fs::remove(_folder / "service.json", ignored);
        // Tests the pointer, not the length: an empty string still writes a file, one of zero
        // bytes.
        if (c.json != nullptr) writeList(c.json);
        try {
            SDKWrapper::shared()->loadSDKClass();
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const ns::Exception& exception) {
            EXPECT_EQ(exception.name(), c.name);
            EXPECT_EQ(exception.reason(), c.reason);
        }
        // The unknown class case lists a valid name first, so this also shows that a load failing
        // halfway doesn't replace the list with a partial one.
        ASSERT_EQ(SDKWrapper::shared()->serviceInstances().size(), 1U);
        EXPECT_EQ(SDKWrapper::shared()->serviceInstances()[0], kept);
    }
}

// Nesting deep enough to overflow the stack of a recursive parse is refused like any other bad
// list, with a line that names the file; so is a missing file.
TEST_F(SDKWrapperFile, DeepOrMissingListsNameTheFile) {
    // The folder name is random, so the expected lines have to be put together at run time.
    const std::string file = (_folder / "service.json").string();
    struct Case {
        const char* what;
        std::string json; // empty: no file
        const char* name;
        std::string line;
    };
    // The first case has 100000 nested brackets against a limit of 256 levels. The bare word fails
    // at offset 0 because no JSON value starts with its first letter.
    const Case cases[] = {
        {"a hundred thousand levels",
         R"({"serviceClasses": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "JSON Exception", "[ERROR]: " + file + ": nested deeper than 256 levels"},
        {"not JSON", "serviceClasses", "JSON Exception",
         "[ERROR]: " + file + ": Invalid value. at offset 0"},
        {"no list", "{}", "JSON Exception",
         "[ERROR]: " + file + ": no \"serviceClasses\" list in a JSON object"},
        {"unknown class", R"({"serviceClasses": ["x.Missing"]})", "Cass Exception",
         "[ERROR]: " + file + ": no service class named 'Missing'"},
        {"no file", "", "NSInvalidArgumentException",
         "[ERROR]: " + file + ": no such file (the bundle's service list)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(_folder / "service.json", ignored);
        // Unlike in the test above, an empty string here means that no file is written.
        if (!c.json.empty()) writeList(c.json);
        // Only one capture may be open at a time; the catch below lets each case reach the call
        // that ends it.
        testing::internal::CaptureStdout();
        try {
            SDKWrapper::shared()->loadSDKClass();
            ADD_FAILURE() << "no exception";
        } catch (const ns::Exception& exception) {
            EXPECT_EQ(exception.name(), c.name);
        }
        // Looks for the line among all those printed, so other output during the load doesn't
        // matter.
        EXPECT_THAT(kstest::logLines(testing::internal::GetCapturedStdout()),
                    testing::Contains(c.line));
    }
}

} // namespace
