/*
 * Drives the pipeline's render call over small hand-made graphs and checks what it did from
 * outside, through the recording device's call log, the command buffer's command strings, captured
 * log lines and the pipeline's fence. One fixture holds device, library, memory resource and
 * pipeline; a test activates the pipeline, adds vertices and renders, and custom behaviours serve
 * as probes inside the walk. A second, smaller fixture needs no device: it calls the graph walk
 * and the subtree clearing directly on a bare graph. Activation and set-up make device calls of
 * their own, so the logs are emptied before the part under test.
 */
#include "kestrel/renderer/render-graph/executor/NativeExecutor.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/scene/RenderScene.h"

#include "tests/renderer/render-graph/PositionLines.h"
#include "tests/support/CountingMemoryResource.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ks::render {
// Its own names: the test programs compile several files as one unit.
namespace native_executor_test {
namespace {

using gfx::test::CallLog;
using gfx::test::RecordingCommandBuffer;

ksstd::pmr::string str(const char* s) { return ksstd::pmr::string(s); }

// Logs "begin <vertex>" and "end <vertex>", and whether it was handed the registry's context.
class LoggingBehavior final : public CustomBehavior {
public:
    // Keeps a pointer to the registry's own context pointer, so the comparison sees whatever the
    // registry holds at call time. Both the log and that registry must outlive the behaviour's
    // last call.
    LoggingBehavior(std::vector<std::string>& log, const std::shared_ptr<CustomBehavior>* expected)
        : _log(log), _expected(expected) {}
    void begin(const std::shared_ptr<CustomBehavior>& context, uint32_t vertex) override {
        // Logged before the throw, so a begin that throws still leaves exactly one entry.
        _log.push_back("begin " + std::to_string(vertex) + contextMark(context));
        if (throwOnBegin) throw std::out_of_range("unordered_map::at: key not found");
    }
    void end(const std::shared_ptr<CustomBehavior>& context, uint32_t vertex) override {
        _log.push_back("end " + std::to_string(vertex) + contextMark(context));
    }
    bool throwOnBegin{false};

private:
    std::string contextMark(const std::shared_ptr<CustomBehavior>& context) const {
        // Compares by identity, not content. A match adds nothing, so the expected strings stay
        // plain; a mismatch adds a suffix that breaks the comparison of the whole log.
        return context == *_expected ? "" : " (other context)";
    }
    std::vector<std::string>& _log;
    const std::shared_ptr<CustomBehavior>* _expected;
};

// Runs an action on entry.
class ActionBehavior final : public CustomBehavior {
public:
    // The action runs inside render, so whatever it captures by reference must still be alive at
    // that time.
    explicit ActionBehavior(std::function<void()> action) : _action(std::move(action)) {}
    void begin(const std::shared_ptr<CustomBehavior>& /*context*/, uint32_t /*vertex*/) override {
        _action();
    }

private:
    std::function<void()> _action;
};

// Collects the walk's events.
struct EventLog {
    // The walk takes its visitor as a plain object with enterVertex and leaveVertex; one shared
    // list keeps the two kinds of event in their relative order.
    void enterVertex(uint32_t v) { events.push_back("enter " + std::to_string(v)); }
    void leaveVertex(uint32_t v) { events.push_back("leave " + std::to_string(v)); }
    std::vector<std::string> events;
};

// With inOrder the pass also joins the graph's ordered pass list, from which the walk takes its
// roots; without it the vertex exists but nothing starts there.
uint32_t addRaster(RenderGraph& g, const char* name, bool inOrder = true) {
    return inOrder ? addPassVertexInOrder(name, "forward", RasterPass{}, kNullVertex, g)
                   : addPassVertex(name, "forward", RasterPass{}, kNullVertex, g);
}
// Queues and quads hang below a parent and stay out of the pass list, so they are reached through
// that parent only.
uint32_t addQueue(RenderGraph& g, uint32_t parent) {
    return addPassVertex("queue", "", RenderQueue{}, parent, g);
}
uint32_t addQuad(RenderGraph& g, uint32_t parent) {
    return addPassVertex("quad", "", QuadDraw{}, parent, g);
}

class NativeExecutorTest : public ::testing::Test {
protected:
    // The pipeline is built but not activated, because one test needs it in that state. The log is
    // cleared again at the end so that a test starts without the device's set-up calls in it.
    void SetUp() override {
        pipeline::GlobalDSManager::setDescriptorSetLayout();
        CallLog::clear();
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
        auto& lg = library.layoutGraph;
        // The stage carries the layout name that addRaster gives its passes.
        const auto stage = lg.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
        lg.addPhase(str("default"), 0, {}, LayoutPhase{}, stage);
        pipe = std::make_unique<NativePipeline>(&resource);
        pipe->useProgramLibrary(&library);
        // A real object rather than null, so that a behaviour handed an empty context is told
        // apart from one handed the registry's.
        pipe->customBehaviors().customContext = std::make_shared<CustomBehavior>();
        CallLog::clear();
    }
    void TearDown() override {
        // The pipeline goes first, while the device that made its graphics objects is still
        // working.
        pipe.reset();
        device.destroy();
    }

