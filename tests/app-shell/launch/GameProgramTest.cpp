// The kestrel-game program run as a process, on bundles made here and on the sample game.
#include "kestrel/editor-support/spine-glue/SkeletonAnimation.h"
#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/AnimationState.h"
#include "kestrel/editor-support/spine/AnimationStateData.h"
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/BoundingBoxAttachment.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/IkConstraint.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PointAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/RotateTimeline.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonBinary.h"
#include "kestrel/editor-support/spine/SkeletonBounds.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/extensions/assets-manager/HotUpdateTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/support/spine/BinaryWriter.h"
#include "tests/support/spine/SkeletonFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;

struct RunResult {
    bool exited{false};
    int status{-1}; // exit status, or the signal that ended the program
    std::string output;
};

// The documents folder of runs that choose none: one scratch folder for this test program, so
// that the many bundles made here leave no folder each under the user's own data folder.
class ScratchDocuments {
public:
    ScratchDocuments() : _path(kstest::makeTempDir("ks-game-scratch-documents")) {}
    ~ScratchDocuments() {
        std::error_code ignored;
        fs::remove_all(_path, ignored);
    }
    const fs::path& path() const { return _path; }

private:
    fs::path _path;
};

// The environment of a run: the given one, with the scratch documents folder unless it sets
// the documents folder or the home folder itself.
std::string runEnvironment(const std::string& environment) {
    static const ScratchDocuments scratch;
    if (environment.find("KS_DOCUMENTS_DIR=") != std::string::npos ||
        environment.find("HOME=") != std::string::npos) {
        return "ALSOFT_DRIVERS=null " + environment;
    }
    return "ALSOFT_DRIVERS=null KS_DOCUMENTS_DIR='" + scratch.path().string() + "' " + environment;
}

// Runs the program with the arguments (already quoted) and collects stdout and stderr (or only
// what `redirect` leaves). A program still running after 90 s is killed: a run that never ends
// fails its test instead of hanging it.
RunResult runGame(const std::string& arguments, const char* redirect = "2>&1",
                  const std::string& environment = "") {
    // exec: timeout is the child and passes a signal that ends the program on as its own.
    const std::string command = runEnvironment(environment) + " exec timeout -k 5 90 '" +
                                KS_GAME_PROGRAM + "' " + arguments + " " + redirect;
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
    result.status =
        result.exited ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? WTERMSIG(status) : -1);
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
    const fs::path& path() const { return _path; }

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
        {"no file", nullptr, "kestrel-game: the bundle has no service list: '"},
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
        // A status, not a signal: the game did not start.
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.output, HasSubstr(c.expected));
        EXPECT_THAT(run.output, HasSubstr("service.json"));
        EXPECT_THAT(run.output, Not(HasSubstr("game: started")));
    }
}

TEST(GameProgram, DeeplyNestedServiceListEndsTheLaunchWithTheFileNamed) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": )" + std::string(100000, '[') +
                                     std::string(100000, ']') + "}");
    bundle.write("main.js", "console.log('game: started');\n");
    const RunResult run = runGame(bundle.arg() + " --seconds 5");
    EXPECT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 1);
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

// The sample adapter's frame callbacks, which it keeps in reused lists: each case prints what its
// callbacks saw over the frames it ran, and a list reused the frame after must hold nothing old.
TEST(GameProgram, SampleAdapterRunsFrameCallbacksInOrderOnce) {
    Bundle bundle;
    std::ifstream adapter(std::string(KS_SAMPLES_DIR) + "/hello/jsb-adapter/web-adapter.js");
    const std::string adapterText((std::istreambuf_iterator<char>(adapter)), {});
    ASSERT_FALSE(adapterText.empty());
    bundle.write("jsb-adapter/web-adapter.js", adapterText);
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
var frame = 0, seen = {}, times = {};
function note(name, text) { seen[name] = (seen[name] || '') + text; }
function mark(name, text) { return function (ms) { note(name, text); (times[name] = times[name] || []).push(ms); }; }
requestAnimationFrame(function count() { frame++; requestAnimationFrame(count); });
// order: three callbacks run in the order asked, once, with the same time.
requestAnimationFrame(mark('order', 'a')); requestAnimationFrame(mark('order', 'b'));
requestAnimationFrame(mark('order', 'c'));
// next: one asked for inside a callback waits for the next frame.
requestAnimationFrame(function () { note('next', '1@' + frame);
    requestAnimationFrame(function () { note('next', ' 2@' + frame); }); });
// cancel: the first, a middle and the last of five cancelled before they ran; an unknown id and
// an id cancelled twice change nothing.
var ids = ['a', 'b', 'c', 'd', 'e'].map(function (n) { return requestAnimationFrame(mark('cancel', n)); });
cancelAnimationFrame(ids[0]); cancelAnimationFrame(ids[2]); cancelAnimationFrame(ids[4]);
cancelAnimationFrame(ids[2]); cancelAnimationFrame(987654);
// inside: a callback cancels one asked for in its frame, for the next one.
requestAnimationFrame(function () {
    var later = requestAnimationFrame(mark('inside', 'cancelled'));
    requestAnimationFrame(mark('inside', 'kept'));
    cancelAnimationFrame(later);
});
// throws: a callback that throws is reported, the ones after it still run.
requestAnimationFrame(function () { throw new Error('frame fault'); });
requestAnimationFrame(mark('throws', 'after'));
// refused: something that is not a function is not kept.
note('refused', String(requestAnimationFrame('x')) + String(requestAnimationFrame(null)));
// reuse: three callbacks one frame, one the next, none after: nothing runs twice.
var reuseRuns = 0, reuseFrame = -1;
setTimeout(function () {
    reuseFrame = frame;
    for (var i = 0; i < 3; i++) requestAnimationFrame(function () { reuseRuns++; });
    requestAnimationFrame(function () { requestAnimationFrame(function () { reuseRuns += 10; }); });
}, 50);
// many: a thousand asked for, every third cancelled, the rest in order.
var manyRan = [], manyIds = [];
for (var i = 0; i < 1000; i++) manyIds.push(requestAnimationFrame((function (n) { return function () { manyRan.push(n); }; })(i)));
for (var i = 0; i < 1000; i += 3) cancelAnimationFrame(manyIds[i]);
// The report waits for frames, not for time: a slow start can run a timer before any frame.
setTimeout(function report() {
    if (frame < 5 || reuseFrame < 0 || frame < reuseFrame + 4) return setTimeout(report, 20);
    var same = manyRan.length === 666 && manyRan.every(function (n, k) { return n === k + 1 + (k >> 1); });
    note('many', manyRan.length + (same ? ' in order' : ' OUT OF ORDER'));
    note('reuse', String(reuseRuns));
    var t = times.order;
    note('order', t.length === 3 && t[0] === t[1] && t[1] === t[2] ? ' one time' : ' times ' + t);
    Object.keys(seen).sort().forEach(function (k) { console.log('raf ' + k + ': ' + seen[k]); });
    __close();
}, 300);
jsb.onClose = function () { __exit(); };
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 60");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    const char* const expected[] = {
        "raf cancel: bd\n",    "raf inside: kept\n",        "raf many: 666 in order\n",
        "raf next: 1@1 2@2\n", "raf order: abc one time\n", "raf refused: 00\n",
        "raf reuse: 13\n",     "raf throws: after\n",
    };
    for (const char* line : expected) EXPECT_THAT(run.output, HasSubstr(line)) << run.output;
    EXPECT_THAT(run.output, HasSubstr("frame callback threw: Error: frame fault"));
}

// The template a user copies runs to a clean end, with the sample's adapter as it is.
TEST(GameProgram, TemplateRunsToACleanExit) {
    auto read = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    const std::string adapter = "/jsb-adapter/web-adapter.js";
    EXPECT_FALSE(read(std::string(KS_SAMPLES_DIR) + "/template" + adapter).empty());
    EXPECT_EQ(read(std::string(KS_SAMPLES_DIR) + "/template" + adapter),
              read(std::string(KS_SAMPLES_DIR) + "/hello" + adapter));

    const RunResult run = runGame(std::string("'") + KS_SAMPLES_DIR + "/template'");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("JS: game: hello, player on iOS"));
    EXPECT_THAT(run.output, HasSubstr("JS: game: closed"));
    EXPECT_THAT(run.output, Not(HasSubstr("did not exit")));
}

// Canvas text of many families and sizes, a loaded font among them, measured and drawn: one
// size past what FreeType takes is left out with a line, and, under the leak checker, the run
// leaves no font object behind at exit.
TEST(GameProgram, CanvasTextOfEverySizeLeavesNoFontBehind) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    std::ifstream font("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", std::ios::binary);
    ASSERT_TRUE(font.good());
    bundle.write("fonts/loaded.ttf", std::string((std::istreambuf_iterator<char>(font)), {}));
    bundle.write("main.js", R"js(
var loaded = jsb.loadFont('Loaded', "url('fonts/loaded.ttf')");
var fonts = ['10px Arial', 'bold 20px Arial', 'italic 14px "DejaVu Sans Mono"', '18px Loaded',
             '40px ' + loaded, '22px NoSuchFamily', '65535px Arial', '100000px Arial'];
var canvas = new jsb.CanvasRenderingContext2D(64, 32);
var widths = fonts.map(function (font) {
    canvas.fillText('Hi', 2, 20, undefined, {font: font, fillStyle: '#ffffff'});
    return canvas.measureText('Hi', {font: font}).width > 0;
});
console.log('canvas text: ' + loaded + ' ' + JSON.stringify(widths));
jsb.onClose = function () { __exit(); };
__close();
)js");
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("canvas text: DejaVu Serif "
                                      "[true,true,true,true,true,true,true,false]"));
    EXPECT_THAT(run.output, HasSubstr("[ERROR]: Text: a font of 100000 pixels is larger than the "
                                      "largest that can be drawn (65535); the text is left out"));
    EXPECT_THAT(run.output, Not(HasSubstr("Sanitizer"))) << run.output.substr(0, 4000);
}

// The graphics records as a game fills them: copies stay as they were when the originals change.
TEST(GameProgram, GraphicsRecordsCopyFromScript) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
var shader = new gfx.ShaderInfo();
shader.name = 'sprite';
shader.stages = [{stage: 1, source: 'void main() {}'}, {stage: 16, source: 'void main() {}'}];
shader.attributes = [{name: 'a_position', format: 32}];
shader.blocks = [{name: 'Block', members: [{name: 'u_color', type: 16, count: 1},
                                           {name: 'u_scale', type: 13, count: 1}]}];
shader.hash = 42;
var texture = new gfx.TextureInfo();
texture.format = 35; texture.width = 256; texture.height = 128;
var sampler = new gfx.SamplerInfo();
sampler.minFilter = 1;
var draws = new gfx.IndirectBuffer();
draws.drawInfos = [{vertexCount: 3, instanceCount: 1}, {vertexCount: 6, firstVertex: 3}];

var shaderCopy = new gfx.ShaderInfo().copy(shader);
var textureCopy = new gfx.TextureInfo().copy(texture);
var samplerCopy = new gfx.SamplerInfo().copy(sampler);
var drawsCopy = new gfx.IndirectBuffer().copy(draws);
shader.stages = []; shader.blocks = []; shader.hash = 7;
texture.width = 1; texture.format = 0;
sampler.minFilter = 2;
draws.drawInfos = [];

console.log('records: ' + JSON.stringify({
    stages: shaderCopy.stages.map(function (s) { return s.stage; }),
    members: shaderCopy.blocks[0].members.map(function (m) { return m.name; }),
    hash: shaderCopy.hash,
    format: textureCopy.format,
    width: textureCopy.width,
    minFilter: samplerCopy.minFilter,
    vertexCounts: drawsCopy.drawInfos.map(function (d) { return d.vertexCount; })
}));
jsb.onClose = function () { __exit(); };
__close();
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("did not exit")));
    EXPECT_THAT(run.output,
                HasSubstr("records: {\"stages\":[1,16],\"members\":[\"u_color\",\"u_scale\"],"
                          "\"hash\":42,\"format\":35,\"width\":256,\"minFilter\":1,"
                          "\"vertexCounts\":[3,6]}"));
}

// A game draws through the process device: a clear to green on a 4 by 4 texture, read back.
TEST(GameProgram, GraphicsDeviceClearsAndReadsBackFromScript) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
var device = gfx.DeviceManager.create();
var texture = device.createTexture({format: 35, width: 4, height: 4, usage: 0x10 | 0x1}, false);
var renderPass = device.createRenderPass({colorAttachments: [{format: 35, loadOp: 1}],
                                          subpasses: [{colors: [0]}]});
var framebuffer = device.createFramebuffer({renderPass: renderPass, colorTextures: [texture]});
var cmd = device.commandBuffer;
device.acquire([]);
cmd.begin();
cmd.beginRenderPass(renderPass, framebuffer, {x: 0, y: 0, width: 4, height: 4},
                    [{x: 0, y: 1, z: 0, w: 1}], 1, 0);
cmd.endRenderPass();
cmd.end();
device.flushCommands([cmd]);
device.queue.submit([cmd]);
device.present();
var pixels = new Uint8Array(64);
device.copyTextureToBuffers(texture, [pixels], [{texExtent: {width: 4, height: 4, depth: 1}}]);
console.log('pixel: ' + Array.from(pixels.subarray(0, 4)).join(','));
jsb.onClose = function () { __exit(); };
__close();
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("pixel: 0,255,0,255")) << run.output;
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
    // The game exits from the close the limit started: it did close first.
    EXPECT_THAT(run.output, Not(HasSubstr("__exit() was called before __close()")));
}

