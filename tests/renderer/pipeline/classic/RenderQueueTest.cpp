#include "kestrel/renderer/pipeline/classic/RenderQueue.h"

#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/RenderQueueEntry.h"
#include "kestrel/renderer/pipeline/classic/RenderStage.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/render-graph/executor/FrameCulling.h"
#include "tests/renderer/pipeline/classic/DrawFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using ks::pipeline::RenderObject;
using ks::pipeline::RenderPass;
using ks::pipeline::RenderQueue;
using ks::pipeline::RenderQueueCreateInfo;
using ks::pipeline::RenderQueueDesc;
using testing::ElementsAre;

RenderPass entry(uint32_t priority, uint32_t hash, float depth, uint32_t shaderID) {
    RenderPass e;
    e.priority = priority;
    e.hash = hash;
    e.depth = depth;
    e.shaderID = shaderID;
    return e;
}

TEST(RenderQueueOrderTest, OpaqueAndTransparentOrders) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        RenderPass a;
        RenderPass b;
        bool opaqueAFirst;
        bool transparentAFirst;
    };
    const Case cases[] = {
        {"hash decides before depth", entry(0, 1, 50.0F, 9), entry(0, 2, 1.0F, 1), true, true},
        {"close depths fall to the shader", entry(0, 5, 10.0F, 2), entry(0, 5, 10.000005F, 1),
         false, false},
        {"close depths fall to the shader, other way", entry(0, 5, 10.000005F, 1),
         entry(0, 5, 10.0F, 2), true, true},
        {"apart depths: opaque nearer first, transparent farther first", entry(0, 5, 10.0F, 2),
         entry(0, 5, 10.1F, 1), true, false},
        {"model priority only orders transparent entries", entry(1, 5, 1.0F, 1),
         entry(0, 5, 99.0F, 1), true, false},
        {"infinity is never close", entry(0, 5, inf, 1), entry(0, 5, inf, 2), false, false},
        {"NaN is never close", entry(0, 5, nan, 1), entry(0, 5, nan, 2), false, false},
        {"infinity behind a finite depth", entry(0, 5, 3.0F, 9), entry(0, 5, inf, 1), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ks::pipeline::opaqueCompareFn(c.a, c.b), c.opaqueAFirst);
        EXPECT_EQ(ks::pipeline::transparentCompareFn(c.a, c.b), c.transparentAFirst);
    }
}

// Both pipelines' queues put the same draws in the same order where their orders agree: depths
// equal or far apart, so the classic close-depth rule and the render graph's exact comparison
// answer alike. Seeded queues of repeated keys, priorities, depths and shaders, in both orders
// and past the classic queue's keyed sort. Draws that tie in every field may come in either
// order (the render graph's sort is not stable): the orders are compared by the fields that
// order them (an opaque draw's model priority does not).
TEST(RenderQueueOrderTest, BothPipelinesSortAQueueAlike) {
    std::mt19937 random(128);
    const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    for (int round = 0; round != 24; ++round) {
        const bool transparent = round % 2 == 1;
        SCOPED_TRACE(std::to_string(round) + (transparent ? " transparent" : " opaque"));
        RenderQueueCreateInfo info;
        info.sortFunc = ks::pipeline::sortFuncForMode(transparent ? 1 : 0);
        RenderQueue classic(nullptr, info);
        ksstd::pmr::vector<ks::render::DrawEntry> graph;
        const uint32_t count = 1 + pick(round < 12 ? 40 : 600);
        for (uint32_t i = 0; i != count; ++i) {
            const uint32_t key = ks::pipeline::drawSortKey(pick(3), pick(3), pick(3));
            const RenderPass e = entry(pick(3), key, 0.5F * static_cast<float>(pick(40)), pick(4));
            classic.append(e);
            ks::render::DrawEntry d;
            d.modelPriority = e.priority;
            d.sortKey = e.hash;
            d.depth = e.depth;
            d.shaderId = e.shaderID;
            graph.push_back(d);
        }
        classic.sort();
        transparent ? ks::render::sortBlendDraws(graph) : ks::render::sortOpaqueDraws(graph);
        using Fields = std::tuple<uint32_t, uint32_t, float, uint32_t>;
        std::vector<Fields> classicOrder;
        for (const RenderPass& e : classic.getQueue())
            classicOrder.emplace_back(transparent ? e.priority : 0, e.hash, e.depth, e.shaderID);
        std::vector<Fields> graphOrder;
        for (const ks::render::DrawEntry& d : graph)
            graphOrder.emplace_back(transparent ? d.modelPriority : 0, d.sortKey, d.depth,
                                    d.shaderId);
        EXPECT_EQ(graphOrder, classicOrder);
    }

    // Where they part: close depths go by shader in the classic queue, by depth in the graph's.
    RenderQueueCreateInfo info;
    info.sortFunc = ks::pipeline::sortFuncForMode(0);
    RenderQueue classic(nullptr, info);
    classic.append(entry(0, 5, 10.0F, 2));
    classic.append(entry(0, 5, 10.000005F, 1));
    classic.sort();
    EXPECT_EQ(classic.getQueue()[0].shaderID, 1U);
    ksstd::pmr::vector<ks::render::DrawEntry> graph(2);
    graph[0].depth = 10.000005F;
    graph[0].shaderId = 1;
    graph[1].depth = 10.0F;
    graph[1].shaderId = 2;
    ks::render::sortOpaqueDraws(graph);
    EXPECT_EQ(graph[0].shaderId, 2U);
}

TEST(RenderQueueOrderTest, DescriptionPicksPhasesAndOrder) {
    // An opaque-first pair: the opaque order puts `near` first, the transparent one `far`.
    const RenderPass near = entry(0, 5, 1.0F, 1);
    const RenderPass far = entry(0, 5, 50.0F, 1);
    struct Case {
        uint32_t sortMode;
        bool nearFirst;
    };
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{7, true}}) {
        SCOPED_TRACE(c.sortMode);
        ks::IntrusivePtr<RenderQueueDesc> desc = new RenderQueueDesc();
        desc->sortMode = c.sortMode;
        desc->isTransparent = c.sortMode == 1;
        desc->stages = {"queue-test-a", "queue-test-b"};
        const RenderQueueCreateInfo info = ks::pipeline::makeRenderQueueCreateInfo(*desc);
        EXPECT_EQ(info.isTransparent, c.sortMode == 1);
        EXPECT_EQ(info.phases, ks::pipeline::getPhaseBit("queue-test-a") |
                                   ks::pipeline::getPhaseBit("queue-test-b"));
        ASSERT_TRUE(info.sortFunc);
        EXPECT_EQ(info.sortFunc(near, far) != 0, c.nearFirst);
        EXPECT_EQ(info.sortFunc(far, near) != 0, !c.nearFirst);
    }
}

// What the large-queue tests sort with: the engine's order as a queue takes it, and the same
// order through the merge sort, as a script's function would be.
struct SortInfos {
    RenderQueueCreateInfo ours;
    RenderQueueCreateInfo reference;
};
SortInfos sortInfos(const char* phase, bool transparent, uint32_t mode) {
    SortInfos infos;
    infos.ours.isTransparent = transparent;
    infos.ours.phases = ks::pipeline::getPhaseBit(phase);
    infos.ours.sortFunc = ks::pipeline::sortFuncForMode(mode);
    infos.reference = infos.ours;
    infos.reference.sortFunc = [transparent](const RenderPass& a, const RenderPass& b) {
        return (transparent ? ks::pipeline::transparentCompareFn(a, b)
                            : ks::pipeline::opaqueCompareFn(a, b))
                   ? 1
                   : 0;
    };
    return infos;
}