    void activate() {
        ASSERT_TRUE(pipe->activate(nullptr));
        // Drops what activation itself logged and recorded, so that later comparisons can be
        // exact.
        CallLog::clear();
        commandBuffer().commands.clear();
    }
    RecordingCommandBuffer& commandBuffer() {
        // The unchecked cast holds because the fixture's device is the recording one.
        return *static_cast<RecordingCommandBuffer*>(device.getCommandBuffer());
    }
    RenderGraph& graph() { return pipe->renderGraph(); }

    // Registers a logging behaviour under name in map.
    LoggingBehavior& behavior(CustomBehaviorRegistry::BehaviorMap& map, const char* name) {
        auto b =
            std::make_shared<LoggingBehavior>(behaviorLog, &pipe->customBehaviors().customContext);
        // Taken before the pointer is moved into the map, which then owns the behaviour. The name
        // must be new to that map: emplace keeps an existing entry, and the reference would then
        // have no owner behind it.
        auto& ref = *b;
        map.emplace(str(name), std::move(b));
        return ref;
    }
    void name(uint32_t v, const char* custom) { graph().data[v].custom = custom; }

    // Sums over all object kinds, so one extra object of whatever kind shows up as a changed
    // total.
    uint32_t createdTotal() const {
        uint32_t total = 0;
        for (uint32_t k = 0; k != gfx::test::RecordingDevice::OBJECT_KINDS; ++k) {
            total += device.createdCount(static_cast<gfx::ObjectType>(k));
        }
        return total;
    }

    // The calls that close the frame, in the order they came.
    static std::vector<std::string> frameCalls() {
        std::vector<std::string> result;
        for (const auto& call : CallLog::names()) {
            // rfind at position 0 is a starts-with test, so "Device.flushCommands 1" passes with
            // its argument. Creations and deletions are left out, which lets frames that do make
            // objects be compared with kClosedFrame.
            if (call == "Cmd.begin" || call == "Cmd.end" || call.rfind("Device.flush", 0) == 0 ||
                call.rfind("Queue.submit", 0) == 0) {
                result.push_back(call);
            }
        }
        return result;
    }

    gfx::test::RecordingDevice device;
    NativeProgramLibrary library;
    kstest::CountingMemoryResource resource;
    std::unique_ptr<NativePipeline> pipe;
    std::vector<std::string> behaviorLog;
};

// The frameCalls result of one finished frame; two frames without a clear in between give it
// twice.
const std::vector<std::string> kClosedFrame{"Cmd.begin", "Cmd.end", "Device.flushCommands 1",
                                            "Queue.submit 1"};

// ---- frame flow --------------------------------------------------------------------------

TEST_F(NativeExecutorTest, EmptyGraphStillBeginsEndsFlushesAndSubmits) {
    activate();
    pipe->render({});
    // The unfiltered log is compared here, so a frame over an empty graph may not add a single
    // other logged call.
    EXPECT_EQ(CallLog::names(), kClosedFrame);
    EXPECT_EQ(commandBuffer().commands, (std::vector<std::string>{"begin subpass=0", "end"}));
    // The fence moved on and the frame's resource group exists.
    EXPECT_EQ(pipe->context().fence, 1U);
    // Groups are keyed by the fence value of their frame, and the first frame's is 1.
    EXPECT_EQ(pipe->context().fenceGroups.count(1), 1U);
}

TEST_F(NativeExecutorTest, RenderBeforeActivateIsRefusedAndChangesNothing) {
    // A pass is present, so the silence of the call log comes from the refusal and not from an
    // empty graph.
    addRaster(graph(), "pass");
    const auto lines = kstest::captureMarkedLines([&] { pipe->render({}); });
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], kstest::kPositionLine);
    EXPECT_NE(lines[1].find("not activated"), std::string::npos) << lines[1];
    // Not even the command buffer's begin: the check comes before the frame is opened and before
    // the fence moves.
    EXPECT_TRUE(CallLog::names().empty());
    EXPECT_EQ(pipe->context().fence, 0U);
    EXPECT_TRUE(pipe->context().fenceGroups.empty());
}

