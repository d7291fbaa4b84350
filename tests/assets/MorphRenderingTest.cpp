/*
 * Builds small meshes whose morph displacements encode their own target, vertex and component,
 * then checks what the morph renderer puts into patches, textures and the uniform block. A typical
 * test makes a mesh through the fixture, takes an instance from its morph rendering, lets
 * adaptPipelineState bind that instance's resources to a descriptor set, and reads the recorded
 * bytes back from the set. Up to 60 targets the textures hold the raw displacements and the block
 * holds the weights; at 61 the displacements are blended on the CPU and the texture holds the
 * result.
 */
#include "kestrel/assets/MorphRendering.h"

#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "tests/support/LogLines.h"
#include "tests/support/MeshFixtures.h"

#include <gmock/gmock.h>

#include <optional>

namespace {

using ks::gfx::Format;
using kstest::attribute;
using kstest::bundle;
using kstest::CapturedLog;
using kstest::get;
using kstest::put;
using testing::HasSubstr;

std::vector<std::string> names(const std::vector<ks::scene::IMacroPatch>& patches) {
    std::vector<std::string> out;
    for (const auto& p : patches) out.push_back(p.name);
    return out;
}

class MorphRenderingTest : public kstest::MeshDeviceTest {
protected:
    // V vertices of a_position RGB32F; T targets per morphed attribute, displacement of target
    // k, vertex v, component c = 1000k + 10v + c. A second primitive without morph.
    ks::IntrusivePtr<ks::Mesh> morphMesh(uint32_t vertices, uint32_t targets,
                                         std::vector<std::string> attributes = {"a_position"}) {
        std::vector<uint8_t> bytes(size_t(vertices) * 12, 0);
        ks::SubMeshMorph morph;
        morph.attributes = attributes;
        for (uint32_t k = 0; k < targets; ++k) {
            ks::MorphTarget target;
            for (size_t a = 0; a < attributes.size(); ++a) {
                // The offset is taken before the loop below grows the blob: with 3 vertices and 2
                // attributes, target 0 puts its first attribute at byte 36 and its second at 72,
                // and target 1 starts at 108.
                const auto offset = static_cast<uint32_t>(bytes.size());
                for (uint32_t v = 0; v < vertices; ++v) {
                    for (uint32_t c = 0; c < 3; ++c) {
                        // The sums used here are whole numbers that a float holds exactly, so the
                        // tests can compare them with equality.
                        put(bytes, bytes.size(), float(1000 * k + 10 * v + c + 100000 * a));
                    }
                }
                target.displacements.push_back({offset, vertices * 12, vertices * 3, 4});
            }
            morph.targets.push_back(target);
        }
        ks::Mesh::IStruct layout;
        layout.vertexBundles.push_back(
            bundle(0, vertices, 12, {attribute("a_position", Format::RGB32F)}));
        ks::Mesh::ISubMesh primitive;
        primitive.vertexBundelIndices = {0};
        layout.primitives = {primitive, primitive};
        layout.morph = ks::Morph{};
        layout.morph->subMeshMorphs = {morph, std::nullopt};
        ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
        mesh->reset({layout, kstest::blobOf(bytes)});
        mesh->initialize();
        return mesh;
    }

    // Offers the uniform block at binding 4 and texture slots at 8, 9 and 10. The slots start
    // empty, so a test can tell bound ones from those the renderer left alone.
    ks::IntrusivePtr<ks::gfx::DescriptorSet> descriptorSet() {
        ks::gfx::DescriptorSetLayoutInfo layoutInfo;
        layoutInfo.bindings.push_back({4,
                                       ks::gfx::DescriptorType::UNIFORM_BUFFER,
                                       1,
                                       ks::gfx::ShaderStageFlagBit::VERTEX,
                                       {}});
        for (uint32_t binding : {8U, 9U, 10U}) {
            layoutInfo.bindings.push_back({binding,
                                           ks::gfx::DescriptorType::SAMPLER_TEXTURE,
                                           1,
                                           ks::gfx::ShaderStageFlagBit::VERTEX,
                                           {}});
        }
        // The set's info carries only a raw layout pointer; the fixture member holds the reference
        // until the next call replaces it.
        _layout = device->createDescriptorSetLayout(layoutInfo);
        ks::gfx::DescriptorSetInfo info;
        info.layout = _layout.get();
        return device->createDescriptorSet(info);
    }