TEST(GameProgram, FramesAfterACloseAreBoundedWhenTheGameNeverExits) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js",
                 "var frames = 0;\n"
                 "function gameTick() { if (++frames === 3) __close(); }\n");
    const RunResult run = runGame(bundle.arg() + " --seconds 60");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 3); // the safety net, not the game, ended the run
    EXPECT_THAT(run.output,
                HasSubstr("The game did not exit within 300 frames after closing; exiting"));
}

TEST(GameProgram, ArgumentsAreChecked) {
    struct Case {
        const char* arguments;
        const char* problem;
    };
    const Case cases[] = {
        {"", "kestrel-game: no bundle folder given\n"},
        {"--frames 10", "kestrel-game: no bundle folder given\n"},
        {"/tmp --frames", "kestrel-game: --frames needs a positive whole number\n"},
        {"/tmp --frames 0", "kestrel-game: --frames needs a positive whole number, not '0'\n"},
        {"/tmp --frames -3", "kestrel-game: --frames needs a positive whole number, not '-3'\n"},
        {"/tmp --frames abc", "kestrel-game: --frames needs a positive whole number, not 'abc'\n"},
        {"/tmp --seconds abc", "kestrel-game: --seconds needs a positive number, not 'abc'\n"},
        {"/tmp --seconds -1", "kestrel-game: --seconds needs a positive number, not '-1'\n"},
        {"/tmp /tmp", "kestrel-game: one bundle folder only, not both '/tmp' and '/tmp'\n"},
        {"/tmp --fast", "kestrel-game: unknown option --fast\n"},
        {"/tmp --foo --help", "kestrel-game: unknown option --foo\n"},
        {"/tmp --call-log", "kestrel-game: --call-log needs a file\n"},
        {"--frames 3 -- /tmp", "kestrel-game: no bundle folder given\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult run = runGame(c.arguments);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2);
        // What was wrong, then the usage line.
        EXPECT_EQ(run.output,
                  std::string(c.problem) +
                      "usage: kestrel-game <bundle folder> [--frames N] [--seconds S]\n");
    }
}

TEST(GameProgram, HelpGoesToStandardOutputWithStatusZero) {
    for (const char* flag : {"--help", "-h", "/tmp --help"}) {
        SCOPED_TRACE(flag);
        const RunResult run = runGame(flag, "2>/dev/null");
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.output.starts_with(
            "usage: kestrel-game <bundle folder> [--frames N] [--seconds S]\n"))
            << run.output;
        // The statuses are documented where the user looks first.
        for (const char* line :
             {"Exit status:\n", "  0  the game exited by itself", "  1  the game did not start",
              "  2  bad command line", "  3  a safety net ended the run",
              "of closing or of being terminated (a limit or a signal included)",
              "  130  SIGINT: the game was closed after an interrupt (Ctrl-C) and exited",
              "  143  SIGTERM: the game was closed after a termination request and exited",
              "300 frames to exit, paced as any frame (5 seconds at 60 Hz)",
              "139 for SIGSEGV, 134 for an abort", "does not return for 10 seconds is stopped",
              "$HOME/.local/share/kestrel/games/<id>/Documents", "KS_DOCUMENTS_DIR=<folder>",
              "docs/first-game.md"}) {
            EXPECT_THAT(run.output, HasSubstr(line));
        }
    }
}

TEST(GameProgram, MissingBundleFolderIsNamed) {
    const fs::path missing = fs::temp_directory_path() / "ks-no-such-bundle-folder";
    const RunResult run = runGame("'" + missing.string() + "' --seconds 5");
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "kestrel-game: no bundle folder at '" + missing.string() + "'\n");

    Bundle bundle; // a file where the folder should be
    bundle.write("plain-file", "x");
    const RunResult file = runGame("'" + (bundle.path() / "plain-file").string() + "'");
    EXPECT_EQ(file.status, 2);
    EXPECT_THAT(file.output, HasSubstr("kestrel-game: no bundle folder at '"));
}

// Start scripts that cannot run end the run at once (no frames, no terminate frames), after
// the script error and a line that names the script.
TEST(GameProgram, StartScriptFailuresEndTheRunWithStatusOne) {
    struct Case {
        const char* what;
        const char* mainJs;  // null: no file
        const char* adapter; // null: no file
        const char* error;   // the engine's own line about it
        const char* script;
    };
    const Case cases[] = {
        {"no main.js", nullptr, "var adapterRan = true;\n",
         "Failed to require file 'main.js', not found!", "main.js"},
        {"syntax error", "console.log('game: started');\nvar x = ;\n", "var adapterRan = true;\n",
         "SyntaxError: Unexpected token ';'", "main.js"},
        {"throws at start", "console.log('game: started');\nthrow new Error('no level');\n",
         "var adapterRan = true;\n", "Error: no level", "main.js"},
        {"no adapter", "console.log('game: started');\n", nullptr,
         "Failed to require file 'jsb-adapter/web-adapter.js', not found!",
         "jsb-adapter/web-adapter.js"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bundle bundle;
        bundle.write("service.json", R"({"serviceClasses": []})");
        if (c.mainJs != nullptr) bundle.write("main.js", c.mainJs);
        fs::remove(bundle.path() / "jsb-adapter/web-adapter.js");
        if (c.adapter != nullptr) bundle.write("jsb-adapter/web-adapter.js", c.adapter);
        // The limit is far away: the failure itself must end the run.
        const RunResult run = runGame(bundle.arg() + " --seconds 60");
        EXPECT_TRUE(run.exited) << run.output;
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.error));
        EXPECT_THAT(run.output, HasSubstr(std::string("kestrel-game: the game did not start: ") +
                                          c.script + " did not run (see above)\n"));
        EXPECT_THAT(run.output, Not(HasSubstr("did not exit within")));
        // The game misused nothing: no warning about how it exits.
        EXPECT_THAT(run.output, Not(HasSubstr("[WARN]")));
    }
}

// A limit the user set ends a run that did what was asked: 0 when the game then exits as it
// is told, 3 when the safety net has to end it.
TEST(GameProgram, LimitsEndTheRunWithAStatusThatTellsHowTheGameEnded) {
    constexpr const char* NEVER_EXITS = R"(
var frames = 0;
function gameTick() { frames++; }
jsb.onClose = function () { console.log('game: closed, not exiting'); };
)";
    struct Case {
        const char* what;
        const char* game;
        const char* limit;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"frames, the game exits", LIFE_CYCLE_GAME, "--frames 10", 0, "game: closed"},
        {"seconds, the game exits", LIFE_CYCLE_GAME, "--seconds 1", 0, "game: closed"},
        {"frames, the game stays", NEVER_EXITS, "--frames 10", 3,
         "The game did not exit within 300 frames of terminating; releasing it"},
        {"seconds, the game stays", NEVER_EXITS, "--seconds 1", 3,
         "The game did not exit within 300 frames of terminating; releasing it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bundle bundle;
        bundle.write("service.json", R"({"serviceClasses": []})");
        bundle.write("main.js", c.game);
        const RunResult run = runGame(bundle.arg() + " " + c.limit);
        ASSERT_TRUE(run.exited) << run.output;
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.line));
        EXPECT_THAT(run.output, Not(HasSubstr("__exit() was called before __close()")));
    }
}

// Frames slower than the display's interval (a game restarting its script engine every frame)
// still end at the time limit, not seconds later; counted in frames, which a loaded machine
// only makes fewer.
TEST(GameProgram, TimeLimitHoldsWhenFramesAreSlowOrRestart) {
    struct Case {
        const char* what;
        const char* game;
    };
    const Case cases[] = {
        {"slow frames", R"(
var frames = 0;
function gameTick() { frames++; var t = Date.now(); while (Date.now() - t < 20) {} }
jsb.onClose = function () { console.log('game: closed after ' + frames + ' frames'); __exit(); };
)"},
        {"a restart every frame", R"(
console.log('game: started');
var t = Date.now(); while (Date.now() - t < 20) {}
function gameTick() { __restartVM(); }
jsb.onClose = function () { console.log('game: closed after a restart'); __exit(); };
)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bundle bundle;
        bundle.write("service.json", R"({"serviceClasses": ["GameSDKService"]})");
        bundle.write("main.js", c.game);
        const RunResult run = runGame(bundle.arg() + " --seconds 1");
        ASSERT_TRUE(run.exited) << run.output;
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_THAT(run.output, HasSubstr("game: closed after"));
        // At least 20 ms a frame: one second holds at most 50 of them, and a frame or two more
        // may start before the limit is seen.
        size_t starts = 0;
        for (size_t at = run.output.find("game: started"); at != std::string::npos;
             at = run.output.find("game: started", at + 1)) {
            ++starts;
        }
        EXPECT_LE(starts, 53U);
        const size_t counted = run.output.find("game: closed after ");
        if (counted != std::string::npos && std::string(c.what) == "slow frames") {
            EXPECT_LE(std::stoi(run.output.substr(counted + 19)), 53) << run.output;
        }
    }
}

} // namespace

// A script that never returns (at the top of main.js, in a frame, in the close handler) is
// stopped at the --seconds deadline: status 3 and a line that says so, then where the script
// was stopped (file, line, column and function), not a run until killed.
TEST(GameProgram, TimeLimitStopsAScriptThatNeverReturns) {
    struct Case {
        const char* what;
        const char* game;
        const char* where; // the line after the complaint: the loop, in its function
    };
    const Case cases[] = {
        {"top of main.js", "console.log('game: looping'); while (true) {}\n",
         "kestrel-game:   at main.js:1:31\n"},
        {"a frame", R"(
var frames = 0;
function gameTick() { if (++frames === 5) { console.log('game: looping'); for (;;) {} } }
)",
         "kestrel-game:   at main.js:3:75 (gameTick)\n"},
        {"the close handler", R"(
function gameTick() {}
jsb.onClose = function () { console.log('game: looping'); while (true) {} };
)",
         "kestrel-game:   at main.js:3:59\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bundle bundle;
        bundle.write("service.json", R"({"serviceClasses": []})");
        bundle.write("main.js", c.game);
        // The limit leaves a loaded machine room to start the game: with one second the
        // deadline could fall before main.js ran, stopping the start-up instead of the loop.
        const RunResult run = runGame(bundle.arg() + " --seconds 4");
        ASSERT_TRUE(run.exited) << run.output;
        EXPECT_EQ(run.status, 3) << run.output;
        EXPECT_THAT(run.output, HasSubstr("game: looping"));
        const std::string stopped =
            "kestrel-game: a script did not return by the time limit "
            "(--seconds 4): it was stopped\n";
        EXPECT_THAT(run.output, HasSubstr(stopped));
        EXPECT_THAT(run.output, HasSubstr(stopped + c.where));
    }
}

// Errors in timers and frame callbacks are printed with their stack (file, line, column); an
// error thrown by the close handler is reported as the close handler's.
TEST(GameProgram, SampleAdapterReportsErrorsWithTheirPlace) {
    Bundle bundle;
    std::ifstream adapter(std::string(KS_SAMPLES_DIR) + "/template/jsb-adapter/web-adapter.js");
    bundle.write("jsb-adapter/web-adapter.js",
                 std::string((std::istreambuf_iterator<char>(adapter)), {}));
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(setTimeout(function late() { null.x; }, 10);
requestAnimationFrame(function drawn() { undefined.y(); });
jsb.onClose = function () { setTimeout(__exit, 0); throw new Error('closing failed'); };
setTimeout(function () { __close(); }, 50);
console.log('game: XMLHttpRequest ' + (XMLHttpRequest === jsb.XMLHttpRequest));
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("JS: timer 1 threw: TypeError: Cannot read properties of "
                                      "null (reading 'x')\n    at late (main.js:1:35)"));
    EXPECT_THAT(run.output, HasSubstr("JS: frame callback threw: TypeError: "));
    // Called as a plain function, as a browser calls it (no longer as a method of an entry).
    EXPECT_THAT(run.output, HasSubstr("    at drawn (main.js:2:52)"));
    EXPECT_THAT(run.output,
                HasSubstr("JS: onClose threw: Error: closing failed\n    at main.js:3:58"));
    EXPECT_THAT(run.output, Not(HasSubstr("timer 2 threw"))); // the timer that closed
    EXPECT_THAT(run.output, HasSubstr("game: XMLHttpRequest true"));
    // V8 is given flags that hold together: no warning about one turned off.
    EXPECT_THAT(run.output, Not(HasSubstr("Warning: disabling flag")));
}

// A game that exits while a request to a server that never answers is still in flight ends
// cleanly every time: the transfer is stopped and joined before the libraries' exit clean-up.
TEST(GameProgram, ExitWithARequestInFlightEndsCleanly) {
    // A loopback server that never answers: the kernel accepts the connections into the
    // backlog, and nobody reads them.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 128), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    constexpr int RUNS = 20;
    for (int i = 0; i < RUNS; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        // The exit comes at the start, after one frame or after a few: the transfer is then
        // starting, connecting or waiting.
        bundle.write("main.js", "var at = " + std::to_string(i % 4) + ", frames = 0;\n" + R"(
var request = new jsb.XMLHttpRequest();
request.open('GET', ')" + url + R"(' + at);
request.send();
jsb.onClose = function () { console.log('game: exiting'); __exit(); };
function gameTick() { if (frames++ === at) __close(); }
)");
        const RunResult run = runGame(bundle.arg() + " --seconds 30");
        ASSERT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.output;
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_THAT(run.output, HasSubstr("game: exiting"));
    }
    ::close(server);
}