class RenderQueueTest : public kstest::DrawTest {
protected:
    // Models by model priority, sub-model priority and shader, each with two passes of the
    // phase; `copies` times over.
    std::vector<ks::scene::Model*> modelGrid(
        const char* phase, bool transparent,
        const std::vector<ks::IntrusivePtr<ks::gfx::Shader>>& shaders, int copies) {
        std::vector<ks::scene::Model*> models;
        for (int copy = 0; copy < copies; ++copy) {
            for (uint32_t m = 0; m < 3; ++m) {
                for (uint32_t sub = 0; sub < 3; ++sub) {
                    for (const auto& shader : shaders) {
                        ks::scene::SubModel* part = makeSubModel(
                            {makePass(phase, transparent), makePass(phase, transparent)}, nullptr,
                            sub);
                        part->setShaders({shader, shader});
                        models.push_back(makeModel({part}, m));
                    }
                }
            }
        }
        return models;
    }

    // base's vertex and index buffers with one more attribute after its first.
    ks::RenderingSubMesh* widerMesh(ks::RenderingSubMesh* base) {
        ks::gfx::Attribute normal;
        normal.name = "a_normal";
        normal.format = ks::gfx::Format::RGB32F;
        ks::IntrusivePtr<ks::RenderingSubMesh> wider = new ks::RenderingSubMesh(
            base->getVertexBuffers(), {base->getAttributes()[0], normal},
            ks::gfx::PrimitiveMode::TRIANGLE_LIST, base->getIndexBuffer(), nullptr, false);
        meshes.push_back(wider);
        return wider.get();
    }
};

TEST_F(RenderQueueTest, InsertAcceptsByTransparencyAndPhase) {
    const uint32_t a = ks::pipeline::getPhaseBit("insert-a");
    const uint32_t b = ks::pipeline::getPhaseBit("insert-b");
    const uint32_t c = ks::pipeline::getPhaseBit("insert-c");
    struct Case {
        const char* what;
        bool queueTransparent;
        const char* passPhase;
        bool passBlends;
        bool accepted;
    };
    const Case cases[] = {
        {"opaque pass of a queue phase", false, "insert-b", false, true},
        {"opaque queue, blending pass", false, "insert-a", true, false},
        {"transparent queue, blending pass", true, "insert-a", true, true},
        {"transparent queue, opaque pass", true, "insert-a", false, false},
        {"phase outside the mask", false, "insert-c", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RenderQueueCreateInfo info;
        info.isTransparent = k.queueTransparent;
        info.phases = a | b;
        RenderQueue queue(nullptr, info);
        ks::scene::SubModel* subModel = makeSubModel({makePass(k.passPhase, k.passBlends)});
        EXPECT_EQ(queue.insertRenderPass({1.0F, makeModel({subModel})}, 0, 0), k.accepted);
        EXPECT_EQ(queue.getQueue().size(), k.accepted ? 1U : 0U);
    }
    EXPECT_NE(c & (a | b), c);
}

TEST_F(RenderQueueTest, EntriesCarryTheModelAndRefuseIndicesPastTheLists) {
    RenderQueueCreateInfo info;
    info.phases = ks::pipeline::getPhaseBit("entry");
    RenderQueue queue(nullptr, info);
    ks::scene::SubModel* first = makeSubModel({makePass("entry")});
    ks::scene::SubModel* second =
        makeSubModel({makePass("entry", false, 0), makePass("entry", false, 2)}, nullptr, 3);
    const RenderObject object{4.5F, makeModel({first, second}, 7)};

    ASSERT_TRUE(queue.insertRenderPass(object, 1, 1));
    const RenderPass& added = queue.getQueue().back();
    EXPECT_EQ(added.priority, 7U);
    EXPECT_EQ(added.hash, (2U << 16) | (3U << 8) | 1U);
    EXPECT_EQ(added.depth, 4.5F);
    EXPECT_EQ(added.passIndex, 1U);
    EXPECT_EQ(added.subModel, second);
    EXPECT_EQ(added.shaderID,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(second->getShader(1))));

    struct Bad {
        uint32_t subModel;
        uint32_t pass;
    };
    for (const Bad& bad : {Bad{2, 0}, Bad{0, 1}, Bad{1, 2}, Bad{99, 99}}) {
        SCOPED_TRACE(std::to_string(bad.subModel) + "/" + std::to_string(bad.pass));
        EXPECT_FALSE(queue.insertRenderPass(object, bad.subModel, bad.pass));
    }
    EXPECT_FALSE(queue.insertRenderPass({1.0F, nullptr}, 0, 0));
    EXPECT_EQ(queue.getQueue().size(), 1U);

    queue.clear();
    EXPECT_TRUE(queue.empty());
}

// Straight fills: the room follows the entries held, endFill keeps exactly what was written
// (nothing of the room left over shows), and a fill after a clear reuses the kept storage.
TEST(RenderQueueFillTest, FillsKeepTheWrittenEntriesAfterTheHeldOnes) {
    RenderQueue queue(nullptr, {});
    queue.append(entry(1, 10, 1.0F, 0));
    RenderPass* last = nullptr;
    RenderPass* at = queue.beginFill(3, last);
    ASSERT_GE(last - at, 3);
    *at++ = entry(2, 20, 2.0F, 0);
    *at++ = entry(3, 30, 3.0F, 0);
    queue.endFill(at);
    ASSERT_EQ(queue.getQueue().size(), 3U);
    EXPECT_EQ(queue.getQueue()[0].hash, 10U);
    EXPECT_EQ(queue.getQueue()[1].hash, 20U);
    EXPECT_EQ(queue.getQueue()[2].hash, 30U);

    // Growing past the capacity moves the entries held.
    at = queue.beginFill(static_cast<size_t>(last - at) + 100, last);
    *at++ = entry(4, 40, 4.0F, 0);
    queue.endFill(at);
    ASSERT_EQ(queue.getQueue().size(), 4U);
    EXPECT_EQ(queue.getQueue()[0].hash, 10U);
    EXPECT_EQ(queue.getQueue()[3].hash, 40U);

    const RenderPass* storage = queue.getQueue().data();
    queue.clear();
    at = queue.beginFill(4, last);
    EXPECT_EQ(at, storage);
    queue.endFill(at);
    EXPECT_TRUE(queue.empty());
}

TEST_F(RenderQueueTest, SortedEntriesRecordOneBoundDrawEach) {
    RenderQueueCreateInfo info;
    info.phases = ks::pipeline::getPhaseBit("record");
    info.sortFunc = ks::pipeline::sortFuncForMode(0);
    RenderQueue queue(nullptr, info);
    // Same hash: the nearer model is drawn first; the mesh's index count tells them apart.
    ks::scene::SubModel* farPart = makeSubModel({makePass("record")}, makeMesh(3));
    ks::scene::SubModel* nearPart = makeSubModel({makePass("record")}, makeMesh(6));
    ASSERT_TRUE(queue.insertRenderPass({30.0F, makeModel({farPart})}, 0, 0));
    ASSERT_TRUE(queue.insertRenderPass({2.0F, makeModel({nearPart})}, 0, 0));
    queue.sort();
    ASSERT_EQ(queue.getQueue().size(), 2U);
    EXPECT_EQ(queue.getQueue()[0].subModel, nearPart);

    queue.recordCommandBuffer(device, renderPass.get(), commandBuffer.get());
    const std::string draw6 =
        "draw vertices=0 firstVertex=0 indices=6 firstIndex=0 vertexOffset=0 instances=0 "
        "firstInstance=0";
    const std::string draw3 =
        "draw vertices=0 firstVertex=0 indices=3 firstIndex=0 vertexOffset=0 instances=0 "
        "firstInstance=0";
    EXPECT_THAT(recorded(), ElementsAre("bindPipelineState", "bindDescriptorSet set=1",
                                        "bindDescriptorSet set=2", "bindInputAssembler", draw6,
                                        "bindPipelineState", "bindDescriptorSet set=1",
                                        "bindDescriptorSet set=2", "bindInputAssembler", draw3));
}

