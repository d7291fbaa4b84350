/*
 * Checks the sizes, bindings, contents and uploads of the global, camera, shadow and cascade
 * uniform blocks of the classic pipeline. Some tests call the static fill functions on a plain
 * float array and compare single vec4 values, so no upload is involved. Others call the update
 * methods and read what the recording buffers and the recording command buffer kept. The fixture
 * gives the pipeline a command buffer and makes a scene with a window, to which the tests add the
 * cameras and lights they need. Cameras, light, window, scene and command buffer are released
 * before the base fixture tears down.
 */
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/renderer/pipeline/common/DebugView.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/ReflectionProbeManager.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SpotLight.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::gfx::test::RecordingBuffer;
using ks::gfx::test::RecordingCommandBuffer;
using ks::pipeline::PipelineUBO;
using testing::ElementsAre;
using testing::FloatEq;

// Float offsets of the members the tests read.
constexpr size_t EXPOSURE = 27 * 4;
// The xyz part holds the direction, and w is 1 when the light casts shadow-map shadows. Offsets
// are vec4 indices times four, so vec4 28 starts at float 112, which is byte 448.
constexpr size_t MAIN_LIT_DIR = 28 * 4;
// The xyz part holds the light's colour and w its illuminance, multiplied by the camera's exposure
// in HDR and taken as it is in LDR.
constexpr size_t MAIN_LIT_COLOR = 29 * 4;
// For a spot light x is 0.01 and y the light's range. For the main light both depend on the shadow
// mode, as the case table in ShadowMapBlockFollowsTheLightsMode lists.
constexpr size_t NFLS = 11 * 4;
// Shadow map width and height, then pcf, then bias. With planar shadows the first three stay 0 and
// w holds the plane bias.
constexpr size_t WHPB = 12 * 4;
constexpr size_t SHADOW_COLOR = 14 * 4;
// Unit normal of the shadow plane in xyz, negated distance in w. As vec4 15 it fills floats 60 to
// 63, the last four of the 256 byte block.
constexpr size_t PLANAR_ND = 15 * 4;

// The pointer pair picks the vector's range constructor, which copies four floats. Nothing checks
// the bounds, so the array must hold at least at + 4 floats.
std::vector<float> vec4At(const float* data, size_t at) { return {data + at, data + at + 4}; }

// Copies through memcpy because the recorded data is a byte vector, which must not be read through
// a float pointer. Both firstFloat and count are in floats: 16 and 4 read bytes 64 to 79. The
// caller makes sure that the bytes reach that far.
std::vector<float> floatsOf(const std::vector<uint8_t>& bytes, size_t firstFloat, size_t count) {
    std::vector<float> out(count);
    std::memcpy(out.data(), bytes.data() + firstFloat * 4, count * 4);
    return out;
}

// The classic pipeline behind the root on a device whose uniform offsets align to 256, with a
// command buffer to record into, and a camera on an 800 x 600 window in a scene.
class PipelineUBOTest : public kstest::PipelineRootTest {
protected:
    void SetUp() override {
        // Set before the base SetUp runs, so the device already reports 256 when the pipeline
        // works out its camera slot: 592 bytes then take 768.
        device.configure = [](ks::gfx::test::RecordingDevice& d) {
            d.capabilities().uboOffsetAlignment = 256;
        };
        PipelineRootTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would go on with a pipeline that may not exist.
        if (HasFatalFailure()) return;
        ubo = classic->getPipelineUBO();
        ASSERT_NE(ubo, nullptr);
        commandBuffer = device.createCommandBuffer(ks::gfx::CommandBufferInfo());
        // The pipeline's list is handed the raw pointer while the fixture's member keeps the
        // reference. TearDown therefore empties the list before it lets go of the buffer.
        classic->getCommandBuffers().push_back(commandBuffer.get());
        scene = new ks::scene::RenderScene();
        window = new ks::scene::RenderWindow();
        ks::scene::IRenderWindowInfo windowInfo;
        windowInfo.width = 800;
        windowInfo.height = 600;
        window->initialize(&device, windowInfo);
    }
    // Undoes SetUp from the users to the used: the light leaves the scene and the cameras are
    // destroyed while the scene and window are still there, and the base fixture comes last. The
    // check on scene covers a SetUp that returned early.
    void TearDown() override {
        if (scene && light) scene->unsetMainLight(light.get());
        for (auto& camera : cameras) camera->destroy();
        cameras.clear();
        classic->getCommandBuffers().clear();
        commandBuffer = nullptr;
        light = nullptr;
        window = nullptr;
        scene = nullptr;
        PipelineRootTest::TearDown();
    }

