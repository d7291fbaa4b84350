/*
 * Checks the manager that builds the global descriptor set and hands out a further set for each
 * light, using a recording device whose call log and object counts can be read back. The tests
 * activate the manager on the fixture's device, bind resources, and then compare pointers,
 * created-object counts and logged calls. Activation also sets a process-wide joint capacity from
 * the device's vertex uniform vectors, so the fixture saves and restores it. Activation has to
 * come before a light can get a set, and the manager has to be destroyed before the device it was
 * activated on.
 */
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/scene/DirectionalLight.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using ks::gfx::test::CallLog;
using ks::gfx::test::RecordingDevice;
using ks::pipeline::GlobalDSManager;

// The manager is a plain member, so it lives until the fixture's destructor, after TearDown has
// already deleted the device. It therefore has to be emptied in TearDown.
class GlobalDSManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before any activation, since activation overwrites it with a value worked out from
        // the device.
        savedCapacity = ks::pipeline::SkinningJointCapacity::jointUniformCapacity;
        device = makeDevice(256);
    }
    void TearDown() override {
        // Runs after every test, including those that destroyed the manager themselves or did not
        // activate it, so destroy has to cope with a repeated call and with nothing to release. It
        // comes before destroyDevice because the manager's objects were made on that device.
        manager.destroy();
        // The joint capacity is process-wide: leave it as the other tests found it.
        ks::pipeline::SkinningJointCapacity::jointUniformCapacity = savedCapacity;
        // UBOSkinning depends on the capacity too (its count is 12 per joint), so it is laid out
        // again from the restored value.
        ks::pipeline::UBOSkinning::initLayout(savedCapacity);
        destroyDevice();
    }

    // The caller owns the returned device and ends it through destroyDevice. The vector limit goes
    // in through the configure callback, which has to be set before initialize. The check is
    // EXPECT_TRUE because a fatal assertion cannot be used in a function that returns a value.
    static RecordingDevice* makeDevice(uint32_t vertexVectors) {
        auto* made = new RecordingDevice();
        made->configure = [vertexVectors](RecordingDevice& d) {
            d.capabilities().maxVertexUniformVectors = vertexVectors;
        };
        EXPECT_TRUE(made->initialize(ks::gfx::DeviceInfo()));
        return made;
    }
    void destroyDevice() {
        // Does nothing without a device. As the pointer is nulled at the end, a second call cannot
        // delete the same device twice.
        if (!device) return;
        device->destroy();
        delete device;
        device = nullptr;
    }
    // Counts whole names that match exactly, over everything logged since the last CallLog::clear.
    // Tests therefore clear the log right before the step they measure.
    static size_t countCalls(const std::string& name) {
        // A single local list supplies both iterators below; two calls to names() could yield
        // iterators into different lists.
        const auto names = CallLog::names();
        return static_cast<size_t>(std::count(names.begin(), names.end(), name));
    }
    ks::IntrusivePtr<ks::gfx::Texture> makeTexture() {
        ks::gfx::TextureInfo info;
        info.usage = ks::gfx::TextureUsageBit::SAMPLED;
        info.format = ks::gfx::Format::RGBA8;
        info.width = 4;
        info.height = 4;
        return device->createTexture(info);
    }
    // Size and stride are 64 bytes, a quarter of the 256-byte shadow block that the manager makes
    // for a light.
    ks::IntrusivePtr<ks::gfx::Buffer> makeBuffer() {
        return device->createBuffer({ks::gfx::BufferUsageBit::UNIFORM,
                                     ks::gfx::MemoryUsageBit::HOST, 64, 64,
                                     ks::gfx::BufferFlagBit::NONE});
    }

    uint32_t savedCapacity{0};
    // Owned; null between destroyDevice and the next makeDevice.
    RecordingDevice* device{nullptr};
    GlobalDSManager manager;
};