// Recording asks the state cache again whenever the vertex layout changes from one draw to the
// next (a state kept across the change binds the wrong one: fewer states made), and a draw the
// cache refuses is skipped and refused again, with its line each time.
TEST_F(RenderQueueTest, RecordingAsksForANewStateWhenTheLayoutChanges) {
    const ks::IntrusivePtr<ks::scene::Pass> pass = makePass("states");
    std::vector<ks::IntrusivePtr<ks::gfx::Shader>> shaders;
    for (int k = 0; k < 2; ++k) shaders.emplace_back(device->createShader({}));
    // The same mesh layout as makeMesh's, with one more attribute.
    ks::RenderingSubMesh* wide = widerMesh(makeMesh());
    enum class Part { A, B, WIDE, NO_SHADER };
    struct Case {
        const char* what;
        std::vector<Part> draws; // in depth order
        size_t states;
        size_t refusals;
    };
    const Case cases[] = {
        {"one shader and layout", {Part::A, Part::A, Part::A}, 1, 0},
        {"two shaders of one kind", {Part::A, Part::B, Part::A, Part::B}, 1, 0},
        {"the layout changes and comes back", {Part::A, Part::WIDE, Part::A, Part::WIDE}, 2, 0},
        {"refused draws among good ones",
         {Part::A, Part::NO_SHADER, Part::NO_SHADER, Part::A},
         1,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks::pipeline::PipelineStateManager::destroyAll();
        recorded().clear();
        RenderQueueCreateInfo info;
        info.phases = ks::pipeline::getPhaseBit("states");
        info.sortFunc = ks::pipeline::sortFuncForMode(0);
        RenderQueue queue(nullptr, info);
        float depth = 1.0F;
        for (const Part part : c.draws) {
            ks::scene::SubModel* sub = makeSubModel({pass}, part == Part::WIDE ? wide : nullptr);
            if (part == Part::B) sub->setShaders({shaders[1]});
            if (part == Part::A || part == Part::WIDE) sub->setShaders({shaders[0]});
            if (part == Part::NO_SHADER) sub->setShaders({nullptr});
            ASSERT_TRUE(queue.insertRenderPass({depth, makeModel({sub})}, 0, 0));
            depth += 1.0F;
        }
        queue.sort();
        const std::vector<std::string> lines = capture(
            [&] { queue.recordCommandBuffer(device, renderPass.get(), commandBuffer.get()); });
        EXPECT_EQ(ks::pipeline::PipelineStateManager::size(), c.states);
        const size_t refusals = static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("a pipeline state needs") != std::string::npos;
            }));
        EXPECT_EQ(refusals, c.refusals);
        const size_t draws = static_cast<size_t>(std::count_if(
            recorded().begin(), recorded().end(),
            [](const std::string& command) { return command.rfind("draw ", 0) == 0; }));
        EXPECT_EQ(draws, c.draws.size() - c.refusals);
    }
}

// A layout changed after a recorded frame is what the next frame's draw is recorded with,
// whichever way it changes: the sub-model's copy of the attribute hash must not hold the old
// one (two draws of one pass and shader then share a state made for one layout).
TEST_F(RenderQueueTest, RecordingFollowsALayoutChangedAfterAFrame) {
    const ks::IntrusivePtr<ks::scene::Pass> pass = makePass("relaid");
    ks::RenderingSubMesh* plain = makeMesh();
    ks::RenderingSubMesh* wider = widerMesh(plain);
    enum class Change { INITIALIZED_AGAIN, OTHER_ASSEMBLER, OTHER_MESH };
    struct Case {
        const char* what;
        Change change;
    };
    const Case cases[] = {
        {"the input assembler initialised again", Change::INITIALIZED_AGAIN},
        {"another input assembler, made before the frame", Change::OTHER_ASSEMBLER},
        {"another mesh", Change::OTHER_MESH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks::pipeline::PipelineStateManager::destroyAll();
        RenderQueueCreateInfo info;
        info.phases = ks::pipeline::getPhaseBit("relaid");
        RenderQueue queue(nullptr, info);
        ks::scene::SubModel* kept = makeSubModel({pass}, plain);
        ks::scene::SubModel* changed = makeSubModel({pass}, plain);
        // Made now, so that making it moves nothing after the first frame.
        ks::IntrusivePtr<ks::gfx::InputAssembler> other =
            device->createInputAssembler(wider->getIaInfo());
        ASSERT_TRUE(queue.insertRenderPass({1.0F, makeModel({kept})}, 0, 0));
        ASSERT_TRUE(queue.insertRenderPass({2.0F, makeModel({changed})}, 0, 0));
        auto& buffer = static_cast<ks::gfx::test::RecordingCommandBuffer&>(*commandBuffer);
        // Each draw binds its state, then its input assembler.
        struct Bound {
            const ks::gfx::PipelineState* state;
            const void* inputAssembler;
        };
        const auto recordFrame = [&] {
            buffer.bindings.clear();
            queue.recordCommandBuffer(device, renderPass.get(), commandBuffer.get());
            std::vector<Bound> draws;
            for (size_t i = 0; i + 1 < buffer.bindings.size(); i += 2) {
                draws.push_back({static_cast<const ks::gfx::PipelineState*>(buffer.bindings[i]),
                                 buffer.bindings[i + 1]});
            }
            return draws;
        };
        const std::vector<Bound> first = recordFrame();
        ASSERT_EQ(first.size(), 2U);
        EXPECT_EQ(first[0].state, first[1].state);

        switch (c.change) {
        case Change::INITIALIZED_AGAIN:
            changed->getInputAssembler()->destroy();
            changed->getInputAssembler()->initialize(wider->getIaInfo());
            break;
        case Change::OTHER_ASSEMBLER: changed->setInputAssembler(other.get()); break;
        case Change::OTHER_MESH: changed->setSubMesh(wider); break;
        }
        const std::vector<Bound> next = recordFrame();
        ASSERT_EQ(next.size(), 2U);
        EXPECT_EQ(next[0].state, first[0].state);
        EXPECT_EQ(next[1].inputAssembler, changed->getInputAssembler());
        ASSERT_NE(next[1].state, nullptr);
        EXPECT_EQ(next[1].state->getInputState().attributes.size(), 2U);
        EXPECT_EQ(ks::pipeline::PipelineStateManager::size(), 2U);
    }
}

// Each draw binds its own entry's pass set and its sub-model's set (or the draw set given),
// whether the pass sits among the sub-model's first passes or past them, and as the lists are
// when recording, not when queueing: a replaced pass draws the new one, and an entry whose
// index now holds null draws nothing, says nothing, and the draws around it stay.
TEST_F(RenderQueueTest, RecordingBindsEachEntrysPassAndSetsAsTheListsAreNow) {
    std::vector<ks::IntrusivePtr<ks::scene::Pass>> p;
    for (int k = 0; k < 4; ++k) p.push_back(makePass("sets"));
    for (size_t k = 0; k < p.size(); ++k) {
        ASSERT_NE(p[k]->getDescriptorSet(), nullptr);
        for (size_t j = 0; j < k; ++j)
            ASSERT_NE(p[k]->getDescriptorSet(), p[j]->getDescriptorSet());
    }
    struct Draw {
        uint32_t indices;
        ks::gfx::DescriptorSet* passSet;
        ks::gfx::DescriptorSet* localSet;
        bool operator==(const Draw&) const = default;
    };
    struct Case {
        const char* what;
        bool shareOneSet;
    };
    for (const Case& c : {Case{"each sub-model's own set", false}, Case{"a draw set", true}}) {
        SCOPED_TRACE(c.what);
        recorded().clear();
        auto& buffer = static_cast<ks::gfx::test::RecordingCommandBuffer&>(*commandBuffer);
        buffer.setBinds.clear();
        RenderQueueCreateInfo info;
        info.phases = ks::pipeline::getPhaseBit("sets");
        RenderQueue queue(nullptr, info);
        // The index count tells the sub-models' draws apart.
        ks::scene::SubModel* pair = makeSubModel({p[0], p[1]}, makeMesh(3));
        ks::scene::SubModel* triple = makeSubModel({p[0], p[1], p[2]}, makeMesh(6));
        ks::scene::SubModel* replaced = makeSubModel({p[0], p[1]}, makeMesh(9));
        ks::scene::SubModel* emptied = makeSubModel({p[0], p[1]}, makeMesh(12));
        const RenderObject object{1.0F, makeModel({pair, triple, replaced, emptied})};
        const std::pair<uint32_t, uint32_t> queued[] = {{0, 0}, {0, 1}, {1, 2}, {1, 0},
                                                        {2, 1}, {3, 1}, {3, 0}};
        for (const auto& [subModel, pass] : queued) {
            ASSERT_TRUE(queue.insertRenderPass(object, subModel, pass));
        }
        // Recorded once, so the sub-models' copies of their first passes are made before the
        // lists change.
        queue.recordCommandBuffer(device, renderPass.get(), commandBuffer.get());
        replaced->setPasses(std::make_shared<ks::scene::SubModel::PassList>(
            ks::scene::SubModel::PassList{p[0], p[3]}));
        emptied->setPasses(std::make_shared<ks::scene::SubModel::PassList>(
            ks::scene::SubModel::PassList{p[0], nullptr}));
        ks::gfx::DescriptorSet* drawSet = c.shareOneSet ? pair->getDescriptorSet() : nullptr;
        const auto local = [&](ks::scene::SubModel* subModel) {
            return drawSet ? drawSet : subModel->getDescriptorSet();
        };
        const std::vector<Draw> expected = {
            {3, p[0]->getDescriptorSet(), local(pair)},
            {3, p[1]->getDescriptorSet(), local(pair)},
            {6, p[2]->getDescriptorSet(), local(triple)},
            {6, p[0]->getDescriptorSet(), local(triple)},
            {9, p[3]->getDescriptorSet(), local(replaced)},
            {12, p[0]->getDescriptorSet(), local(emptied)},
        };
        // The first recording after the change finds the copies old, the second current.
        for (const char* round : {"copies made before the change", "copies made after it"}) {
            SCOPED_TRACE(round);
            recorded().clear();
            buffer.setBinds.clear();
            // The absent pass is no refusal of the state cache: skipped without a line.
            const std::vector<std::string> lines = capture([&] {
                queue.recordCommandBuffer(device, renderPass.get(), commandBuffer.get(), 0,
                                          drawSet);
            });
            EXPECT_THAT(lines, testing::IsEmpty());
            std::vector<Draw> draws;
            size_t bind = 0;
            for (const std::string& command : recorded()) {
                if (command.rfind("draw ", 0) != 0) continue;
                const size_t at = command.find("indices=");
                ASSERT_NE(at, std::string::npos);
                ASSERT_LE(bind + 2, buffer.setBinds.size());
                EXPECT_EQ(buffer.setBinds[bind].index, 1U);
                EXPECT_EQ(buffer.setBinds[bind + 1].index, 2U);
                draws.push_back({static_cast<uint32_t>(std::stoul(command.substr(at + 8))),
                                 buffer.setBinds[bind].set, buffer.setBinds[bind + 1].set});
                bind += 2;
            }
            EXPECT_EQ(bind, buffer.setBinds.size());
            EXPECT_TRUE(draws == expected) << draws.size() << " draws";
        }
    }
}

// A script's sort function need not be an ordering; sorting must stay within the list.
TEST_F(RenderQueueTest, SortSurvivesAFunctionThatIsNoOrdering) {
    RenderQueueCreateInfo info;
    info.phases = ks::pipeline::getPhaseBit("chaos");
    info.sortFunc = [](const RenderPass&, const RenderPass&) { return 1; };
    RenderQueue queue(nullptr, info);
    ks::scene::SubModel* part = makeSubModel({makePass("chaos")});
    ks::scene::Model* model = makeModel({part});
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(queue.insertRenderPass({static_cast<float>(i % 7), model}, 0, 0));
    }
    queue.sort();
    ASSERT_EQ(queue.getQueue().size(), 200U);
    for (const RenderPass& e : queue.getQueue()) EXPECT_EQ(e.subModel, part);
}