    // Makes an unturned perspective camera at the given position. The returned pointer is
    // borrowed: the cameras member keeps the camera until TearDown, and the nodes member keeps its
    // node until the fixture object itself goes.
    ks::scene::Camera* makeCamera(const std::string& name, const ks::Vec3& position) {
        nodes.emplace_back(new ks::Node(name));
        nodes.back()->setPosition(position.x, position.y, position.z);
        IntrusivePtr<ks::scene::Camera> camera = new ks::scene::Camera(&device);
        ks::scene::ICameraInfo info;
        info.name = name;
        info.node = nodes.back().get();
        info.window = window.get();
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        camera->initialize(info);
        camera->attachToScene(scene.get());
        // Comes after the node is placed and the camera is attached, so that the matrices the
        // blocks are filled from belong to this position.
        camera->update(true);
        cameras.push_back(camera);
        return camera.get();
    }
    // A test calls this at most once, since TearDown unsets just the one light that the member
    // holds.
    ks::scene::DirectionalLight* addMainLight() {
        light = new ks::scene::DirectionalLight();
        scene->setMainLight(light.get());
        return light.get();
    }
    RecordingCommandBuffer& recorder() {
        // The cast is unchecked and relies on the recording device having created the command
        // buffer.
        return static_cast<RecordingCommandBuffer&>(*commandBuffer);
    }
    ks::gfx::DescriptorSet* globalSet() { return classic->getDescriptorSet(); }
    std::vector<float> cameraSlot(size_t at) { return vec4At(ubo->getCameraData().data(), at); }

    PipelineUBO* ubo{nullptr};
    IntrusivePtr<ks::gfx::CommandBuffer> commandBuffer;
    IntrusivePtr<ks::scene::RenderScene> scene;
    IntrusivePtr<ks::scene::RenderWindow> window;
    IntrusivePtr<ks::scene::DirectionalLight> light;
    std::vector<IntrusivePtr<ks::Node>> nodes;
    std::vector<IntrusivePtr<ks::scene::Camera>> cameras;
};