TEST_F(GlobalDSManagerTest, ActivateMakesSamplersDefaultTextureLayoutAndGlobalSet) {
    EXPECT_EQ(manager.getGlobalDescriptorSet(), nullptr);
    manager.activate(device);

    struct SamplerCase {
        const char* what;
        ks::gfx::Sampler* sampler;
        ks::gfx::Filter filter;
    };
    const SamplerCase samplers[] = {
        {"linear", manager.getLinearSampler(), ks::gfx::Filter::LINEAR},
        {"point", manager.getPointSampler(), ks::gfx::Filter::POINT},
    };
    // A missing sampler ends the whole test at the ASSERT_NE, before its info would be read
    // through a null pointer.
    for (const SamplerCase& c : samplers) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.sampler, nullptr);
        const ks::gfx::SamplerInfo& info = c.sampler->getInfo();
        EXPECT_EQ(info.minFilter, c.filter);
        EXPECT_EQ(info.magFilter, c.filter);
        EXPECT_EQ(info.mipFilter, ks::gfx::Filter::NONE);
        EXPECT_EQ(info.addressU, ks::gfx::Address::CLAMP);
        EXPECT_EQ(info.addressV, ks::gfx::Address::CLAMP);
        EXPECT_EQ(info.addressW, ks::gfx::Address::CLAMP);
        EXPECT_EQ(info.maxAnisotropy, 0U);
        EXPECT_EQ(info.cmpFunc, ks::gfx::ComparisonFunc::ALWAYS);
    }
    // The samplers come from the device's cache: asking again gives the same objects.
    EXPECT_NE(manager.getLinearSampler(), manager.getPointSampler());
    ks::gfx::Sampler* linear = manager.getLinearSampler();

    ASSERT_NE(manager.getDefaultTexture(), nullptr);
    const ks::gfx::TextureInfo& texture = manager.getDefaultTexture()->getInfo();
    EXPECT_EQ(texture.type, ks::gfx::TextureType::TEX2D);
    EXPECT_EQ(texture.usage, ks::gfx::TextureUsageBit::SAMPLED);
    EXPECT_EQ(texture.format, ks::gfx::Format::RGBA8);
    EXPECT_EQ(texture.width, 2U);
    EXPECT_EQ(texture.height, 2U);
    EXPECT_EQ(texture.layerCount, 1U);
    EXPECT_EQ(texture.levelCount, 1U);
    EXPECT_EQ(texture.depth, 1U);

    ASSERT_NE(manager.getDescriptorSetLayout(), nullptr);
    EXPECT_EQ(manager.getDescriptorSetLayout()->getBindings().size(), 8U);
    ASSERT_NE(manager.getGlobalDescriptorSet(), nullptr);
    // The set refers to the same layout object the manager reports, not just to one with equal
    // bindings.
    EXPECT_EQ(manager.getGlobalDescriptorSet()->getLayout(), manager.getDescriptorSetLayout());

    // A second activation replaces every object it made; the cached samplers stay.
    ks::gfx::DescriptorSet* firstSet = manager.getGlobalDescriptorSet();
    const ks::IntrusivePtr<ks::gfx::DescriptorSet> keep = firstSet; // keeps the address unique
    manager.activate(device);
    EXPECT_NE(manager.getGlobalDescriptorSet(), firstSet);
    EXPECT_EQ(manager.getLinearSampler(), linear);
}

// The expected values fit (vectors - 38) / 3 in whole numbers, capped at 256. So 40 gives 2 / 3 =
// 0, 41 gives 1, 256 gives 218 / 3 = 72, 806 gives exactly 256, and 1024 would give 328 but is
// capped.
TEST_F(GlobalDSManagerTest, JointCapacityFollowsVertexUniformVectors) {
    struct Case {
        uint32_t vectors;
        uint32_t joints;
    };
    // Below 38 vectors there is no room for uniform joints: the subtraction must not wrap
    // into the 256 cap.
    const Case cases[] = {{0, 0},  {10, 0},   {37, 0},    {38, 0},     {40, 0},
                          {41, 1}, {256, 72}, {806, 256}, {1024, 256}, {0xFFFFFFFFU, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vectors);
        // The limit is set while a device is being made, so each row needs a new one. The first
        // round drops the device from SetUp, which the manager has not used yet.
        destroyDevice();
        device = makeDevice(c.vectors);
        manager.activate(device);
        EXPECT_EQ(ks::pipeline::SkinningJointCapacity::jointUniformCapacity, c.joints);
        // For example, 72 joints give a count of 864, and the cap of 256 joints gives 3072.
        EXPECT_EQ(ks::pipeline::UBOSkinning::count(), c.joints * 12);
        // Has to happen before the next round deletes the device that the manager's objects belong
        // to.
        manager.destroy();
    }
}