// The engine's two orders sort large queues by keys where the depths allow it; the result must
// be the one the plain merge sort gives with the same comparison (reached through a function
// the queue cannot recognise), whatever the depths hold: ties, close pairs, NaN, signed zeros,
// infinities, several hash and priority groups.
// The queues hold the same entries in the same order, depths compared by their bits.
void expectSameEntries(const RenderQueue& sorted, const RenderQueue& expected) {
    ASSERT_EQ(sorted.empty(), expected.empty());
    ASSERT_EQ(sorted.getQueue().size(), expected.getQueue().size());
    for (size_t i = 0; i < expected.getQueue().size(); ++i) {
        const RenderPass& a = sorted.getQueue()[i];
        const RenderPass& b = expected.getQueue()[i];
        ASSERT_EQ(a.subModel, b.subModel) << "at " << i;
        ASSERT_EQ(a.passIndex, b.passIndex) << "at " << i;
        ASSERT_EQ(a.shaderID, b.shaderID) << "at " << i;
        uint32_t aBits = 0;
        uint32_t bBits = 0;
        std::memcpy(&aBits, &a.depth, sizeof(aBits));
        std::memcpy(&bBits, &b.depth, sizeof(bBits));
        ASSERT_EQ(aBits, bBits) << "at " << i;
    }
}