    // Returns a copy of the block at binding 4, so it must be fetched again after setWeights. A
    // buffer has to be bound first, which adaptPipelineState does.
    static std::vector<uint8_t> block(ks::gfx::DescriptorSet* set) {
        return dynamic_cast<ks::gfx::test::RecordingBuffer*>(set->getBuffer(4))->contents;
    }
    // Returns the recorded bytes by reference. An unbound slot, or a texture without recorded
    // bytes, gives the shared empty vector, which is static so that the reference stays valid
    // after the call.
    static const std::vector<uint8_t>& texels(ks::gfx::DescriptorSet* set, uint32_t binding) {
        auto* texture = dynamic_cast<ks::gfx::test::RecordingTexture*>(set->getTexture(binding));
        static const std::vector<uint8_t> none;
        const std::vector<uint8_t>* bytes = texture ? texture->levelBytes(0, 0) : nullptr;
        return bytes ? *bytes : none;
    }

private:
    ks::IntrusivePtr<ks::gfx::DescriptorSetLayout> _layout;
};

TEST_F(MorphRenderingTest, SixtyTargetsBlendOnTheGpuMoreOnTheCpu) {
    // 60 is the last count blended on the GPU and 61 the first on the CPU, so the pair pins the
    // boundary.
    for (const uint32_t targets : {60U, 61U}) {
        SCOPED_TRACE(targets);
        ks::IntrusivePtr<ks::Mesh> mesh = morphMesh(2, targets);
        ASSERT_NE(mesh->getMorphRendering(), nullptr);
        ks::IntrusivePtr<ks::MorphRenderingInstance> instance =
            mesh->getMorphRendering()->createInstance();
        // The order matters: the value of KS_MORPH_TARGET_COUNT is read at index 1 below, and the
        // CPU path only appends to the list.
        std::vector<std::string> expected = {"KS_USE_MORPH", "KS_MORPH_TARGET_COUNT",
                                             "KS_MORPH_TARGET_HAS_POSITION",
                                             "KS_MORPH_TARGET_USE_TEXTURE"};
        if (targets == 61) expected.push_back("KS_MORPH_PRECOMPUTED");
        const auto patches = instance->requiredPatches(0);
        EXPECT_EQ(names(patches), expected);
        EXPECT_EQ(std::get<int32_t>(patches[1].value), int32_t(targets));
        EXPECT_TRUE(instance->requiredPatches(1).empty()); // no morph there
        EXPECT_TRUE(instance->requiredPatches(7).empty());
        // Both paths give the sub-mesh its vertex ids.
        const auto& subMesh = *mesh->getRenderingSubMeshes()[0];
        EXPECT_EQ(subMesh.getAttributes().back().name, "a_vertexId");
    }
}

TEST_F(MorphRenderingTest, GpuTexturesHoldEveryTarget) {
    ks::IntrusivePtr<ks::Mesh> mesh = morphMesh(3, 2, {"a_position", "a_normal"});
    ks::IntrusivePtr<ks::MorphRenderingInstance> instance =
        mesh->getMorphRendering()->createInstance();
    ks::IntrusivePtr<ks::gfx::DescriptorSet> set = descriptorSet();
    instance->adaptPipelineState(0, set.get());
    ASSERT_NE(set->getTexture(8), nullptr);
    ASSERT_NE(set->getTexture(9), nullptr);
    EXPECT_EQ(set->getTexture(10), nullptr);
    EXPECT_NE(set->getSampler(8), nullptr);
    // 6 vec4: n = 8, a 4 x 2 float texture.
    EXPECT_EQ(set->getTexture(8)->getWidth(), 4U);
    EXPECT_EQ(set->getTexture(8)->getHeight(), 2U);
    EXPECT_EQ(set->getTexture(8)->getFormat(), Format::RGBA32F);
    const std::vector<uint8_t>& normals = texels(set.get(), 9);
    ASSERT_EQ(normals.size(), 8U * 16);
    // vec4 k V + v = (1000k + 10v + 100000, ..., 0): target 1, vertex 2 is vec4 5.
    EXPECT_EQ(get<float>(normals.data(), 5 * 16), 101020.0F);
    EXPECT_EQ(get<float>(normals.data(), 5 * 16 + 8), 101022.0F);
    EXPECT_EQ(get<float>(normals.data(), 5 * 16 + 12), 0.0F);

    std::vector<uint8_t> image = block(set.get());
    // The weights start at byte 0, and the texture width, height and vertex count sit at 240, 244
    // and 248. 240 bytes are room for 60 floats, the same number as the GPU target limit.
    ASSERT_EQ(image.size(), 256U);
    EXPECT_EQ(get<float>(image.data(), 240), 4.0F);
    EXPECT_EQ(get<float>(image.data(), 244), 2.0F);
    EXPECT_EQ(get<float>(image.data(), 248), 3.0F);
    // One weight per target: the third is past the targets and is not written.
    instance->setWeights(0, {0.25F, 0.5F, 9.0F});
    image = block(set.get());
    EXPECT_EQ(get<float>(image.data(), 0), 0.25F);
    EXPECT_EQ(get<float>(image.data(), 4), 0.5F);
    EXPECT_EQ(get<float>(image.data(), 8), 0.0F);
    EXPECT_EQ(get<float>(image.data(), 240), 4.0F);
    instance->setWeights(1, {1.0F}); // no morph there: nothing
    instance->destroy();
}

TEST_F(MorphRenderingTest, TexturesAreSizedInPowersOfTwo) {
    struct Case {
        uint32_t vertices;
        uint32_t targets;
        bool floatSampling;
        uint32_t width;
        uint32_t height;
        Format format;
    };
    // 10000 vec4 round up to 16384, a 128 x 128 texture. Without float sampling each vec4 takes
    // four RGBA8 texels, one per float, so 40000 round up to 65536, or 256 x 256. The last case
    // shows that a single vec4 still gets 4 x 2.
    const Case cases[] = {
        {1000, 10, true, 128, 128, Format::RGBA32F},
        {1000, 10, false, 256, 256, Format::RGBA8},
        {1, 1, true, 4, 2, Format::RGBA32F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vertices << " x " << c.targets);
        device->setFormatFeatures(Format::RGBA32F, c.floatSampling
                                                       ? ks::gfx::FormatFeatureBit::SAMPLED_TEXTURE
                                                       : ks::gfx::FormatFeatureBit::NONE);
        ks::IntrusivePtr<ks::Mesh> mesh = morphMesh(c.vertices, c.targets);
        ks::IntrusivePtr<ks::MorphRenderingInstance> instance =
            mesh->getMorphRendering()->createInstance();
        ks::IntrusivePtr<ks::gfx::DescriptorSet> set = descriptorSet();
        instance->adaptPipelineState(0, set.get());
        ks::gfx::Texture* texture = set->getTexture(8);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->getWidth(), c.width);
        EXPECT_EQ(texture->getHeight(), c.height);
        EXPECT_EQ(texture->getFormat(), c.format);
        // The RGBA8 packing keeps each float's bytes: the same bytes either way.
        const std::vector<uint8_t>& bytes = texels(set.get(), 8);
        // Looks at component 1 of vertex 0 in the last target. For 1000 x 10 that is vec4 9000,
        // byte 144004, holding 9001; for 1 x 1 it is byte 4, holding 1.
        EXPECT_EQ(get<float>(bytes.data(), 16 * (c.vertices * (c.targets - 1)) + 4),
                  float(1000 * (c.targets - 1) + 1));
    }
}

