// The kestrel-game program run as a process, on bundles made here and on the sample game.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;

struct RunResult {
    bool exited{false};
    int status{-1}; // exit status, or the signal that ended the program
    std::string output;
};

// Runs the program with the arguments (already quoted) and collects stdout and stderr.
RunResult runGame(const std::string& arguments) {
    // exec: the program itself is the child, so a signal that ends it is seen as such.
    const std::string command = std::string("ALSOFT_DRIVERS=null exec '") + KS_GAME_PROGRAM +
                                "' " + arguments + " 2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    size_t read = 0;
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), read);
    }
    const int status = pclose(pipe);
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status)
                                  : (WIFSIGNALED(status) ? WTERMSIG(status) : -1);
    return result;
}

// A bundle folder of its own per test, removed afterwards.
class Bundle {
public:
    Bundle() {
        char pattern[] = "/tmp/ks-game-bundle-XXXXXX";
        if (mkdtemp(pattern) != nullptr) _path = pattern;
        write("jsb-adapter/web-adapter.js", "var adapterRan = true;\n");
    }
    ~Bundle() {
        std::error_code ignored;
        fs::remove_all(_path, ignored);
    }
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    void write(const std::string& name, const std::string& text) const {
        const fs::path file = _path / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string arg() const { return "'" + _path.string() + "'"; }

private:
    fs::path _path;
};

TEST(GameProgram, BadServiceListEndsTheLaunchBeforeTheGameStarts) {
    struct Case {
        const char* what;
        const char* serviceJson; // null: no file
        const char* expected;
    };
    const Case cases[] = {
        {"no file", nullptr,
         "*** Terminating app due to uncaught exception 'NSInvalidArgumentException', reason: "
         "'data parameter is nil'"},
        {"not JSON", "serviceClasses",
         "*** Terminating app due to uncaught exception 'JSON Exception', reason: "
         "'serviceClasses not found'"},
        {"not an object", R"(["GameSDKService"])",
         "*** Terminating app due to uncaught exception 'JSON Exception', reason: "
         "'serviceClasses not found'"},
        {"no key", R"({"services": []})",
         "*** Terminating app due to uncaught exception 'JSON Exception', reason: "
         "'serviceClasses not found'"},
        {"not a list", R"({"serviceClasses": "GameSDKService"})",
         "*** Terminating app due to uncaught exception 'JSON Exception', reason: "
         "'serviceClasses not found'"},
        {"unknown class", R"({"serviceClasses": ["GameSDKService", "Module.NoSuchService"]})",
         "*** Terminating app due to uncaught exception 'Cass Exception', reason: "
         "'class 'NoSuchService' not found'"},
        {"not a name", R"({"serviceClasses": [42]})",
         "*** Terminating app due to uncaught exception 'Cass Exception', reason: "
         "'class '42' not found'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bundle bundle;
        if (c.serviceJson != nullptr) bundle.write("service.json", c.serviceJson);
        bundle.write("main.js", "console.log('game: started');\n");
        const RunResult run = runGame(bundle.arg() + " --seconds 5");
        EXPECT_FALSE(run.exited);
        EXPECT_EQ(run.status, SIGABRT);
        EXPECT_THAT(run.output, HasSubstr(c.expected));
        EXPECT_THAT(run.output, Not(HasSubstr("game: started")));
    }
}

TEST(GameProgram, DeeplyNestedServiceListEndsTheLaunchWithTheFileNamed) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": )" + std::string(100000, '[') +
                                     std::string(100000, ']') + "}");
    bundle.write("main.js", "console.log('game: started');\n");
    const RunResult run = runGame(bundle.arg() + " --seconds 5");
    EXPECT_NE(run.status, SIGSEGV) << run.output;
    EXPECT_THAT(run.output, HasSubstr("/service.json: nested deeper than 256 levels"));
    EXPECT_THAT(run.output, HasSubstr("reason: 'serviceClasses not found'"));
    EXPECT_THAT(run.output, Not(HasSubstr("game: started")));
}