namespace {

// A game run with a writable folder of its own (documents, local storage, downloads), removed
// afterwards; the bundle has an empty service list and the adapter's `jsb.fileUtils`.
class GameWithDocuments : public testing::Test {
protected:
    void SetUp() override {
        _documents = kstest::makeTempDir("ks-game-documents");
        ASSERT_FALSE(_documents.empty());
        _bundle.write("service.json", R"({"serviceClasses": []})");
        // What a web adapter provides for these games.
        _bundle.write("jsb-adapter/web-adapter.js",
                      "jsb.fileUtils = jsb.FileUtils.getInstance();\n");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(_documents, ignored);
    }
    RunResult run(const std::string& limit = "--seconds 30") const {
        return runGame(_bundle.arg() + " " + limit, "2>&1",
                       "KS_DOCUMENTS_DIR='" + _documents.string() + "'");
    }
    static std::string readFile(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    }

    Bundle _bundle;
    fs::path _documents;
};

// The lines of the output that start with `prefix`, without it.
std::vector<std::string> linesAfter(const std::string& output, const std::string& prefix) {
    std::vector<std::string> found;
    for (size_t at = output.find(prefix); at != std::string::npos;
         at = output.find(prefix, at + 1)) {
        const size_t start = at + prefix.size();
        found.push_back(output.substr(start, output.find('\n', start) - start));
    }
    return found;
}

TEST_F(GameWithDocuments, PlaysATestWrittenSoundAndItsFinishCallbackGetsTheIdAndPath) {
    kstest::writeWav(_bundle.path() / "sound/beep.wav", 2, 22050, 4410); // 0.2 s
    _bundle.write("main.js", R"(
var id = jsb.AudioEngine.play2d('sound/beep.wav', false, 0.5);
console.log('game: playing ' + (id >= 0) + ' at ' + jsb.AudioEngine.getVolume(id));
jsb.AudioEngine.setFinishCallback(id, function (finished, path) {
    console.log('game: finished ' + (finished === id ? 'the same id' : finished) + ', ' + path);
    __close();
});
jsb.onClose = function () { __exit(); };
)");
    const RunResult game = run();
    ASSERT_TRUE(game.exited) << game.output;
    EXPECT_EQ(game.status, 0) << game.output;
    EXPECT_THAT(game.output, HasSubstr("game: playing true at 0.5"));
    EXPECT_EQ(linesAfter(game.output, "game: finished "),
              std::vector<std::string>{"the same id, sound/beep.wav"})
        << game.output;
}

TEST_F(GameWithDocuments, DownloadsAServedFileIntoTheWritableFolderWithProgress) {
    kstest::HttpTestServer server;
    ASSERT_TRUE(server.start());
    const fs::path served = _documents.parent_path() / (_documents.filename().string() + "-srv");
    std::string bytes(300000, '\0'); // several reads, so several progress reports
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131 + i / 7) & 0xff);
    kstest::writeFile(served / "level/data.bin", bytes);
    server.setRoot(served.string());

    _bundle.write("main.js", "var url = '" + server.url("/files/level/data.bin") + "';\n" + R"(
var target = jsb.fileUtils.getWritablePath() + 'data.bin';
var reports = 0, lastTotal = -1, lastExpected = -1;
var downloader = new jsb.Downloader();
downloader.onTaskProgress = function (task, received, total, expected) {
    reports++; lastTotal = total; lastExpected = expected;
};
downloader.onSuccess = function (task) {
    console.log('game: downloaded ' + (task.storagePath === target) + ' ' + (this === downloader) +
                ' after ' + (reports > 0 ? 'progress' : 'no progress') + ', last ' + lastTotal +
                ' of ' + lastExpected);
    ended = true;
};
downloader.onError = function (task, code, internal, message) {
    console.log('game: download failed ' + code + ' ' + internal + ' ' + message);
    ended = true;
};
downloader.createDownloadTask(url, target, {'X-Level': 'three', 'X-Count': 2, 'X-Flag': true},
                              'level');
// Closed from a frame: the downloader's callbacks run between frames.
var ended = false;
function gameTick() { if (ended) __close(); }
jsb.onClose = function () { __exit(); };
)");
    const RunResult game = run();
    std::error_code ignored;
    fs::remove_all(served, ignored);
    ASSERT_TRUE(game.exited) << game.output;
    EXPECT_EQ(game.status, 0) << game.output;
    const std::string size = std::to_string(bytes.size());
    EXPECT_THAT(game.output, HasSubstr("game: downloaded true true after progress, last " + size +
                                       " of " + size));
    const std::string got = readFile(_documents / "data.bin");
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes) << "the downloaded bytes differ";
    EXPECT_THAT(game.output, Not(HasSubstr("download failed")));
    // The header object's values went out as text (a boolean as the empty text).
    bool sent = false;
    for (const kstest::HttpTestServer::Request& request : server.requests()) {
        if (request.path != "/files/level/data.bin") continue;
        sent = true;
        EXPECT_EQ(request.header("X-Level"), "three");
        EXPECT_EQ(request.header("X-Count"), "2");
        EXPECT_EQ(request.header("X-Flag"), "");
    }
    EXPECT_TRUE(sent);
}

// A game that ends with transfers open (downloads running and waiting, one of a downloader it
// let go of, a request answered and not yet delivered), from a frame or from inside one of
// their callbacks, ends cleanly and, under the leak checker, leaves nothing behind.
TEST_F(GameWithDocuments, EndingWithTransfersOpenLeavesNothingBehind) {
    kstest::HttpTestServer server;
    ASSERT_TRUE(server.start());
    const fs::path served = _documents.parent_path() / (_documents.filename().string() + "-srv");
    kstest::writeFile(served / "small.bin", std::string(200000, 's'));
    server.setRoot(served.string());
    struct Case {
        const char* what;
        const char* setUp; // the ending, installed before the transfers start
    };
    const Case cases[] = {
        {"a frame closes", "function gameTick() { if (++frames === 20) __close(); }"},
        {"a download's progress exits",
         "downloader.onTaskProgress = function () { __close(); __exit(); };"},
        {"a download's success exits",
         "downloader.onSuccess = function () { __close(); __exit(); };"},
        {"a request's load exits", "request.onload = function () { __close(); __exit(); };"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _bundle.write("main.js", "var files = '" + server.url("/files/") + "', hang = '" +
                                     server.url("/hang?") + "';\n" + R"(
var folder = jsb.fileUtils.getWritablePath(), frames = 0;
var downloader = new jsb.Downloader();
var request = new jsb.XMLHttpRequest();
)" + c.setUp + R"(
request.open('GET', files + 'small.bin');
request.send();
downloader.createDownloadTask(files + 'small.bin', folder + 'small.bin');
for (var i = 0; i < 8; i++) downloader.createDownloadTask(hang + i, folder + 'open' + i);
(function () {
    var dropped = new jsb.Downloader();
    dropped.createDownloadTask(hang + 'dropped', folder + 'dropped');
})();
jsb.garbageCollect();
jsb.onClose = function () { __exit(); };
)");
        const RunResult game = run();
        ASSERT_TRUE(game.exited) << game.output;
        EXPECT_EQ(game.status, 0) << game.output;
        EXPECT_THAT(game.output, Not(HasSubstr("Sanitizer"))) << game.output.substr(0, 4000);
    }
    std::error_code ignored;
    fs::remove_all(served, ignored);
}

// The bundle is at 1.0; the server holds 1.1: a zip with the new src/game.js and a plain asset.
// The game checks, updates, stores the new search paths and restarts its script engine; the
// restarted main.js puts them first and runs the new game.js, and a new check finds nothing.
TEST_F(GameWithDocuments, HotUpdateInstallsTheNewVersionAndTheRestartRunsIt) {
    kstest::HttpTestServer server;
    ASSERT_TRUE(server.start());
    const fs::path served = _documents.parent_path() / (_documents.filename().string() + "-srv");
    const std::string newGame = "console.log('game: text of 1.1');\n";
    fs::create_directories(served);
    ASSERT_TRUE(kstest::writeZip(served / "update.zip", {{"src/", ""}, {"src/game.js", newGame}}));
    const std::string zip = readFile(served / "update.zip");
    const std::string note = "the plain asset of 1.1";
    kstest::writeFile(served / "res/note.txt", note);
    const std::string package = server.url("/files/");
    const std::string remote = server.url("/files/project.manifest");
    kstest::writeFile(served / "project.manifest",
                      kstest::manifestJson("1.1", package, remote, "",
                                           {{"update.zip", {"update.zip", zip, true}},
                                            {"res/note.txt", {"res/note.txt", note}}}));
    server.setRoot(served.string());

    _bundle.write("project.manifest", kstest::manifestJson("1.0", package, remote, "", {}));
    _bundle.write("src/game.js", "console.log('game: text of 1.0');\n");
    _bundle.write("main.js", R"(
var stored = sys.localStorage.getItem('HotUpdateSearchPaths');
if (stored) jsb.fileUtils.setSearchPaths(JSON.parse(stored));
require('src/game.js');
var storage = jsb.fileUtils.getWritablePath() + 'hot';
var am = new jsb.AssetsManager('project.manifest', storage);
var codes = [], next = null;
am.setEventCallback(function (event) {
    var code = event.getEventCode();
    if (codes[codes.length - 1] !== code) codes.push(code);
    if (code === 7 || code === 9 || code === 10) console.log('game: failed ' + event.getMessage());
    if (code === 3) next = 'update';
    if (code === 4) next = 'done';
    if (code === 8) next = 'restart';
    if (code === 1 || code === 2 || code === 9 || code === 10) next = 'done';
});
console.log('game: ' + (stored ? 'restarted' : 'first run') + ' at ' +
            am.getLocalManifest().getVersion());
am.checkUpdate();
function gameTick() {
    var now = next;
    next = null;
    if (now === 'update') {
        console.log('game: check ' + codes.join());
        codes = [];
        am.update();
    } else if (now === 'restart') {
        console.log('game: update ' + codes.join());
        var paths = jsb.fileUtils.getSearchPaths();
        Array.prototype.unshift.apply(paths, am.getLocalManifest().getSearchPaths());
        sys.localStorage.setItem('HotUpdateSearchPaths', JSON.stringify(paths));
        __restartVM();
    } else if (now === 'done') {
        console.log('game: check again ' + codes.join());
        __close();
    }
}
jsb.onClose = function () { __exit(); };
)");
    const RunResult game = run();
    std::error_code ignored;
    fs::remove_all(served, ignored);
    ASSERT_TRUE(game.exited) << game.output;
    EXPECT_EQ(game.status, 0) << game.output;
    // In order: the old text, the check, the update, the restart, the new text, the new check
    // (each check reports the manifest's progress before its result).
    const std::vector<std::string> expected = {
        "game: text of 1.0",       "game: first run at 1.0", "game: check 5,3\n",
        "game: update 5,6,5,",     "game: text of 1.1",      "game: restarted at 1.1",
        "game: check again 5,4\n",
    };
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = game.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "'" << line << "' in order\n" << game.output;
        at = found + line.size();
    }
    // Each asset has its progress and its done; the update ends once, finished.
    const std::vector<std::string> update = linesAfter(game.output, "game: update ");
    ASSERT_EQ(update.size(), 1U) << game.output;
    EXPECT_THAT(update[0], testing::EndsWith(",6,8")) << game.output;
    EXPECT_EQ(std::count(update[0].begin(), update[0].end(), '6'), 2) << game.output;
    EXPECT_THAT(game.output, Not(HasSubstr("game: failed")));
    EXPECT_EQ(readFile(_documents / "hot/res/note.txt"), note);
    EXPECT_EQ(readFile(_documents / "hot/src/game.js"), newGame);
    EXPECT_FALSE(fs::exists(_documents / "hot/update.zip"));
}

// A restart while a sound plays, a preload decodes, a download waits on the server and a hot
// update fetches its manifest: none of the old script functions is called afterwards, and
// nothing reaches freed memory (the address-sanitizer build runs this too).
TEST_F(GameWithDocuments, RestartWithPendingWorkCallsNoOldFunction) {
    kstest::HttpTestServer server;
    ASSERT_TRUE(server.start());
    kstest::writeWav(_bundle.path() / "sound/long.wav", 2, 22050, 22050 * 3);
    kstest::writeWav(_bundle.path() / "sound/other.wav", 2, 44100, 44100 * 10);
    const std::string slow = server.url("/delay/400");
    _bundle.write("project.manifest", kstest::manifestJson("1.0", slow, slow, "", {}));
    _bundle.write("main.js", "var slow = '" + slow + "';\n" + R"(
var second = sys.localStorage.getItem('restarted') === 'yes';
var frames = 0, started = Date.now(), restarting = false;
function old(what) {
    return function () { if (restarting) console.log('game: old ' + what + ' called'); };
}
if (!second) {
    var id = jsb.AudioEngine.play2d('sound/long.wav');
    jsb.AudioEngine.setFinishCallback(id, old('finish'));
    jsb.AudioEngine.preload('sound/other.wav', old('preload'));
    var downloader = new jsb.Downloader();
    downloader.onSuccess = old('download success');
    downloader.onError = old('download error');
    downloader.onTaskProgress = old('download progress');
    downloader.createDownloadTask(slow, jsb.fileUtils.getWritablePath() + 'slow.txt');
    var am = new jsb.AssetsManager('project.manifest', jsb.fileUtils.getWritablePath() + 'hot',
                                   old('compare'));
    am.setEventCallback(old('hot update event'));
    am.setVerifyCallback(old('verify'));
    am.checkUpdate();
    sys.localStorage.setItem('restarted', 'yes');
    console.log('game: restarting with work pending');
}
function gameTick() {
    frames++;
    if (!second && frames === 1) {
        restarting = true;
        __restartVM();
    } else if (second && Date.now() - started > 1500) {
        console.log('game: the restarted game ran ' + frames + ' frames');
        __close();
    }
}
jsb.onClose = function () { __exit(); };
)");
    const RunResult game = run();
    ASSERT_TRUE(game.exited) << game.output;
    EXPECT_EQ(game.status, 0) << game.output;
    EXPECT_THAT(game.output, HasSubstr("game: restarting with work pending"));
    EXPECT_THAT(game.output, HasSubstr("game: the restarted game ran "));
    EXPECT_THAT(game.output, Not(HasSubstr("game: old "))) << game.output;
    // The server was asked while the old game's work was pending.
    EXPECT_GE(server.requestCount(), 1U);
}