TEST_F(MorphRenderingTest, CpuBlendingRewritesTheDisplacements) {
    ks::IntrusivePtr<ks::Mesh> mesh = morphMesh(2, 61);
    ks::IntrusivePtr<ks::MorphRenderingInstance> instance =
        mesh->getMorphRendering()->createInstance();
    ks::IntrusivePtr<ks::gfx::DescriptorSet> set = descriptorSet();
    instance->adaptPipelineState(0, set.get());
    std::vector<uint8_t> image = block(set.get());
    // The texture holds one blended vec4 per vertex, whatever the target count. The slot at 248
    // stays 0 here, where the GPU path puts the vertex count.
    EXPECT_EQ(get<float>(image.data(), 240), 4.0F); // 2 vec4: n = 8
    EXPECT_EQ(get<float>(image.data(), 244), 2.0F);
    EXPECT_EQ(get<float>(image.data(), 248), 0.0F);

    std::vector<float> weights(61, 0.0F);
    weights[1] = 0.5F;
    // Blended in, it would add 2012 x 1e-8, about 0.00002, to the component checked below. That is
    // enough to push 506 to the next float, so the exact comparison would fail.
    weights[2] = 1e-8F; // under the epsilon: skipped
    instance->setWeights(0, weights);
    const std::vector<uint8_t>& blended = texels(set.get(), 8);
    // Vertex 1, component 2: 0 x target 0 + 0.5 x (1000 + 10 + 2).
    EXPECT_EQ(get<float>(blended.data(), 16 + 8), 506.0F);
    EXPECT_EQ(get<float>(blended.data(), 16 + 12), 0.0F);

    std::fill(weights.begin(), weights.end(), 0.0F);
    // With no weight left the texture must still be rewritten, otherwise the 506 of the previous
    // blend would stay.
    instance->setWeights(0, weights);
    const std::vector<uint8_t>& cleared = texels(set.get(), 8);
    for (uint32_t f = 0; f < 8; ++f) EXPECT_EQ(get<float>(cleared.data(), f * 4), 0.0F) << f;

    // A short list weighs the missing targets 0; target 0 is always written.
    instance->setWeights(0, {2.0F});
    EXPECT_EQ(get<float>(texels(set.get(), 8).data(), 16 + 4), 22.0F);
    instance->destroy();
    EXPECT_EQ(set->getBuffer(4)->getSize(), 0U); // the instance's block is destroyed
}

