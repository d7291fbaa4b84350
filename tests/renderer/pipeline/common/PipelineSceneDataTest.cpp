/*
 * Checks the data object a pipeline keeps for a scene: default settings, the render objects filled
 * in by culling, shadow framebuffers stored by light, and the models and occlusion geometry it
 * holds. The settings exist from construction, before activation supplies a device. Destroying the
 * object lets go of the framebuffers, lights, models and geometry but leaves the settings and
 * render objects in place. Ownership is checked through reference counts, in which the test's own
 * pointer counts as one.
 */
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/PostSettings.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skin.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/light-probes/LightProbes.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <vector>

using ks::Color;
using ks::Vec2;
using ks::Vec3;
using ks::Vec4;

TEST(PipelineSceneData, StartsWithItsSettings) {
    ks::IntrusivePtr<ks::pipeline::PipelineSceneData> data = new ks::pipeline::PipelineSceneData();
    EXPECT_TRUE(data->isHDR());
    EXPECT_TRUE(data->getCSMSupported());
    EXPECT_EQ(data->getShadingScale(), 1.0F);

    const ks::scene::Shadows* shadows = data->getShadows();
    ASSERT_NE(shadows, nullptr);
    EXPECT_FALSE(shadows->isEnabled());
    EXPECT_EQ(shadows->getType(), 2U);
    EXPECT_EQ(shadows->getPlaneBias(), 1.0F);
    EXPECT_EQ(shadows->getMaxReceived(), 4U);
    EXPECT_EQ(shadows->getShadowMapSize(), Vec2(1024.0F, 1024.0F));
    EXPECT_EQ(shadows->getNormal(), Vec3(0, 1, 0));
    EXPECT_EQ(shadows->getShadowColor(), Color(0, 0, 0, 76));
    // The same colour scaled to the range 0 to 1: an alpha of 76 becomes 76 / 255, about 0.298.
    EXPECT_EQ(shadows->getShadowColor4f(), Vec4(0.0F, 0.0F, 0.0F, 76.0F / 255.0F));
    EXPECT_EQ(shadows->getSphere()._radius, 0.01F);
    EXPECT_EQ(shadows->getMatLight(), ks::Mat4());
    EXPECT_EQ(shadows->getMaterial(), nullptr);

    const ks::scene::Fog* fog = data->getFog();
    ASSERT_NE(fog, nullptr);
    EXPECT_FALSE(fog->isEnabled());
    EXPECT_EQ(fog->getType(), 0U);
    EXPECT_EQ(fog->getFogColor(), Color(200, 200, 200, 255));
    // The float array has a starting value of its own: 200 / 255 would be about 0.78, not 0.2.
    EXPECT_EQ(fog->getColorArray(), Vec4(0.2F, 0.2F, 0.2F, 1.0F));
    EXPECT_EQ(fog->getFogDensity(), 0.3F);
    EXPECT_EQ(fog->getFogStart(), 0.5F);
    EXPECT_EQ(fog->getFogEnd(), 300.0F);

    const ks::scene::Ambient* ambient = data->getAmbient();
    ASSERT_NE(ambient, nullptr);
    EXPECT_EQ(ambient->getSkyIllumHDR(), 0.0F);
    EXPECT_EQ(ambient->getSkyIllumLDR(), 0.0F);
    EXPECT_EQ(ambient->getSkyColorHDR(), Vec4(0.2F, 0.5F, 0.8F, 1.0F));
    EXPECT_EQ(ambient->getMipmapCount(), 1);
    EXPECT_FALSE(ambient->isEnabled());

    ASSERT_NE(data->getPostSettings(), nullptr);
    EXPECT_EQ(data->getPostSettings()->getToneMappingType(), 0U);
}