TEST_F(RenderQueueTest, LargeQueuesSortAsTheMergeSortDoes) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    enum class Depths {
        APART,
        TIES_AND_CLOSE,
        CLOSE_CHAIN,
        NAN_AMONG,
        ZEROS_AND_INFINITIES,
        ONE_DEPTH,
        BUNCHED,
        NARROW,
        NEGATIVE_NAN,
        TINY,
        NEIGHBOUR_HASHES,
        CLOSE_PAIRS,
        FAR_CLOSE_PAIRS,
        BEHIND_CLOSE_PAIRS
    };
    struct Case {
        const char* what;
        Depths depths;
        uint32_t groups; // model and sub-model priorities used, each 0..groups-1
        size_t count;
    };
    const Case cases[] = {
        {"apart depths, one group", Depths::APART, 1, 300},
        {"apart depths, nine groups", Depths::APART, 3, 300},
        {"ties and close pairs", Depths::TIES_AND_CLOSE, 3, 300},
        {"ties and close pairs, one group", Depths::TIES_AND_CLOSE, 1, 300},
        {"a chain of close neighbours longer than the closeness", Depths::CLOSE_CHAIN, 1, 100},
        {"a NaN among them", Depths::NAN_AMONG, 2, 200},
        {"signed zeros and infinities", Depths::ZEROS_AND_INFINITIES, 2, 200},
        {"short queue", Depths::APART, 2, 20},
        // The counting passes split the entries in four: counts the four do not divide.
        {"apart depths, a count of 1003", Depths::APART, 3, 1003},
        {"ties and close pairs, a count of 829", Depths::TIES_AND_CLOSE, 1, 829},
        {"apart depths, a count of 33", Depths::APART, 1, 33},
        // One run of close entries spanning the list, ranked by shader alone.
        {"one depth for all, one group", Depths::ONE_DEPTH, 1, 300},
        {"one depth for all, nine groups", Depths::ONE_DEPTH, 3, 300},
        // Depths bunched into one bucket by a far one: the byte passes finish the sort.
        {"bunched depths and a far one", Depths::BUNCHED, 1, 300},
        {"bunched depths and a far one, nine groups", Depths::BUNCHED, 3, 300},
        // Depths clustered in a narrow band far from zero, a few of them close: the buckets
        // spread the band, not the whole float line.
        {"a narrow band far away, one group", Depths::NARROW, 1, 829},
        {"a narrow band far away, nine groups", Depths::NARROW, 3, 300},
        // One group: a NaN lands at an end of the keys' range, either end by its sign.
        {"a NaN among them, one group", Depths::NAN_AMONG, 1, 200},
        {"a negative NaN among them, one group", Depths::NEGATIVE_NAN, 1, 200},
        {"signed zeros and infinities, one group", Depths::ZEROS_AND_INFINITIES, 1, 200},
        // A range too small to divide into buckets by its width.
        {"depths a hair above zero", Depths::TINY, 1, 300},
        // Two passes of one sub-model: neighbouring hashes, the second pass's depths all on the
        // near side of the first's, so their keys still span less than one word.
        {"neighbouring hashes", Depths::NEIGHBOUR_HASHES, 1, 300},
        // Close pairs among apart depths, falling at every place of the four neighbours the
        // finishing looks at a step, and at the list's end.
        {"close pairs at every place, one group", Depths::CLOSE_PAIRS, 1, 300},
        {"close pairs at every place, one group, odd count", Depths::CLOSE_PAIRS, 1, 301},
        {"close pairs at every place, nine groups", Depths::CLOSE_PAIRS, 3, 302},
        // Pairs close only by the scale of the largest magnitude, which lies at one end of the
        // keys' range: the far end, and (behind the eye) the other.
        {"pairs close by the farthest depths' scale, one group", Depths::FAR_CLOSE_PAIRS, 1, 300},
        {"pairs close by the scale of depths behind, one group", Depths::BEHIND_CLOSE_PAIRS, 1,
         300},
    };
    for (const bool transparent : {false, true}) {
        const char* phase = "radix";
        const uint32_t mode = transparent ? 1 : 0;
        // Three shaders, so that close depths of one group fall to different shader ids.
        std::vector<ks::IntrusivePtr<ks::gfx::Shader>> shaders;
        for (int k = 0; k < 3; ++k) shaders.emplace_back(device->createShader({}));
        const std::vector<ks::scene::Model*> models = modelGrid(phase, transparent, shaders, 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (transparent ? ", transparent" : ", opaque"));
            const auto [ours, reference] = sortInfos(phase, transparent, mode);
            RenderQueue sorted(nullptr, ours);
            RenderQueue expected(nullptr, reference);
            std::mt19937 random(static_cast<uint32_t>(c.count * 31 + c.groups));
            std::uniform_real_distribution<float> spread(-50.0F, 200.0F);
            std::uniform_int_distribution<int> pick(0, 9);
            for (size_t i = 0; i < c.count; ++i) {
                float depth = spread(random);
                const int roll = pick(random);
                switch (c.depths) {
                case Depths::APART: break;
                case Depths::TIES_AND_CLOSE:
                    if (roll < 3) depth = std::floor(depth / 25.0F) * 25.0F;
                    if (roll == 3) depth = 100.0F + static_cast<float>(i % 3) * 0.00001F;
                    break;
                case Depths::CLOSE_CHAIN:
                    // Neighbours 0.8e-6 apart at 1: each close to the next, the ends not.
                    if (roll < 5) depth = 1.0F + static_cast<float>(i % 4) * 0.0000008F;
                    break;
                case Depths::NAN_AMONG:
                    if (i == c.count / 2) depth = std::numeric_limits<float>::quiet_NaN();
                    break;
                case Depths::ZEROS_AND_INFINITIES:
                    if (roll == 0) depth = 0.0F;
                    if (roll == 1) depth = -0.0F;
                    if (roll == 2) depth = inf;
                    if (roll == 3) depth = -inf;
                    break;
                case Depths::ONE_DEPTH: depth = 7.5F; break;
                case Depths::BUNCHED:
                    depth = i == 0 ? 1.0e30F : 1.0F + depth * 0.00001F;
                    if (roll == 0) depth = 1.0F; // ties among them too
                    break;
                case Depths::NARROW:
                    // 0.04 apart on average where closeness is 0.001.
                    depth = 1000.0F + depth * 0.04F;
                    if (roll == 0) depth = 1000.0F + static_cast<float>(i % 5) * 0.0005F;
                    break;
                case Depths::NEGATIVE_NAN:
                    if (i == c.count / 3) depth = -std::numeric_limits<float>::quiet_NaN();
                    break;
                case Depths::TINY: depth = (depth + 50.0F) * 1.0e-42F; break;
                case Depths::NEIGHBOUR_HASHES: break;
                case Depths::FAR_CLOSE_PAIRS:
                case Depths::BEHIND_CLOSE_PAIRS: {
                    // Spread from 1 to 2000, every fourth entry of a pair 0.0015 apart near 2000
                    // (close within a millionth of 2000, not of 1); negated behind the eye.
                    depth = 1.0F + static_cast<float>(i % 97) * 20.0F;
                    if (i % 4 == 0) depth = 1990.0F - static_cast<float>(i / 4 % 5) * 0.1F;
                    if (i % 4 == 1) depth = 1990.0015F - static_cast<float>(i / 4 % 5) * 0.1F;
                    if (c.depths == Depths::BEHIND_CLOSE_PAIRS) depth = -depth;
                    break;
                }
                case Depths::CLOSE_PAIRS: {
                    // Each odd entry a millionth or so past the even one before it, or (every
                    // third) well apart.
                    const float base = 10.0F + static_cast<float>(i / 2) * 0.5F;
                    depth = i % 2 == 0 ? base : base + (i % 3 == 0 ? 0.25F : 0.000002F);
                    break;
                }
                }
                // The second pass takes the near depths (the far ones, back to front).
                const uint32_t passIdx = c.depths == Depths::NEIGHBOUR_HASHES &&
                                                 (transparent ? depth > 75.0F : depth < 75.0F)
                                             ? 1
                                             : 0;
                const uint32_t group = static_cast<uint32_t>(random() % (c.groups * c.groups));
                const uint32_t shader = static_cast<uint32_t>(random() % shaders.size());
                ks::scene::Model* model =
                    models[((group / c.groups) * 3 + group % c.groups) * 3 + shader];
                ASSERT_TRUE(sorted.insertRenderPass({depth, model}, 0, passIdx));
                ASSERT_TRUE(expected.insertRenderPass({depth, model}, 0, passIdx));
            }
            sorted.sort();
            expected.sort();
            ASSERT_EQ(sorted.getQueue().size(), c.count);
            ASSERT_NO_FATAL_FAILURE(expectSameEntries(sorted, expected));
        }
    }
}

