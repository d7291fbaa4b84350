#include "kestrel/render-2d/Batcher2d.h"

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/render-2d/MaskStencilTracker.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "kestrel/render-2d/UIMeshBuffer.h"
#include "kestrel/render-runtime/RenderRoot.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene/DrawBatch2D.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/LogLines.h"
#include "tests/support/SchedulerOnlyApplication.h"
#include "tests/support/render/RenderCoreFixture.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ks::Batcher2d;
using ks::DrawInfoKind;
using ks::IntrusivePtr;
using ks::Material;
using ks::RenderDrawInfo;
using ks::RenderEntity;
using ks::UIMeshBuffer;
using ks::scene::DrawBatch2D;

struct Range {
    uint32_t first, count;
    bool operator==(const Range&) const = default;
};

// A root node, one shared mesh buffer, materials of one pass, and quads (4 vertices, 6
// indices) whose nodes hold entities with one geometry draw each.
class Batcher2dTest : public kstest::RenderCoreTest {
protected:
    void SetUp() override {
        kstest::RenderCoreTest::SetUp();
        batcher = std::make_unique<Batcher2d>(root.get());
        meshBuffer.initialize(Batcher2d::getDefaultAttribute(), true);
        vData.assign(9 * 64, 0.0F);
        iData.assign(256, 0);
        meshBuffer.setVData(vData.data(), static_cast<uint32_t>(vData.size()));
        meshBuffer.setIData(iData.data(), static_cast<uint32_t>(iData.size()));
        top = kstest::makeNode("top");
        top->setActiveInHierarchy(true);
        batcher->syncRootNodesToNative({top.get()});
        batcher->syncMeshBuffersToNative(0, {&meshBuffer});
    }
    void TearDown() override {
        batcher.reset();
        meshBuffer.destroy();
        nodes.clear();
        top = nullptr;
        ownedInfos.clear(); // they hold their materials, whose passes go before the device
        materials.clear();
        effects.clear();
        kstest::RenderCoreTest::TearDown();
    }

    Material* material(const std::string& name, const std::string& programName = "p",
                       std::optional<ks::DepthStencilStateInfo> depth = std::nullopt) {
        IntrusivePtr<ks::EffectAsset> effect = new ks::EffectAsset();
        effect->setName(name);
        effect->shaders = {program(programName)};
        effect->techniques.resize(1);
        effect->techniques[0].passes.resize(1);
        effect->techniques[0].passes[0].program = programName;
        effect->techniques[0].passes[0].depthStencilState = std::move(depth);
        programLib->registerEffect(effect);
        IntrusivePtr<Material> result = new Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        capture([&] { result->initialize(info); });
        effects.push_back(effect);
        materials.push_back(result);
        return result.get();
    }

    // A quad under parent, its vertices at the mesh buffer's next free slot.
    RenderEntity* quad(ks::Node* parent, uint32_t hash, Material* mat,
                       ks::EntityStorage storage = ks::EntityStorage::FIXED_FOUR) {
        kstest::NodePtr node = kstest::makeNode("quad" + std::to_string(nodes.size()), parent);
        node->setActiveInHierarchy(true);
        IntrusivePtr<RenderEntity> entity = new RenderEntity(storage);
        entity->setNode(node.get());
        entity->attributes().enabledIndex = 1;
        RenderDrawInfo* info = nullptr;
        if (storage == ks::EntityStorage::FIXED_FOUR) {
            entity->setStaticDrawInfoSize(1);
            info = entity->getStaticRenderDrawInfo(0);
        } else {
            info = &ownedInfos.emplace_back();
            entity->addDynamicRenderDrawInfo(info);
        }
        const uint32_t slot = vertexSlot;
        vertexSlot += 4;
        std::array<uint16_t, 6>& indices = quadIndices.emplace_back();
        indices = {static_cast<uint16_t>(slot),     static_cast<uint16_t>(slot + 1),
                   static_cast<uint16_t>(slot + 2), static_cast<uint16_t>(slot + 2),
                   static_cast<uint16_t>(slot + 1), static_cast<uint16_t>(slot + 3)};
        std::vector<float>& source = sources.emplace_back(4 * 9, 0.0F);
        for (uint32_t v = 0; v < 4; ++v) {
            source[v * 9] = static_cast<float>(v);
            source[v * 9 + 1] = 1.0F;
        }
        info->setDrawInfoType(DrawInfoKind::GEOMETRY);
        info->setStride(9);
        info->setVbCount(4);
        info->setIbCount(6);
        info->setDataHash(hash);
        info->setMaterial(mat);
        info->setMeshBuffer(&meshBuffer);
        info->setVbBuffer(vData.data() + slot * 9, 4 * 9);
        info->setIbBuffer(indices.data(), 6);
        info->setIDataBuffer(iData.data(), static_cast<uint32_t>(iData.size()));
        info->setRender2dBufferToNative(reinterpret_cast<uint8_t*>(source.data()),
                                        static_cast<uint32_t>(source.size() * sizeof(float)));
        meshBuffer.setByteOffset(vertexSlot * 36);
        nodes.push_back(node);
        return entity.get();
    }

    std::vector<Range> ranges() const {
        std::vector<Range> result;
        for (DrawBatch2D* batch : batcher->getBatches()) {
            result.push_back({batch->getFirstIndex(), batch->getIndexCount()});
        }
        return result;
    }

    void frame() {
        batcher->update();
        batcher->uploadBuffers();
    }

    // A skeleton's entity under the top node, drawing middleware ranges of one material; it
    // leaves the tree when it goes.
    struct Skeleton {
        struct Draw {
            uint32_t offset, count;
            UIMeshBuffer* buffer;
        };
        Skeleton(ks::Node* parent, Material* material, const std::vector<Draw>& draws)
            : node(kstest::makeNode("skeleton", parent)),
              entity(new RenderEntity(ks::EntityStorage::LISTED)) {
            node->setActiveInHierarchy(true);
            entity->setNode(node.get());
            entity->attributes().enabledIndex = 1;
            for (const Draw& d : draws) {
                RenderDrawInfo& info = infos.emplace_back();
                info.setDrawInfoType(DrawInfoKind::MIDDLEWARE_RANGE);
                info.setMaterial(material);
                info.setMeshBuffer(d.buffer);
                info.setIndexOffset(d.offset);
                info.setIbCount(d.count);
                entity->addDynamicRenderDrawInfo(&info);
            }
        }
        ~Skeleton() {
            entity->setNode(nullptr);
            node->setParent(nullptr);
        }
        Skeleton(const Skeleton&) = delete;
        Skeleton& operator=(const Skeleton&) = delete;

        kstest::NodePtr node;
        IntrusivePtr<RenderEntity> entity;
        std::deque<RenderDrawInfo> infos;
    };

    std::unique_ptr<Batcher2d> batcher;
    UIMeshBuffer meshBuffer;
    std::vector<float> vData;
    std::vector<uint16_t> iData;
    kstest::NodePtr top;
    std::vector<kstest::NodePtr> nodes;
    std::deque<std::array<uint16_t, 6>> quadIndices;
    std::deque<std::vector<float>> sources;
    std::deque<RenderDrawInfo> ownedInfos;
    uint32_t vertexSlot{0};
    std::vector<IntrusivePtr<ks::EffectAsset>> effects;
    std::vector<IntrusivePtr<Material>> materials;
};