TEST_F(NativeExecutorTest, ResolveAndMovePassesAloneRecordNothing) {
    activate();
    // Both are in the ordered pass list, yet the result equals that of an empty graph, since
    // neither kind starts a walk.
    addPassVertexInOrder("resolve", "", ResolvePass{}, kNullVertex, graph());
    addPassVertexInOrder("move", "", MovePass{}, kNullVertex, graph());
    pipe->render({});
    EXPECT_EQ(frameCalls(), kClosedFrame);
    EXPECT_EQ(commandBuffer().commands, (std::vector<std::string>{"begin subpass=0", "end"}));
}

// A render pass with a queue and a quad, a compute pass, a resolve pass between them: every
// behaviour is called on entry and leave in walk order, with the registry's context, and the
// executor records nothing of its own for them.
TEST_F(NativeExecutorTest, CustomBehavioursReplaceRecordingInWalkOrder) {
    activate();
    auto& reg = pipe->customBehaviors();
    behavior(reg.renderPassBehaviors, "pass");
    behavior(reg.renderQueueBehaviors, "queue");
    behavior(reg.renderCommandBehaviors, "quad");
    behavior(reg.computePassBehaviors, "compute");
    auto& g = graph();
    const auto pass = addRaster(g, "main");
    const auto queue = addQueue(g, pass);
    const auto quad = addQuad(g, queue);
    addPassVertexInOrder("resolve", "", ResolvePass{}, kNullVertex, g);
    const auto compute = addPassVertexInOrder("cs", "forward", ComputePass{}, kNullVertex, g);
    name(pass, "pass");
    name(queue, "queue");
    name(quad, "quad");
    name(compute, "compute");

    pipe->render({});
    const auto s = [](const char* what, uint32_t v) { return what + std::to_string(v); };
    // If the ids were pass 0, queue 1, quad 2 and compute 4, the log would be begin 0, begin 1,
    // begin 2, end 2, end 1, end 0, begin 4, end 4. The resolve pass between them leaves no entry.
    EXPECT_EQ(behaviorLog,
              (std::vector<std::string>{s("begin ", pass), s("begin ", queue), s("begin ", quad),
                                        s("end ", quad), s("end ", queue), s("end ", pass),
                                        s("begin ", compute), s("end ", compute)}));
    EXPECT_EQ(frameCalls(), kClosedFrame);
}

// Which names hand a vertex to a behaviour: only a registered name in its kind's map.
TEST_F(NativeExecutorTest, OnlyARegisteredNameOfTheKindsMapCallsTheBehaviour) {
    struct Case {
        const char* custom;
        bool called;
    };
    const Case cases[] = {{"pass", true}, {"", false}, {"unknown", false}, {"queue", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.custom);
        behaviorLog.clear();
        // A new pipeline per case, so neither the pass nor the behaviours of the case before
        // remain. The context from SetUp went with the old registry; it is not set again because
        // only the number of entries is checked.
        pipe = std::make_unique<NativePipeline>(&resource);
        pipe->useProgramLibrary(&library);
        activate();
        behavior(pipe->customBehaviors().renderPassBehaviors, "pass");
        // Registered, but for queues: a pass with that name records normally.
        behavior(pipe->customBehaviors().renderQueueBehaviors, "queue");
        name(addRaster(graph(), "main"), c.custom);
        pipe->render({});
        // Two entries are one begin and one end.
        EXPECT_EQ(behaviorLog.size(), c.called ? 2U : 0U);
        EXPECT_EQ(frameCalls(), kClosedFrame);
    }
}