TEST_F(GlobalDSManagerTest, BindsReachTheGlobalSetAndEveryPerLightSet) {
    manager.activate(device);
    ks::IntrusivePtr<ks::scene::DirectionalLight> sun = new ks::scene::DirectionalLight();
    ks::IntrusivePtr<ks::scene::DirectionalLight> moon = new ks::scene::DirectionalLight();
    const auto t = makeTexture();
    const auto u = makeTexture();
    const auto globalBlock = makeBuffer();

    // These three binds come before any light has a set, so they can reach the sun's set only by
    // being copied when it is made.
    manager.bindBuffer(0, globalBlock.get());
    manager.bindTexture(4, t.get());
    manager.bindSampler(4, manager.getPointSampler());
    ks::gfx::DescriptorSet* sunSet = manager.getOrCreateDescriptorSet(sun.get());
    ASSERT_NE(sunSet, nullptr);
    EXPECT_NE(sunSet, manager.getGlobalDescriptorSet());
    EXPECT_EQ(sunSet->getLayout(), manager.getDescriptorSetLayout());
    // Copied from the global set at creation.
    EXPECT_EQ(sunSet->getBuffer(0), globalBlock.get());
    EXPECT_EQ(sunSet->getTexture(4), t.get());
    EXPECT_EQ(sunSet->getSampler(4), manager.getPointSampler());

    ks::gfx::DescriptorSet* moonSet = manager.getOrCreateDescriptorSet(moon.get());
    ASSERT_NE(moonSet, nullptr);
    EXPECT_NE(moonSet, sunSet);

    // Later binds reach both copies; a null texture binds the 2 x 2 default.
    const auto otherBlock = makeBuffer();
    manager.bindTexture(4, u.get());
    manager.bindTexture(5, nullptr);
    manager.bindSampler(5, manager.getLinearSampler());
    manager.bindBuffer(1, otherBlock.get());
    // The two light sets were fetched before the latest binds and are not asked for again, so the
    // manager itself has to write each bind into them.
    for (ks::gfx::DescriptorSet* set : {manager.getGlobalDescriptorSet(), sunSet, moonSet}) {
        EXPECT_EQ(set->getTexture(4), u.get());
        EXPECT_EQ(set->getTexture(5), manager.getDefaultTexture());
        EXPECT_EQ(set->getSampler(5), manager.getLinearSampler());
        EXPECT_EQ(set->getBuffer(1), otherBlock.get());
    }
    EXPECT_EQ(manager.getBoundTexture(4), u.get());

    // update commits the global set, then each per-light set.
    CallLog::clear();
    // The log was cleared just before, so calls from making and binding the sets do not count.
    // Three updates remain: the global set, the sun's and the moon's.
    manager.update();
    EXPECT_EQ(countCalls("DescriptorSet.update"), 3U);
}

TEST_F(GlobalDSManagerTest, EachLightOwnsOneShadowBlockBuffer) {
    manager.activate(device);
    ks::IntrusivePtr<ks::scene::DirectionalLight> sun = new ks::scene::DirectionalLight();
    ks::IntrusivePtr<ks::scene::DirectionalLight> moon = new ks::scene::DirectionalLight();
    const auto globalShadow = makeBuffer();
    manager.bindBuffer(2, globalShadow.get());

    // Taken after globalShadow is made, so any increase seen below comes from the light's set
    // alone.
    const uint32_t buffersBefore = device->createdCount(ks::gfx::ObjectType::BUFFER);
    ks::gfx::DescriptorSet* sunSet = manager.getOrCreateDescriptorSet(sun.get());
    ASSERT_NE(sunSet, nullptr);
    // The second request finds the existing set. Over both calls the buffer count rises by one,
    // not by two.
    EXPECT_EQ(manager.getOrCreateDescriptorSet(sun.get()), sunSet);
    EXPECT_EQ(device->createdCount(ks::gfx::ObjectType::BUFFER), buffersBefore + 1);
    EXPECT_EQ(manager.getShadowBufferCount(), 1U);

    ks::gfx::Buffer* shadow = sunSet->getBuffer(2);
    ASSERT_NE(shadow, nullptr);
    // Binding 2 is the exception to copying the global set: each light gets its own buffer there,
    // while the global set keeps the one bound to it.
    EXPECT_NE(shadow, globalShadow.get());
    EXPECT_EQ(shadow->getSize(), 256U);
    EXPECT_EQ(shadow->getStride(), 256U);
    EXPECT_EQ(static_cast<uint32_t>(shadow->getUsage()), 18U);
    EXPECT_EQ(static_cast<uint32_t>(shadow->getMemUsage()), 3U);
    EXPECT_EQ(manager.getGlobalDescriptorSet()->getBuffer(2), globalShadow.get());

    ks::gfx::DescriptorSet* moonSet = manager.getOrCreateDescriptorSet(moon.get());
    ASSERT_NE(moonSet, nullptr);
    EXPECT_NE(moonSet->getBuffer(2), shadow);
    EXPECT_EQ(manager.getShadowBufferCount(), 2U);

    // A re-activation keeps the per-light sets.
    manager.activate(device);
    // The same pointer comes back, so activation must not empty the table of per-light sets;
    // destroy does that.
    EXPECT_EQ(manager.getOrCreateDescriptorSet(sun.get()), sunSet);
    EXPECT_EQ(manager.getShadowBufferCount(), 2U);
}

