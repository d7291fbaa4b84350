// One frame of the drawing sample (samples/showcase, forward pipeline) on the Metal layer, the
// game started in this process as kestrel-game starts it: the delegate launches the shell, the
// engine runs the bundle's scripts, and each frame is one engine tick (the sample's frame callback
// turns its nodes, drives the skeleton and ends with Root.frameMove, whose present hands the
// frame to the render thread). "ours" is the CPU time the frame costs on every thread it runs on:
// the main thread over the tick, the render thread running the frame's backend calls, and the
// Metal layer's completion thread running the committed command buffers. "baseline" replays the
// backend calls of one steady frame, captured once through the device agent
// (bench/FrameReplay.h), directly on the backend from arrays: the floor of a frame that must
// issue those commands, counted the same way (the replaying thread and the completion thread).
// Each side waits for its frame's command buffers to complete before the next frame (a game
// frame is far longer than the render and completion work behind it), so what a commit costs the
// completion thread is counted on both sides wherever the threads run; the waits themselves are
// not counted.
//
// Counters on ours: "main_us/frame", "render_us/frame" and "completion_us/frame", the three
// threads' shares, and "span_us/frame", the main thread's CPU time from the tick's start to the
// end of the frame callback (the span the sample's own "main M ms per frame" covers, less the
// wall time spent waiting at the present). Before the run the program checks that the replayed
// frame issues the captured frame's calls, on the Metal layer's call log, and stops with status
// 1 when it does not.

#include "app-shell/AppDelegate.h"
#include "bench/FrameReplay.h"
#include "bench/RatioReporter.h"
#include "kestrel/foundation/Events.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"
#include "kestrel/platform/BasePlatform.h"
#include "platform-shims/foundation/Bundle.h"
#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/objc-runtime/Runtime.h"
#include "platform-shims/uikit/UIApplication.h"

#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Past the start-up: programs compiled, the atlas page uploaded, the first collections run.
constexpr int WARM_UP_FRAMES = 300;

std::shared_ptr<AppDelegate> gDelegate;
ks::bench::FrameCalls gFrame;
double gRenderUsMin = -1.0;
long gRenderThreadId = 0;
long gCompletionThreadId = 0;

// The launch kestrel-game makes, without its run loop: frames are run one by one.
bool startShowcase(const std::string& bundle) {
    ns::Bundle::setMainBundlePath(bundle);
    setenv("ALSOFT_DRIVERS", "null", 0); // no sound card needed
    AppDelegate::load();
    ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    if (platform == nullptr || platform->init() != 0) return false;
    // The game ends itself after its play frames: far more than any run takes.
    const char* argv[] = {"bench_showcase_frame", bundle.c_str(), "--", "--play-frames",
                          "2000000000"};
    platform->run(int(std::size(argv)), argv);
    objc::Class* cls = objc::classFromString(AppDelegate::CLASS_NAME);
    if (cls == nullptr) return false;
    gDelegate = std::dynamic_pointer_cast<AppDelegate>(cls->createInstance());
    if (!gDelegate) return false;
    ui::Application* app = ui::Application::sharedApplication();
    app->setDelegate(gDelegate);
    gDelegate->applicationDidFinishLaunchingWithOptions(app, nullptr);
    gDelegate->applicationDidBecomeActive(app);
    return ks::gfx::DeviceAgent::getInstance() != nullptr;
}

void runFrame() { ks::BasePlatform::getPlatform()->runFrame(); }

ks::gfx::Device* backend() { return ks::gfx::DeviceAgent::getInstance()->getActor(); }

void waitForRenderThread() {
    ks::gfx::DeviceAgent::getInstance()->getMessageQueue()->kickAndWait();
}

// The Metal layer's calls of what ran since the last take, by kind ("render.drawPrimitives"),
// in order; the frame's commit notes left out.
std::vector<std::string> takeCallKinds() {
    mtl::shim::waitForCompletionThread();
    std::vector<std::string> kinds;
    for (const std::string& call : mtl::shim::CallLog::take()) {
        const std::string kind = call.substr(0, call.find(' '));
        if (kind != "device") kinds.push_back(kind);
    }
    return kinds;
}

std::map<std::string, int> countKinds(const std::vector<std::string>& kinds) {
    std::map<std::string, int> counts;
    for (const std::string& kind : kinds) ++counts[kind];
    return counts;
}