// Sorts repeat frame after frame under a key (a camera); each frame's result must still be the
// one the plain merge sort gives for that frame alone, whatever changed since the frame before:
// nothing, depths jittered, an entry moved far, entries swapped for others, a count change, a
// NaN, a close run that comes apart, or another key's frames in between. A repeated frame's
// result is shown from what the queue kept: the queue must still read, sort again, take more
// entries and fill in place as if it held that result itself.
TEST_F(RenderQueueTest, RepeatedFramesSortAsEachFrameAlone) {
    struct Slot {
        float depth;
        uint32_t model; // index into the models below
        uint32_t passIdx;
    };
    using Frame = std::vector<Slot>;
    constexpr float inf = std::numeric_limits<float>::infinity();
    enum class Change {
        SAME,
        JITTER,
        MOVED_FAR,
        SWAPPED_MODELS,
        ONE_MORE,
        ONE_FEWER,
        NAN_APPEARS,
        NEGATIVE_NAN_APPEARS,
        CLOSE_RUN_PARTS,
        CLOSE_RUN_FORMS,
        FAR_CLOSE_RUN_FORMS,
        NEGATIVE_CLOSE_RUN_FORMS,
        SHADER_ONLY,
        PASS_ONLY,
        LAST_PASS_ONLY,
        REVERSED,
        INFINITE_TIES_FORM,
        CHAINED_MOVES,
        EQUAL_DEPTHS_FORM,
        // Frames whose entries are each of their own model, in the models' order (as culling
        // gives them): last frame's order is carried over to entries that came and went.
        COME_AND_GO,
        ONE_REPLACED,
        MANY_COME,
        NEW_NAN,
        NEW_TIES,
        SHUFFLED_FEWER,
        DROPPED_RUN,
        ADDED_RUN
    };
    // What is done to the queue after the last frame's sort, without a clear.
    enum class After { NOTHING, SORTED_AGAIN, ONE_APPENDED, ONE_FILLED };
    struct Case {
        const char* what;
        Change change;
        uint32_t groups;
        uint32_t keysBetween; // other cameras' frames sorted between the two
        After after{After::NOTHING};
        bool oncePerModel{false}; // the first frame's entries each of their own model
    };
    const Case cases[] = {
        {"the same frame twice", Change::SAME, 1, 0},
        {"the same frame twice, nine groups", Change::SAME, 3, 0},
        {"the same frame twice, another key between", Change::SAME, 1, 1},
        // More keys between than the queue keeps orders of.
        {"the same frame twice, five keys between", Change::SAME, 1, 5},
        {"depths jittered", Change::JITTER, 1, 0},
        {"depths jittered, nine groups", Change::JITTER, 3, 0},
        {"depths jittered, another key between", Change::JITTER, 3, 1},
        {"one entry moved far", Change::MOVED_FAR, 1, 0},
        {"one entry moved far, nine groups", Change::MOVED_FAR, 3, 0},
        {"entries of twin models in their places", Change::SWAPPED_MODELS, 3, 0},
        {"one entry more", Change::ONE_MORE, 1, 0},
        {"one entry fewer", Change::ONE_FEWER, 3, 0},
        {"a NaN in the second frame", Change::NAN_APPEARS, 1, 0},
        {"a NaN in the second frame, nine groups", Change::NAN_APPEARS, 3, 0},
        // Sorted to the other end of the keys than a positive NaN.
        {"a negative NaN in the second frame", Change::NEGATIVE_NAN_APPEARS, 1, 0},
        {"a negative NaN in the second frame, nine groups", Change::NEGATIVE_NAN_APPEARS, 3, 0},
        {"a close run comes apart in the same order", Change::CLOSE_RUN_PARTS, 1, 0},
        {"apart depths become a close run in the same order", Change::CLOSE_RUN_FORMS, 1, 0},
        // Close only by the scale of the farthest depths, which lie beyond all the others.
        {"far depths become a close run in the same order", Change::FAR_CLOSE_RUN_FORMS, 1, 0},
        // The same by the scale of depths far behind the eye, at the other end of the order.
        {"far negative depths become a close run in the same order",
         Change::NEGATIVE_CLOSE_RUN_FORMS, 1, 0},
        {"far negative depths become a close run, nine groups", Change::NEGATIVE_CLOSE_RUN_FORMS, 3,
         0},
        {"only the shaders change", Change::SHADER_ONLY, 1, 0},
        {"only the passes change", Change::PASS_ONLY, 1, 0},
        // Past the last whole block of entries the comparison takes at a time.
        {"only the last entry's pass changes", Change::LAST_PASS_ONLY, 1, 0},
        {"every depth reversed", Change::REVERSED, 1, 0},
        // Infinite depths are never close, so equal ones keep their entries' order with no run
        // ranked by shader: last frame's order of them, by depth, is the wrong one now.
        {"infinite depths come to tie in the other order", Change::INFINITE_TIES_FORM, 1, 0},
        {"infinite depths come to tie, nine groups", Change::INFINITE_TIES_FORM, 3, 0},
        // An entry that stays after the one last before it but must pass the one moved back over
        // it, and entries each moving one place farther back than the one before.
        {"moves that move their neighbours", Change::CHAINED_MOVES, 1, 0},
        {"moves that move their neighbours, nine groups", Change::CHAINED_MOVES, 3, 0},
        // Finite depths that come to tie in the other order: placed by their entries' order.
        {"depths come to tie in the other order", Change::EQUAL_DEPTHS_FORM, 1, 0},
        {"the same frame again, then sorted again", Change::SAME, 1, 0, After::SORTED_AGAIN},
        {"the same frame again, then one entry appended and sorted", Change::SAME, 1, 0,
         After::ONE_APPENDED},
        {"the same frame again, then one entry written in place and sorted", Change::SAME, 3, 0,
         After::ONE_FILLED},
        {"jittered frames, then one entry appended and sorted", Change::JITTER, 1, 0,
         After::ONE_APPENDED},
        {"entries come and go", Change::COME_AND_GO, 1, 0, After::NOTHING, true},
        {"entries come and go, nine groups", Change::COME_AND_GO, 3, 0, After::NOTHING, true},
        {"entries come and go, another key between", Change::COME_AND_GO, 3, 1, After::NOTHING,
         true},
        {"entries come and go, then one entry appended and sorted", Change::COME_AND_GO, 1, 0,
         After::ONE_APPENDED, true},
        {"one entry replaced by a new one", Change::ONE_REPLACED, 1, 0, After::NOTHING, true},
        // More new entries than are placed one by one.
        {"many entries come", Change::MANY_COME, 1, 0, After::NOTHING, true},
        {"many entries come, nine groups", Change::MANY_COME, 3, 0, After::NOTHING, true},
        {"a new entry's depth is NaN", Change::NEW_NAN, 1, 0, After::NOTHING, true},
        {"a new entry's depth is NaN, nine groups", Change::NEW_NAN, 3, 0, After::NOTHING, true},
        // Equal to held entries' in every field the order reads: placed by their indices.
        {"new entries tie with held ones", Change::NEW_TIES, 1, 0, After::NOTHING, true},
        {"new entries tie with held ones, nine groups", Change::NEW_TIES, 3, 0, After::NOTHING,
         true},
        {"entries shuffled, one fewer", Change::SHUFFLED_FEWER, 1, 0, After::NOTHING, true},
        // Longer than the matching looks ahead.
        {"a long run of entries dropped", Change::DROPPED_RUN, 1, 0, After::NOTHING, true},
        {"a long run of entries added", Change::ADDED_RUN, 3, 0, After::NOTHING, true},
    };
    for (const bool transparent : {false, true}) {
        const char* phase = "frames";
        std::vector<ks::IntrusivePtr<ks::gfx::Shader>> shaders;
        for (int k = 0; k < 3; ++k) shaders.emplace_back(device->createShader({}));
        // By model priority, sub-model priority and shader; two passes each. Then more copies,
        // twins whose entries differ from the first ones' by the sub-model alone.
        constexpr uint32_t TWINS = 27;
        const std::vector<ks::scene::Model*> models = modelGrid(phase, transparent, shaders, 32);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (transparent ? ", transparent" : ", opaque"));
            const auto [ours, reference] = sortInfos(phase, transparent, transparent ? 1 : 0);
            RenderQueue sorted(nullptr, ours);
            std::mt19937 random(static_cast<uint32_t>(static_cast<int>(c.change) * 7 + c.groups));
            std::uniform_real_distribution<float> spread(1.0F, 100.0F);
            const auto modelOf = [&](uint32_t group, uint32_t shader) {
                return ((group / c.groups) * 3 + group % c.groups) * 3 + shader;
            };
            const auto randomFrame = [&](size_t count) {
                Frame frame;
                for (size_t i = 0; i < count; ++i) {
                    const auto group = static_cast<uint32_t>(random() % (c.groups * c.groups));
                    const auto shader = static_cast<uint32_t>(random() % 3);
                    frame.push_back({spread(random), modelOf(group, shader), 0});
                }
                return frame;
            };
            // Each model at most once, in the models' order; those left out, shuffled, are the
            // ones a later frame brings in. With one group, only the first group's twins.
            std::vector<uint32_t> unused;
            const auto oncePerModelFrame = [&] {
                std::vector<uint32_t> candidates;
                for (uint32_t m = 0; m < models.size(); ++m) {
                    if (c.groups != 1 || m % TWINS < 3) candidates.push_back(m);
                }
                std::shuffle(candidates.begin(), candidates.end(), random);
                const size_t count = std::min<size_t>(300, candidates.size() * 2 / 3);
                unused.assign(candidates.begin() + static_cast<ptrdiff_t>(count), candidates.end());
                candidates.resize(count);
                std::sort(candidates.begin(), candidates.end());
                Frame frame;
                for (const uint32_t m : candidates) frame.push_back({spread(random), m, 0});
                return frame;
            };
            // New entries among the held ones, in the models' order.
            const auto bringIn = [&](Frame& frame, size_t count) {
                for (size_t k = 0; k < count; ++k) {
                    frame.push_back({spread(random), unused.back(), 0});
                    unused.pop_back();
                }
                std::sort(frame.begin(), frame.end(),
                          [](const Slot& a, const Slot& b) { return a.model < b.model; });
            };
            Frame first = c.oncePerModel ? oncePerModelFrame() : randomFrame(300);
            if (c.change == Change::CLOSE_RUN_PARTS) {
                // Neighbours 0.5e-6 apart at 1, of three shaders: one run ranked by shader.
                for (size_t i = 0; i < 12; ++i) {
                    first[i].depth = 1.0F + static_cast<float>(i) * 0.0000005F;
                    first[i].model = modelOf(0, static_cast<uint32_t>(2 - i % 3));
                }
            }
            if (c.change == Change::CLOSE_RUN_FORMS) {
                for (size_t i = 0; i < 12; ++i) {
                    first[i].depth = 0.5F + static_cast<float>(i) * 0.01F;
                    first[i].model = modelOf(0, static_cast<uint32_t>(2 - i % 3));
                }
            }
            if (c.change == Change::FAR_CLOSE_RUN_FORMS) {
                for (size_t i = 0; i < 12; ++i) {
                    first[i].depth = 1000.0F + static_cast<float>(i) * 0.01F;
                    first[i].model = modelOf(0, static_cast<uint32_t>(2 - i % 3));
                }
            }
            if (c.change == Change::NEGATIVE_CLOSE_RUN_FORMS) {
                for (size_t i = 0; i < 12; ++i) {
                    first[i].depth = -1000.0F + static_cast<float>(i) * 0.01F;
                    first[i].model = modelOf(0, static_cast<uint32_t>(2 - i % 3));
                }
            }
            if (c.change == Change::INFINITE_TIES_FORM) {
                // One group and shader, a model and its twin in turn, so that the entries tell
                // their order: infinite depths beside finite ones farther than the rest, the two
                // sets side by side in either order, so that the walk meets the later entries'
                // infinite depths right after the earlier ones'.
                for (size_t i = 0; i < 24; i += 2) {
                    first[i] = {inf, modelOf(0, 0), 0};
                    first[i + 1] = {150.0F, modelOf(0, 0) + TWINS, 0};
                }
            }
            // Farther along the order (nearer, back to front) by the step's sign.
            const float along = transparent ? -1.0F : 1.0F;
            // The first model of each sub-model priority (the group's middle part of the key).
            const auto ofSubModelPriority = [](uint32_t priority) { return priority * 3; };
            if (c.change == Change::CHAINED_MOVES) {
                // Of the highest sub-model priority, past every other depth, in the order.
                for (size_t i = 0; i < 30; ++i) {
                    first[i] = {200.0F + along * static_cast<float>(i), ofSubModelPriority(2), 0};
                }
            }
            if (c.change == Change::EQUAL_DEPTHS_FORM) {
                // A model and its twin in turn, each pair's second entry first in the order.
                for (size_t i = 0; i < 20; ++i) {
                    first[i] = {300.0F + along * static_cast<float>(i ^ 1U),
                                modelOf(0, 0) + (i % 2 == 0 ? 0 : TWINS), 0};
                }
            }
            Frame second = first;
            switch (c.change) {
            case Change::SAME: break;
            case Change::JITTER:
                for (Slot& slot : second) slot.depth += (spread(random) - 50.0F) * 0.002F;
                break;
            case Change::MOVED_FAR:
                second[0].depth = 0.5F;
                second[1].depth = 150.0F;
                break;
            case Change::SWAPPED_MODELS:
                for (size_t i = 0; i < second.size(); i += 7) second[i].model += TWINS;
                break;
            case Change::ONE_MORE: second.push_back({42.0F, modelOf(0, 1), 1}); break;
            case Change::ONE_FEWER: second.erase(second.begin() + 100); break;
            case Change::NAN_APPEARS:
                second[150].depth = std::numeric_limits<float>::quiet_NaN();
                break;
            case Change::NEGATIVE_NAN_APPEARS:
                second[150].depth = -std::numeric_limits<float>::quiet_NaN();
                break;
            case Change::CLOSE_RUN_PARTS:
                for (size_t i = 0; i < 12; ++i) {
                    second[i].depth = 1.0F + static_cast<float>(i) * 0.01F;
                }
                break;
            case Change::CLOSE_RUN_FORMS:
                for (size_t i = 0; i < 12; ++i) {
                    second[i].depth = 0.5F + static_cast<float>(i) * 0.0000002F;
                }
                break;
            case Change::FAR_CLOSE_RUN_FORMS:
                // 0.0001 apart at 1000, within a millionth of the depth from end to end: far
                // beyond a millionth of the nearer depths.
                for (size_t i = 0; i < 8; ++i) {
                    second[i].depth = 1000.0F + static_cast<float>(i) * 0.0001F;
                }
                break;
            case Change::NEGATIVE_CLOSE_RUN_FORMS:
                // 0.0002 apart at -1000, of shaders out of order either way: neighbours close
                // only by the scale of those depths.
                for (size_t i = 0; i < 4; ++i) {
                    second[i].depth = -1000.0F + static_cast<float>(i) * 0.0002F;
                }
                break;
            case Change::SHADER_ONLY:
                for (size_t i = 0; i < second.size(); i += 5) {
                    second[i].model = second[i].model / 3 * 3 + (second[i].model + 1) % 3;
                }
                break;
            case Change::PASS_ONLY:
                for (size_t i = 0; i < second.size(); i += 5) second[i].passIdx = 1;
                break;
            case Change::LAST_PASS_ONLY: second.back().passIdx = 1; break;
            case Change::REVERSED:
                for (Slot& slot : second) slot.depth = 101.0F - slot.depth;
                break;
            case Change::INFINITE_TIES_FORM:
                for (size_t i = 1; i < 24; i += 2) second[i].depth = inf;
                break;
            case Change::CHAINED_MOVES:
                // Each triple's second and third of lower sub-model priorities, the third's
                // between the two others': the third stays after the second, as it came, yet
                // must pass the first, which the second's move put before it. Then five in
                // reverse depth order, each to move one place farther than the last.
                for (size_t k = 0; k < 24; k += 3) {
                    second[k + 1].model = ofSubModelPriority(0);
                    second[k + 2].model = ofSubModelPriority(1);
                }
                for (size_t i = 24; i < 29; ++i) {
                    second[i].depth = first[24].depth + along * static_cast<float>(28 - i);
                }
                break;
            case Change::EQUAL_DEPTHS_FORM:
                for (size_t i = 0; i < 20; i += 2) second[i + 1].depth = second[i].depth;
                break;
            case Change::COME_AND_GO:
                for (Slot& slot : second) slot.depth += (spread(random) - 50.0F) * 0.002F;
                second.erase(second.end() - 1);
                second.erase(second.begin() + static_cast<ptrdiff_t>(second.size() / 2));
                second.erase(second.begin());
                bringIn(second, 4);
                break;
            case Change::ONE_REPLACED:
                second.erase(second.begin() + static_cast<ptrdiff_t>(second.size() / 3));
                bringIn(second, 1);
                break;
            case Change::MANY_COME: bringIn(second, 20); break;
            case Change::NEW_NAN:
                bringIn(second, 1);
                second.push_back({std::numeric_limits<float>::quiet_NaN(), unused.back(), 0});
                std::sort(second.begin(), second.end(),
                          [](const Slot& a, const Slot& b) { return a.model < b.model; });
                break;
            case Change::NEW_TIES:
                // Twins of held entries (the same group and shader) at their depths.
                for (size_t i = 0; i < second.size() && i < 30; i += 10) {
                    const auto twin = std::find_if(unused.begin(), unused.end(), [&](uint32_t m) {
                        return m % TWINS == second[i].model % TWINS;
                    });
                    ASSERT_NE(twin, unused.end());
                    second.push_back({second[i].depth, *twin, 0});
                    unused.erase(twin);
                }
                std::sort(second.begin(), second.end(),
                          [](const Slot& a, const Slot& b) { return a.model < b.model; });
                break;
            case Change::SHUFFLED_FEWER:
                second.pop_back();
                std::shuffle(second.begin(), second.end(), random);
                break;
            case Change::DROPPED_RUN: second.erase(second.begin() + 10, second.begin() + 30); break;
            case Change::ADDED_RUN:
                for (size_t k = 0; k < 12; ++k) {
                    second.insert(second.begin() + static_cast<ptrdiff_t>(second.size() / 2),
                                  {spread(random), unused.back(), 0});
                    unused.pop_back();
                }
                break;
            }
            const Frame other = randomFrame(300);
            const std::array<int, 6> cameras{};
            // Frames in the order sorted: under the first key, then under others, then the first
            // again, and the second frame once more.
            std::vector<std::pair<const void*, const Frame*>> sequence{{&cameras[0], &first}};
            for (uint32_t k = 0; k < c.keysBetween; ++k) {
                sequence.emplace_back(&cameras[1 + k], k % 2 == 0 ? &other : &first);
            }
            sequence.emplace_back(&cameras[0], &second);
            sequence.emplace_back(&cameras[0], &second);
            sequence.emplace_back(&cameras[0], &first);
            for (size_t f = 0; f < sequence.size(); ++f) {
                SCOPED_TRACE("frame " + std::to_string(f));
                const Frame& frame = *sequence[f].second;
                RenderQueue expected(nullptr, reference);
                sorted.clear();
                for (const Slot& slot : frame) {
                    const RenderObject object{slot.depth, models[slot.model]};
                    ASSERT_TRUE(sorted.insertRenderPass(object, 0, slot.passIdx));
                    ASSERT_TRUE(expected.insertRenderPass(object, 0, slot.passIdx));
                }
                sorted.sort(sequence[f].first);
                expected.sort();
                const auto expectSame = [&] { expectSameEntries(sorted, expected); };
                ASSERT_EQ(sorted.getQueue().size(), frame.size());
                expectSame();
                if (f + 1 != sequence.size() || c.after == After::NOTHING) continue;
                // Nearer than every entry, so it leads the opaque order and ends the other.
                const RenderObject nearest{0.25F, models[modelOf(0, 2)]};
                switch (c.after) {
                case After::NOTHING: break;
                case After::SORTED_AGAIN: break;
                case After::ONE_APPENDED:
                    ASSERT_TRUE(sorted.insertRenderPass(nearest, 0, 1));
                    ASSERT_TRUE(expected.insertRenderPass(nearest, 0, 1));
                    break;
                case After::ONE_FILLED: {
                    RenderPass* last = nullptr;
                    RenderPass* at = sorted.beginFill(1, last);
                    ASSERT_NE(at, last);
                    ks::scene::SubModel* subModel = nearest.model->getSubModels()[0].get();
                    *at++ = ks::pipeline::makeRenderPass(nearest, subModel, 1, subModel->getPass(1),
                                                         subModel->getShader(1));
                    sorted.endFill(at);
                    ASSERT_TRUE(expected.insertRenderPass(nearest, 0, 1));
                    break;
                }
                }
                // The entries before the sort, as the reference holds them, then sorted.
                expectSame();
                sorted.sort(sequence[f].first);
                expected.sort();
                expectSame();
            }
        }
    }
}