namespace {

// The data object is built together with the fixture, before SetUp initialises the device, so
// constructing it must not need one.
class PipelineSceneDataLists : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device.initialize(ks::gfx::DeviceInfo())); }
    void TearDown() override {
        // Goes first so that whatever device objects it still holds are released while the device
        // is up.
        data = nullptr;
        device.destroy();
    }

    // The returned pointer is the only reference at first, which the reference counts checked
    // below rely on.
    ks::IntrusivePtr<ks::gfx::Framebuffer> framebuffer() {
        return device.createFramebuffer(ks::gfx::FramebufferInfo());
    }

    ks::gfx::test::RecordingDevice device;
    ks::IntrusivePtr<ks::pipeline::PipelineSceneData> data = new ks::pipeline::PipelineSceneData();
};

// Culling's straight writes: the room follows the objects held, the end keeps exactly what was
// written, and a second camera's fill reuses the kept storage.
TEST(PipelineSceneData, RenderObjectsWrittenInPlaceFollowTheHeldOnes) {
    ks::IntrusivePtr<ks::pipeline::PipelineSceneData> data = new ks::pipeline::PipelineSceneData();
    ks::IntrusivePtr<ks::scene::Model> a = new ks::scene::Model();
    ks::IntrusivePtr<ks::scene::Model> b = new ks::scene::Model();
    data->addRenderObject({1.0F, a.get()});
    // Asks for room for three more objects behind the one already held and gets the first free
    // slot. The number is an upper bound; only two are written.
    ks::pipeline::RenderObject* at = data->beginRenderObjects(3);
    *at++ = {2.0F, b.get()};
    *at++ = {3.0F, a.get()};
    // The pointer just past the last write decides the size: one held plus two written makes 3,
    // and the unused third slot is left out.
    data->endRenderObjects(at);
    const auto& objects = data->getRenderObjects();
    ASSERT_EQ(objects.size(), 3U);
    EXPECT_EQ(objects[0].model, a.get());
    EXPECT_EQ(objects[1].model, b.get());
    EXPECT_EQ(objects[1].depth, 2.0F);
    EXPECT_EQ(objects[2].depth, 3.0F);

    // Remembers where the list's memory lies. The next fill asks for two objects, which fit in the
    // room already there, so it has to start at this same address.
    const ks::pipeline::RenderObject* storage = objects.data();
    data->clearRenderObjects();
    at = data->beginRenderObjects(2);
    EXPECT_EQ(at, storage);
    // Handing back the start pointer unchanged means that nothing was written, so the list stays
    // empty.
    data->endRenderObjects(at);
    EXPECT_TRUE(data->getRenderObjects().empty());
}

TEST_F(PipelineSceneDataLists, OwnsEverySettingsObjectAndTakesTheDeviceOnActivation) {
    EXPECT_NE(data->getSkybox(), nullptr);
    EXPECT_NE(data->getOctree(), nullptr);
    EXPECT_NE(data->getLightProbes(), nullptr);
    EXPECT_NE(data->getCSMLayers(), nullptr);
    ASSERT_NE(data->getSkin(), nullptr);
    EXPECT_TRUE(data->getSkin()->isEnabled());
    // The settings objects above are already there although no device has been given yet.
    EXPECT_EQ(data->getDevice(), nullptr);
    data->activate(&device);
    EXPECT_EQ(data->getDevice(), &device);
}

TEST_F(PipelineSceneDataLists, ASecondShadowMapForALightReplacesTheFirst) {
    ks::IntrusivePtr<ks::scene::DirectionalLight> light = new ks::scene::DirectionalLight();
    ks::IntrusivePtr<ks::gfx::Framebuffer> first = framebuffer();
    ks::IntrusivePtr<ks::gfx::Framebuffer> second = framebuffer();
    data->setShadowFramebuffer(light.get(), first.get());
    // The map is keyed by light, so this call replaces the entry instead of adding one, and has to
    // release the first framebuffer.
    data->setShadowFramebuffer(light.get(), second.get());
    ASSERT_EQ(data->getShadowFramebufferMap().size(), 1U);
    EXPECT_EQ(data->getShadowFramebufferMap().at(light.get()).get(), second.get());
    EXPECT_EQ(first->getRefCount(), 1);  // let go
    EXPECT_EQ(second->getRefCount(), 2); // held

    data->destroy();
    EXPECT_TRUE(data->getShadowFramebufferMap().empty());
    EXPECT_EQ(second->getRefCount(), 1);
}