TEST_F(NativeExecutorTest, ThrowingBehaviourStillClosesTheFrameAndIsLoggedOnce) {
    activate();
    behavior(pipe->customBehaviors().renderPassBehaviors, "pass").throwOnBegin = true;
    name(addRaster(graph(), "main"), "pass");
    const auto lines = kstest::captureLogLines([&] { pipe->render({}); });
    // One line in total, so the exception is caught inside render and reported a single time.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("unordered_map::at: key not found"), std::string::npos) << lines[0];
    EXPECT_EQ(frameCalls(), kClosedFrame);
    // No end for a behaviour whose begin threw; the next frame runs normally.
    EXPECT_EQ(behaviorLog.size(), 1U);
    CallLog::clear();
    // The pass keeps its custom name, but the name is no longer registered, so the second frame
    // records it normally.
    pipe->customBehaviors().renderPassBehaviors.clear();
    pipe->render({});
    EXPECT_EQ(frameCalls(), kClosedFrame);
    // The frame that threw used up a fence value too.
    EXPECT_EQ(pipe->context().fence, 2U);
}

TEST_F(NativeExecutorTest, SecondFrameOverTheSameGraphCreatesNoGraphicsObject) {
    activate();
    auto& g = graph();
    const auto pass = addRaster(g, "main");
    addQuad(g, addQueue(g, pass));
    addPassVertexInOrder("cs", "forward", ComputePass{}, kNullVertex, g);
    pipe->render({});
    // Taken after one full frame, when whatever the graph needs has been made; the second frame
    // must find all of it again.
    const auto afterFirst = createdTotal();
    pipe->render({});
    EXPECT_EQ(createdTotal(), afterFirst);
    // The log was not cleared between the frames, so the closing sequence stands there twice.
    EXPECT_EQ(frameCalls(),
              (std::vector<std::string>{kClosedFrame[0], kClosedFrame[1], kClosedFrame[2],
                                        kClosedFrame[3], kClosedFrame[0], kClosedFrame[1],
                                        kClosedFrame[2], kClosedFrame[3]}));
}

// A scene vertex without a render scene is the same fault every frame of a script's graph: it
// is logged on the first frame only, and again once a frame got past that check in between.
TEST_F(NativeExecutorTest, UnboundSceneIsLoggedOnceNotEveryFrame) {
    activate();
    auto& g = graph();
    const auto queue = addQueue(g, addRaster(g, "main"));
    const auto scene = addPassVertex("unbound", "", SceneDraw{}, queue, g);
    const std::string line =
        "[ERROR]: render graph: scene 'unbound' has no render scene; not recorded";
    const auto threeFrames = [this] {
        for (int i = 0; i != 3; ++i) pipe->render({});
    };
    // Equality with a one-element list checks both the wording and that three frames gave one
    // line.
    EXPECT_EQ(kstest::captureLogLines(threeFrames), std::vector<std::string>{line});
    // Bound (still without a camera, so culling gives it no queue): that fault is logged once.
    g.get<SceneDraw>(scene).scene = new scene::RenderScene();
    // These frames pass the render scene check, which is what makes the same fault count as new
    // further down.
    const auto bound = kstest::captureLogLines(threeFrames);
    ASSERT_EQ(bound.size(), 1U);
    EXPECT_NE(bound[0].find("scene 'unbound' has no camera"), std::string::npos) << bound[0];
    // Unbound again: news again, once.
    g.get<SceneDraw>(scene).scene = nullptr;
    EXPECT_EQ(kstest::captureLogLines(threeFrames), std::vector<std::string>{line});
}