// The size goes up to the next multiple of the alignment: 592 needs three units of 256, which is
// 768, and six units of 100, which is 600. As 100 is no power of two, rounding with a bit mask
// would fail that row.
TEST(PipelineUBOSizeTest, CameraSlotIsRoundedUpToTheAlignment) {
    struct Case {
        uint32_t alignment;
        uint32_t size;
    };
    // 592 is 37 vec4; an alignment of 0 must not divide by zero.
    const Case cases[] = {{0, 592},   {1, 592},   {16, 592},   {64, 640},
                          {100, 600}, {256, 768}, {1024, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        EXPECT_EQ(PipelineUBO::alignedCameraUBOSize(c.alignment), c.size);
    }
}

TEST_F(PipelineUBOTest, ActivationBindsTheFourBlocksAndDestroyReleasesThem) {
    ks::gfx::DescriptorSet* set = globalSet();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(ubo->getAlignedCameraUBOSize(), 768U);
    ASSERT_NE(set->getBuffer(0, 0), nullptr);
    EXPECT_EQ(set->getBuffer(0, 0)->getSize(), 80U);
    EXPECT_EQ(set->getBuffer(1, 0), ubo->getCameraBufferView());
    // The view spans just the 592 bytes of the block, while the buffer under it holds a whole slot
    // of 768.
    EXPECT_EQ(ubo->getCameraBufferView()->getSize(), 592U);
    EXPECT_EQ(ubo->getCameraBuffer()->getSize(), 768U);
    ASSERT_NE(set->getBuffer(2, 0), nullptr);
    EXPECT_EQ(set->getBuffer(2, 0)->getSize(), 256U);
    ASSERT_NE(set->getBuffer(3, 0), nullptr);
    EXPECT_EQ(set->getBuffer(3, 0)->getSize(), 656U);
    // Five buffers serve four bindings, because the camera block counts twice, as a buffer and as
    // the view over it.
    EXPECT_EQ(ubo->getBufferCount(), 5U);
    // Clip and screen space both point up on the recording device.
    EXPECT_EQ(PipelineUBO::getCombineSignY(), 3U);

    ks::scene::Camera* camera = makeCamera("eye", {0, 0, 0});
    ubo->updateCameraBlock(camera);
    // The upload covers the whole aligned slot rather than the 592 bytes of the block, and a
    // single camera causes exactly one command.
    EXPECT_THAT(recorder().commands, ElementsAre("updateBuffer 768"));
    classic->getCommandBuffers().clear(); // the test owns its command buffer
    // The pipeline's teardown takes the buffers with it.
    classic->destroy();
    EXPECT_EQ(classic->getPipelineUBO(), nullptr);
}

TEST_F(PipelineUBOTest, EveryCameraOfTheFrameGetsItsOwnAlignedSlot) {
    std::vector<ks::scene::Camera*> frame = {makeCamera("a", {1, 2, 3}), makeCamera("b", {4, 5, 6}),
                                             makeCamera("c", {7, 8, 9})};
    // Moves the offset off 0 first, so that the check below can tell that updateCameraBlocks sets
    // it back.
    ubo->advanceCameraBlockOffset();
    ubo->updateCameraBlocks(classic->getGlobalDSManager(), frame);

    auto* buffer = static_cast<RecordingBuffer*>(ubo->getCameraBuffer());
    // Three slots of 768 bytes make 2304, and the CPU copy holds the same amount as 576 floats.
    EXPECT_EQ(buffer->getSize(), 2304U);
    // Fatal on purpose: floatsOf reads at offsets up to camera c's slot and would run past a
    // shorter recording.
    ASSERT_EQ(buffer->contents.size(), 2304U);
    EXPECT_EQ(ubo->getCameraData().size(), 576U);
    EXPECT_EQ(ubo->getCameraBlockOffset(), 0U);
    // A new view over the grown buffer replaces the old one at binding 1.
    EXPECT_EQ(globalSet()->getBuffer(1, 0), ubo->getCameraBufferView());
    EXPECT_EQ(ubo->getCameraBufferView()->getSize(), 592U);
    EXPECT_EQ(ubo->getBufferCount(), 5U);

    // The view matrix of an unturned camera moves the world by minus its position: camera c's
    // starts at byte 1536, its translation at floats 12-14 of it.
    EXPECT_THAT(floatsOf(buffer->contents, 1536 / 4 + 12, 3), ElementsAre(-7.0F, -8.0F, -9.0F));
    EXPECT_THAT(floatsOf(buffer->contents, 768 / 4 + 12, 3), ElementsAre(-4.0F, -5.0F, -6.0F));
    // ks_cameraPos of camera b at vec4 24 of its slot; w is the sign byte 3.
    EXPECT_THAT(floatsOf(buffer->contents, 768 / 4 + 96, 4), ElementsAre(4.0F, 5.0F, 6.0F, 3.0F));

    // Each call moves on by one slot, so two calls go from 0 over 768 to 1536, the start of the
    // third camera's block.
    ubo->advanceCameraBlockOffset();
    ubo->advanceCameraBlockOffset();
    EXPECT_EQ(ubo->getCameraBlockOffset(), 1536U);

    // A frame that fits keeps the buffer and its view.
    ks::gfx::Buffer* grownView = ubo->getCameraBufferView();
    // One camera needs 768 of the 2304 bytes. The buffer does not shrink, so the view bound
    // earlier stays valid.
    ubo->updateCameraBlocks(classic->getGlobalDSManager(), {frame[0]});
    EXPECT_EQ(buffer->getSize(), 2304U);
    EXPECT_EQ(ubo->getCameraBufferView(), grownView);
}

TEST_F(PipelineUBOTest, CameraBlockWithAndWithoutAMainLight) {
    ks::scene::Camera* camera = makeCamera("eye", {0, 0, 0});
    // Sized for the aligned slot of 192 floats, of which the block itself takes 148.
    std::vector<float> slot(768 / 4);
    PipelineUBO::fillCameraBlock(classic, slot.data(), camera, scene.get());
    // With no main light the block still gets a direction of +z, with w 0 and a black colour, so a
    // shader reads defined values.
    EXPECT_THAT(vec4At(slot.data(), MAIN_LIT_DIR), ElementsAre(0.0F, 0.0F, 1.0F, 0.0F));
    EXPECT_THAT(vec4At(slot.data(), MAIN_LIT_COLOR), ElementsAre(0.0F, 0.0F, 0.0F, 0.0F));
    // 1 / standard exposure 1/38400.
    EXPECT_THAT(slot[EXPOSURE + 3], FloatEq(38400.0F));

    ks::scene::DirectionalLight* sun = addMainLight();
    sun->setDirection(ks::Vec3(0.0F, -1.0F, 0.0F));
    sun->setColor(ks::Vec3(1.0F, 0.5F, 0.25F));
    // The two illuminances lie far apart, so the colour's w shows which one was chosen.
    sun->setIlluminanceHDR(65000.0F);
    sun->setIlluminanceLDR(2.0F);
    sun->setShadowEnabled(true);
    // The direction's w becomes 1 here with the light's own shadow flag on, shadows enabled in the
    // scene and the type set to shadow map. Changing only the type to planar further down brings
    // it back to 0.
    sceneData().getShadows()->setEnabled(true);
    sceneData().getShadows()->setType(ks::scene::Shadows::TYPE_SHADOW_MAP);
    sceneData().setHDR(true);
    PipelineUBO::fillCameraBlock(classic, slot.data(), camera, scene.get());
    const float exposure = camera->getExposure();
    EXPECT_THAT(vec4At(slot.data(), MAIN_LIT_DIR), ElementsAre(0.0F, -1.0F, 0.0F, 1.0F));
    EXPECT_THAT(vec4At(slot.data(), MAIN_LIT_COLOR),
                ElementsAre(1.0F, 0.5F, 0.25F, FloatEq(exposure * 65000.0F)));
    // The third float is the HDR flag, 1 here and 0 after setHDR(false). The fourth keeps the same
    // 38400 that it had before HDR was turned on.
    EXPECT_THAT(slot[EXPOSURE + 2], 1.0F);
    EXPECT_THAT(slot[EXPOSURE + 3], FloatEq(38400.0F));

    // Planar shadows leave the light's w at 0; LDR takes the LDR illuminance unscaled.
    sceneData().getShadows()->setType(ks::scene::Shadows::TYPE_PLANAR);
    sceneData().setHDR(false);
    PipelineUBO::fillCameraBlock(classic, slot.data(), camera, scene.get());
    EXPECT_EQ(slot[MAIN_LIT_DIR + 3], 0.0F);
    EXPECT_EQ(slot[MAIN_LIT_COLOR + 3], 2.0F);
    EXPECT_EQ(slot[EXPOSURE + 2], 0.0F);
}

TEST_F(PipelineUBOTest, GlobalBlockCountsProbesAndPacksTheDebugView) {
    ks::scene::Camera* camera = makeCamera("eye", {0, 0, 0});
    std::array<float, PipelineUBO::GLOBAL_FLOATS> global{};
    PipelineUBO::fillGlobalBlock(camera, global.data());
    // The second vec4 holds the window's width and height followed by their reciprocals, 1 / 800
    // being 0.00125.
    EXPECT_THAT(std::vector<float>(global.begin() + 4, global.begin() + 8),
                ElementsAre(800.0F, 600.0F, FloatEq(0.00125F), FloatEq(1.0F / 600.0F)));
    EXPECT_EQ(global[12], 0.0F); // no probes

    {
        ks::scene::ReflectionProbe first(0);
        ks::scene::ReflectionProbe second(4);
        auto* probes = ks::scene::ReflectionProbeManager::getInstance();
        probes->registerProbe(&first);
        probes->registerProbe(&second);
        PipelineUBO::fillGlobalBlock(camera, global.data());
        // The value is the highest probe id plus one and not the number of probes: ids 0 and 4
        // give 5.
        EXPECT_EQ(global[12], 5.0F);
    }
    // Both probes went out of scope with the block above, and that alone brings the count back to
    // 0.
    PipelineUBO::fillGlobalBlock(camera, global.data());
    EXPECT_EQ(global[12], 0.0F);

    ks::pipeline::DebugView* view = root->getDebugView();
    ASSERT_NE(view, nullptr);
    // Starts from all modes off, so that only the bits set next appear in the packed value.
    view->enableAllCompositeMode(false);
    for (uint32_t bit : {0U, 2U, 9U}) view->enableCompositeMode(bit, true);
    view->setSingleMode(3);
    view->setLightingWithAlbedo(true);
    view->setCsmLayerColoration(true);
    PipelineUBO::fillGlobalBlock(camera, global.data());
    // Composite modes are packed as decimal digits. Bits 0 and 2 give 1 + 100 = 101 in y, and bit
    // 9 gives 10 in z, the second digit of a group that starts at bit 8. The two flags give
    // 1000000 + 10000000 in w, which a float still holds exactly. The single mode stands alone in
    // x.
    EXPECT_THAT(std::vector<float>(global.begin() + 16, global.end()),
                ElementsAre(3.0F, 101.0F, 10.0F, 11000000.0F));

    // The update writes the 80 bytes to the buffer at binding 0.
    classic->getPipelineUBO()->updateGlobalBlock(camera);
    auto* buffer = static_cast<RecordingBuffer*>(globalSet()->getBuffer(0, 0));
    EXPECT_THAT(floatsOf(buffer->lastUpdate, 16, 4), ElementsAre(3.0F, 101.0F, 10.0F, 11000000.0F));
    EXPECT_EQ(buffer->lastUpdate.size(), 80U);
}

TEST_F(PipelineUBOTest, TimeCarriesTheEnginesTotalFrameCountAcrossSeconds) {
    ks::scene::Camera* camera = makeCamera("eye", {0, 0, 0});
    std::array<float, PipelineUBO::GLOBAL_FLOATS> global{};
    // Two and a half seconds at 40 frames a second, the engine having run 1000 frames before.
    for (int32_t frame = 1; frame <= 100; ++frame) {
        // The total passed in starts at 1001, so a block filled from the root's own per-second
        // count would already fail in the first round.
        root->frameMove(0.025F, 1000 + frame);
        PipelineUBO::fillGlobalBlock(camera, global.data());
        ASSERT_EQ(global[2], static_cast<float>(1000 + frame)) << "frame " << frame;
    }
    // The root's own count keeps to the frames of the current second.
    EXPECT_LT(root->getFrameCount(), 41U);
    EXPECT_EQ(root->getTotalFrames(), 1100U);
}

TEST_F(PipelineUBOTest, PlanarShadowBlockCarriesThePlaneAndTheColour) {
    ks::scene::Camera* camera = makeCamera("eye", {0, 0, 0});
    addMainLight();
    ks::scene::Shadows* shadows = sceneData().getShadows();
    shadows->setEnabled(true);
    shadows->setType(ks::scene::Shadows::TYPE_PLANAR);
    shadows->setNormal(ks::Vec3(0.0F, 3.0F, 4.0F));
    shadows->setDistance(2.5F);
    shadows->setPlaneBias(0.125F);
    shadows->setShadowColor(ks::Color{0, 0, 0, 76});

    ubo->updateShadowBlock(camera);
    const float* data = ubo->getShadowData().data();
    // The normal (0, 3, 4) has length 5 and is stored as (0, 0.6, 0.8), while the distance of 2.5
    // changes its sign.
    EXPECT_THAT(vec4At(data, PLANAR_ND), ElementsAre(0.0F, 0.6F, 0.8F, -2.5F));
    EXPECT_THAT(vec4At(data, WHPB), ElementsAre(0.0F, 0.0F, 0.0F, 0.125F));
    EXPECT_THAT(vec4At(data, SHADOW_COLOR), ElementsAre(0.0F, 0.0F, 0.0F, FloatEq(76.0F / 255.0F)));
    // Planar shadows use no cascades, yet one call uploads both blocks, the shadow block with 256
    // bytes and the cascade block with 656.
    EXPECT_THAT(recorder().commands, ElementsAre("updateBuffer 256", "updateBuffer 656"));
}

// Every step that writes uploads two buffers, the shadow and the cascade block. The pairs of equal
// steps show that enabled shadows upload on each call while disabled ones stay silent. The fifth
// step goes from enabled to disabled and expects 0, so there is no last upload on switching off.
TEST_F(PipelineUBOTest, DisablingShadowsStopsTheUpdatesAtOnce) {
    ks::scene::Camera* camera = makeCamera("eye", {0, 0, 0});
    addMainLight();
    ks::scene::Shadows* shadows = sceneData().getShadows();
    struct Step {
        bool enabled;
        size_t updates; // buffer updates recorded by this frame's call
    };
    // Disabled from the start: the first call still writes once.
    const Step steps[] = {{false, 2}, {false, 0}, {true, 2}, {true, 2}, {false, 0}, {true, 2}};
    int frame = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(frame++);
        shadows->setEnabled(step.enabled);
        // Cleared before each call, so the count belongs to this step alone.
        recorder().commands.clear();
        ubo->updateShadowBlock(camera);
        EXPECT_EQ(recorder().commands.size(), step.updates);
    }
}