// The render-pass, layout and pipeline-state records as a game fills them, through views, lists
// and setTarget, then copied; and the whole "gfx" module is there.
TEST(GameProgram, PipelineRecordsCopyFromScript) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
var pass = new gfx.RenderPassInfo();
pass.colorAttachments = [{format: 35}];
pass.depthStencilAttachment.format = 55;
pass.subpasses = [{colors: [0]}];
var layout = new gfx.DescriptorSetLayoutInfo();
layout.bindings = [{binding: 0, descriptorType: 1, count: 1}, {binding: 3, count: 2}];
var pipeline = new gfx.PipelineStateInfo();
pipeline.blendState.setTarget(1, {blend: 1});
pipeline.rasterizerState.cullMode = 0;

var passCopy = new gfx.RenderPassInfo().copy(pass);
var layoutCopy = new gfx.DescriptorSetLayoutInfo().copy(layout);
var pipelineCopy = new gfx.PipelineStateInfo().copy(pipeline);
pass.colorAttachments = []; layout.bindings = []; pipeline.blendState.reset();

console.log('pipeline records: ' + JSON.stringify({
    attachments: passCopy.colorAttachments.length,
    depthFormat: passCopy.depthStencilAttachment.format,
    depthStencil: passCopy.subpasses[0].depthStencil,
    bindings: layoutCopy.bindings.map(function (b) { return b.binding; }),
    blends: pipelineCopy.blendState.targets.map(function (t) { return t.blend; }),
    cullMode: pipelineCopy.rasterizerState.cullMode,
    primitive: pipelineCopy.primitive,
    classes: Object.getOwnPropertyNames(gfx).length
}));
jsb.onClose = function () { __exit(); };
__close();
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("did not exit")));
    EXPECT_THAT(run.output,
                HasSubstr("pipeline records: {\"attachments\":1,\"depthFormat\":55,"
                          "\"depthStencil\":4294967295,\"bindings\":[0,3],\"blends\":[0,1],"
                          "\"cullMode\":0,\"primitive\":7,\"classes\":85}"));
}

// Light probes and shapes as a game uses them: probes at a cube's corners and centre, their cells
// from the Delaunay, a cell found for a point inside; a sphere tested against a camera frustum,
// then moved far behind it through its mapped fields.
TEST(GameProgram, LightProbesAndShapesFromScript) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
var probes = [];
[-1, 1].forEach(function (x) { [-1, 1].forEach(function (y) { [-1, 1].forEach(function (z) {
    probes.push({position: {x: x, y: y, z: z}});
}); }); });
probes.push({position: {x: 0, y: 0, z: 0}});
var data = new jsb.LightProbesData();
data.probes = probes;
data.tetrahedrons = new jsb.Delaunay(probes).build();
var weights = {x: 0, y: 0, z: 0, w: 0};
var cell = data.getInterpolationWeights({x: 0.25, y: -0.5, z: 0.1}, 0, weights);
console.log('probe cell: ' + cell + ' weights: ' +
            (weights.x + weights.y + weights.z + weights.w).toFixed(3));

var frustum = new ns.Frustum();
ns.Frustum.createPerspective(frustum, Math.PI / 3, 1.5, 0.1, 100, new jsb.Mat4());
var sphere = new ns.Sphere(0, 0, -10, 1);
var before = sphere.intersect(frustum);
new Float32Array(sphere.underlyingData(), ns.Sphere.__nativeFields__._center.fieldOffset, 3)[2] = 500;
console.log('sphere in view: ' + before + ' then ' + sphere.intersect(frustum));
jsb.onClose = function () { __exit(); };
__close();
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, ::testing::ContainsRegex("probe cell: [0-9]+ weights: 1\\.000"))
        << run.output;
    EXPECT_THAT(run.output, HasSubstr("sphere in view: true then false")) << run.output;
}

// A procedural texture as a game makes it: sized, sampled, filled from script bytes.
TEST(GameProgram, ProceduralTextureFromScript) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
var tex = new jsb.Texture2D();
tex.create(4, 4);
tex.setFilters(2, 2);
tex.setWrapMode(2, 2);
tex.uploadData(new Uint8Array(64).fill(255));
tex.uploadData(new Uint8Array(63));
console.log('texture: ' + JSON.stringify({
    size: [tex.width, tex.height, tex.mipmapLevel, tex.getPixelFormat()],
    wrap: [tex._wrapS, tex._wrapT, tex._wrapR],
    gfxTexture: tex.getGFXTexture() instanceof gfx.Texture,
    sampler: tex.getGFXSampler() instanceof gfx.Sampler,
    description: tex.description()
}));
jsb.onClose = function () { __exit(); };
__close();
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output,
                HasSubstr("texture: {\"size\":[4,4,1,35],\"wrap\":[2,2,2],\"gfxTexture\":true,"
                          "\"sampler\":true,\"description\":\"<ks.Texture2D | Name =  | "
                          "Dimension4 x 4>\"}"));
    // The short buffer is refused by the texture, not read past its end.
    EXPECT_THAT(run.output, HasSubstr("needs 64 bytes, the source has 63"));
}

// A skeleton as a game starts one: an atlas from its text, a posed bone and a tinted slot.
TEST(GameProgram, SkeletonPiecesFromScript) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
var text = '\nhero.png\nsize: 64,64\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: x\n' +
    'head\n  rotate: false\n  xy: 0, 16\n  size: 16, 16\n  orig: 16, 16\n  offset: 0, 0\n' +
    '  index: -1\n';
var atlas = new spine.TextureAtlas(text, text.length, 'res', null, false);
var page = atlas.getPages()[0];
var head = atlas.findRegion('head');
atlas.flipV();
var data = new spine.SkeletonData();
var skeleton = new spine.Skeleton(data);
var rootData = new spine.BoneData(0, 'root');
var bone = new spine.Bone(rootData, skeleton, null);
var slotData = new spine.SlotData(0, 'body', rootData);
bone.x = 10;
bone.updateWorldTransform();
slotData.color.set(0.8, 0.2, 0, 1);
slotData.color.add(0.5, 0.5, 0.5, 0.5);
var c = slotData.color;
console.log('skeleton: ' + JSON.stringify({
    texturePath: page.texturePath,
    v: [head.v, head.v2],
    worldX: bone.worldX,
    color: [c.r, c.g, c.b, c.a].map(function (v) { return +v.toFixed(4); }),
    eased: new spine.PowInterpolation(2).interpolate(10, 20, 0.25)
}));
jsb.onClose = function () { __exit(); };
__close();
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("did not exit")));
    EXPECT_THAT(run.output,
                HasSubstr("skeleton: {\"texturePath\":\"res/hero.png\",\"v\":[0.75,0.5],"
                          "\"worldX\":10,\"color\":[1,0.7,0.5,1],\"eased\":11.25}"))
        << run.output;
}

// A binary skeleton and its atlas read, posed and hit-tested by a game, against the native
// runtime on the same bytes.
namespace game_skeleton_binary {

// A number as a script prints it (shortest round trip; exponent form outside 1e-7 .. 1e21).
std::string scriptNumber(double value) {
    if (value == 0) return "0";
    std::array<char, 64> buffer{};
    char* end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                              std::chars_format::scientific)
                    .ptr;
    const std::string text(buffer.data(), static_cast<size_t>(end - buffer.data()));
    const size_t e = text.find('e');
    std::string digits = text.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int k = static_cast<int>(digits.size());
    const int n = std::stoi(text.substr(e + 1)) + 1;
    std::string out = value < 0 ? "-" : "";
    if (k <= n && n <= 21) {
        out += digits + std::string(static_cast<size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out +=
            digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0." + std::string(static_cast<size_t>(-n), '0') + digits;
    } else {
        out += digits.substr(0, 1) + (k > 1 ? "." + digits.substr(1) : "") + "e" +
               (n - 1 < 0 ? "-" : "+") + std::to_string(std::abs(n - 1));
    }
    return out;
}

const char* const BONES[] = {"hip", "arm", "hand", "tail"};

// What the game prints, computed by the native runtime.
std::string expectedLine(const std::vector<uint8_t>& bytes, const std::string& atlasText) {
    spine::Atlas atlas(atlasText.c_str(), static_cast<int>(atlasText.size()), "", nullptr, false);
    spine::SkeletonBinary reader(&atlas);
    std::unique_ptr<spine::SkeletonData> data(
        reader.readSkeletonData(bytes.data(), static_cast<int>(bytes.size())));
    if (!data) return "no data";
    spine::Skeleton skeleton(data.get());
    skeleton.setSkin("armored");
    skeleton.setToSetupPose();
    skeleton.updateWorldTransform();
    spine::SkeletonBounds bounds;
    bounds.update(skeleton, true);

    std::string line = "skeleton binary: {\"bones\":[";
    for (const char* name : BONES) {
        spine::Bone* bone = skeleton.findBone(name);
        line += std::string(name == BONES[0] ? "" : ",") + "[\"" + name + "\"," +
                scriptNumber(bone->getWorldX()) + "," + scriptNumber(bone->getWorldY()) + "]";
    }
    struct Kind {
        const spine::RTTI* type;
        const char* name;
    };
    const Kind kinds[] = {
        {&spine::RegionAttachment::rtti, "RegionAttachment"},
        {&spine::MeshAttachment::rtti, "MeshAttachment"},
        {&spine::PointAttachment::rtti, "PointAttachment"},
        {&spine::BoundingBoxAttachment::rtti, "BoundingBoxAttachment"},
        {&spine::PathAttachment::rtti, "PathAttachment"},
        {&spine::ClippingAttachment::rtti, "ClippingAttachment"},
    };
    line += "],\"slots\":[";
    std::string hits;
    spine::Vector<spine::Slot*>& slots = skeleton.getSlots();
    for (size_t i = 0; i < slots.size(); ++i) {
        spine::Attachment* attachment = slots[i]->getAttachment();
        std::string name = "null";
        for (const Kind& kind : kinds) {
            if (attachment != nullptr && attachment->getRTTI().isExactly(*kind.type)) {
                name = std::string("\"") + kind.name + "\"";
            }
        }
        line += std::string(i == 0 ? "" : ",") + name;
        if (attachment == nullptr ||
            !attachment->getRTTI().isExactly(spine::BoundingBoxAttachment::rtti)) {
            continue;
        }
        // The box's centre: its local vertices' mean through the slot's bone, as the game does.
        auto* box = static_cast<spine::BoundingBoxAttachment*>(attachment);
        const spine::Bone& bone = slots[i]->getBone();
        double x = 0, y = 0;
        const spine::Vector<float>& local = box->getVertices();
        for (size_t v = 0; v + 1 < local.size(); v += 2) {
            x += local[v];
            y += local[v + 1];
        }
        const double count = static_cast<double>(local.size() / 2);
        x /= count;
        y /= count;
        const double wx = x * bone.getA() + y * bone.getB() + bone.getWorldX();
        const double wy = x * bone.getC() + y * bone.getD() + bone.getWorldY();
        const bool hit =
            bounds.containsPoint(static_cast<float>(wx), static_cast<float>(wy)) == box;
        hits += std::string(hits.empty() ? "" : ",") + (hit ? "true" : "false");
    }
    line += "],\"hits\":[" + hits + "]}";
    return line;
}

} // namespace game_skeleton_binary