TEST_F(Batcher2dTest, RunsMergeOnHashMaterialMeshBufferAndLayer) {
    Material* a = material("a-fx");
    Material* b = material("b-fx");
    UIMeshBuffer other;
    other.initialize(Batcher2d::getDefaultAttribute(), true);
    std::vector<uint16_t> otherIndices(64, 0);
    other.setIData(otherIndices.data(), static_cast<uint32_t>(otherIndices.size()));
    struct Case {
        const char* name;
        uint32_t secondHash;
        bool otherMaterial, otherMeshBuffer, otherLayer;
        std::vector<Range> expected;
    };
    const std::vector<Case> cases = {
        {"equal hash", 7, false, false, false, {{0, 12}}},
        {"hash 0", 0, false, false, false, {{0, 6}, {6, 6}}},
        {"other hash", 8, false, false, false, {{0, 6}, {6, 6}}},
        {"other material", 7, true, false, false, {{0, 6}, {6, 6}}},
        {"other mesh buffer", 7, false, true, false, {{0, 6}, {0, 6}}},
        {"other layer", 7, false, false, true, {{0, 6}, {6, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderEntity* first = quad(top.get(), 7, a);
        RenderEntity* second = quad(top.get(), c.secondHash, c.otherMaterial ? b : a);
        if (c.otherMeshBuffer) { // its indices go to the other buffer's own array
            second->getStaticRenderDrawInfo(0)->setMeshBuffer(&other);
            second->getStaticRenderDrawInfo(0)->setIDataBuffer(
                otherIndices.data(), static_cast<uint32_t>(otherIndices.size()));
        }
        if (c.otherLayer) second->getNode()->setLayer(1U << 3);
        batcher->update();
        EXPECT_EQ(ranges(), c.expected);
        if (c.otherMeshBuffer) { // its indices went to its own buffer, drawn through its own IA
            EXPECT_EQ(other.getIndexOffset(), 6U);
            ASSERT_EQ(batcher->getBatches().size(), 2U);
            EXPECT_EQ(batcher->getBatches()[1]->getInputAssembler(),
                      other.acquireInputAssembler(device));
        }
        EXPECT_EQ(meshBuffer.getIndexOffset(), c.otherMeshBuffer ? 6U : 12U);
        batcher->uploadBuffers();
        batcher->reset();
        first->getNode()->setParent(nullptr);
        second->getNode()->setParent(nullptr);
        other.reset();
    }
    other.destroy();
}

// A used inline draw info that scripts never asked for is drawn as the zeroed draw it is: it
// ends the run before it, and the quads either side do not merge across it.
TEST_F(Batcher2dTest, UsedInlineDrawInfosAreWalkedEvenIfNeverAskedFor) {
    Material* a = material("a-fx");
    struct Case {
        uint8_t firstDraws;
        std::vector<Range> expected;
    };
    const Case cases[] = {{1, {{0, 12}}}, {2, {{0, 6}, {6, 6}}}, {4, {{0, 6}, {6, 6}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.firstDraws));
        RenderEntity* first = quad(top.get(), 7, a);
        RenderEntity* second = quad(top.get(), 7, a);
        first->setStaticDrawInfoSize(c.firstDraws);
        batcher->update();
        EXPECT_EQ(ranges(), c.expected);
        for (uint32_t i = 1; i < c.firstDraws; ++i) {
            EXPECT_EQ(first->getRenderDrawInfoAt(i), first->getStaticRenderDrawInfo(i));
            EXPECT_EQ(first->getStaticRenderDrawInfo(i)->getIbCount(), 0U);
        }
        batcher->uploadBuffers();
        batcher->reset();
        first->getNode()->setParent(nullptr);
        second->getNode()->setParent(nullptr);
    }
}

TEST_F(Batcher2dTest, BakesPositionsColoursAndIndicesIntoTheMeshBuffer) {
    Material* a = material("a-fx");
    top->setPosition(10.0F, 20.0F, 0.0F);
    quad(top.get(), 0, a);
    RenderEntity* second = quad(top.get(), 0, a);
    second->attributes().colorR = 51;
    second->attributes().colorA = 102; // opacity 0.4
    batcher->update();

    // Second quad, vertex 1: source (1, 1, 0) moved by the parent; colour and opacity.
    const float* v = vData.data() + (4 + 1) * 9;
    EXPECT_FLOAT_EQ(v[0], 11.0F);
    EXPECT_FLOAT_EQ(v[1], 21.0F);
    EXPECT_FLOAT_EQ(v[5], 0.2F);
    EXPECT_FLOAT_EQ(v[6], 1.0F);
    EXPECT_FLOAT_EQ(v[8], 0.4F);
    EXPECT_EQ(std::vector<uint16_t>(iData.begin(), iData.begin() + 12),
              (std::vector<uint16_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}));
    EXPECT_FALSE(second->getStaticRenderDrawInfo(0)->getVertDirty());
    EXPECT_FALSE(second->getVBColorDirty());

    // A dirty parent colour reaches every descendant in the same frame.
    batcher->uploadBuffers();
    batcher->reset();
    IntrusivePtr<RenderEntity> parent = new RenderEntity(ks::EntityStorage::LISTED);
    parent->setNode(top.get());
    parent->attributes().enabledIndex = 1;
    parent->attributes().localOpacity = 0.5F;
    batcher->update();
    EXPECT_FLOAT_EQ(second->getOpacity(), 0.2F);
    EXPECT_FLOAT_EQ(vData[(4 + 1) * 9 + 8], 0.2F);
    parent->setNode(nullptr);
}

TEST_F(Batcher2dTest, BakedPositionsAreTheWorldPointTransformToTheBit) {
    Material* a = material("a-fx");
    // A rotated, scaled and moved parent: every matrix entry takes part.
    top->setPosition(10.5F, -20.25F, 3.0F);
    top->setRotation(0.18F, -0.35F, 0.42F, 0.818F);
    top->setScale(1.5F, -0.75F, 2.0F);
    constexpr float INF = std::numeric_limits<float>::infinity();
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float x, y, z;
    };
    const std::vector<Case> cases = {
        {"plain", 1.0F, 2.0F, 0.0F},       {"negative zeros", -0.0F, -0.0F, -0.0F},
        {"far", 3.0e7F, -1.0e-7F, 5.5F},   {"infinite x", INF, 1.0F, 0.0F},
        {"not a number", NaN, 0.0F, 1.0F}, {"infinite z", 0.0F, 0.0F, -INF},
    };
    std::vector<RenderEntity*> entities;
    for (const Case& c : cases) {
        RenderEntity* entity = quad(top.get(), 7, a);
        float* source = sources.back().data();
        for (uint32_t v = 0; v < 4; ++v) {
            source[v * 9] = c.x + static_cast<float>(v);
            source[v * 9 + 1] = c.y;
            source[v * 9 + 2] = c.z;
        }
        entities.push_back(entity);
    }
    // A triangle after the quads: its three indices join the same run, and its three vertices
    // (a count other than a quad's) are moved to the bit as well, the slot after them untouched.
    RenderEntity* triangle = quad(top.get(), 7, a);
    triangle->getStaticRenderDrawInfo(0)->setIbCount(3);
    triangle->getStaticRenderDrawInfo(0)->setVbCount(3);
    entities.push_back(triangle);
    const size_t untouched = (cases.size() * 4 + 3) * 9;
    vData[untouched] = 42.0F;
    batcher->update();

    EXPECT_EQ(vData[untouched], 42.0F);
    for (size_t i = 0; i < entities.size(); ++i) {
        SCOPED_TRACE(i < cases.size() ? cases[i].what : "triangle");
        const ks::Mat4& world = entities[i]->getNode()->getWorldMatrix();
        for (uint32_t v = 0; v < entities[i]->getStaticRenderDrawInfo(0)->getVbCount(); ++v) {
            const float* src = sources[i].data() + v * 9;
            ks::Vec3 expected;
            ks::Vec3::transformMat4(ks::Vec3(src[0], src[1], src[2]), world, expected);
            const float* baked = vData.data() + (i * 4 + v) * 9;
            EXPECT_EQ(std::bit_cast<uint32_t>(baked[0]), std::bit_cast<uint32_t>(expected.x));
            EXPECT_EQ(std::bit_cast<uint32_t>(baked[1]), std::bit_cast<uint32_t>(expected.y));
            EXPECT_EQ(std::bit_cast<uint32_t>(baked[2]), std::bit_cast<uint32_t>(expected.z));
        }
    }
    const uint32_t quadIndexCount = static_cast<uint32_t>(cases.size()) * 6;
    EXPECT_EQ(ranges(), (std::vector<Range>{{0, quadIndexCount + 3}}));
    const auto slot = static_cast<uint16_t>(cases.size() * 4);
    EXPECT_EQ(
        std::vector<uint16_t>(iData.begin() + quadIndexCount, iData.begin() + quadIndexCount + 4),
        (std::vector<uint16_t>{slot, static_cast<uint16_t>(slot + 1),
                               static_cast<uint16_t>(slot + 2), 0}));
}

// A quad's four positions are read from a source array of its own length: one just long enough
// for the last position, one with a float to spare, a whole one; one too short is not baked.
TEST_F(Batcher2dTest, PositionSourcesAreReadNoFurtherThanTheirLength) {
    Material* a = material("a-fx");
    top->setPosition(10.5F, -20.25F, 3.0F);
    top->setRotation(0.18F, -0.35F, 0.42F, 0.818F);
    top->setScale(1.5F, -0.75F, 2.0F);
    struct Case {
        uint32_t floats;
        bool baked;
    };
    const Case cases[] = {{29, false}, {30, true}, {31, true}, {36, true}};
    constexpr float UNTOUCHED = 42.0F;
    std::deque<std::vector<float>> exact; // each source on the heap at its own length
    std::vector<RenderEntity*> entities;
    for (const Case& c : cases) {
        RenderEntity* entity = quad(top.get(), 7, a);
        std::vector<float>& source = exact.emplace_back(c.floats);
        for (uint32_t i = 0; i < c.floats; ++i) source[i] = 0.25F * static_cast<float>(i) - 3.0F;
        entity->getStaticRenderDrawInfo(0)->setRender2dBufferToNative(
            reinterpret_cast<uint8_t*>(source.data()), c.floats * sizeof(float));
        entities.push_back(entity);
    }
    std::fill(vData.begin(), vData.end(), UNTOUCHED);
    for (int frame = 0; frame < 2; ++frame) { // the first frame's colours, then the steady one
        SCOPED_TRACE(frame);
        batcher->update();
        for (size_t i = 0; i < entities.size(); ++i) {
            SCOPED_TRACE(cases[i].floats);
            const ks::Mat4& world = entities[i]->getNode()->getWorldMatrix();
            for (uint32_t v = 0; v < 4; ++v) {
                const float* baked = vData.data() + (i * 4 + v) * 9;
                EXPECT_EQ(baked[3], UNTOUCHED); // the uv after the position stays
                if (!cases[i].baked) {
                    EXPECT_EQ(baked[0], UNTOUCHED);
                    continue;
                }
                const float* src = exact[i].data() + v * 9;
                ks::Vec3 expected;
                ks::Vec3::transformMat4(ks::Vec3(src[0], src[1], src[2]), world, expected);
                EXPECT_EQ(std::bit_cast<uint32_t>(baked[0]), std::bit_cast<uint32_t>(expected.x));
                EXPECT_EQ(std::bit_cast<uint32_t>(baked[1]), std::bit_cast<uint32_t>(expected.y));
                EXPECT_EQ(std::bit_cast<uint32_t>(baked[2]), std::bit_cast<uint32_t>(expected.z));
            }
        }
        EXPECT_EQ(ranges(), (std::vector<Range>{{0, 24}}));
        batcher->uploadBuffers();
        batcher->reset();
        top->setPosition(10.5F, -20.25F, 3.0F); // moved again: the next frame bakes again
    }
}

// From the second frame on most sprites are the usual one (colours clean, one quad drawn into
// the shared buffer); among others that are not, they give the buffers and runs the first
// frame, where every entity's colour was dirty, gave.
TEST_F(Batcher2dTest, TheSteadyFrameWritesWhatTheFirstWrote) {
    Material* a = material("a-fx");
    Material* b = material("b-fx");
    top->setPosition(3.0F, 4.0F, 0.0F);
    quad(top.get(), 7, a);
    quad(top.get(), 7, a);
    quad(top.get(), 0, a);                               // never merges
    quad(top.get(), 7, b);                               // another material
    quad(top.get(), 7, a)->getNode()->setLayer(1U << 3); // another layer
    RenderEntity* triangle = quad(top.get(), 7, a);      // not a quad
    triangle->getStaticRenderDrawInfo(0)->setVbCount(3);
    triangle->getStaticRenderDrawInfo(0)->setIbCount(3);
    RenderEntity* parent = quad(top.get(), 7, a); // a quad with a child
    quad(parent->getNode(), 7, a);
    RenderEntity* recoloured = quad(top.get(), 7, a); // dirty again every frame
    quad(top.get(), 7, a);
    std::vector<float> firstVertices;
    std::vector<uint16_t> firstIndices;
    std::vector<Range> firstRanges;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        // Positions and indices written again or the comparison fails; colours stay as baked.
        for (size_t v = 0; v < vData.size(); v += 9) vData[v] = vData[v + 1] = vData[v + 2] = -1.0F;
        std::fill(iData.begin(), iData.end(), 0xFFFF);
        top->setPosition(3.0F, 4.0F, 0.0F);
        recoloured->attributes().colorDirtyBit = 1;
        batcher->update();
        if (frame == 0) {
            firstVertices = vData, firstIndices = iData, firstRanges = ranges();
            EXPECT_EQ(firstRanges.size(), 5U);
        } else {
            EXPECT_EQ(vData, firstVertices);
            EXPECT_EQ(iData, firstIndices);
            EXPECT_EQ(ranges(), firstRanges);
        }
        batcher->uploadBuffers();
        batcher->reset();
    }
}