TEST_F(MorphRenderingTest, UnknownAttributesAreNotBound) {
    ks::IntrusivePtr<ks::Mesh> mesh = morphMesh(2, 2, {"a_position", "a_color"});
    ks::IntrusivePtr<ks::MorphRenderingInstance> instance =
        mesh->getMorphRendering()->createInstance();
    ks::IntrusivePtr<ks::gfx::DescriptorSet> set = descriptorSet();
    // Capturing starts after the mesh is made, so the single expected line comes from binding
    // alone.
    CapturedLog log;
    instance->adaptPipelineState(0, set.get());
    const auto lines = kstest::logLines(log.stop());
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], "[WARN]: Unexpected attribute!");
    EXPECT_NE(set->getTexture(8), nullptr);
    EXPECT_NE(set->getBuffer(4), nullptr);

    // The renderer keeps what it read: the mesh's layout may be replaced under it.
    mesh->reset({ks::Mesh::IStruct{}, ks::Uint8Array()});
    EXPECT_EQ(names(instance->requiredPatches(0)).size(), 4U);
    ks::IntrusivePtr<ks::MorphRenderingInstance> later =
        mesh->getMorphRendering()->createInstance();
    later->setWeights(0, {1.0F, 1.0F});
}

TEST_F(MorphRenderingTest, TheVertexIdStreamGoesOnTheRenderersDevice) {
    // A second device is the process-wide one now; the renderers are made for the first.
    for (const uint32_t targets : {2U, 61U}) { // one per path: GPU, CPU
        SCOPED_TRACE(targets);
        ks::gfx::test::RecordingDevice other;
        ASSERT_TRUE(other.initialize(ks::gfx::DeviceInfo()));
        ASSERT_EQ(ks::gfx::Device::getInstance(), &other);
        ks::IntrusivePtr<ks::Mesh> source = morphMesh(2, targets);
        ks::Mesh::IStruct layout = source->getStruct();
        std::optional<ks::Morph> morph = layout.morph;
        // Without morph data, initialize makes no renderer for this mesh. The morph goes back in
        // afterwards, through the reference getStruct returns, and the renderer is then built by
        // hand on the chosen device.
        layout.morph.reset();
        ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
        mesh->reset({layout, source->getData()});
        mesh->initialize();
        mesh->getStruct().morph = morph;
        const uint32_t ours = device->createdCount(ks::gfx::ObjectType::BUFFER);
        const uint32_t theirs = other.createdCount(ks::gfx::ObjectType::BUFFER);
        ks::IntrusivePtr<ks::MorphRendering> renderer =
            new ks::StdMorphRendering(mesh.get(), device);
        const auto& subMesh = *mesh->getRenderingSubMeshes()[0];
        EXPECT_EQ(subMesh.getAttributes().back().name, "a_vertexId");
        // Exactly one more buffer, the id stream, although the mesh has two sub-meshes: only the
        // first is morphed.
        EXPECT_EQ(device->createdCount(ks::gfx::ObjectType::BUFFER), ours + 1);
        EXPECT_EQ(other.createdCount(ks::gfx::ObjectType::BUFFER), theirs);
        // The renderer and both meshes are let go before the second device is shut down, so that
        // their buffers do not outlive it.
        renderer = nullptr;
        mesh = nullptr;
        source = nullptr;
        other.destroy();
    }
}

TEST_F(MorphRenderingTest, RepackedMeshesGetNoMorphRenderer) {
    ks::IntrusivePtr<ks::Mesh> source = morphMesh(2, 2);
    ks::Mesh::IStruct layout = source->getStruct();
    // The quantized flag and the missing RG16F support together send the mesh through repacking.
    // The morph in the copied layout is then left unused, with a log line, but both sub-meshes are
    // still made.
    layout.quantized = true;
    device->setFormatFeatures(Format::RG16F, ks::gfx::FormatFeatureBit::NONE);
    ks::IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
    mesh->reset({layout, source->getData()});
    CapturedLog log;
    mesh->initialize();
    EXPECT_THAT(log.stop(), HasSubstr("no morph renderer is made"));
    EXPECT_EQ(mesh->getMorphRendering(), nullptr);
    EXPECT_EQ(mesh->getSubMeshCount(), 2U);
}

} // namespace