// Captures one steady frame and checks that replaying it issues the same Metal calls, in the
// same order, as the engine's frame did. Prints what it found; false when they differ.
bool captureFrame() {
    ks::bench::FrameCapture capture;
    capture.install();
    mtl::shim::CallLog::clear();
    mtl::shim::CallLog::setEnabled(true);
    runFrame();
    const std::string problems = capture.finish();
    const std::vector<std::string> engineCalls = takeCallKinds();
    gFrame = std::move(capture.calls);
    gRenderThreadId = capture.renderThreadId;
    // Without a render thread the backend calls run on this thread, already counted.
    if (gRenderThreadId == syscall(SYS_gettid)) gRenderThreadId = -1;

    // Nothing else drives the backend while the replay runs: the render thread has caught up.
    waitForRenderThread();
    gFrame.replay(backend());
    const std::vector<std::string> replayCalls = takeCallKinds();
    mtl::shim::CallLog::setEnabled(false);

    using ks::bench::FrameOp;
    const uint32_t setWrites =
        gFrame.count(FrameOp::SET_BIND_BUFFER) + gFrame.count(FrameOp::SET_BIND_SAMPLER) +
        gFrame.count(FrameOp::SET_BIND_TEXTURE) + gFrame.count(FrameOp::SET_UPDATE) +
        gFrame.count(FrameOp::SET_FORCE_UPDATE);
    std::printf(
        "showcase_frame: captured %zu calls: %u render passes, %u pipeline binds, %u "
        "descriptor binds, %u input assemblers, %u draws, %u buffer updates and %u "
        "command buffer updates, %u descriptor-set writes, %u submit, %u present; %zu "
        "Metal calls\n",
        gFrame.steps.size(), gFrame.count(FrameOp::BEGIN_RENDER_PASS),
        gFrame.count(FrameOp::BIND_PIPELINE_STATE), gFrame.count(FrameOp::BIND_DESCRIPTOR_SET),
        gFrame.count(FrameOp::BIND_INPUT_ASSEMBLER), gFrame.count(FrameOp::DRAW),
        gFrame.count(FrameOp::BUFFER_UPDATE), gFrame.count(FrameOp::UPDATE_BUFFER), setWrites,
        gFrame.count(FrameOp::SUBMIT), gFrame.count(FrameOp::PRESENT), engineCalls.size());
    std::string left;
    for (const auto& [name, count] : capture.notReplayed) {
        left += " " + name + " x" + std::to_string(count);
    }
    std::printf("showcase_frame: messages the replay does not issue:%s\n",
                left.empty() ? " none" : left.c_str());
    bool same = problems.empty();
    if (!problems.empty()) {
        std::fprintf(stderr, "showcase_frame: the capture is not the whole frame: %s\n",
                     problems.c_str());
    }
    if (replayCalls != engineCalls) {
        same = false;
        std::fprintf(stderr,
                     "showcase_frame: the replay's Metal calls differ from the frame's "
                     "(%zu against %zu):\n",
                     replayCalls.size(), engineCalls.size());
        const auto engine = countKinds(engineCalls);
        const auto replay = countKinds(replayCalls);
        for (const auto& [kind, count] : engine) {
            const auto found = replay.find(kind);
            const int replayed = found == replay.end() ? 0 : found->second;
            if (replayed != count) {
                std::fprintf(stderr, "  %s: frame %d, replay %d\n", kind.c_str(), count, replayed);
            }
        }
        for (const auto& [kind, count] : replay) {
            if (engine.count(kind) == 0)
                std::fprintf(stderr, "  %s: frame 0, replay %d\n", kind.c_str(), count);
        }
    }
    return same;
}

// The CPU time so far of a thread of this process by its system id, in nanoseconds; -1 when it
// cannot be read, 0 for the id -1 (no thread of its own). The clock id is the kernel's per-thread
// CPU clock of that id (what pthread_getcpuclockid makes of a thread), read up to now even while
// the thread runs.
int64_t threadCpuNs(long threadId) {
    if (threadId == -1) return 0; // a thread counted elsewhere
    if (threadId == 0) return -1;
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned long>(threadId) << 3) | 6);
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return -1;
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The Metal layer's completion thread: the thread a committed buffer's handlers run on.
long findCompletionThread() {
    std::shared_ptr<mtl::Device> device = mtl::CreateSystemDefaultDevice();
    if (!device) return 0;
    std::shared_ptr<mtl::CommandQueue> queue = device->newCommandQueue();
    std::shared_ptr<mtl::CommandBuffer> buffer = queue ? queue->commandBuffer() : nullptr;
    if (!buffer) return 0;
    std::atomic<long> id{0};
    buffer->addCompletedHandler([&id](mtl::CommandBuffer*) { id = syscall(SYS_gettid); });
    buffer->commit();
    mtl::shim::waitForCompletionThread();
    return id.load();
}