TEST(GameProgram, BinarySkeletonPosesAndHitTestsFromScript) {
    const kstest::spine::SkeletonDesc desc = kstest::spine::fullSkeleton();
    const std::vector<uint8_t> bytes = kstest::spine::writeBinary(desc);
    const std::string atlasText = kstest::spine::atlasFor(desc);
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("jsb-adapter/web-adapter.js", "jsb.fileUtils = jsb.FileUtils.getInstance();\n");
    bundle.write("skeleton.skel", std::string(bytes.begin(), bytes.end()));
    bundle.write("skeleton.atlas", atlasText);
    bundle.write("main.js", R"(
var text = jsb.fileUtils.getStringFromFile('skeleton.atlas');
var atlas = new spine.TextureAtlas(text, text.length, '', null, false);
var reader = new spine.SkeletonBinary(atlas);
var data = reader.readSkeletonData(jsb.fileUtils.getDataFromFile('skeleton.skel'));
if (!data) console.log('skeleton binary: ' + reader.getError());
var skeleton = new spine.Skeleton(data);
skeleton.setSkinByName('armored');
skeleton.setToSetupPose();
skeleton.updateWorldTransform();
var bounds = new spine.SkeletonBounds();
bounds.update(skeleton, true);
var kinds = ['RegionAttachment', 'MeshAttachment', 'PointAttachment', 'BoundingBoxAttachment',
             'PathAttachment', 'ClippingAttachment'];
function kindOf(attachment) {
    if (attachment === null) return null;
    for (var i = 0; i < kinds.length; i++) {
        if (Object.getPrototypeOf(attachment) === spine[kinds[i]].prototype) return kinds[i];
    }
    return 'unknown';
}
var hits = [];
skeleton.slots.forEach(function (slot) {
    var box = slot.attachment;
    if (!(box instanceof spine.BoundingBoxAttachment)) return;
    var local = box.vertices, x = 0, y = 0, bone = slot.bone;
    for (var v = 0; v + 1 < local.length; v += 2) { x += local[v]; y += local[v + 1]; }
    x /= local.length >> 1;
    y /= local.length >> 1;
    var hit = bounds.containsPoint(x * bone.a + y * bone.b + bone.worldX,
                                   x * bone.c + y * bone.d + bone.worldY);
    hits.push(hit === box);
});
console.log('skeleton binary: ' + JSON.stringify({
    bones: ['hip', 'arm', 'hand', 'tail'].map(function (name) {
        var bone = skeleton.findBone(name);
        return [name, bone.worldX, bone.worldY];
    }),
    slots: skeleton.slots.map(function (slot) { return kindOf(slot.attachment); }),
    hits: hits
}));
jsb.onClose = function () { __exit(); };
__close();
)");
    const std::string expected = game_skeleton_binary::expectedLine(bytes, atlasText);
    EXPECT_THAT(expected, HasSubstr("\"hits\":[true]"));
    EXPECT_THAT(expected, HasSubstr("\"MeshAttachment\""));
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("did not exit")));
    EXPECT_THAT(run.output, HasSubstr(expected + "\n")) << run.output;
}

// ---- A binary skeleton played from script: state, mixes, an IK mix and a script-made animation

// The bones' rotations and world positions the script prints for a phase, or the native
// runtime's for the same phase: "<phase> <bone> <rotation> <worldX> <worldY>" a line.
std::vector<std::string> skeletonPoseLines(const std::string& output) {
    std::vector<std::string> lines;
    size_t at = 0;
    while ((at = output.find("pose ", at)) != std::string::npos) {
        const size_t end = output.find('\n', at);
        lines.push_back(output.substr(at + 5, end - at - 5));
        at = end;
    }
    return lines;
}

// Each printed number parsed back: equal to the native float exactly.
void expectSamePose(const std::vector<std::string>& printed, const std::vector<std::string>& phase,
                    const std::vector<std::string>& bones,
                    const std::vector<std::array<float, 3>>& native) {
    ASSERT_EQ(printed.size(), native.size());
    for (size_t i = 0; i < printed.size(); ++i) {
        SCOPED_TRACE(printed[i]);
        char name[64] = {};
        char who[64] = {};
        double values[3] = {};
        ASSERT_EQ(std::sscanf(printed[i].c_str(), "%63s %63s %lf %lf %lf", name, who, &values[0],
                              &values[1], &values[2]),
                  5);
        EXPECT_EQ(name, phase[i]);
        EXPECT_EQ(who, bones[i]);
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(values[k], double(native[i][k])) << k;
    }
}

TEST(GameProgram, SkeletonAnimationPlaysFromScriptAsNatively) {
    using namespace kstest::spine;
    const SkeletonDesc description = fullSkeleton();
    const std::vector<uint8_t> bytes = writeBinary(description);
    const std::string atlasText = atlasFor(description);
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("hero.skel", std::string(bytes.begin(), bytes.end()));
    bundle.write("hero.atlas", atlasText);
    bundle.write("main.js", R"(
var files = jsb.FileUtils.getInstance();
var text = files.getStringFromFile('hero.atlas');
var atlas = new spine.TextureAtlas(text, text.length, '', null, false);
var data = new spine.SkeletonBinary(atlas).readSkeletonData(files.getDataFromFile('hero.skel'));
var skeleton = new spine.Skeleton(data);
skeleton.setSkinByName('armored');
skeleton.setToSetupPose();
var mixes = new spine.AnimationStateData(data);
mixes.setMixWith('walk', 'idle', 0.2);
var state = new spine.AnimationState(mixes);
function print(phase) {
    skeleton.bones.forEach(function (bone) {
        console.log('pose ' + phase + ' ' + bone.data.name + ' ' + bone.rotation + ' ' +
                    bone.worldX + ' ' + bone.worldY);
    });
}
state.setAnimation(0, 'walk', true);
state.update(0.5);
state.apply(skeleton);
skeleton.updateWorldTransform();
print('walk');
skeleton.findIkConstraint('aim').mix = 0;
skeleton.updateWorldTransform();
print('unaimed');
var spin = new spine.RotateTimeline(2);
spin.boneIndex = 1;
spin.setFrame(0, 0, 0);
spin.setFrame(1, 2, 90);
new spine.Animation('spin', [spin], 2).apply(skeleton, 0, 5, true, [], 1, 0, 0);
skeleton.updateWorldTransform();
print('spun');
console.log('mix ' + mixes.getMix(state.getCurrent(0).animation, data.findAnimation('idle')));
jsb.onClose = function () { __exit(); };
__close();
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("mix 0.20000000298023224")) << run.output;

    // The same steps on the same bytes, natively.
    spine::Atlas atlas(atlasText.data(), int(atlasText.size()), "", nullptr, false);
    spine::SkeletonBinary reader(&atlas);
    std::unique_ptr<spine::SkeletonData> data(
        reader.readSkeletonData(bytes.data(), int(bytes.size())));
    ASSERT_NE(data, nullptr);
    spine::Skeleton skeleton(data.get());
    skeleton.setSkin(spine::String("armored"));
    skeleton.setToSetupPose();
    spine::AnimationStateData mixes(data.get());
    mixes.setMix(spine::String("walk"), spine::String("idle"), 0.2f);
    spine::AnimationState state(&mixes);
    std::vector<std::string> phases;
    std::vector<std::string> bones;
    std::vector<std::array<float, 3>> pose;
    auto record = [&](const char* phase) {
        for (size_t i = 0; i < skeleton.getBones().size(); ++i) {
            spine::Bone* bone = skeleton.getBones()[i];
            phases.push_back(phase);
            bones.push_back(bone->getData().getName().buffer());
            pose.push_back({bone->getRotation(), bone->getWorldX(), bone->getWorldY()});
        }
    };
    state.setAnimation(0, spine::String("walk"), true);
    state.update(0.5f);
    state.apply(skeleton);
    skeleton.updateWorldTransform();
    record("walk");
    skeleton.findIkConstraint(spine::String("aim"))->setMix(0);
    skeleton.updateWorldTransform();
    record("unaimed");
    spine::Vector<spine::Timeline*> timelines;
    auto* spin = new spine::RotateTimeline(2);
    spin->setBoneIndex(1);
    spin->setFrame(0, 0, 0);
    spin->setFrame(1, 2, 90);
    timelines.add(spin);
    spine::Animation animation(spine::String("spin"), timelines, 2);
    spine::Vector<spine::Event*> events;
    animation.apply(skeleton, 0, 5, true, &events, 1, spine::MixBlend_Setup,
                    spine::MixDirection_In);
    skeleton.updateWorldTransform();
    record("spun");
    expectSamePose(skeletonPoseLines(run.output), phases, bones, pose);
}

// A script camera culls script models through an octree it set up itself: the models' bounds
// follow their nodes, and only the model in front of the camera comes back, as the script object
// it made.
TEST(GameProgram, ScriptCameraCullsScriptModelsThroughAnOctree) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
var cam = new jsb.Camera(gfx.DeviceManager.create());
var n = new jsb.Node('eye');
cam.initialize({name: 'c', node: n, projection: 1});
cam.update(true);
function model(z) {
    var m = new jsb.Model();
    var node = new jsb.Node('m');
    node.setPositionInternal(0, 0, z, false);
    m.node = node;
    m.transform = node;
    m.createBoundingShape({x: -1, y: -1, z: -1}, {x: 1, y: 1, z: 1});
    m.enabled = true;
    m.updateTransform(0);
    return m;
}
var front = model(-10), back = model(10);
var tree = new jsb.Octree();
var info = new jsb.OctreeInfo();
info.enabled = true;
info.activate(tree);
tree.insert(front);
tree.insert(back);
var out = [];
tree.queryVisibility(cam, cam.frustum, false, out);
console.log('visible: ' + out.length + '|' + (out[0] === front));
jsb.onClose = function () { __exit(); };
__close();
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("visible: 1|true")) << run.output;
}

// ---- A skeleton animation shown from script: made from files, scheduled, played once

TEST(GameProgram, SkeletonAnimationFromFilesPlaysThroughItsListeners) {
    using namespace kstest::spine;
    const SkeletonDesc description = fullSkeleton();
    const std::vector<uint8_t> bytes = writeBinary(description);
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("hero.skel", std::string(bytes.begin(), bytes.end()));
    bundle.write("hero.atlas", atlasFor(description));
    // The middleware manager and render entities come from the 2D and middleware bindings; the
    // animation is driven by hand where they are not registered.
    bundle.write("main.js", R"(
var FRAME = 1 / 60;
var anim = spine.SkeletonAnimation.createWithBinaryFile('hero.skel', 'hero.atlas');
var manager = (typeof middleware !== 'undefined' && middleware.MiddlewareManager) ?
    middleware.MiddlewareManager.getInstance() : null;
var entity = (typeof n2d !== 'undefined' && n2d.RenderEntity) ? new n2d.RenderEntity(1) : null;
if (entity) anim.setRenderEntity(entity);
var order = [];
var completed = false;
var frames = 0;
anim.setStartListener(function (e) { order.push('start ' + e.animation.name); });
anim.setCompleteListenerNative(function (e) {
    order.push('complete ' + e.animation.name);
    completed = true;
});
anim.setEndListener(function (e) { order.push('end ' + e.animation.name); });
anim.setDisposeListener(function (e) { order.push('dispose ' + e.animation.name); });
anim.setAnimation(0, 'walk', false);
anim.beginSchedule();
function gameTick() {
    if (completed) return;
    frames++;
    if (manager) {
        manager.update(FRAME);
        manager.render(FRAME);
    } else {
        anim.update(FRAME);
        anim.render(FRAME);
    }
    if (!completed && frames < 1000) return;
    var hand = anim.findBone('hand');
    console.log('frames ' + frames);
    console.log('hand at ' + hand.rotation + ' ' + hand.worldX + ' ' + hand.worldY);
    var box = anim.getBoundingBox();
    console.log('box ' + box.x + ' ' + box.y + ' ' + box.width + ' ' + box.height + ' ' + box.type);
    anim.clearTracks();
    console.log('order ' + order.join(','));
    anim.stopSchedule();
    jsb.onClose = function () { __exit(); };
    __close();
}
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 60");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("order start walk,complete walk,end walk,dispose walk"))
        << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("[ERROR]"))) << run.output;
    const size_t framesAt = run.output.find("frames ");
    ASSERT_NE(framesAt, std::string::npos) << run.output;
    const int frames = std::atoi(run.output.c_str() + framesAt + 7);
    ASSERT_GT(frames, 1);
    ASSERT_LT(frames, 1000);

    // The same files and updates through the native runtime.
    ks::FileUtilsApple files;
    spine::SkeletonAnimation* native = spine::SkeletonAnimation::createWithBinaryFile(
        (bundle.path() / "hero.skel").string(), (bundle.path() / "hero.atlas").string());
    native->addRef();
    ASSERT_NE(native->getSkeleton(), nullptr);
    native->setAnimation(0, "walk", false);
    for (int i = 0; i < frames; ++i) native->update(1.0F / 60);
    spine::Bone* hand = native->findBone("hand");
    ASSERT_NE(hand, nullptr);
    // Each printed number parsed back: equal to the native float exactly.
    const size_t handAt = run.output.find("hand at ");
    ASSERT_NE(handAt, std::string::npos) << run.output;
    double pose[3] = {};
    ASSERT_EQ(std::sscanf(run.output.c_str() + handAt, "hand at %lf %lf %lf", &pose[0], &pose[1],
                          &pose[2]),
              3);
    EXPECT_EQ(pose[0], double(hand->getRotation()));
    EXPECT_EQ(pose[1], double(hand->getWorldX()));
    EXPECT_EQ(pose[2], double(hand->getWorldY()));
    const ks::Rect box = native->getBoundingBox();
    const size_t boxAt = run.output.find("box ");
    ASSERT_NE(boxAt, std::string::npos) << run.output;
    double printed[5] = {};
    ASSERT_EQ(std::sscanf(run.output.c_str() + boxAt, "box %lf %lf %lf %lf %lf", &printed[0],
                          &printed[1], &printed[2], &printed[3], &printed[4]),
              5);
    EXPECT_EQ(printed[0], double(box.x));
    EXPECT_EQ(printed[1], double(box.y));
    EXPECT_EQ(printed[2], double(box.width));
    EXPECT_EQ(printed[3], double(box.height));
    EXPECT_EQ(printed[4], 7);
    EXPECT_GT(box.width, 0);
    native->release();
}

} // namespace