TEST_F(PipelineSceneDataLists, DestroyLetsGoOfListsAndHeldObjectsButKeepsTheSettings) {
    ks::IntrusivePtr<ks::scene::DirectionalLight> light = new ks::scene::DirectionalLight();
    ks::IntrusivePtr<ks::scene::Model> skinModel = new ks::scene::Model();
    ks::IntrusivePtr<ks::scene::Model> materialModel = new ks::scene::Model();
    ks::gfx::BufferInfo bufferInfo;
    bufferInfo.size = 16;
    ks::IntrusivePtr<ks::gfx::Buffer> vertices = device.createBuffer(bufferInfo);
    ks::IntrusivePtr<ks::gfx::Buffer> indices = device.createBuffer(bufferInfo);
    ks::gfx::InputAssemblerInfo iaInfo;
    // Only the vertex buffer is named, so the input assembler adds a reference to that one and
    // none to the index buffer. The counts after destroy depend on this.
    iaInfo.vertexBuffers = {vertices.get()};
    ks::IntrusivePtr<ks::gfx::InputAssembler> ia = device.createInputAssembler(iaInfo);

    data->addValidPunctualLight(light.get());
    data->addRenderObject({2.0F, skinModel.get()});
    data->setStandardSkinModel(skinModel.get());
    data->setSkinMaterialModel(materialModel.get());
    data->setOcclusionQueryGeometry(vertices.get(), indices.get(), ia.get());
    EXPECT_EQ(data->getOcclusionQueryInputAssembler(), ia.get());
    // One reference is the test's and one belongs to the skin model slot. The render object added
    // above points at the same model without adding to the count.
    EXPECT_EQ(skinModel->getRefCount(), 2);
    // Kept to show that destroy leaves this very object in place and does not make a new one.
    ks::scene::Fog* fog = data->getFog();

    // without shadow maps the (empty) map stays as it is
    data->destroy();
    EXPECT_TRUE(data->getShadowFramebufferMap().empty());
    EXPECT_TRUE(data->getValidPunctualLights().empty());
    EXPECT_EQ(data->getStandardSkinModel(), nullptr);
    EXPECT_EQ(data->getSkinMaterialModel(), nullptr);
    EXPECT_EQ(data->getOcclusionQueryInputAssembler(), nullptr);
    // The input assembler, still held here, holds the vertex buffer it names.
    EXPECT_EQ(vertices->getRefCount(), 2);
    EXPECT_EQ(indices->getRefCount(), 1);
    EXPECT_EQ(ia->getRefCount(), 1);
    EXPECT_EQ(skinModel->getRefCount(), 1);
    EXPECT_EQ(materialModel->getRefCount(), 1);
    // the settings and the culling results stay until the destructor
    EXPECT_EQ(data->getFog(), fog);
    // The remaining entry still points at skinModel, which only the test keeps alive by now.
    // Render objects therefore have to be cleared before their models go.
    EXPECT_EQ(data->getRenderObjects().size(), 1U);
    data->clearRenderObjects();
    EXPECT_TRUE(data->getRenderObjects().empty());
}

TEST_F(PipelineSceneDataLists, ASkinModelIsHeldUntilReplaced) {
    ks::IntrusivePtr<ks::scene::Model> first = new ks::scene::Model();
    ks::IntrusivePtr<ks::scene::Model> second = new ks::scene::Model();
    data->setStandardSkinModel(first.get());
    // Setting the model already held must leave the count at 2, neither adding a reference nor
    // losing the one it has.
    data->setStandardSkinModel(first.get()); // the same model stays alive
    EXPECT_EQ(first->getRefCount(), 2);
    data->setStandardSkinModel(second.get());
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(second->getRefCount(), 2);
}

} // namespace