TEST_F(PipelineUBOTest, SpotLightShadowBlock) {
    makeCamera("eye", {0, 0, 0});
    ks::scene::Shadows* shadows = sceneData().getShadows();
    shadows->setEnabled(true);
    shadows->setType(ks::scene::Shadows::TYPE_SHADOW_MAP);
    shadows->setShadowMapSize(ks::Vec2(512.0F, 512.0F));
    shadows->setShadowColor(ks::Color{255, 0, 0, 255});
    IntrusivePtr<ks::Node> node = new ks::Node("spot");
    node->setPosition(0.0F, 0.0F, 5.0F);
    IntrusivePtr<ks::scene::SpotLight> spot = new ks::scene::SpotLight();
    spot->setNode(node.get());
    spot->setRange(12.0F);
    spot->setShadowEnabled(true);
    spot->setShadowPcf(2.0F);
    spot->setShadowBias(0.5F);
    spot->setShadowNormalBias(0.25F);

    std::array<float, PipelineUBO::SHADOW_FLOATS> data{};
    PipelineUBO::fillLightShadowBlock(classic, data.data(), spot.get(), 0);
    EXPECT_THAT(vec4At(data.data(), NFLS), ElementsAre(FloatEq(0.01F), 12.0F, 0.0F, 0.0F));
    EXPECT_THAT(vec4At(data.data(), WHPB), ElementsAre(512.0F, 512.0F, 2.0F, 0.5F));
    // The x value is 2 for a spot light, where the main light has 0, and z carries the normal
    // bias.
    EXPECT_THAT(vec4At(data.data(), 13 * 4), ElementsAre(2.0F, 0.0F, 0.25F, 0.0F));
    EXPECT_THAT(vec4At(data.data(), SHADOW_COLOR), ElementsAre(1.0F, 0.0F, 0.0F, 1.0F));
    // The light view is the inverse of the node's placement.
    EXPECT_THAT(vec4At(data.data(), 12), ElementsAre(0.0F, 0.0F, -5.0F, 1.0F));

    // Without light shadows only the colour is written.
    spot->setShadowEnabled(false);
    // A second, zeroed array is needed here, because the values of the first fill would hide that
    // nothing but the colour is written.
    std::array<float, PipelineUBO::SHADOW_FLOATS> plain{};
    PipelineUBO::fillLightShadowBlock(classic, plain.data(), spot.get(), 0);
    EXPECT_THAT(vec4At(plain.data(), NFLS), ElementsAre(0.0F, 0.0F, 0.0F, 0.0F));
    EXPECT_THAT(vec4At(plain.data(), SHADOW_COLOR), ElementsAre(1.0F, 0.0F, 0.0F, 1.0F));
}

} // namespace