// A game builds a node tree under a scene, walks it and asks a node to map a point into itself.
TEST(GameProgram, SceneTreeWalksFromScript) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
var scene = new jsb.Scene('main');
var p = new jsb.Node('p');
scene.addChild(p);
p.setPositionInternal(1, 2, 3, false);
var c = new jsb.Node('c');
p.addChild(c);
c.setPositionInternal(1, 0, 0, false);
var pre = [], post = [];
scene.walk(function (n) { pre.push(n.name); }, function (n) { post.push(n.name); });
var local = new Float32Array(c.inverseTransformPoint({x: 2, y: 2, z: 3}).underlyingData());
console.log('tree: ' + [pre.join(','), post.join(','), Array.from(local).join(','),
                        p.getChildByName('c') === c].join('|'));
jsb.onClose = function () { __exit(); };
__close();
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("tree: main,p,c|c,p,main|0,0,0|true")) << run.output;
}

// A game makes the render root itself, moves nodes through the scratch-array fast paths and runs
// its frames: the child's world position and the root's counters reach the script.
TEST(GameProgram, RenderRootAndNodeFastPathsFromScript) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
{
    var root = new jsb.Root(gfx.DeviceManager.create());
    root._initialize(null);
    var eye = new jsb.Node('eye');
    var camera = root.createCamera();
    camera.initialize({name: 'main', node: eye, window: root.mainWindow});
    var buffer = new ArrayBuffer(72);
    var f = new Float32Array(buffer);
    jsb.Node._setTempFloatArray(buffer);
    var p = new jsb.Node('p');
    var c = new jsb.Node('c');
    c.setParent(p);
    f.set([3, 1, 2, 3]); p._setPosition();
    f.set([3, 1, 0, 0]); c._setPosition();
    c._getWorldPosition();
    var world = [f[0], f[1], f[2]].join(',');
    for (var i = 0; i < 3; ++i) root.frameMove(0.5, i);
    console.log('scene root: ' + world + '|' + root.cumulativeTime + '|' + root.fps);
}
jsb.onClose = function () { __exit(); };
__close();
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("scene root: 2,2,3|1.5|3")) << run.output;
}

// ---- The drawing sample: its run, and its assets missing or broken

// What follows "--" is the game's, unchecked, in jsb.process.argv; the call log holds the
// frames' encoded calls, each frame ending with its commit and the device objects made so far.
TEST(GameProgram, GameArgumentsReachTheScriptAndTheCallLogIsWritten) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
var argv = jsb.process.argv;
console.log('game args: ' + argv.slice(argv.indexOf('--') + 1).join(','));
var device = gfx.DeviceManager.create();
var root = new jsb.Root(device);
root._initialize(null);
var forward = new nr.ForwardPipeline();
forward.initialize({tag: 0, flows: []});
root.setRenderPipeline(forward);
var world = new jsb.Scene('world');
var camera = root.createCamera();
camera.initialize({name: 'main', node: new jsb.Node('eye'), window: root.mainWindow});
camera.attachToScene(world.getRenderScene());
camera.enabled = true;
var frames = 0;
function gameTick() {
    if (frames === 3) return;
    root.frameMove(1 / 60, ++frames);
    if (frames === 3) { jsb.onClose = function () { __exit(); }; __close(); }
}
)");
    const fs::path log = bundle.path() / "calls.txt";
    const RunResult run =
        runGame(bundle.arg() + " --seconds 30 --call-log '" + log.string() + "' -- deferred --x");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("game args: deferred,--x")) << run.output;
    std::ifstream file(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    const auto commit = std::find(lines.begin(), lines.end(), "commandBuffer.commit");
    ASSERT_NE(commit, lines.end());
    ASSERT_NE(commit + 1, lines.end());
    EXPECT_TRUE((commit + 1)->starts_with("device objects ")) << *(commit + 1);
}

namespace game_showcase {

// A copy of the showcase bundle the test may spoil.
class ShowcaseCopy : public Bundle {
public:
    ShowcaseCopy() {
        fs::copy(fs::path(KS_SAMPLES_DIR) / "showcase", path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    // Puts `code` into the showcase's frame, just before it moves the root; false when the
    // showcase no longer has that line.
    bool runBeforeFrameMove(const std::string& code) {
        std::ifstream in(path() / "main.js", std::ios::binary);
        std::string main((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t at = main.find("        root.frameMove(FRAME, totalFrames);\n");
        if (at == std::string::npos) return false;
        main.insert(at, code);
        write("main.js", main);
        return true;
    }
};

TEST(GameProgram, ShowcaseDrawsAndEndsWithStatusZero) {
    ShowcaseCopy bundle;
    // Documents of its own: the best score starts from nothing.
    const std::string documents =
        "KS_DOCUMENTS_DIR='" + (bundle.path() / "documents").string() + "'";
    const RunResult run = runGame(bundle.arg() + " --frames 90 --seconds 120", "2>&1", documents);
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("showcase: started: pipeline forward, 111 models"));
    EXPECT_THAT(run.output, HasSubstr("best score 0")) << run.output;
    EXPECT_THAT(run.output, testing::ContainsRegex("showcase: [0-9]+ frames, [0-9]+ draw calls, "
                                                   "[0-9]+ triangles, n/a render passes, main "));
    EXPECT_THAT(run.output, HasSubstr("showcase: done after 90 frames")) << run.output;
    // A game that sets up its skybox, effects and exit as the engine expects hears nothing back.
    EXPECT_THAT(run.output, Not(HasSubstr("[ERROR]"))) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("[WARN]"))) << run.output;
    // The best score is kept: a second run, with the deferred pipeline, starts from it.
    const RunResult again =
        runGame(bundle.arg() + " --frames 10 --seconds 120 -- deferred", "2>&1", documents);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_THAT(again.output, HasSubstr("started: pipeline deferred")) << again.output;
    EXPECT_THAT(again.output, HasSubstr("best score 90")) << again.output;
    EXPECT_THAT(again.output, Not(HasSubstr("[ERROR]"))) << again.output;
    EXPECT_THAT(again.output, Not(HasSubstr("[WARN]"))) << again.output;
}

// Each spoiled asset gives one line naming it and status 1, never a crash.
TEST(GameProgram, ShowcaseNamesAMissingOrBrokenAssetAndEndsWithStatusOne) {
    struct Spoil {
        const char* file;
        const char* text; // nullptr: removed
        const char* line;
    };
    const Spoil cases[] = {
        {"assets/chime.wav", nullptr, "showcase: missing asset assets/chime.wav"},
        {"assets/crate.png", "", "showcase: missing asset assets/crate.png"},
        {"assets/hero.json", "{\"bones\": [", "showcase: broken asset assets/hero.json"},
        {"assets/hero.atlas", "hero.png\nsize: what\n", "showcase: broken asset assets/hero.atlas"},
    };
    for (const Spoil& spoil : cases) {
        ShowcaseCopy bundle;
        if (spoil.text == nullptr) {
            fs::remove(bundle.path() / spoil.file);
        } else {
            bundle.write(spoil.file, spoil.text);
        }
        const RunResult run = runGame(bundle.arg() + " --frames 30 --seconds 60");
        ASSERT_TRUE(run.exited) << spoil.file << run.output;
        EXPECT_EQ(run.status, 1) << spoil.file << run.output;
        EXPECT_THAT(run.output, HasSubstr(spoil.line)) << spoil.file << run.output;
    }
}

// A game may submit a frame itself, render a camera itself or start its pipeline again. None of
// them may leave the render thread waiting for a frame slot that never comes back. Nor may the
// middleware manager, destroyed under its skeleton's draw records, leave them naming its buffers,
// and the device the root draws with is not destroyed under it.
TEST(GameProgram, ShowcaseThatSubmitsRendersOrActivatesItselfKeepsRunning) {
    struct Misuse {
        const char* script;
        const char* line; // what the engine says, if anything
    };
    const Misuse misuses[] = {
        {"device.queue.submit([device.commandBuffer]);", nullptr},
        {"root.pipeline.render([camera]);", nullptr},
        {"root.pipeline.activate(root.mainWindow.swapchain);", nullptr},
        {"middleware.MiddlewareManager.destroyInstance();", nullptr},
        {"device.destroy();",
         "Device.destroy: the engine draws with this device; it goes with the engine"},
        // Destroyed and made again over the same device, whose caches its materials hold.
        {"if (totalFrames === 20) { root.destroy(); root._initialize(null); } device.destroy();",
         "Device.destroy: the engine draws with this device; it goes with the engine"},
        {"root.mainWindow.swapchain.destroy();",
         "Swapchain.destroy: the render root draws into this swapchain; it goes with the root"},
        // Nor once the root is pointed elsewhere.
        {"root.device = null; device.destroy(); root.device = device;",
         "Device.destroy: the engine draws with this device; it goes with the engine"},
    };
    for (const Misuse& misuse : misuses) {
        ShowcaseCopy bundle;
        ASSERT_TRUE(bundle.runBeforeFrameMove(
            std::string("        if (totalFrames >= 20 && totalFrames < 26) { ") + misuse.script +
            " }\n"));
        const RunResult run = runGame(bundle.arg() + " --frames 40 --seconds 60");
        ASSERT_TRUE(run.exited) << misuse.script << run.output;
        EXPECT_EQ(run.status, 0) << misuse.script << run.output;
        EXPECT_THAT(run.output, HasSubstr("showcase: done after 40 frames")) << misuse.script;
        if (misuse.line != nullptr) {
            EXPECT_THAT(run.output, HasSubstr(misuse.line));
        }
    }
}

// Objects a game makes and reaches only through the objects that name them (a framebuffer's
// pass and textures, an input assembler's buffers, a set's layout, what a command buffer bound
// and has yet to flush) outlive a collection, on the engine's own device behind its render
// thread.
TEST(GameProgram, ShowcaseObjectsNamedOnlyByTheirHoldersOutliveACollection) {
    ShowcaseCopy bundle;
    ASSERT_TRUE(bundle.runBeforeFrameMove(R"(        if (totalFrames === 20) {
            globalThis.held = (() => {
                const rp = device.createRenderPass({colorAttachments: [{format: 35}]});
                const tex = device.createTexture({format: 35, width: 4, height: 4, usage: 0x12},
                                                 false);
                const vb = device.createBuffer({size: 64, usage: 0x20}, false);
                const layout = device.createDescriptorSetLayout({});
                const cmd = device.createCommandBuffer({queue: device.queue, type: 0});
                const ia = device.createInputAssembler({vertexBuffers: [vb]});
                cmd.bindInputAssembler(ia);
                return {fb: device.createFramebuffer({renderPass: rp, colorTextures: [tex]}),
                        ds: device.createDescriptorSet({layout: layout}), cmd: cmd};
            })();
        }
        if (totalFrames === 21) __jsb_gc__();
        if (totalFrames === 23) {
            device.flushCommands([held.cmd]);
            log('held after a collection: ' + JSON.stringify([
                held.fb.colorTextures[0].width, held.fb.renderPass !== null,
                held.ds.layout !== null]));
        }
)"));
    const RunResult run = runGame(bundle.arg() + " --frames 30 --seconds 60");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("held after a collection: [4,true,true]")) << run.output;
}

// What a game hands the engine and then lets go of, or destroys under the objects that draw it,
// is never freed under them: the engine holds what it names, and a destroyed object is seen gone.
// A full collection runs before every frame after the change (the sanitizer builds catch a read
// of freed memory; every build checks the game runs on without an error line).
TEST(GameProgram, ShowcaseObjectsAScriptLetsGoOfOrDestroysAreNeverFreedUnderTheirUsers) {
    struct Door {
        const char* name;
        const char* script; // runs at frame 20
    };
    const Door doors[] = {
        {"a sprite's material, named only by its draw info",
         "sprites.forEach(function (each) {"
         "    each.entity.getStaticRenderDrawInfo(0).material = makeMaterial(spriteEffect);"
         "    each.draw = null; });"},
        {"a scheduled skeleton animation the script drops",
         "(function () { var a = new spine.SkeletonAnimation();"
         "    spine.initSkeletonRenderer(a, 'hero');"
         "    var n = new jsb.Node('hero2'); world.addChild(n); n.setLayer(UI_LAYER); activate(n);"
         "    batcher.syncRootNodesToNative([hud, heroNode, n]);"
         "    var e = new n2d.RenderEntity(1); e.node = n;"
         "    new Uint8Array(e.getEntitySharedBufferForJS())[10] = 1;"
         "    a.setRenderEntity(e); a.setMaterial(makeMaterial(skeletonEffect));"
         "    a.setAnimation(0, 'wave', true); a.beginSchedule(); })();"},
        {"a mesh's rendering data destroyed under its model", "armMesh.destroyRenderingMesh();"},
        {"a sub-mesh destroyed under its model", "armMesh.renderingSubMeshes[0].destroy();"},
        {"a shader variant destroyed under its pass",
         "standardMaterial.getPasses()[0].getShaderVariant().destroy();"},
    };
    for (const Door& door : doors) {
        ShowcaseCopy bundle;
        ASSERT_TRUE(bundle.runBeforeFrameMove(std::string("        if (totalFrames === 20) { ") +
                                              door.script +
                                              " }\n        if (totalFrames > 20) "
                                              "jsb.garbageCollect();\n"));
        const RunResult run = runGame(bundle.arg() + " --frames 40 --seconds 60");
        ASSERT_TRUE(run.exited) << door.name << run.output;
        EXPECT_EQ(run.status, 0) << door.name << run.output;
        EXPECT_THAT(run.output, HasSubstr("showcase: done after 40 frames")) << door.name;
        EXPECT_THAT(run.output, Not(HasSubstr("[ERROR]"))) << door.name << run.output;
    }
}

// Ten restarts of the script engine with the game running, in each pipeline: the objects each
// run made go with it (the sanitizer builds check at exit that nothing leaked), and the game
// starts again every time.
TEST(GameProgram, ShowcaseRestartsTenTimesInEachPipeline) {
    for (const char* pipeline : {"forward", "deferred", "graph"}) {
        ShowcaseCopy bundle;
        ASSERT_TRUE(bundle.runBeforeFrameMove(R"(        if (totalFrames === 5) {
            var restarts = Number(sys.localStorage.getItem('restarts') || 0);
            if (restarts < 10) {
                sys.localStorage.setItem('restarts', String(restarts + 1));
                __restartVM();
                return;
            }
        }
)"));
        const std::string documents =
            "KS_DOCUMENTS_DIR='" + (bundle.path() / "documents").string() + "'";
        const RunResult run =
            runGame(bundle.arg() + " --frames 200 --seconds 120 -- " + pipeline, "2>&1", documents);
        ASSERT_TRUE(run.exited) << pipeline << run.output;
        EXPECT_EQ(run.status, 0) << pipeline << run.output;
        size_t starts = 0;
        for (size_t at = run.output.find("showcase: started"); at != std::string::npos;
             at = run.output.find("showcase: started", at + 1)) {
            ++starts;
        }
        EXPECT_EQ(starts, 11U) << pipeline << run.output;
        EXPECT_THAT(run.output, HasSubstr("showcase: done after 150 frames")) << pipeline;
    }
}

// The root deletes its pipeline bridge, debug view, 2D batcher and swapchains outright, whatever
// a script holds: a script object of one of them then reads undefined instead of freed memory.
TEST(GameProgram, ShowcaseObjectsTheRootDeletedReadUndefined) {
    ShowcaseCopy bundle;
    ASSERT_TRUE(bundle.runBeforeFrameMove(R"(        if (totalFrames === 20) {
            var bridge = root.pipeline, debug = root.debugView, batcher = root.getBatcher2D();
            var swapchain = root.mainWindow.swapchain;
            var before = [typeof bridge.constantMacros, typeof debug.singleMode,
                          swapchain.width > 0, batcher !== null];
            var next = new nr.ForwardPipeline();
            next.initialize({tag: 0, flows: []});
            root.setRenderPipeline(next);
            // A new bridge may take the old one's place; its script object then stays its own.
            var replaced = root.pipeline === bridge || bridge.constantMacros === undefined;
            var held = root.pipeline;
            root.destroy();
            log('held after destroy: ' + JSON.stringify([before, replaced, held.constantMacros,
                held.getMacroString('KS_USE_HDR'), debug.singleMode, swapchain.width,
                root.pipeline, root.debugView]));
        }
)"));
    const RunResult run = runGame(bundle.arg() + " --frames 30 --seconds 60");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("held after destroy: [[\"string\",\"number\",true,true],"
                                      "true,null,null,null,null,null,null]"))
        << run.output;
}