// The frame callback's span: from the tick's start to the end of the Tick event, whose listener
// bound here runs after the one that calls the script's gameTick.
struct SpanClock {
    int64_t startNs{0};
    int64_t totalNs{0};
    ks::events::BeforeTick::Listener before;
    ks::events::Tick::Listener after;
    SpanClock() {
        before.bind([this] { startNs = threadCpuNs(); });
        after.bind([this](float /*dt*/) { totalNs += threadCpuNs() - startNs; });
    }
};

void BM_ShowcaseFrameOurs(benchmark::State& state) {
    SpanClock span;
    int64_t mainNs = 0, renderNs = 0, completionNs = 0;
    for (auto _ : state) {
        const int64_t render0 = threadCpuNs(gRenderThreadId);
        const int64_t completion0 = threadCpuNs(gCompletionThreadId);
        const int64_t main0 = threadCpuNs();
        runFrame();
        const int64_t main1 = threadCpuNs();
        waitForRenderThread();
        mtl::shim::waitForCompletionThread();
        const int64_t render1 = threadCpuNs(gRenderThreadId);
        const int64_t completion1 = threadCpuNs(gCompletionThreadId);
        if (render0 < 0 || render1 < 0 || completion0 < 0 || completion1 < 0) {
            state.SkipWithError("the render or completion thread's CPU time cannot be read");
            break;
        }
        mainNs += main1 - main0;
        renderNs += render1 - render0;
        completionNs += completion1 - completion0;
        state.SetIterationTime(
            double((main1 - main0) + (render1 - render0) + (completion1 - completion0)) / 1e9);
    }
    const auto frames = double(std::max<int64_t>(state.iterations(), 1));
    const double renderUs = double(renderNs) / 1e3 / frames;
    state.counters["main_us/frame"] = double(mainNs) / 1e3 / frames;
    state.counters["render_us/frame"] = renderUs;
    state.counters["completion_us/frame"] = double(completionNs) / 1e3 / frames;
    gRenderUsMin = gRenderUsMin < 0.0 ? renderUs : std::min(gRenderUsMin, renderUs);
    state.counters["span_us/frame"] = double(span.totalNs) / 1e3 / frames;
}

void BM_ShowcaseFrameBaseline(benchmark::State& state) {
    waitForRenderThread(); // the backend is this thread's alone
    ks::gfx::Device* device = backend();
    int64_t completionNs = 0;
    for (auto _ : state) {
        const int64_t completion0 = threadCpuNs(gCompletionThreadId);
        const int64_t main0 = threadCpuNs();
        gFrame.replay(device);
        const int64_t main1 = threadCpuNs();
        mtl::shim::waitForCompletionThread();
        const int64_t completion1 = threadCpuNs(gCompletionThreadId);
        if (completion0 < 0 || completion1 < 0) {
            state.SkipWithError("the completion thread's CPU time cannot be read");
            break;
        }
        completionNs += completion1 - completion0;
        state.SetIterationTime(double((main1 - main0) + (completion1 - completion0)) / 1e9);
    }
    const auto frames = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["completion_us/frame"] = double(completionNs) / 1e3 / frames;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!startShowcase(std::string(KS_SAMPLES_DIR) + "/showcase")) {
        std::fprintf(stderr, "showcase_frame: the sample did not start\n");
        std::_Exit(1);
    }
    for (int i = 0; i < WARM_UP_FRAMES; ++i) runFrame();
    if (!captureFrame()) {
        std::fflush(stdout);
        std::_Exit(1); // the game is left running, as at the end
    }

    gCompletionThreadId = findCompletionThread();
    benchmark::RegisterBenchmark("showcase_frame/baseline", BM_ShowcaseFrameBaseline)
        ->UseManualTime();
    benchmark::RegisterBenchmark("showcase_frame/ours", BM_ShowcaseFrameOurs)->UseManualTime();
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    if (gRenderUsMin >= 0.0) {
        std::printf("showcase_frame: render thread %s per frame (CPU, fastest run)\n",
                    ks::bench::formatNs(gRenderUsMin * 1e3).c_str());
    }
    benchmark::Shutdown();
    std::fflush(stdout);
    // The game is left running: its teardown would run the scripts' close handlers again.
    std::_Exit(0);
}