namespace {

// Fills both shadow blocks for one light in three modes, changing only the fixed area flag and the
// cascade count between them. The near, far and distance settings all differ, so each result shows
// which one the mode reads.
TEST_F(PipelineUBOTest, ShadowMapBlockFollowsTheLightsMode) {
    ks::scene::Camera* camera = makeCamera("eye", {0, 0, 0});
    ks::scene::DirectionalLight* sun = addMainLight();
    ks::scene::Shadows* shadows = sceneData().getShadows();
    shadows->setEnabled(true);
    shadows->setType(ks::scene::Shadows::TYPE_SHADOW_MAP);
    shadows->setShadowMapSize(ks::Vec2(1024.0F, 1024.0F));
    sun->setShadowEnabled(true);
    sun->setShadowPcf(2);
    sun->setShadowBias(0.25F);
    sun->setShadowNormalBias(0.5F);
    sun->setShadowSaturation(0.75F);
    sun->setShadowDistance(80.0F);
    sun->setShadowNear(2.0F);
    sun->setShadowFar(40.0F);
    sun->setCSMTransitionRange(true);

    struct Case {
        const char* what;
        bool fixedArea;
        uint32_t levels;
        // A negative y means that the value is not compared, as in the single layer case.
        std::vector<float> nfls; // x, y, w (z is always 0)
        std::vector<float> lpnn; // y (packing) is the device's
        bool cascades;
    };
    // The fixed area takes near 2 and far 40 from the light and reports 0 layers, although four
    // cascades are set, so it wins over the cascade count. The other two use 0.1 as near, and four
    // cascades take the shadow distance of 80 as y. The 0.25 in w equals 1 minus the saturation of
    // 0.75.
    const Case cases[] = {
        {"fixed area", true, 4, {2.0F, 40.0F, 0.25F}, {0.0F, 0.5F, 0.0F}, false},
        {"single layer", false, 1, {0.1F, -1.0F, 0.25F}, {0.0F, 0.5F, 1.0F}, false},
        {"four cascades", false, 4, {0.1F, 80.0F, 0.25F}, {0.0F, 0.5F, 4.0F}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sun->setShadowFixedArea(c.fixedArea);
        sun->setCSMLevel(c.levels);
        // New zeroed arrays for every case, so a vec4 that a mode leaves unwritten reads as 0
        // rather than as the previous case's value.
        std::array<float, PipelineUBO::SHADOW_FLOATS> shadow{};
        std::array<float, PipelineUBO::CSM_FLOATS> csm{};
        PipelineUBO::fillShadowBlock(classic, shadow.data(), csm.data(), camera);
        EXPECT_EQ(shadow[NFLS], c.nfls[0]);
        if (c.nfls[1] >= 0.0F) {
            EXPECT_EQ(shadow[NFLS + 1], c.nfls[1]);
        }
        EXPECT_EQ(shadow[NFLS + 2], 0.0F);
        EXPECT_EQ(shadow[NFLS + 3], c.nfls[2]);
        EXPECT_EQ(shadow[13 * 4], c.lpnn[0]);
        EXPECT_EQ(shadow[13 * 4 + 2], c.lpnn[1]);
        EXPECT_EQ(shadow[13 * 4 + 3], c.lpnn[2]);
        EXPECT_THAT(vec4At(shadow.data(), WHPB), ElementsAre(1024.0F, 1024.0F, 2.0F, 0.25F));
        if (c.cascades) {
            // The light's own matrices stay unwritten; each cascade carries pcf / (width / 2).
            EXPECT_THAT(vec4At(shadow.data(), 0), ElementsAre(0.0F, 0.0F, 0.0F, 0.0F));
            // The w of each of the first four vec4 is compared with 2 / (1024 / 2) = 2 / 512.
            for (size_t level = 0; level < 4; ++level) EXPECT_EQ(csm[level * 4 + 3], 2.0F / 512.0F);
            // The last vec4 of the cascade block, index 40, has x at 1 here with the transition
            // range switched on. Without cascades it stays 0 despite the same setting.
            EXPECT_THAT(vec4At(csm.data(), 160), ElementsAre(1.0F, 0.0F, 0.0F, 0.0F));
        } else {
            EXPECT_THAT(vec4At(csm.data(), 160), ElementsAre(0.0F, 0.0F, 0.0F, 0.0F));
        }
    }

    // A light without shadows gets the colour only.
    sun->setShadowEnabled(false);
    std::array<float, PipelineUBO::SHADOW_FLOATS> shadow{};
    std::array<float, PipelineUBO::CSM_FLOATS> csm{};
    shadows->setShadowColor(ks::Color{0, 255, 0, 255});
    PipelineUBO::fillShadowBlock(classic, shadow.data(), csm.data(), camera);
    EXPECT_THAT(vec4At(shadow.data(), WHPB), ElementsAre(0.0F, 0.0F, 0.0F, 0.0F));
    EXPECT_THAT(vec4At(shadow.data(), SHADOW_COLOR), ElementsAre(0.0F, 1.0F, 0.0F, 1.0F));
}

} // namespace