// A queue names the result of each key's last sort while it keeps it, and shows that result
// again on request. Whatever was sorted in between (the same entries, other ones, a short list,
// another key's), only the key's latest name is taken, and it shows exactly what that sort
// gave; a sort that waits before keeping its entries gives no name. Names of other queues and of
// orders the queue does not keep are refused.
TEST(RenderQueueKeptResultTest, OnlyTheKeysLastSortIsShownAgain) {
    const auto list = [](uint32_t seed, size_t count) {
        std::vector<RenderPass> entries;
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> depth(1.0F, 50.0F);
        for (size_t i = 0; i != count; ++i) {
            entries.push_back(entry(0, static_cast<uint32_t>(random() % 3), depth(random),
                                    static_cast<uint32_t>(i)));
        }
        return entries;
    };
    const std::vector<RenderPass> lists[] = {list(1, 200), list(2, 200), list(3, 5), {}};
    int keyA = 0;
    int keyB = 0;
    struct Step {
        const void* key;
        size_t list;
        bool named;
    };
    const Step steps[] = {
        {&keyA, 0, true}, {&keyA, 0, true},  {&keyA, 2, true}, {&keyB, 1, true},
        {&keyA, 0, true}, {&keyA, 1, false}, // changed entries: kept again a sort later
        {&keyA, 3, true}, {&keyB, 1, true},  {&keyA, 0, true},
    };
    const RenderQueueCreateInfo opaque{false, 0, ks::pipeline::sortFuncForMode(0)};
    RenderQueue queue(nullptr, opaque);
    struct Seen {
        const void* key;
        uint64_t name;
        std::vector<RenderPass> sorted;
    };
    std::vector<Seen> seen;
    const auto sortedAlone = [&](const std::vector<RenderPass>& entries) {
        RenderQueue alone(nullptr, opaque);
        for (const RenderPass& e : entries) alone.append(e);
        alone.sort();
        return std::vector<RenderPass>(alone.getQueue().begin(), alone.getQueue().end());
    };
    const auto shows = [&](const std::vector<RenderPass>& sorted) {
        RenderQueue expected(nullptr, {});
        for (const RenderPass& e : sorted) expected.append(e);
        expectSameEntries(queue, expected);
    };
    for (size_t s = 0; s != std::size(steps); ++s) {
        SCOPED_TRACE(s);
        const Step& step = steps[s];
        queue.clear();
        for (const RenderPass& e : lists[step.list]) queue.append(e);
        queue.sort(step.key);
        const std::vector<RenderPass> sorted = sortedAlone(lists[step.list]);
        shows(sorted);
        const uint64_t name = queue.keptResult(step.key);
        EXPECT_EQ(name != 0, step.named);
        for (const Seen& before : seen) {
            if (before.key == step.key && name != 0 && before.name != name) {
                EXPECT_FALSE(queue.showKeptResult(before.key, before.name));
            }
        }
        seen.push_back({step.key, name, sorted});
        // Each key's latest named result shows again, exactly; nothing else does.
        for (size_t k = 0; k != seen.size(); ++k) {
            bool latest = true;
            for (size_t later = k + 1; later != seen.size(); ++later) {
                // The same entries sorted again give the same result under the same name.
                latest &= seen[later].key != seen[k].key || seen[later].name == seen[k].name;
            }
            if (seen[k].name == 0) continue;
            EXPECT_EQ(queue.showKeptResult(seen[k].key, seen[k].name), latest) << "step " << k;
            if (latest) shows(seen[k].sorted);
            EXPECT_FALSE(queue.showKeptResult(seen[k].key, 0));
        }
    }
    RenderQueue other(nullptr, opaque);
    for (const RenderPass& e : lists[0]) other.append(e);
    other.sort(&keyA);
    EXPECT_FALSE(other.showKeptResult(&keyA, queue.keptResult(&keyA)));
    EXPECT_NE(other.keptResult(&keyA), queue.keptResult(&keyA));
    // A script's order keeps nothing.
    RenderQueue scripted(nullptr, {false, 0, [](const RenderPass& a, const RenderPass& b) {
                                       return a.depth < b.depth ? 1 : 0;
                                   }});
    for (const RenderPass& e : lists[0]) scripted.append(e);
    scripted.sort(&keyA);
    EXPECT_EQ(scripted.keptResult(&keyA), 0U);
}

TEST(RenderStageQueuesTest, DestroyDeletesTheOwnedQueues) {
    ks::IntrusivePtr<ks::pipeline::RenderStage> stage = new ks::pipeline::RenderStage();
    stage->getRenderQueues().push_back(
        std::make_unique<RenderQueue>(nullptr, RenderQueueCreateInfo()));
    stage->getRenderQueueDescriptions().emplace_back(new RenderQueueDesc());
    stage->destroy();
    EXPECT_TRUE(stage->getRenderQueues().empty());
    EXPECT_TRUE(stage->getRenderQueueDescriptions().empty());
}

} // namespace