// The usual sprite's bake trusts what the draw's array setters found when they last ran: an
// array set again between frames, shorter or replaced by another kind of slot, is held to what
// it is now in the very next frame.
TEST_F(Batcher2dTest, ArraysSetAgainBetweenFramesAreHeldToWhatTheyAreNow) {
    Material* a = material("a-fx");
    kstest::NodePtr subNode = kstest::makeNode("sub");
    struct Case {
        const char* name;
        std::function<void(RenderDrawInfo&)> change;
        bool positions, indices; // written in the frame after the change
    };
    const Case cases[] = {
        {"unchanged", [](RenderDrawInfo&) {}, true, true},
        {"vertices one float short",
         [](RenderDrawInfo& d) { d.setVbBuffer(d.getVbBuffer(), 4 * 9 - 1); }, false, true},
        {"indices one short", [](RenderDrawInfo& d) { d.setIbBuffer(d.getIbBuffer(), 5); }, true,
         false},
        {"source one position short",
         [](RenderDrawInfo& d) {
             d.setRender2dBufferToNative(
                 reinterpret_cast<uint8_t*>(const_cast<float*>(d.quadSource())),
                 29 * sizeof(float));
         },
         false, true},
        {"slot now a node",
         [&](RenderDrawInfo& d) {
             d.setDrawInfoType(DrawInfoKind::NODE_TREE);
             d.setSubNode(subNode.get());
             d.setDrawInfoType(DrawInfoKind::GEOMETRY); // as a script may write it back
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderEntity* entity = quad(top.get(), 7, a);
        for (int frame = 0; frame < 2; ++frame) { // the first frame's colours, then the steady one
            SCOPED_TRACE(frame);
            constexpr float UNTOUCHED = 42.0F;
            std::fill(vData.begin(), vData.end(), UNTOUCHED);
            std::fill(iData.begin(), iData.end(), 0xFFFF);
            if (frame == 1) c.change(*entity->getStaticRenderDrawInfo(0));
            top->setPosition(1.0F, 2.0F, 0.0F); // moved: positions are baked again
            capture([&] { batcher->update(); });
            const bool positions = frame == 0 || c.positions;
            const bool indices = frame == 0 || c.indices;
            const float* baked = vData.data() + (vertexSlot - 4) * 9;
            EXPECT_EQ(baked[0] != UNTOUCHED, positions);
            EXPECT_EQ(baked[4 * 9 - 9] != UNTOUCHED, positions);
            const std::array<uint16_t, 6>& expected = quadIndices.back();
            EXPECT_EQ(std::equal(expected.begin(), expected.end(), iData.begin()), indices);
            EXPECT_EQ(ranges(), (std::vector<Range>{{0, indices ? 6U : 0U}}));
            batcher->uploadBuffers();
            batcher->reset();
        }
        entity->getNode()->setParent(nullptr);
    }
}

TEST_F(Batcher2dTest, VisitsFollowOpacityEnabledAndLeafEntities) {
    Material* a = material("a-fx");
    struct Case {
        const char* name;
        float opacity;
        bool enabled;
        ks::EntityStorage storage;
        size_t batches; // of the parent and its one child
    };
    const std::vector<Case> cases = {
        {"plain", 1.0F, true, ks::EntityStorage::FIXED_FOUR, 2},
        {"transparent", 0.0F, true, ks::EntityStorage::FIXED_FOUR, 0},
        {"at the bound of transparent", 1e-6F, true, ks::EntityStorage::FIXED_FOUR, 0},
        {"just past it", 2e-6F, true, ks::EntityStorage::FIXED_FOUR, 2},
        {"past one", 3.0F, true, ks::EntityStorage::FIXED_FOUR, 2},
        {"disabled", 1.0F, false, ks::EntityStorage::FIXED_FOUR, 1},
        {"leaf", 1.0F, true, ks::EntityStorage::LISTED_LEAF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderEntity* parent = quad(top.get(), 0, a, c.storage);
        parent->attributes().localOpacity = c.opacity;
        parent->attributes().enabledIndex = c.enabled ? 1 : 0;
        quad(parent->getNode(), 0, a);
        batcher->update();
        EXPECT_EQ(batcher->getBatches().size(), c.batches);
        batcher->uploadBuffers();
        batcher->reset();
        parent->getNode()->setParent(nullptr);
    }
}

// Another kind of user data in a node's slot is no entity: the node is walked as a plain one and
// its children drawn. Its zeroed bytes read as an entity would hide them (opacity 0).
TEST_F(Batcher2dTest, ANodeHoldingOtherUserDataIsWalkedAsAPlainNode) {
    struct OtherData final : ks::Node::UserData {
        std::array<uint8_t, 96> zeros{};
    };
    Material* a = material("a-fx");
    kstest::NodePtr holder = kstest::makeNode("holder", top.get());
    holder->setActiveInHierarchy(true);
    holder->setUserData(new OtherData());
    quad(holder.get(), 0, a);
    kstest::NodePtr leaf = kstest::makeNode("leaf", top.get());
    leaf->setActiveInHierarchy(true);
    leaf->setUserData(new OtherData());
    batcher->update();
    EXPECT_EQ(ranges(), (std::vector<Range>{{0, 6}}));
    batcher->uploadBuffers();
    batcher->reset();
    holder->setParent(nullptr);
    leaf->setParent(nullptr);
}

// The walk keeps a stack of its own: a quad at the end of a chain far deeper than the thread's
// stack is batched, with its entity's opacity passed down the chain of plain nodes.
TEST_F(Batcher2dTest, AQuadAHundredThousandNodesDeepIsBatched) {
    Material* a = material("a-fx");
    constexpr int DEPTH = 100000;
    kstest::NodePtr chain = kstest::makeNode("chain", top.get());
    chain->setActiveInHierarchy(true);
    ks::Node* deepest = chain.get();
    for (int i = 0; i < DEPTH; ++i) {
        kstest::NodePtr node = kstest::makeNode("n", deepest);
        node->setActiveInHierarchy(true);
        deepest = node.get();
    }
    quad(deepest, 0, a);
    batcher->update();
    EXPECT_EQ(ranges(), (std::vector<Range>{{0, 6}}));
    batcher->uploadBuffers();
    batcher->reset();
    chain->setParent(nullptr);
    nodes.clear();
    chain = nullptr;
}

TEST_F(Batcher2dTest, OwnBufferDrawsNeverMerge) {
    Material* a = material("a-fx");
    RenderEntity* first = quad(top.get(), 7, a);
    RenderEntity* second = quad(top.get(), 7, a);
    RenderDrawInfo* own = second->getStaticRenderDrawInfo(0);
    own->setIsMeshBuffer(true);
    own->setVDataBuffer(sources.back().data(), static_cast<uint32_t>(sources.back().size()));
    own->setIDataBuffer(quadIndices.back().data(), 6);
    batcher->update();
    ASSERT_EQ(ranges(), (std::vector<Range>{{0, 6}, {0, 6}}));
    EXPECT_EQ(batcher->getBatches()[1]->getInputAssembler(), own->requestIA(device));
    EXPECT_NE(batcher->getBatches()[0]->getInputAssembler(), own->requestIA(device));
    EXPECT_EQ(meshBuffer.getIndexOffset(), 6U); // its indices are not copied
    (void)first;
}

TEST_F(Batcher2dTest, BatchesArePooledAndEmptyFramesUploadNothing) {
    Material* a = material("a-fx");
    for (int i = 0; i < 12; ++i) quad(top.get(), 0, a);
    for (int f = 0; f < 3; ++f) {
        frame();
        EXPECT_EQ(batcher->getBatches().size(), 12U);
        batcher->reset();
    }
    EXPECT_EQ(batcher->allocatedBatchCount(), 20U); // two blocks of ten, reused every frame

    top->setActiveInHierarchy(false);
    batcher->update();
    EXPECT_TRUE(batcher->getBatches().empty());
    ks::gfx::test::CallLog::clear();
    meshBuffer.setDirtyMark(1);
    batcher->uploadBuffers();
    for (const std::string& call : ks::gfx::test::CallLog::names()) {
        EXPECT_NE(call.rfind("Buffer.", 0), 0U) << call;
    }
    EXPECT_EQ(meshBuffer.getDirtyMark(), 1U);
}

// A batcher made for a root that had no device yet draws with the device that root has by its
// first frame, even while the process-wide root is another one without a device.
TEST_F(Batcher2dTest, ABatcherTakesItsDeviceFromItsOwnRoot) {
    quad(top.get(), 0, material("own-root-fx"));
    auto own = std::make_unique<ks::Root>(nullptr);
    Batcher2d ownBatcher(own.get());
    auto newer = std::make_unique<ks::Root>(nullptr); // the process-wide root from here on
    ASSERT_EQ(ks::render::RenderRoot::current(), newer.get());
    own->setDevice(device);
    ownBatcher.syncRootNodesToNative({top.get()});
    ownBatcher.syncMeshBuffersToNative(0, {&meshBuffer});
    ownBatcher.update();
    ASSERT_EQ(ownBatcher.getBatches().size(), 1U);
    EXPECT_NE(ownBatcher.getBatches()[0]->getInputAssembler(), nullptr);
    EXPECT_EQ(ownBatcher.getRoot(), own.get());
    ownBatcher.reset();
    newer.reset();
    own.reset();
    EXPECT_EQ(ownBatcher.getRoot(), nullptr);
    EXPECT_EQ(ks::render::RenderRoot::current(), root.get());
}

TEST_F(Batcher2dTest, EachDrawKeepsItsBatchAndItsPassesFromFrameToFrame) {
    Material* a = material("a-fx");
    Material* b = material("b-fx");
    for (int i = 0; i < 5; ++i) quad(top.get(), 0, i % 2 == 0 ? a : b);
    const auto passOf = [this](size_t i) { return batcher->getBatches()[i]->getPasses()[0].get(); };
    frame();
    ASSERT_EQ(batcher->getBatches().size(), 5U);
    const std::vector<DrawBatch2D*> first = batcher->getBatches();
    std::vector<uint64_t> versions;
    for (size_t i = 0; i < first.size(); ++i) versions.push_back(passOf(i)->getVersion());
    batcher->reset();

    // A steady frame: the same batch for each draw, its pass left as it was re-targeted.
    frame();
    EXPECT_EQ(batcher->getBatches(), first);
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(passOf(i)->getVersion(), versions[i]) << i;
    batcher->reset();

    // A change of one material's pass reaches its batches only, the next frame.
    ks::scene::Pass* target = (*b->getPasses())[0].get();
    target->setDynamicState(2, 0.5F);
    frame();
    ASSERT_EQ(batcher->getBatches(), first);
    for (size_t i = 0; i < first.size(); ++i) {
        const bool isB = i % 2 == 1;
        EXPECT_EQ(passOf(i)->getVersion() != versions[i], isB) << i;
        EXPECT_EQ(passOf(i)->getDynamics().count(2), isB ? 1U : 0U) << i;
        EXPECT_EQ(passOf(i)->getShader(), (*(isB ? b : a)->getPasses())[0]->getShader()) << i;
    }
    batcher->reset();
}

TEST_F(Batcher2dTest, DescriptorSetsAreSharedPerTextureAndSampler) {
    // Golden values of the 32-bit combine step, from an independent script.
    struct Case {
        uint32_t seed, value, expected;
    };
    constexpr Case CASES[] = {{2, 0, 0xE655AB64U}, {7, 1, 0x26CD2576U}};
    for (const Case& c : CASES) {
        uint32_t h = c.seed;
        Batcher2d::hashCombine32(h, c.value);
        EXPECT_EQ(h, c.expected);
    }
    auto* fakeTexture = reinterpret_cast<ks::gfx::Texture*>(uintptr_t{0x1000});
    EXPECT_EQ(Batcher2d::descriptorSetKey(fakeTexture, nullptr), 0x888745D0U);
    auto* farTexture = reinterpret_cast<ks::gfx::Texture*>(uintptr_t{0x7F0012345678});
    EXPECT_EQ(Batcher2d::descriptorSetKey(farTexture, nullptr), 0xBF96E25BU);
    EXPECT_EQ(Batcher2d::descriptorSetKey(nullptr, nullptr), 2U);

    Material* a = material("a-fx");
    ks::gfx::DescriptorSetLayout* layout = (*a->getPasses())[0]->getLocalSetLayout();
    IntrusivePtr<ks::gfx::Texture> texture =
        device->createTexture({ks::gfx::TextureType::TEX2D, ks::gfx::TextureUsageBit::SAMPLED,
                               ks::gfx::Format::RGBA8, 4, 4});
    ks::gfx::Sampler* sampler = device->getSampler({});
    uint32_t expected = Batcher2d::descriptorSetKey(texture.get(), nullptr);
    Batcher2d::hashCombine32(expected, sampler->getHash());
    EXPECT_EQ(Batcher2d::descriptorSetKey(texture.get(), sampler), expected);

    ks::gfx::test::CallLog::clear();
    ks::gfx::DescriptorSet* ds = batcher->acquireDescriptorSet(texture.get(), sampler, layout);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(batcher->acquireDescriptorSet(texture.get(), sampler, layout), ds);
    EXPECT_EQ(ks::gfx::test::CallLog::names(),
              (std::vector<std::string>{"DescriptorSet.init", "DescriptorSet.update",
                                        "DescriptorSet.forceUpdate"}));
    EXPECT_NE(batcher->acquireDescriptorSet(texture.get(), nullptr, layout), ds);
    EXPECT_EQ(batcher->descriptorSetCacheSize(), 2U);
    batcher->releaseDescriptorSetCache(fakeTexture, sampler); // never cached: nothing
    EXPECT_EQ(batcher->descriptorSetCacheSize(), 2U);
    batcher->releaseDescriptorSetCache(texture.get(), sampler);
    EXPECT_EQ(batcher->descriptorSetCacheSize(), 1U);
    EXPECT_NE(batcher->acquireDescriptorSet(texture.get(), nullptr, layout), nullptr);
    EXPECT_EQ(batcher->descriptorSetCacheSize(), 1U);
}

TEST_F(Batcher2dTest, MiddlewareRangesThatTouchExtend) {
    Material* a = material("a-fx");
    meshBuffer.acquireInputAssembler(device);
    struct Case {
        const char* name;
        uint32_t secondOffset;
        std::vector<Range> expected;
    };
    const std::vector<Case> cases = {{"touching", 6, {{0, 12}}}, {"gap", 7, {{0, 6}, {7, 6}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Skeleton skeleton(top.get(), a,
                                {{0, 6, &meshBuffer}, {c.secondOffset, 6, &meshBuffer}});
        batcher->update();
        EXPECT_EQ(ranges(), c.expected);
        batcher->reset();
    }
}

// No batch draws outside its index array: a middleware range past the mesh buffer's array or
// whose end wraps, a merge whose count would wrap, an own-buffer draw whose upload is refused
// or whose range passes what it uploads. Each is refused, the first of a frame with a line.
TEST_F(Batcher2dTest, RangesOutsideTheirIndexArrayAreRefusedWithOneLineAFrame) {
    Material* a = material("a-fx");
    meshBuffer.acquireInputAssembler(device);
    struct Draw {
        uint32_t offset, count;
    };
    struct Case {
        const char* name;
        std::vector<Draw> middleware;
        bool ownBuffer; // an own-buffer quad drawn after the ranges
        bool ownUploads;
        uint32_t ownOffset;
        std::vector<Range> expected;
    };
    const uint32_t max = 0xFFFFFFFFU;
    const std::vector<Case> cases = {
        {"at the array's end", {{250, 6}}, false, false, 0, {{250, 6}}},
        {"past the array", {{250, 7}}, false, false, 0, {}},
        {"end wraps", {{max - 2, 6}}, false, false, 0, {}},
        {"merge would wrap", {{0, max}, {max, 6}}, false, false, 0, {}},
        {"refused next to a kept one", {{0, 6}, {300, 6}}, false, false, 0, {{0, 6}}},
        {"own buffer uploads", {}, true, true, 0, {{0, 6}}},
        {"own upload refused", {}, true, false, 0, {}},
        {"own range past the upload", {}, true, true, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Skeleton::Draw> ranged;
        for (const Draw& d : c.middleware) ranged.push_back({d.offset, d.count, &meshBuffer});
        const Skeleton skeleton(top.get(), a, ranged);
        RenderEntity* own = nullptr;
        if (c.ownBuffer) {
            own = quad(top.get(), 0, a);
            RenderDrawInfo* info = own->getStaticRenderDrawInfo(0);
            info->setIsMeshBuffer(true);
            info->setIndexOffset(c.ownOffset);
            if (c.ownUploads) {
                info->setVDataBuffer(sources.back().data(),
                                     static_cast<uint32_t>(sources.back().size()));
                info->setIDataBuffer(quadIndices.back().data(), 6);
            }
        }
        const size_t draws = c.middleware.size() + (c.ownBuffer ? 1 : 0);
        for (int frame = 0; frame != 2; ++frame) { // one line in every frame that refuses
            const auto lines = kstest::captureLogLines([&] { batcher->update(); });
            EXPECT_EQ(ranges(), c.expected) << "frame " << frame;
            if (c.expected.size() < draws) {
                ASSERT_EQ(lines.size(), 1U) << frame;
                EXPECT_NE(lines[0].find("lies outside its index array"), std::string::npos)
                    << lines[0];
            } else {
                EXPECT_TRUE(lines.empty()) << lines[0];
            }
            batcher->uploadBuffers();
            batcher->reset();
        }
        if (own != nullptr) own->getNode()->setParent(nullptr);
    }
}

// A middleware manager destroyed by a script takes its mesh buffers with it, while its renderers'
// draw records still name them: a middleware draw only reads a buffer that is registered.
TEST_F(Batcher2dTest, AMiddlewareDrawFromAMeshBufferNoMiddlewareRegisteredIsNotDrawn) {
    Material* a = material("a-fx");
    meshBuffer.acquireInputAssembler(device);
    UIMeshBuffer gone;
    auto skeleton = std::make_unique<Skeleton>(
        top.get(), a, std::vector<Skeleton::Draw>{{0, 6, &meshBuffer}, {12, 6, &gone}});
    for (int frame = 0; frame != 2; ++frame) { // one line in every frame that skips
        const auto lines = kstest::captureLogLines([&] { batcher->update(); });
        EXPECT_EQ(ranges(), (std::vector<Range>{{0, 6}})) << frame;
        ASSERT_EQ(lines.size(), 1U) << frame;
        EXPECT_NE(lines[0].find("names a mesh buffer no middleware registered"), std::string::npos)
            << lines[0];
        batcher->uploadBuffers();
        batcher->reset();
    }
    skeleton.reset();

    // A registered buffer deleted by its owner leaves the list it was in; its place stays.
    auto* owned = new UIMeshBuffer();
    batcher->syncMeshBuffersToNative(5, {owned, &meshBuffer});
    delete owned;
    EXPECT_EQ(batcher->findMeshBuffer(5, 0), nullptr);
    EXPECT_EQ(batcher->findMeshBuffer(5, 1), &meshBuffer);
    batcher->syncMeshBuffersToNative(5, {});
}

TEST_F(Batcher2dTest, MaskWritesThenTestsItsContent) {
    Material* a = material("a-fx");
    RenderEntity* mask = quad(top.get(), 0, a);
    mask->attributes().maskMode = static_cast<uint8_t>(ks::MaskKind::MASK);
    quad(mask->getNode(), 0, a);
    quad(top.get(), 0, a); // after the mask
    batcher->update();
    ASSERT_EQ(batcher->getBatches().size(), 3U);
    auto stencil = [&](size_t i) {
        return batcher->getBatches()[i]->getPasses()[0]->getDepthStencilState();
    };
    EXPECT_EQ(stencil(0).stencilFuncFront, ks::gfx::ComparisonFunc::NEVER);
    EXPECT_EQ(stencil(0).stencilFailOpFront, ks::gfx::StencilOp::REPLACE);
    EXPECT_EQ(stencil(1).stencilFuncFront, ks::gfx::ComparisonFunc::EQUAL);
    EXPECT_EQ(stencil(1).stencilRefFront, 1U);
    EXPECT_EQ(stencil(2).stencilTestFront, 0U);
    auto* tracker = ks::MaskStencilTracker::getInstance();
    EXPECT_EQ(tracker->levelCount(), 0U);
    EXPECT_EQ(tracker->currentStage(), ks::MaskStencilStage::OFF);
}

// The clear quad's geometry as the device holds it.
template <typename T>
std::vector<T> bufferValues(ks::gfx::Buffer* buffer) {
    auto* recording = dynamic_cast<ks::gfx::test::RecordingBuffer*>(buffer);
    if (recording == nullptr) return {};
    std::vector<T> values(recording->contents.size() / sizeof(T));
    std::memcpy(values.data(), recording->contents.data(), values.size() * sizeof(T));
    return values;
}

TEST_F(Batcher2dTest, MaskClearsItsLevelWithTheClearQuadFirst) {
    Material* a = material("a-fx");
    Material* clear = material("clear-fx");
    builtins->addAsset("default-clear-stencil", clear);
    for (ks::MaskKind kind : {ks::MaskKind::MASK, ks::MaskKind::MASK_INVERTED}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const bool inverted = kind == ks::MaskKind::MASK_INVERTED;
        RenderEntity* mask = quad(top.get(), 0, a);
        mask->attributes().maskMode = static_cast<uint8_t>(kind);
        mask->getNode()->setLayer(1U << 4);
        RenderEntity* inner = quad(mask->getNode(), 0, a);
        RenderEntity* after = quad(top.get(), 0, a);
        batcher->update();
        const auto& batches = batcher->getBatches();
        ASSERT_EQ(batches.size(), 4U);
        auto stencil = [&](size_t i) { return batches[i]->getPasses()[0]->getDepthStencilState(); };
        // clear: the quad over the whole target, never passing, zeroing (or filling) the level
        ks::scene::Model* quadModel = batcher->getClearModel();
        ASSERT_NE(quadModel, nullptr);
        ASSERT_EQ(quadModel->getSubModels().size(), 1U);
        EXPECT_EQ(batches[0]->getModel(), quadModel);
        EXPECT_EQ(batches[0]->getInputAssembler(),
                  quadModel->getSubModels()[0]->getInputAssembler());
        EXPECT_EQ(batches[0]->getVisFlags(), 1U << 4);
        EXPECT_EQ(stencil(0).stencilFuncFront, ks::gfx::ComparisonFunc::NEVER);
        EXPECT_EQ(stencil(0).stencilFailOpFront,
                  inverted ? ks::gfx::StencilOp::REPLACE : ks::gfx::StencilOp::ZERO);
        // write (erase when inverted): the mask's own shape
        EXPECT_EQ(batches[1]->getModel(), nullptr);
        EXPECT_EQ(stencil(1).stencilFuncFront, ks::gfx::ComparisonFunc::NEVER);
        EXPECT_EQ(stencil(1).stencilFailOpFront,
                  inverted ? ks::gfx::StencilOp::ZERO : ks::gfx::StencilOp::REPLACE);
        // test: the content; then off after the mask
        EXPECT_EQ(stencil(2).stencilFuncFront, ks::gfx::ComparisonFunc::EQUAL);
        EXPECT_EQ(stencil(3).stencilTestFront, 0U);

        ks::gfx::InputAssembler* ia = batches[0]->getInputAssembler();
        ASSERT_NE(ia, nullptr);
        ASSERT_EQ(ia->getVertexBuffers().size(), 1U);
        ks::gfx::Buffer* vb = ia->getVertexBuffers()[0];
        EXPECT_EQ(vb->getSize(), 48U);
        EXPECT_EQ(vb->getStride(), 12U);
        EXPECT_EQ(bufferValues<float>(vb),
                  (std::vector<float>{-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0}));
        EXPECT_EQ(bufferValues<uint16_t>(ia->getIndexBuffer()),
                  (std::vector<uint16_t>{0, 2, 1, 2, 1, 3}));
        EXPECT_EQ(quadModel->getNode(), mask->getNode());

        batcher->uploadBuffers();
        batcher->reset();
        for (RenderEntity* e : {inner, mask, after}) e->getNode()->setParent(nullptr);
    }
    auto* tracker = ks::MaskStencilTracker::getInstance();
    EXPECT_EQ(tracker->levelCount(), 0U);
}

// Masked panels draw the same three states one after another (clear, shape, content). What a
// batch draws with follows its material and its panel's stencil state, and a material changed
// between frames reaches every batch of the next frame.
TEST_F(Batcher2dTest, MaskedPanelsDrawTheirMaterialAsItIsEachFrame) {
    Material* a = material("a-fx");
    Material* clear = material("clear-fx");
    builtins->addAsset("default-clear-stencil", clear);
    constexpr size_t PANELS = 3;
    for (size_t p = 0; p < PANELS; ++p) {
        RenderEntity* mask = quad(top.get(), 0, a);
        mask->attributes().maskMode = static_cast<uint8_t>(ks::MaskKind::MASK);
        quad(mask->getNode(), 0, a);
    }
    const auto check = [&](bool changed) {
        const auto& batches = batcher->getBatches();
        ASSERT_EQ(batches.size(), 3 * PANELS);
        for (size_t i = 0; i < batches.size(); ++i) {
            SCOPED_TRACE(i);
            Material* drawn = i % 3 == 0 ? clear : a;
            ASSERT_EQ(batches[i]->getPasses().size(), 1U);
            ASSERT_EQ(batches[i]->getShaders().size(), 1U);
            const ks::scene::Pass& pass = *batches[i]->getPasses()[0];
            const ks::scene::Pass& target = *(*drawn->getPasses())[0];
            const ks::gfx::DepthStencilState& dss = pass.getDepthStencilState();
            const ks::gfx::StencilOp write[] = {
                ks::gfx::StencilOp::ZERO, ks::gfx::StencilOp::REPLACE, ks::gfx::StencilOp::KEEP};
            EXPECT_EQ(dss.stencilFailOpFront, write[i % 3]);
            EXPECT_EQ(dss.stencilFuncFront,
                      i % 3 == 2 ? ks::gfx::ComparisonFunc::EQUAL : ks::gfx::ComparisonFunc::NEVER);
            EXPECT_EQ(batches[i]->getShaders()[0], target.getShader());
            EXPECT_EQ(pass.getDescriptorSet(), target.getDescriptorSet());
            EXPECT_EQ(pass.getDynamics().count(2), changed && drawn == a ? 1U : 0U);
        }
    };
    frame();
    check(false);
    batcher->reset();
    frame();
    check(false);
    batcher->reset();
    (*a->getPasses())[0]->setDynamicState(2, 0.5F);
    frame();
    check(true);
    batcher->reset();
}

// What masked panels draw with is looked up once where batches share it; each thing it comes
// from, changed between frames, reaches the next frame: the draws' material (its program gives
// the local layout a new set is made with), its pass's depth settings (the stencil states), the
// texture (the set), a set released from the cache, a mask's place (the clear quad's block),
// the window's size.
TEST_F(Batcher2dTest, MaskedPanelsFollowWhatTheirBatchesAreLookedUpFromEachFrame) {
    Material* a = material("a-fx");
    Material* other = material("q-fx", "q");
    ks::DepthStencilStateInfo depth;
    depth.depthTest = true;
    depth.depthWrite = false;
    depth.depthFunc = ks::gfx::ComparisonFunc::GREATER;
    Material* deep = material("deep-fx", "p", depth);
    Material* clear = material("clear-fx");
    builtins->addAsset("default-clear-stencil", clear);
    ks::ApplicationRegistry* registry = ks::ApplicationRegistry::getInstance();
    std::shared_ptr<ks::BaseApplication> app =
        registry->createApplication<kstest::SchedulerOnlyApplication>(0, nullptr);
    kstest::SchedulerOnlyEngine& engine =
        *static_cast<kstest::SchedulerOnlyApplication&>(*app).engine;
    engine.totalFrames = 40;
    const auto texture = [&] {
        return device->createTexture({ks::gfx::TextureType::TEX2D,
                                      ks::gfx::TextureUsageBit::SAMPLED, ks::gfx::Format::RGBA8, 4,
                                      4});
    };
    IntrusivePtr<ks::gfx::Texture> first = texture();
    IntrusivePtr<ks::gfx::Texture> second = texture();
    IntrusivePtr<ks::gfx::Texture> third = texture(); // its set is made with the new program's
    ks::gfx::Sampler* sampler = device->getSampler({});
    std::vector<RenderEntity*> masks;
    std::vector<RenderEntity*> draws;
    for (int p = 0; p < 2; ++p) {
        RenderEntity* mask = quad(top.get(), 7, a);
        mask->attributes().maskMode = static_cast<uint8_t>(ks::MaskKind::MASK);
        masks.push_back(mask);
        draws.push_back(mask);
        for (int i = 0; i < 2; ++i) draws.push_back(quad(mask->getNode(), 7, a));
    }
    // The panels draw with one material, each with its own texture.
    const auto drawWith = [&](Material* mat, ks::gfx::Texture* tex0, ks::gfx::Texture* tex1) {
        for (size_t i = 0; i < draws.size(); ++i) {
            RenderDrawInfo* info = draws[i]->getStaticRenderDrawInfo(0);
            info->setMaterial(mat);
            info->setTexture(i < 3 ? tex0 : tex1);
            info->setSampler(sampler);
        }
    };
    drawWith(a, first.get(), second.get());
    const auto check = [&] {
        const auto& batches = batcher->getBatches();
        ASSERT_EQ(batches.size(), 3U * masks.size());
        auto* tracker = ks::MaskStencilTracker::getInstance();
        for (size_t i = 0; i < batches.size(); ++i) {
            SCOPED_TRACE(i);
            const DrawBatch2D& batch = *batches[i];
            ASSERT_EQ(batch.getPasses().size(), 1U);
            const ks::scene::Pass& pass = *batch.getPasses()[0];
            if (i % 3 == 0) {
                EXPECT_EQ(batch.getModel(), batcher->getClearModel());
                continue;
            }
            const RenderDrawInfo& info = *draws[i / 3 * 3 + i % 3 - 1]->getStaticRenderDrawInfo(0);
            const ks::scene::Pass& target = *(*info.getMaterial()->getPasses())[0];
            const ks::gfx::DescriptorSet* set = batch.getDescriptorSet();
            ASSERT_NE(set, nullptr);
            EXPECT_EQ(set->getLayout(), target.getLocalSetLayout());
            EXPECT_EQ(set->getTexture(12), info.getTexture());
            const auto stage =
                i % 3 == 1 ? ks::MaskStencilStage::WRITE_LEVEL : ks::MaskStencilStage::TEST_LEVELS;
            tracker->openLevel();
            const ks::gfx::DepthStencilState* expected =
                tracker->stateFor(stage, info.getMaterial());
            tracker->closeLevel();
            EXPECT_EQ(std::memcmp(&pass.getDepthStencilState(), expected, sizeof(*expected)), 0);
            EXPECT_EQ(pass.getDepthStencilState().depthFunc,
                      target.getDepthStencilState().depthFunc);
        }
        EXPECT_EQ(batcher->getClearModel()->getUpdateStamp(), engine.totalFrames);
        // The clear quad's block holds the last mask's world matrix.
        std::vector<float> block = bufferValues<float>(batcher->getClearModel()->getLocalBuffer());
        ASSERT_GE(block.size(), 16U);
        const ks::Mat4& world = masks.back()->getNode()->getWorldMatrix();
        EXPECT_EQ(std::memcmp(block.data(), world.m, sizeof(world.m)), 0);
    };
    struct Change {
        const char* what;
        bool makesSet; // a set the cache does not hold is drawn with: one is made
        std::function<void()> apply;
    };
    const Change CHANGES[] = {
        {"nothing", false, [] {}},
        {"another program", true, [&] { drawWith(other, third.get(), third.get()); }},
        {"depth settings", false, [&] { drawWith(deep, third.get(), third.get()); }},
        {"textures", false, [&] { drawWith(deep, second.get(), first.get()); }},
        {"released set", true,
         [&] {
             // The set the last batch drew with.
             batcher->releaseDescriptorSetCache(first.get(), sampler);
             drawWith(a, first.get(), first.get());
         }},
        {"frame count", false, [&] { ++engine.totalFrames; }},
        {"mask moved", false, [&] { masks.back()->getNode()->setPosition(5.0F, -3.0F, 0.0F); }},
        {"window resized", false,
         [&] {
             kstest::testScreen();
             kstest::mainSystemWindow(640.0F, 360.0F);
             EXPECT_EQ(capture([&] { root->resize(640, 360, ks::ISystemWindow::MAIN_WINDOW_ID); }),
                       std::vector<std::string>{});
         }},
    };
    frame();
    check();
    batcher->reset();
    for (const Change& change : CHANGES) {
        SCOPED_TRACE(change.what);
        change.apply();
        ks::gfx::test::CallLog::clear();
        frame();
        const std::vector<std::string> calls = ks::gfx::test::CallLog::names();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "DescriptorSet.init"),
                  change.makesSet ? 1 : 0);
        check();
        batcher->reset();
    }
    app.reset();
    registry->releaseAllApplications();
}

TEST_F(Batcher2dTest, SceneModelDrawsOneBatchPerSubModel) {
    Material* a = material("a-fx");
    Material* modelMaterial = material("model-fx");
    IntrusivePtr<ks::scene::Model> model = new ks::scene::Model();
    model->initialize();
    IntrusivePtr<ks::gfx::Buffer> vb = device->createBuffer(
        {ks::gfx::BufferUsageBit::VERTEX, ks::gfx::MemoryUsageBit::DEVICE, 36, 12});
    IntrusivePtr<ks::RenderingSubMesh> subMesh = new ks::RenderingSubMesh(
        {vb}, {{"a_position", ks::gfx::Format::RGB32F, false, 0, false, 0}},
        ks::gfx::PrimitiveMode::TRIANGLE_LIST);
    capture([&] {
        model->initSubModel(0, subMesh.get(), modelMaterial);
        model->initSubModel(1, subMesh.get(), modelMaterial);
    });
    ASSERT_EQ(model->getSubModels().size(), 2U);

    quad(top.get(), 7, a);
    RenderEntity* holder = quad(top.get(), 7, a);
    RenderDrawInfo* info = holder->getStaticRenderDrawInfo(0);
    info->setDrawInfoType(DrawInfoKind::SCENE_MODEL);
    info->setModel(model.get());
    info->setMaterial(modelMaterial);
    holder->getNode()->setLayer(1U << 2);
    quad(top.get(), 7, a); // the model ends the run before it

    // The batches also go to the render scene of the roots' scene.
    IntrusivePtr<ks::Scene> scene = new ks::Scene("s");
    top->setParent(scene.get());
    batcher->update();
    const auto& batches = batcher->getBatches();
    ASSERT_EQ(batches.size(), 4U);
    for (size_t i : {1U, 2U}) {
        SCOPED_TRACE(i);
        const ks::scene::SubModel* sub = model->getSubModels()[i - 1].get();
        EXPECT_EQ(batches[i]->getModel(), model.get());
        EXPECT_EQ(batches[i]->getInputAssembler(), sub->getInputAssembler());
        EXPECT_EQ(batches[i]->getDescriptorSet(), sub->getDescriptorSet());
        EXPECT_EQ(batches[i]->getVisFlags(), 1U << 2);
        ASSERT_EQ(batches[i]->getPasses().size(), 1U);
    }
    EXPECT_EQ(ranges()[0], (Range{0, 6}));
    EXPECT_EQ(ranges()[3], (Range{6, 6})); // the model bakes no indices
    ASSERT_NE(scene->getRenderScene(), nullptr);
    EXPECT_EQ(scene->getRenderScene()->getBatches(), batches);

    batcher->uploadBuffers();
    batcher->reset();
    top->setParent(nullptr);
    model->destroy();
}

// A root node whose scene went, or was destroyed, draws into no render scene: the batcher reads
// its scene as none (ASan shows the read of the freed scene otherwise).
TEST_F(Batcher2dTest, ARootNodeWhoseSceneWentDrawsIntoNoScene) {
    quad(top.get(), 7, material("a-fx"));
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "freed");
        {
            IntrusivePtr<ks::Scene> scene = new ks::Scene("s");
            top->setParent(scene.get());
            ASSERT_EQ(top->getScene(), scene.get());
            if (destroyed) {
                scene->destroy();
                ks::KSObject::deferredDestroy();
            }
        } // the scene is freed here; the root still lists its render scene until it is destroyed
        EXPECT_EQ(top->getScene(), nullptr);
        batcher->update();
        EXPECT_EQ(batcher->getBatches().size(), 1U);
        for (const auto& renderScene : root->getScenes()) {
            EXPECT_TRUE(renderScene->getBatches().empty());
        }
        batcher->uploadBuffers();
        batcher->reset();
    }
}

} // namespace