TEST(GameProgram, SampleGameRunsAndEndsItselfWithStatusZero) {
    // The bound is far above what the sample needs (about 3 s): it must end by itself.
    const RunResult run = runGame(std::string("'") + KS_SAMPLES_DIR + "/hello' --seconds 60");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("hello: started"));
    EXPECT_THAT(run.output, HasSubstr("namespaces jsb,gfx,nr,ns,render,n2d,middleware,spine"));
    EXPECT_THAT(run.output, HasSubstr(" frames in the last second"));
    EXPECT_THAT(run.output, HasSubstr("hello: sending iosLogin"));
    EXPECT_THAT(run.output, HasSubstr("hello: iosLoginBack received with fields "
                                      "idfa,nickname,userId"));
    EXPECT_THAT(run.output, HasSubstr("hello: onClose"));
    EXPECT_THAT(run.output, HasSubstr("login answered"));
    // The system's terminate never came: the game itself ended the run.
    EXPECT_THAT(run.output, Not(HasSubstr("hello: paused")));
}

// The sample's adapter, which users copy: twenty thousand timers, a third of them cleared, run
// in due-time order (ties by creation) within a few frames; an interval runs once a frame.
TEST(GameProgram, SampleAdapterRunsManyTimersInOrder) {
    Bundle bundle;
    std::ifstream adapter(std::string(KS_SAMPLES_DIR) + "/hello/jsb-adapter/web-adapter.js");
    const std::string adapterText((std::istreambuf_iterator<char>(adapter)), {});
    ASSERT_FALSE(adapterText.empty());
    bundle.write("jsb-adapter/web-adapter.js", adapterText);
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
var COUNT = 20000, fired = [], ids = [], frames = 0, intervalRuns = 0;
function delayOf(i) { return (i * 7919) % 500; }
for (var i = 0; i < COUNT; i++) ids.push(setTimeout(function (n) { fired.push(n); }, delayOf(i), i));
for (var i = 0; i < COUNT; i += 3) clearTimeout(ids[i]);
var interval = setInterval(function () { intervalRuns++; }, 0);
requestAnimationFrame(function count() { frames++; requestAnimationFrame(count); });
setTimeout(function () {
    var expected = [];
    for (var i = 0; i < COUNT; i++) if (i % 3 !== 0) expected.push(i);
    expected.sort(function (a, b) { return delayOf(a) - delayOf(b) || a - b; });
    var same = expected.length === fired.length && expected.every(function (n, k) {
        return fired[k] === n;
    });
    console.log('timers: ' + fired.length + (same ? ' in order' : ' OUT OF ORDER') +
                '; interval ' + (intervalRuns <= frames + 1 ? 'once a frame' : 'too often'));
    clearInterval(interval);
    __close();
}, 600);
jsb.onClose = function () { __exit(); };
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 60");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("timers: 13333 in order; interval once a frame"));
}

// The game of the limit tests: counts frames, reports the life cycle, exits when closed.
constexpr const char* LIFE_CYCLE_GAME = R"(
var frames = 0;
function gameTick() { frames++; }
jsb.onPause = function () { console.log('game: paused after ' + frames + ' frames'); };
jsb.onClose = function () { console.log('game: closed'); __exit(); };
)";

TEST(GameProgram, FrameLimitEndsTheGameThroughTerminate) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": ["GameSDKService"]})");
    bundle.write("main.js", LIFE_CYCLE_GAME);
    const RunResult run = runGame(bundle.arg() + " --frames 20");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t paused = run.output.find("game: paused after 20 frames");
    const size_t closed = run.output.find("game: closed");
    ASSERT_NE(paused, std::string::npos) << run.output;
    ASSERT_NE(closed, std::string::npos) << run.output;
    EXPECT_LT(paused, closed);
    EXPECT_THAT(run.output, Not(HasSubstr("did not exit")));
}

TEST(GameProgram, FramesAfterACloseAreBoundedWhenTheGameNeverExits) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", "var frames = 0;\n"
                            "function gameTick() { if (++frames === 3) __close(); }\n");
    const RunResult run = runGame(bundle.arg() + " --seconds 60");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.output,
                HasSubstr("The game did not exit within 300 frames after closing; exiting"));
}

TEST(GameProgram, ArgumentsAreChecked) {
    const char* const bad[] = {"", "--frames 10", "/tmp --frames", "/tmp --frames 0",
                               "/tmp --frames -3", "/tmp --seconds abc", "/tmp --seconds -1",
                               "/tmp /tmp", "/tmp --fast"};
    for (const char* arguments : bad) {
        SCOPED_TRACE(arguments);
        const RunResult run = runGame(arguments);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.output,
                    HasSubstr("usage: kestrel-game <bundle folder> [--frames N] [--seconds S]"));
    }
}

} // namespace