// A script may reach parts of the pipeline's scene data by other roads than the scene data's own
// getters (a render scene's octree, a settings record's render-side object), then let the
// pipeline go: what it holds keeps the scene data, and reads it, after the collector ran.
TEST(GameProgram, ShowcasePartsOfAPipelinesSceneDataOutliveThePipeline) {
    ShowcaseCopy bundle;
    ASSERT_TRUE(bundle.runBeforeFrameMove(R"(        if (totalFrames === 20) {
            var sceneGlobals = world.getSceneGlobals();
            renderScene.activate(); // follows the pipeline's tree
            sceneGlobals.activate(world); // the records name the pipeline's objects
            var parts = [renderScene.getOctree(), sceneGlobals.getFogInfo()._resource,
                         sceneGlobals.getShadowsInfo()._resource,
                         sceneGlobals.getSkyboxInfo()._resource];
            var next = new nr.ForwardPipeline();
            next.initialize({tag: 0, flows: []});
            root.setRenderPipeline(next);
            pipeline = next;
            world.getSceneGlobals().activate(world);
            __jsb_gc__();
            log('parts after the collector: ' + JSON.stringify([typeof parts[0].isEnabled(),
                typeof parts[1].enabled, typeof parts[2].enabled, typeof parts[3].enabled]));
        }
)"));
    const RunResult run = runGame(bundle.arg() + " --frames 30 --seconds 60");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output,
                HasSubstr("parts after the collector: [\"boolean\",\"boolean\",\"boolean\","
                          "\"boolean\"]"))
        << run.output;
}

// The render graph's pipeline starts from the bundle's layouts and draws without an error; a
// spoiled layout archive is named and ends the game, never a silent switch to another pipeline.
TEST(GameProgram, ShowcaseDrawsThroughTheRenderGraphAndNamesABrokenLayoutArchive) {
    ShowcaseCopy bundle;
    const RunResult run = runGame(bundle.arg() + " --frames 40 --seconds 120 -- graph", "2>&1");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("showcase: started: pipeline graph, 111 models"));
    EXPECT_THAT(run.output, HasSubstr("showcase: done after 40 frames")) << run.output;
    // Every draw finds the sets its shader reads (the 2D scene's sprite texture included).
    EXPECT_THAT(run.output, Not(HasSubstr("[ERROR]"))) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("[WARN]"))) << run.output;
    // What a layout archive without the effects' stage and phase, or a pass without its
    // attachments, would log.
    for (const char* line : {"Invalid render phase", "phase not found", "program not found",
                             "names no layout vertex", "Invalid pixel format"}) {
        EXPECT_THAT(run.output, Not(HasSubstr(line))) << run.output;
    }

    bundle.write("assets/layout-graph.bin", "not a layout archive");
    const RunResult broken = runGame(bundle.arg() + " --frames 10 --seconds 60 -- graph", "2>&1");
    ASSERT_TRUE(broken.exited) << broken.output;
    EXPECT_EQ(broken.status, 1) << broken.output;
    EXPECT_THAT(broken.output, HasSubstr("showcase: broken asset assets/layout-graph.bin"))
        << broken.output;
    EXPECT_THAT(broken.output, Not(HasSubstr("started: pipeline"))) << broken.output;
}

} // namespace game_showcase
// ---- registered skeleton data, end to end

#include "tests/support/spine/JsonWriter.h"

// A game registers skeleton data from its JSON text, atlas text and a middleware texture per
// page, binds an animation to it, plays it beside a shared cache animation through the middleware
// manager, reads a region's world vertices, and disposes the data while both still play.
TEST(GameProgram, RegisteredSkeletonDataPlaysAndIsDisposedFromScript) {
    using namespace kstest::spine;
    const SkeletonDesc description = fullSkeleton();
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("hero.json", writeJson(description));
    bundle.write("hero.atlas", atlasFor(description));
    bundle.write("main.js", R"(
var FRAME = 1 / 60;
var files = jsb.FileUtils.getInstance();
var json = files.getStringFromFile('hero.json');
var atlas = files.getStringFromFile('hero.atlas');
function texturesOf(first) {
    var textures = {};
    atlas.split('\n').filter(function (line) { return /\.png$/.test(line.trim()); })
        .forEach(function (page, i) {
            var t = new middleware.Texture2D();
            t.setRealTextureIndex(first + i);
            textures[page.trim()] = t;
        });
    return textures;
}
var destroyed = [];
spine.SkeletonDataMgr.getInstance().setDestroyCallback(function (index) { destroyed.push(index); });
var hero = spine.initSkeletonData('hero', json, atlas, texturesOf(10), 1);
var spare = spine.initSkeletonData('spare', json, atlas, texturesOf(20), 1);
console.log('registered ' + (hero instanceof spine.SkeletonData) + ' ' +
            (spare instanceof spine.SkeletonData) + ' ' + (hero !== spare));

var notes = [];
var anim = new spine.SkeletonAnimation();
spine.initSkeletonRenderer(anim, 'hero');
var entities = [new n2d.RenderEntity(1), new n2d.RenderEntity(1)];
anim.setRenderEntity(entities[0]);
anim.setStartListener(function (e) { notes.push('start ' + e.animation.name); });
anim.setAnimation(0, 'walk', true);
anim.beginSchedule();
var cached = new spine.SkeletonCacheAnimation('hero', true);
cached.setRenderEntity(entities[1]);
cached.setStartListener(function (name) { notes.push('cached start ' + name); });
cached.setAnimation('walk', true);
cached.beginSchedule();
var manager = middleware.MiddlewareManager.getInstance();

var frames = 0;
var filled = false;
function gameTick() {
    if (frames === 15) return;
    frames++;
    manager.update(FRAME);
    manager.render(FRAME);
    filled = filled || manager.getVBTypedArrayLength(6, 0) > 0 ||
             manager.getVBTypedArrayLength(7, 0) > 0;
    if (frames === 10) {
        var body = anim.findSlot('body');
        var corners = new Float32Array(8);
        body.getAttachment().computeWorldVertices(body.bone, corners, 0, 2);
        console.log('region ' + Array.from(corners).join(' '));
        spine.disposeSkeletonData('hero');
        spine.disposeSkeletonData('spare');
        console.log('after dispose ' + destroyed.join(',') + ' hero ' +
                    spine.retainSkeletonData('hero'));
    }
    if (frames < 15) return;
    console.log('notes ' + notes.join(','));
    console.log('vertices ' + filled);
    console.log('still playing ' + (anim.getCurrent(0).animation.name) + ' ' +
                anim.findBone('hand').worldX + ' ' + destroyed.join(','));
    jsb.onClose = function () { __exit(); };
    __close();
}
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 60");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("registered true true true")) << run.output;
    EXPECT_THAT(run.output, HasSubstr("notes start walk,cached start walk")) << run.output;
    EXPECT_THAT(run.output, HasSubstr("vertices true")) << run.output;
    // "spare" was never bound: its callback came at once; "hero" stays while both play.
    EXPECT_THAT(run.output, HasSubstr("after dispose 20 hero undefined")) << run.output;
    EXPECT_THAT(run.output, HasSubstr("still playing walk ")) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("[ERROR]"))) << run.output;

    // The same data and ten updates through the native runtime.
    ks::FileUtilsApple files;
    spine::SkeletonAnimation* native = spine::SkeletonAnimation::createWithJsonFile(
        (bundle.path() / "hero.json").string(), (bundle.path() / "hero.atlas").string());
    ASSERT_NE(native, nullptr);
    native->addRef();
    ASSERT_NE(native->getSkeleton(), nullptr);
    native->setAnimation(0, "walk", true);
    for (int i = 0; i < 10; ++i) native->update(1.0F / 60);
    spine::Slot* body = native->findSlot("body");
    ASSERT_NE(body, nullptr);
    float corners[8] = {};
    static_cast<spine::RegionAttachment*>(body->getAttachment())
        ->computeWorldVertices(body->getBone(), corners, 0, 2);
    const size_t regionAt = run.output.find("region ");
    ASSERT_NE(regionAt, std::string::npos) << run.output;
    double printed[8] = {};
    ASSERT_EQ(std::sscanf(run.output.c_str() + regionAt, "region %lf %lf %lf %lf %lf %lf %lf %lf",
                          &printed[0], &printed[1], &printed[2], &printed[3], &printed[4],
                          &printed[5], &printed[6], &printed[7]),
              8)
        << run.output;
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(printed[i], double(corners[i])) << i;
    native->release();
}

// ---- The render-graph path from script: layout bytes, the factory, the root on its pipeline

// The script builds a layout archive (pass "default" with subpass "main") as a Uint8Array,
// starts the render-graph path with it and renders three frames of one pass whose subpass
// clears the main window to green, with no line of refusal on the way. (The window's drawable
// cannot be read back here; the binding tests check the recorded pass and its clear.)
TEST(GameProgram, RenderGraphFramesFromScriptThroughTheFactory) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
function layoutArchive() {
    var bytes = [], view = new DataView(new ArrayBuffer(8));
    function number(n) {
        view.setFloat64(0, n, true);
        for (var i = 0; i < 8; ++i) bytes.push(view.getUint8(i));
    }
    function text(s) {
        number(s.length);
        for (var i = 0; i < s.length; ++i) bytes.push(s.charCodeAt(i));
    }
    number(2); number(0); number(2); number(0);
    number(0); number(4294967295); text('default'); number(0); number(0); number(0);
    number(0); number(0); text('main'); number(0); number(0); number(0);
    for (var i = 0; i < 5; ++i) number(0);
    return new Uint8Array(bytes);
}
var device = gfx.DeviceManager.create();
var root = new jsb.Root(device);
root._initialize(null);
var module = render.Factory.init(device, layoutArchive());
var switched = root.setRenderPipeline();
var ppl = render.Factory.createPipeline();
var scene = root.createScene({name: 'main'});
var camera = root.createCamera();
camera.initialize({name: 'main', node: new jsb.Node('eye'), window: root.mainWindow});
camera.attachToScene(scene);
var window = root.mainWindow;
var colour = window.framebuffer.colorTextures[0];
for (var i = 0; i < 3; ++i) {
    ppl.beginSetup();
    ppl.addRenderWindow('main', colour.format, colour.width, colour.height, window);
    var sub = ppl.addRenderPass(colour.width, colour.height, 'default').addRenderSubpass('main');
    sub.addRenderTarget('main', 2, '', 1, 0, {x: 0, y: 1, z: 0, w: 1});
    sub.addQueue().addScene(camera, 0);
    ppl.endSetup();
    root.frameMove(1 / 60, i);
}
console.log('render graph: ' + [switched, module.getPassID('default'),
    module.getSubpassID(0, 'main'), ppl === root.pipeline,
    ppl instanceof render.Pipeline].join('|'));
