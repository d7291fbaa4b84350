/*
 * Drives a proxy that turns the draw infos listed on a node's entity into sub models of one model.
 * The fixture builds the material, node, entity and proxy. Tests add draw infos, call
 * activeSubModels to make an assembler for each, and then uploadData to send the script arrays
 * into those assemblers. The sub models are matched to the draw infos by index, so activation has
 * to come before the upload. The last test hands models to the proxy directly and attaches them to
 * the draw infos.
 */
#include "kestrel/render-2d/UIModelProxy.h"

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/render/RenderCoreFixture.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using ks::DrawInfoKind;
using ks::IntrusivePtr;
using ks::RenderDrawInfo;
using ks::UIModelProxy;
using ks::gfx::test::RecordingBuffer;

// A node whose entity lists draw infos of one material, and a proxy over it.
class UIModelProxyTest : public kstest::RenderCoreTest {
protected:
    void SetUp() override {
        kstest::RenderCoreTest::SetUp();
        effect = new ks::EffectAsset();
        effect->setName("proxy-fx");
        effect->shaders = {program()};
        effect->techniques.resize(1);
        effect->techniques[0].passes.resize(1);
        effect->techniques[0].passes[0].program = "p";
        programLib->registerEffect(effect);
        material = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        capture([&] { material->initialize(info); });
        node = kstest::makeNode("proxied");
        entity = new ks::RenderEntity(ks::EntityStorage::LISTED);
        // The proxy is given only the node, so the entity has to be linked to it for its draw
        // infos to be found.
        entity->setNode(node.get());
        proxy = std::make_unique<UIModelProxy>();
        proxy->initModel(node.get());
    }
    void TearDown() override {
        proxy.reset();
        entity = nullptr;
        node = nullptr;
        drawInfos.clear(); // they hold the material, whose passes go before the device
        material = nullptr;
        effect = nullptr;
        kstest::RenderCoreTest::TearDown();
    }

    RenderDrawInfo* addDrawInfo() {
        // The entity stores plain pointers to these draw infos. A deque leaves its elements in
        // place when it grows at the end, whereas a vector could move them and leave those
        // pointers dangling.
        RenderDrawInfo* info = &drawInfos.emplace_back();
        info->setMaterial(material.get());
        entity->addDynamicRenderDrawInfo(info);
        return info;
    }

    // The index is not checked: activeSubModels must have run with more than i draw infos listed.
    ks::gfx::InputAssembler* assembler(size_t i) const {
        return proxy->getModel()->getSubModels()[i]->getInputAssembler();
    }

    IntrusivePtr<ks::EffectAsset> effect;
    IntrusivePtr<ks::Material> material;
    kstest::NodePtr node;
    IntrusivePtr<ks::RenderEntity> entity;
    std::deque<RenderDrawInfo> drawInfos;
    std::unique_ptr<UIModelProxy> proxy;
};

TEST_F(UIModelProxyTest, SubModelsFollowTheDrawInfos) {
    ASSERT_NE(proxy->getModel(), nullptr);
    EXPECT_EQ(proxy->getModel()->getNode(), node.get());
    addDrawInfo();
    capture([&] { proxy->activeSubModels(); });
    ks::gfx::InputAssembler* first = assembler(0);
    addDrawInfo();
    addDrawInfo();
    // The second activation only adds what is missing. Had it rebuilt the first sub model, the
    // assembler compared below would be another one.
    capture([&] { proxy->activeSubModels(); });
    const auto& subModels = proxy->getModel()->getSubModels();
    ASSERT_EQ(subModels.size(), 3U);
    EXPECT_EQ(assembler(0), first); // index 0 is left as it was
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ks::gfx::InputAssembler* ia = assembler(i);
        ASSERT_NE(ia, nullptr);
        ASSERT_EQ(ia->getVertexBuffers().size(), 1U);
        // Buffers start at full size, 65535 vertices of 32 bytes, before any data is known.
        EXPECT_EQ(ia->getVertexBuffers()[0]->getSize(), 32U * 65535U);
        EXPECT_EQ(ia->getVertexBuffers()[0]->getStride(), 32U);
        EXPECT_EQ(ia->getIndexBuffer()->getSize(), 262140U);
    }
    EXPECT_EQ(UIModelProxy::getAttributes().size(), 3U);
}