// A resource the walk uses is kept; one it does not is released after the frame is submitted,
// also when the frame ends by an exception; each frame recycles the previous fence's group.
TEST_F(NativeExecutorTest, IdleResourcesGoAfterSubmitAndGroupsFollowTheFence) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throwing frame" : "ordinary frame");
        // Starting over puts the fence back to its start, so both rounds can expect the same group
        // keys, 1 and then 2.
        pipe = std::make_unique<NativePipeline>(&resource);
        pipe->useProgramLibrary(&library);
        activate();
        auto& rg = pipe->resourceGraph();
        const auto used = pipe->addRenderTarget("used", gfx::Format::RGBA8, 4, 4, 2);
        const auto idle = pipe->addRenderTarget("idle", gfx::Format::RGBA8, 4, 4, 2);
        const auto idleBuffer = pipe->addBuffer("idleBuffer", 64, 0, 2);
        // All three exist before the frame, so the idle ones have something to release and a
        // missing one afterwards means it was released.
        for (const auto v : {used, idle, idleBuffer}) rg.materialize(&device, v);
        ASSERT_NE(rg.textureOf(idle), nullptr);
        ASSERT_NE(rg.bufferOf(idleBuffer), nullptr);
        // The walk touches "used" through a behaviour, as attaching a pass's resources would.
        pipe->customBehaviors().renderPassBehaviors.emplace(
            str("touch"), std::make_shared<ActionBehavior>([&, used, throws] {
                rg.materialize(&device, used);
                if (throws) throw std::out_of_range("vector");
            }));
        name(addRaster(graph(), "main"), "touch");
        // Removes the creation calls above and, in the second round, those from taking down the
        // first pipeline.
        CallLog::clear();
        // The throwing round logs its exception; capturing keeps that line out of the test output,
        // and its text is not checked here.
        kstest::captureLogLines([&] { pipe->render({}); });

        EXPECT_NE(rg.textureOf(used), nullptr);
        EXPECT_EQ(rg.textureOf(idle), nullptr);
        EXPECT_EQ(rg.bufferOf(idleBuffer), nullptr);
        const auto calls = CallLog::names();
        const auto at = [&](const std::string& what) {
            // Gives the first position of the call, or the size of the log if it is not there.
            return std::find(calls.begin(), calls.end(), what) - calls.begin();
        };
        const auto end = static_cast<std::ptrdiff_t>(calls.size());
        EXPECT_LT(at("Queue.submit 1"), at("Texture.delete"));
        EXPECT_LT(at("Queue.submit 1"), at("Buffer.delete"));
        // Needed beside the order checks: with four calls, submit at 3 and no delete, the delete's
        // position would be 4 and 3 < 4 would pass. Being below the end proves that the call was
        // made.
        EXPECT_LT(at("Texture.delete"), end);
        EXPECT_LT(at("Buffer.delete"), end);
        // One texture went, the idle one; the used target was not deleted along with it.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Texture.delete"), 1);

        // Frame N's group lives until frame N + 1 begins.
        EXPECT_EQ(pipe->context().fenceGroups.size(), 1U);
        EXPECT_EQ(pipe->context().fenceGroups.begin()->first, 1U);
        // Without the behaviour the next frame neither throws nor touches the target, so only the
        // change of group matters.
        pipe->customBehaviors().renderPassBehaviors.clear();
        pipe->render({});
        EXPECT_EQ(pipe->context().fenceGroups.size(), 1U);
        EXPECT_EQ(pipe->context().fenceGroups.begin()->first, 2U);
    }
}

// The swapchain check runs before anything is recorded: the walk already sees the emptied
// cache; an unchanged generation keeps it.
TEST_F(NativeExecutorTest, SwapchainGenerationChangeEmptiesTheCacheBeforeTheWalk) {
    activate();
    gfx::SwapchainInfo info;
    info.width = 8;
    info.height = 8;
    std::unique_ptr<gfx::Swapchain> swapchain(device.createSwapchain(info));
    auto& rg = pipe->resourceGraph();
    WindowTarget target;
    target.swapchain = swapchain.get();
    // Starts equal to the swapchain's generation, so the first frame finds no change and keeps the
    // cache.
    target.generation = static_cast<int32_t>(swapchain->getGeneration());
    ResourceDesc desc;
    desc.dimension = 2;
    addResourceVertex("window", desc, 1, nullptr, std::move(target), kNullVertex, rg);
    std::vector<size_t> cacheSizeSeen;
    pipe->customBehaviors().renderPassBehaviors.emplace(
        str("look"),
        std::make_shared<ActionBehavior>([&] { cacheSizeSeen.push_back(rg.renderPasses.size()); }));
    name(addRaster(graph(), "main"), "look");

    // A placeholder entry to be counted. The only pass is handed to a behaviour, so the executor
    // adds no entry of its own and the sizes seen are exact.
    rg.renderPasses.emplace(RasterPass{}, RenderPassCacheEntry{});
    pipe->render({});
    // The resize moves the generation past the stored one; the second walk therefore sees 0
    // entries where the first saw 1.
    swapchain->resize(16, 16, gfx::SurfaceTransform::IDENTITY);
    pipe->render({});
    EXPECT_EQ(cacheSizeSeen, (std::vector<size_t>{1, 0}));
}

// ---- the walk and the dropped subtrees ---------------------------------------------------

class ExecutorWalkTest : public ::testing::Test {
protected:
    // One flag per vertex, sized by the graph as it is now, so call it after the last vertex was
    // added.
    ksstd::pmr::vector<uint8_t> allValid() {
        return ksstd::pmr::vector<uint8_t>(g.numVertices(), 1);
    }
    std::vector<std::string> walk(const ksstd::pmr::vector<uint8_t>& valid) {
        EventLog log;
        walkRenderGraph(g, valid, log, ksstd::pmr::get_default_resource());
        return log.events;
    }
    // Must spell events exactly as EventLog does.
    static std::string e(uint32_t v) { return "enter " + std::to_string(v); }
    static std::string l(uint32_t v) { return "leave " + std::to_string(v); }
    RenderGraph g;
};