jsb.onClose = function () { __exit(); };
__close();
)");
    const RunResult run = runGame(bundle.arg() + " --seconds 30");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("render graph: true|0|1|true|true")) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("[ERROR]"))) << run.output;
}

namespace {

// A run of the program that the test signals: started at once, read up to a line of its
// output, signalled, then read to its end. A run still going after 90 s is killed, so that a
// program that never ends fails its test instead of hanging it.
class SignalledGame {
public:
    SignalledGame(const std::vector<std::string>& arguments, const fs::path& documents) {
        _deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        std::vector<std::string> argv{KS_GAME_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        _pid = ::fork();
        if (_pid == 0) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::dup2(pipeFds[1], STDERR_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            ::setenv("ALSOFT_DRIVERS", "null", 1);
            ::setenv("KS_DOCUMENTS_DIR", documents.c_str(), 1);
            std::vector<char*> pointers;
            for (std::string& argument : argv) pointers.push_back(argument.data());
            pointers.push_back(nullptr);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        _output = pipeFds[0];
    }
    ~SignalledGame() {
        if (_output >= 0) ::close(_output);
        if (_pid > 0 && !_reaped) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    SignalledGame(const SignalledGame&) = delete;
    SignalledGame& operator=(const SignalledGame&) = delete;

    // Reads until the output holds `text`; false when the program ended (or hung) first.
    bool waitFor(const std::string& text) {
        while (_text.find(text) == std::string::npos) {
            if (!readSome()) return false;
        }
        return true;
    }
    void signal(int number) const { ::kill(_pid, number); }
    RunResult finish() {
        while (readSome()) {}
        RunResult result;
        result.output = _text;
        if (_pid <= 0) return result;
        if (std::chrono::steady_clock::now() >= _deadline) ::kill(_pid, SIGKILL);
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _reaped = true;
        result.exited = WIFEXITED(status);
        result.status =
            result.exited ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? WTERMSIG(status) : -1);
        return result;
    }

private:
    bool readSome() {
        if (_output < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            _deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{_output, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::read(_output, buffer, sizeof buffer);
        if (got <= 0) return false;
        _text.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t _pid{-1};
    int _output{-1};
    bool _reaped{false};
    std::string _text;
    std::chrono::steady_clock::time_point _deadline;
};

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Ctrl-C and SIGTERM close the game as the system's terminate would: its close handler runs
// once and what it stores is kept; the status tells which signal ended the run, also when the
// game does not exit within the terminate's frames.
TEST(GameProgram, AnInterruptClosesTheGameOnceAndKeepsWhatItStored) {
    struct Case {
        const char* what;
        int signal;
        const char* exits; // the close handler's last statement
        int status;
        const char* line;
        bool safetyNet; // the game never exits: the bound ends it, with the safety net's status
    };
    const Case cases[] = {
        {"SIGINT, the game exits", SIGINT, "__exit();", 130,
         "kestrel-game: interrupted (SIGINT): closing the game\n", false},
        {"SIGTERM, the game stays", SIGTERM, "", 3,
         "kestrel-game: interrupted (SIGTERM): closing the game\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path documents = kstest::makeTempDir("ks-game-signal-documents");
        ASSERT_FALSE(documents.empty());
        Bundle bundle;
        bundle.write("service.json", R"({"serviceClasses": []})");
        bundle.write("main.js", std::string(R"(
console.log('game: stored before: ' + sys.localStorage.getItem('saved'));
var frames = 0, closes = 0;
function gameTick() { if (++frames === 3) console.log('game: running'); }
jsb.onClose = function () {
    closes++;
    sys.localStorage.setItem('saved', 'on close ' + closes);
    console.log('game: closed ' + closes);
    )") + c.exits + "\n};\n");
        {
            SignalledGame game({bundle.path().string()}, documents);
            ASSERT_TRUE(game.waitFor("game: running")) << game.finish().output;
            game.signal(c.signal);
            const RunResult run = game.finish();
            ASSERT_TRUE(run.exited) << run.output;
            EXPECT_EQ(run.status, c.status) << run.output;
            EXPECT_EQ(countOf(run.output, c.line), 1U) << run.output;
            EXPECT_EQ(countOf(run.output, "game: closed "), 1U) << run.output;
            EXPECT_THAT(run.output, Not(HasSubstr("__exit() was called before __close()")));
            EXPECT_EQ(countOf(run.output,
                              "[WARN]: The game did not exit within 300 frames of "
                              "terminating; releasing it"),
                      c.safetyNet ? 1U : 0U)
                << run.output;
        }
        // The next run finds what the close handler stored.
        const RunResult next = runGame(bundle.arg() + " --frames 2", "2>&1",
                                       "KS_DOCUMENTS_DIR='" + documents.string() + "'");
        EXPECT_THAT(next.output, HasSubstr("game: stored before: on close 1")) << next.output;
        std::error_code ignored;
        fs::remove_all(documents, ignored);
    }
}

// A second signal ends the program at once, even while the close handler is stuck.
TEST(GameProgram, ASecondSignalEndsTheProgramAtOnce) {
    const fs::path documents = kstest::makeTempDir("ks-game-signal-documents");
    ASSERT_FALSE(documents.empty());
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
var frames = 0;
function gameTick() { if (++frames === 3) console.log('game: running'); }
jsb.onClose = function () { console.log('game: closing'); while (true) {} };
)");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        SignalledGame game({bundle.path().string()}, documents);
        ASSERT_TRUE(game.waitFor("game: running")) << game.finish().output;
        game.signal(signal);
        ASSERT_TRUE(game.waitFor("game: closing")) << game.finish().output;
        game.signal(signal);
        const RunResult run = game.finish();
        ASSERT_TRUE(run.exited) << run.output;
        EXPECT_EQ(run.status, 128 + signal) << run.output;
    }
    std::error_code ignored;
    fs::remove_all(documents, ignored);
}

// A frame stuck in a loop under --frames never reaches the frame limit: the watchdog stops it
// after 10 seconds without a sign of life.
TEST(GameProgram, FrameLimitStopsAFrameThatNeverReturns) {
    Bundle bundle;
    bundle.write("service.json", R"({"serviceClasses": []})");
    bundle.write("main.js", R"(
var frames = 0;
function gameTick() { if (++frames === 3) { console.log('game: looping'); while (true) {} } }
)");
    const RunResult run = runGame(bundle.arg() + " --frames 5");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_THAT(run.output, HasSubstr("game: looping"));
    EXPECT_THAT(run.output, HasSubstr("kestrel-game: a script did not return within 10 seconds "
                                      "(--frames 5): it was stopped\n"));
}

// With the sample adapter, a game that waits for no frame callback, timer or request and has
// not closed is told so once; the run still ends on its limit.
TEST(GameProgram, AGameWithNothingLeftToRunIsToldSoOnce) {
    constexpr const char* LINE =
        "kestrel-game: the game has nothing left to run: it ends on __close or a time limit\n";
    // A server that never answers: a request or a download stays open.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 16), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    struct Case {
        const char* what;
        std::string game;
        size_t lines;
    };
    const Case cases[] = {
        {"a frame callback threw", R"(
var frames = 0;
function frame() {
    if (++frames === 3) throw new Error('broken frame');
    requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
)",
         1},
        {"the last timer ran", "setTimeout(function () { console.log('game: timer ran'); }, 20);\n",
         1},
        {"frames keep coming",
         "function frame() { requestAnimationFrame(frame); }\n"
         "requestAnimationFrame(frame);\n",
         0},
        {"a timer waits", "setTimeout(function () {}, 1000000);\n", 0},
        // The runner goes by what it is told, whoever tells it: a game without the adapter too.
        {"a gameTick of its own says nothing waits",
         "var ticks = 0;\n"
         "gameTick = function () { if (++ticks === 3) __setPendingWork(false); };\n",
         1},
        {"a gameTick of its own says only that something waits",
         "gameTick = function () { __setPendingWork(true); };\n", 0},
        // A restart brings in new scripts with frames of their own: no hint in between.
        {"a restart", R"(
var restarted = sys.localStorage.getItem('restarted') === 'yes';
if (restarted) sys.localStorage.removeItem('restarted');
var frames = 0;
var frame = function () {
    if (++frames === 2 && !restarted) {
        sys.localStorage.setItem('restarted', 'yes');
        __restartVM();
    }
    requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
)",
         0},
        // The count read is the new scripts' own: the one read before the restart went with it.
        {"a restart, then a frame callback threw", R"(
var restarted = sys.localStorage.getItem('restarted') === 'yes';
if (restarted) sys.localStorage.removeItem('restarted');
var frames = 0;
var frame = function () {
    if (++frames === 2 && !restarted) {
        sys.localStorage.setItem('restarted', 'yes');
        __restartVM();
    }
    if (restarted && frames === 3) throw new Error('broken frame');
    requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
)",
         1},
        {"a request is open",
         "var request = new XMLHttpRequest();\n"
         "request.open('GET', '" +
             url + "');\nrequest.send();\n",
         0},
        {"a download is open",
         "var downloader = new jsb.Downloader();\n"
         "downloader.createDownloadTask('" +
             url + "file', jsb.FileUtils.getInstance().getWritablePath() + 'file.bin');\n",
         0},
    };
    std::ifstream adapterFile(std::string(KS_SAMPLES_DIR) + "/template/jsb-adapter/web-adapter.js");
    const std::string adapter((std::istreambuf_iterator<char>(adapterFile)), {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bundle bundle;
        bundle.write("jsb-adapter/web-adapter.js", adapter);
        bundle.write("service.json", R"({"serviceClasses": []})");
        bundle.write("main.js", c.game +
                                    "jsb.onClose = function () { console.log('game: closed'); "
                                    "__exit(); };\n");
        const RunResult run = runGame(bundle.arg() + " --frames 30");
        ASSERT_TRUE(run.exited) << run.output;
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(countOf(run.output, LINE), c.lines) << run.output;
        EXPECT_THAT(run.output, HasSubstr("game: closed"));
        // The hint comes before the close the limit started, never after it.
        if (c.lines == 1) {
            EXPECT_LT(run.output.find(LINE), run.output.find("game: closed"));
        }
    }
    ::close(server);
}

// Each game has files of its own: two bundles run with the same home folder do not see each
// other's local storage, and their folders are named by the identifier or by the bundle path.
TEST(GameProgram, EachGameHasItsOwnDocumentsFolder) {
    const fs::path home = kstest::makeTempDir("ks-game-home");
    ASSERT_FALSE(home.empty());
    Bundle named;
    named.write("service.json", R"({"serviceClasses": [], "identifier": "ks-test.puzzle_2"})");
    Bundle unnamed;
    unnamed.write("service.json", R"({"serviceClasses": []})");
    for (const Bundle* bundle : {&named, &unnamed}) {
        bundle->write("jsb-adapter/web-adapter.js",
                      "jsb.fileUtils = jsb.FileUtils.getInstance();\n");
        bundle->write("main.js", "var me = '" + bundle->path().filename().string() + "';\n" + R"(
console.log('game: best was ' + sys.localStorage.getItem('best'));
sys.localStorage.setItem('best', me);
console.log('game: files in ' + jsb.fileUtils.getWritablePath());
jsb.onClose = function () { __exit(); };
__close();
)");
    }
    const std::string environment = "HOME='" + home.string() + "'";
    auto run = [&](const Bundle& bundle) {
        return runGame(bundle.arg() + " --seconds 30", "2>&1", environment).output;
    };
    const fs::path games = home / ".local/share/kestrel/games";
    const std::string first = run(named);
    EXPECT_THAT(first, HasSubstr("game: best was null"));
    EXPECT_THAT(first,
                HasSubstr("game: files in " + (games / "ks-test.puzzle_2/Documents/").string()));
    const std::string other = run(unnamed);
    EXPECT_THAT(other, HasSubstr("game: best was null")) << other;
    EXPECT_THAT(run(named), HasSubstr("game: best was " + named.path().filename().string()));
    EXPECT_THAT(run(unnamed), HasSubstr("game: best was " + unnamed.path().filename().string()));

    // The unnamed game's folder: its folder name and 16 hex digits of its path's hash.
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(games)) {
        folders.push_back(entry.path().filename().string());
    }
    std::sort(folders.begin(), folders.end());
    ASSERT_EQ(folders.size(), 2U);
    const std::string prefix = unnamed.path().filename().string() + "-";
    const std::string derived = folders[0] == "ks-test.puzzle_2" ? folders[1] : folders[0];
    EXPECT_EQ(derived.rfind(prefix, 0), 0U) << derived;
    ASSERT_EQ(derived.size(), prefix.size() + 16) << derived;
    EXPECT_EQ(derived.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos)
        << derived;
    EXPECT_THAT(other, HasSubstr("game: files in " + (games / derived / "Documents/").string()));
    EXPECT_TRUE(fs::exists(games / derived / "Documents/jsb.sqlite"));
    EXPECT_TRUE(fs::exists(games / "ks-test.puzzle_2/Documents/jsb.sqlite"));
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

} // namespace