TEST_F(UIModelProxyTest, UploadsWrittenDataBoundedByTheScriptArrays) {
    std::vector<float> vData(3 * 8);
    for (size_t i = 0; i < vData.size(); ++i) vData[i] = static_cast<float>(i);
    std::vector<uint16_t> iData = {0, 1, 2};
    struct Case {
        const char* name;
        uint32_t vertices, indices, vLength, iLength;
        bool uploads;
    };
    // Three vertices of eight floats need 24 floats, so a length of 23 is one short, and so are
    // two indices for a count of three. The first case alone has enough of everything.
    const std::vector<Case> cases = {
        {"written", 3, 3, 24, 3, true},
        {"no indices", 3, 0, 24, 3, false},
        {"no vertices", 0, 3, 24, 3, false},
        {"vertex array too short", 3, 3, 23, 3, false},
        {"index array too short", 3, 3, 24, 2, false},
    };
    for (const Case& c : cases) {
        RenderDrawInfo* info = addDrawInfo();
        info->setDrawInfoType(DrawInfoKind::SCENE_MODEL);
        // The offsets tell the proxy how many vertices and indices were written.
        info->setVertexOffset(c.vertices);
        info->setIndexOffset(c.indices);
        info->setVDataBuffer(vData.data(), c.vLength);
        info->setIDataBuffer(iData.data(), c.iLength);
    }
    capture([&] { proxy->activeSubModels(); });
    const std::vector<std::string> lines = capture([&] { proxy->uploadData(); });
    // Draw infos without vertices or indices are passed over silently; an array that is too short
    // logs one line.
    EXPECT_EQ(lines.size(), 2U); // the two short arrays
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ks::gfx::InputAssembler* ia = assembler(i);
        auto* vb = dynamic_cast<RecordingBuffer*>(ia->getVertexBuffers()[0]);
        auto* ib = dynamic_cast<RecordingBuffer*>(ia->getIndexBuffer());
        ASSERT_NE(vb, nullptr);
        ASSERT_NE(ib, nullptr);
        if (cases[i].uploads) {
            ASSERT_EQ(vb->lastUpdate.size(), vData.size() * sizeof(float));
            EXPECT_EQ(std::memcmp(vb->lastUpdate.data(), vData.data(), vb->lastUpdate.size()), 0);
            // The upload brings the buffer down from its full size to the written 24 * 4 = 96
            // bytes.
            EXPECT_EQ(vb->getSize(), 96U);
            EXPECT_EQ(ib->lastUpdate.size(), 6U);
            EXPECT_EQ(ib->getSize(), 6U);
            EXPECT_EQ(ia->getVertexCount(), 3U);
            EXPECT_EQ(ia->getIndexCount(), 3U);
        } else {
            // One short array is enough to hold back both buffers, so vertices and indices never
            // get out of step.
            EXPECT_TRUE(vb->lastUpdate.empty());
            EXPECT_TRUE(ib->lastUpdate.empty());
            EXPECT_EQ(vb->getSize(), 32U * 65535U);
        }
    }
    // This draw info was of the model type, so its slot took the proxy's model along the way.
    EXPECT_EQ(drawInfos[0].getModel(), proxy->getModel());
}

TEST_F(UIModelProxyTest, AttachDrawInfoNeedsOneModelPerDrawInfo) {
    IntrusivePtr<ks::scene::Model> a = new ks::scene::Model();
    IntrusivePtr<ks::scene::Model> b = new ks::scene::Model();
    RenderDrawInfo* first = addDrawInfo();
    RenderDrawInfo* second = addDrawInfo();
    first->setDrawInfoType(DrawInfoKind::SCENE_MODEL);
    // Each call adds a model to those the proxy already has, so the second one below brings the
    // count up to that of the draw infos.
    proxy->updateModels(a.get());
    proxy->attachDrawInfo(); // one model for two draw infos: nothing
    EXPECT_EQ(first->getModel(), nullptr);
    proxy->updateModels(b.get());
    proxy->attachDrawInfo();
    // Models are paired with draw infos in the order they were added. The second pair is made as
    // well, but the draw info's type turns the model away.
    EXPECT_EQ(first->getModel(), a.get());
    EXPECT_EQ(second->getModel(), nullptr); // a geometry draw keeps no model
}

} // namespace