// A re-activation replaces the layout and the default texture of the global set; the per-light
// sets made before it still read theirs on every bind.
TEST_F(GlobalDSManagerTest, PerLightSetsOutliveAReactivation) {
    manager.activate(device);
    ks::IntrusivePtr<ks::scene::DirectionalLight> sun = new ks::scene::DirectionalLight();
    // The null texture puts the first default into slot 4 of the global set, and the light's set
    // made next copies it. This ties the light's set to an object that the re-activation replaces.
    manager.bindTexture(4, nullptr);
    ks::gfx::DescriptorSet* sunSet = manager.getOrCreateDescriptorSet(sun.get());
    ASSERT_NE(sunSet, nullptr);
    ks::gfx::DescriptorSetLayout* firstLayout = manager.getDescriptorSetLayout();
    ks::gfx::Texture* firstDefault = manager.getDefaultTexture();

    CallLog::clear();
    manager.activate(device);
    EXPECT_NE(manager.getDescriptorSetLayout(), nullptr);
    EXPECT_EQ(countCalls("Texture.delete"), 0U); // the old default is still bound in the copy

    const auto t = makeTexture();
    manager.bindTexture(4, t.get());
    manager.bindTexture(5, nullptr);
    // The light's set stays on the layout it was made with, even after binds that follow the
    // re-activation.
    EXPECT_EQ(sunSet->getLayout(), firstLayout);
    EXPECT_EQ(sunSet->getTexture(4), t.get());
    // The default is chosen at the time of the bind, so a set made under the old default still
    // receives the new one.
    EXPECT_EQ(sunSet->getTexture(5), manager.getDefaultTexture());
    EXPECT_EQ(manager.getGlobalDescriptorSet()->getTexture(4), t.get());
    EXPECT_NE(manager.getDefaultTexture(), firstDefault);
    manager.update();

    CallLog::clear();
    // Slot 4 was given another texture above, yet the first default is deleted only now, so
    // rebinding the slot does not free it. The test still holds its own texture, which therefore
    // adds nothing to the count.
    manager.destroy();
    EXPECT_EQ(countCalls("Texture.delete"), 2U); // both defaults
}

// A script may hold the global set past a reactivation or the manager's destroy: the layout it
// was made with goes, and the held set, destroyed, names none.
TEST_F(GlobalDSManagerTest, AReplacedGlobalSetNamesNoLayoutThatWent) {
    manager.activate(device);
    // A counted reference, so the set can still be read after the manager has let go of it.
    const ks::IntrusivePtr<ks::gfx::DescriptorSet> first = manager.getGlobalDescriptorSet();
    ASSERT_NE(first->getLayout(), nullptr);
    manager.activate(device);
    EXPECT_EQ(first->getLayout(), nullptr);
    const ks::IntrusivePtr<ks::gfx::DescriptorSet> second = manager.getGlobalDescriptorSet();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->getLayout(), manager.getDescriptorSetLayout());
    // Covers the other way a set can end: through destroy rather than through being replaced.
    manager.destroy();
    EXPECT_EQ(second->getLayout(), nullptr);
}

TEST_F(GlobalDSManagerTest, DestroyReleasesWhatItMade) {
    manager.activate(device);
    ks::IntrusivePtr<ks::scene::DirectionalLight> sun = new ks::scene::DirectionalLight();
    // Making this set is what creates the one shadow buffer whose deletion is counted below.
    ASSERT_NE(manager.getOrCreateDescriptorSet(sun.get()), nullptr);

    CallLog::clear();
    manager.destroy();
    EXPECT_EQ(countCalls("Buffer.delete"), 1U);  // the shadow buffer
    EXPECT_EQ(countCalls("Texture.delete"), 1U); // the default texture
    EXPECT_EQ(manager.getGlobalDescriptorSet(), nullptr);
    EXPECT_EQ(manager.getDescriptorSetLayout(), nullptr);
    EXPECT_EQ(manager.getLinearSampler(), nullptr);
    EXPECT_EQ(manager.getPointSampler(), nullptr);
    EXPECT_EQ(manager.getDefaultTexture(), nullptr);
    EXPECT_EQ(manager.getPerLightSetCount(), 0U);
    EXPECT_EQ(manager.getShadowBufferCount(), 0U);

    // The next activation starts afresh; a light gets a new set.
    manager.activate(device);
    EXPECT_NE(manager.getOrCreateDescriptorSet(sun.get()), nullptr);
    EXPECT_EQ(manager.getShadowBufferCount(), 1U);
}

TEST_F(GlobalDSManagerTest, NoPerLightSetBeforeActivation) {
    ks::IntrusivePtr<ks::scene::DirectionalLight> sun = new ks::scene::DirectionalLight();
    // The manager has no device yet, so the request returns null and must leave no shadow buffer
    // in the count.
    EXPECT_EQ(manager.getOrCreateDescriptorSet(sun.get()), nullptr);
    EXPECT_EQ(manager.getShadowBufferCount(), 0U);
}

} // namespace