TEST_F(ExecutorWalkTest, DepthFirstSiblingsInOrderSharedVertexOnceOnlyPassRootsStart) {
    const auto a = addRaster(g, "a");
    const auto a1 = addQueue(g, a);
    const auto a2 = addQueue(g, a);
    const auto shared = addQuad(g, a1);
    addObjectTreeEdge(a2, shared, g); // a child of two visited parents
    addPassVertexInOrder("move", "", MovePass{}, kNullVertex, g);
    const auto copy = addPassVertexInOrder("copy", "", CopyPass{}, kNullVertex, g);
    const auto cs = addPassVertexInOrder("cs", "", ComputePass{}, kNullVertex, g);
    addPassVertexInOrder("resolve", "", ResolvePass{}, kNullVertex, g);
    // Not in the pass list: never a root.
    addRaster(g, "loose", false);

    // The shared quad appears under a1, the first parent reached, so a2 is entered and left with
    // nothing between. Move, resolve and the loose raster pass are missing; raster, copy and
    // compute passes serve as roots.
    EXPECT_EQ(walk(allValid()),
              (std::vector<std::string>{e(a), e(a1), e(shared), l(shared), l(a1), e(a2), l(a2),
                                        l(a), e(copy), l(copy), e(cs), l(cs)}));
}

TEST_F(ExecutorWalkTest, ClearedRootIsNeitherEnteredNorLeft) {
    const auto a = addRaster(g, "a");
    const auto q = addQueue(g, a);
    addQuad(g, q);
    const auto b = addRaster(g, "b");
    const auto bq = addQueue(g, b);
    auto valid = allValid();
    // Only the pass and its queue are cleared. The quad's flag stays 1, yet it gets no event,
    // because the walk does not get down to it.
    valid[a] = 0;
    valid[q] = 0;
    EXPECT_EQ(walk(valid), (std::vector<std::string>{e(b), e(bq), l(bq), l(b)}));
}

TEST_F(ExecutorWalkTest, DroppedPassesClearTheirWholeSubtreeAndTheNullPassIsSkipped) {
    const auto a = addRaster(g, "a");
    const auto aq = addQueue(g, a);
    const auto shared = addQuad(g, aq);
    const auto b = addRaster(g, "b");
    const auto bq = addQueue(g, b);
    addObjectTreeEdge(bq, shared, g);
    const auto c = addRaster(g, "c");
    const auto cq = addQueue(g, c);

    // Access vertices 0..3 stand for passes a, b, none, c.
    const ksstd::pmr::vector<uint32_t> accessPassIds{a, b, kNullVertex, c};
    struct Case {
        std::vector<uint32_t> dropped;
        std::vector<uint32_t> cleared;
    };
    // Dropped entries are access vertices, mapped to passes through accessPassIds. Entry 2 maps to
    // the null vertex and clears nothing; dropping a alone also clears the quad it shares with the
    // kept pass b; {1, 0} shows that order does not matter and {3, 2, 3} that a repeat does no
    // harm.
    const std::vector<Case> cases{
        {{}, {}},
        {{2}, {}},
        {{0}, {a, aq, shared}},
        {{1, 0}, {a, aq, shared, b, bq}},
        {{3, 2, 3}, {c, cq}},
    };
    for (const auto& cs : cases) {
        const ksstd::pmr::vector<uint32_t> dropped(cs.dropped.begin(), cs.dropped.end());
        // Fresh flags for each case, since clearing changes them in place.
        auto valid = allValid();
        clearDroppedSubtrees(g, dropped, accessPassIds, valid, ksstd::pmr::get_default_resource());
        std::vector<uint32_t> cleared;
        for (uint32_t v = 0; v != g.numVertices(); ++v) {
            if (!valid[v]) cleared.push_back(v);
        }
        // The loop above collects ids in ascending order, while the cases list them by subtree, so
        // a sorted copy is compared.
        auto expected = cs.cleared;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(cleared, expected) << "case with " << cs.dropped.size() << " entries";
    }
}

} // namespace

} // namespace native_executor_test

} // namespace ks::render
