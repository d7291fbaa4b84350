/*
 * Builds the surroundings the application tests run in and logs what happens there. A global
 * environment sets up one screen, platform, window and script bundle for the whole run, while the
 * fixture makes and drops a game for a single test. The game's overrides append a line to the
 * shared call log, some before passing on to the base class, so tests can compare the exact order
 * of events. State that outlives a test, such as the log and the clock, is reset by the fixture.
 */
#include "tests/application/ApplicationTestSupport.h"

#include "kestrel/bindings/input-events/EventDispatcher.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"
#include "platform-shims/foundation/Bundle.h"
#include "platform-shims/uikit/UIScreen.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kstest {

namespace {

// The start scripts of every test game: they record that they ran and install handlers.
constexpr const char* WEB_ADAPTER_JS =
    "var startLog = (this.startLog || []);\n"
    "startLog.push('adapter');\n";
// Pushes to startLog, so the web adapter has to run first. The variables are globals, which
// evalText can read back: after one tick, "ticks.length" gives "1".
constexpr const char* MAIN_JS =
    "startLog.push('main');\n"
    "var touchCalls = 0;\n"
    "jsb.onTouchStart = function () { touchCalls++; };\n"
    "var ticks = [];\n"
    "function gameTick(ms) { ticks.push(ms); }\n";

void writeFile(const std::filesystem::path& path, const char* text) {
    // An ofstream does not create folders, so the parent has to exist before the open.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class PlatformEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        ui::Screen::mainScreen()->setBounds(CGRectMake(0, 0, 390, 844));
        ui::Screen::mainScreen()->setScale(3);
        ui::Screen::mainScreen()->setNativeScale(3);
        ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
        ASSERT_NE(platform, nullptr);
        ASSERT_EQ(platform->init(), 0);
        ks::ISystemWindowInfo info;
        info.width = 390;
        info.height = 844;
        auto* windows = platform->getInterface<ks::ISystemWindowManager>();
        ASSERT_NE(windows, nullptr);
        ASSERT_NE(windows->createWindow(info), nullptr);

        // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ks-app-bundle-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _bundle = pattern;
        writeFile(_bundle / "jsb-adapter" / "web-adapter.js", WEB_ADAPTER_JS);
        writeFile(_bundle / "main.js", MAIN_JS);
        ns::Bundle::setMainBundlePath(_bundle.string());
    }
    void TearDown() override {
        ns::Bundle::setMainBundlePath("");
        std::error_code ignored;
        std::filesystem::remove_all(_bundle, ignored);
    }

private:
    std::filesystem::path _bundle;
};

// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// environment and deletes it.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);

} // namespace

int64_t fakeNowNs = 0;

int64_t fakeClock() { return fakeNowNs; }

std::vector<std::string>& calls() {
    static std::vector<std::string> list;
    return list;
}

TestGame::TestGame() { _debuggerSettings.enabled = false; } // as the shipped game sets it

void TestGame::onStart() { calls().emplace_back("onStart"); }

void TestGame::onPause() { calls().emplace_back("onPause"); }

void TestGame::onResume() { calls().emplace_back("onResume"); }

// Unlike the three hooks above, this one also runs the base version, after the log line.
void TestGame::onClose() {
    calls().emplace_back("onClose");
    BaseGame::onClose();
}

void TestGame::enableScriptDebugger(const std::string& serverAddr, int32_t port, bool isWait) {
    calls().push_back("debugger " + serverAddr + ":" + std::to_string(port) +
                      (isWait ? " wait" : ""));
}

bool TestGame::runScript(const std::string& path) {
    calls().push_back("run " + path);
    return BaseGame::runScript(path);
}

// Adding a null char pointer to a std::string is undefined, so a null message is logged as empty
// text.
void TestGame::handleException(const char* location, const char* message, const char* stack) {
    calls().push_back(std::string("exception ") + (message ? message : ""));
    BaseGame::handleException(location, message, stack);
}

void TestGame::setScriptKey(const std::string& key) {
    calls().push_back("scriptKey '" + key + "'");
    BaseGame::setScriptKey(key);
}

void ApplicationTest::SetUp() {
    calls().clear();
    ks::Engine::resetFrameTime();
    ks::Engine::setTimeSource(nullptr);
}

void ApplicationTest::TearDown() {
    // The raw pointer goes first because it only borrows the object that _application shares. The
    // checks at the end need the application gone, from here and from the registry.
    _game = nullptr;
    _application.reset();
    ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    ks::Engine::setTimeSource(nullptr);
    ks::Engine::setTeardownObserver(nullptr);
    EXPECT_FALSE(se::ScriptEngine::isValid());
    EXPECT_EQ(se::ScriptEngine::getInstance(), nullptr);
}

TestGame* ApplicationTest::createGame() {
    _application = ks::ApplicationRegistry::getInstance()->createApplication<TestGame>(0, nullptr);
    _game = static_cast<TestGame*>(_application.get());
    return _game;
}

std::string ApplicationTest::evalText(const char* code) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine) return "<no engine>";
    // Opened before the result exists and closed after it is destroyed; the text is copied into a
    // std::string while the scope is still open.
    se::HandleScopeGuard scope;
    se::Value result;
    if (!engine->evalString(code, 0, &result)) return "<failed>";
    return result.toStringOfAnyType();
}

} // namespace kstest
