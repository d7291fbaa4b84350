/*
 * Blends the morph targets of a mesh's sub-meshes by way of textures bound for the vertex shader.
 * StdMorphRendering chooses a renderer for a sub-mesh by its target count: one kind uploads the
 * displacements once and lets its instances send only weights, the other keeps views of the mesh
 * data and has each instance blend them on the CPU and upload the sum. StdMorphRenderingInstance
 * forwards its calls, by sub-mesh index, to the instances those renderers made. An instance holds
 * a reference to its renderer because it goes on reading the renderer's textures or views. Both
 * kinds share the texture factory, the uniform block and bindTextures.
 */
#include "kestrel/assets/MorphRendering.h"

#include "kestrel/assets/ImageAsset.h"
#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/core/data/DataView.h"
#include "kestrel/core/data/TypedArray.h"
#include "kestrel/foundation/CpuFeatures.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/math/MathBase.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

namespace ks {

namespace {

// The "KSMorph" block: 60 weights, then the texture info (width, height, vertex count, 0).
constexpr uint32_t UNIFORM_BLOCK_SIZE = 256;
// The weights are packed floats, so 60 of them fill bytes 0 to 239 and the info starts right
// behind them. This offset, the block size and MAX_GPU_TARGETS have to change together.
constexpr uint32_t TEXTURE_INFO_OFFSET = 240;
constexpr uint32_t MORPH_BLOCK_BINDING = 4;

// The bindings of the displacement textures, by morphed attribute.
int32_t textureBinding(const std::string& attribute) {
    // An attribute outside these three still gets a texture from the renderers, but the -1 makes
    // bindTextures warn and leave it out.
    if (attribute == "a_position") return 8;
    if (attribute == "a_normal") return 9;
    if (attribute == "a_tangent") return 10;
    return -1;
}

// One displacement texture with its CPU copy. Writers go through floats, which is a view over
// buffer, and nothing they write reaches the device until upload() sends the whole buffer. When
// creation gives up on the size, the pointers stay null and upload() does nothing.
class MorphTexture final : public RefCounted {
public:
    IntrusivePtr<Texture2D> texture;
    gfx::Sampler* sampler{nullptr};
    IntrusivePtr<ArrayBuffer> buffer;
    Float32Array floats;

    void upload() {
        if (texture && buffer && buffer->getData() != nullptr) {
            texture->uploadData(buffer->getData(), buffer->byteLength());
        }
    }
};

// Works out the size once so that textures for several attributes come out alike and one texture
// info can describe them all. The closure keeps the device as a plain pointer, so the device must
// outlive the factory.
struct Vec4TextureFactory {
    uint32_t width{0};
    uint32_t height{0};
    std::function<IntrusivePtr<MorphTexture>()> create;
};

// Textures of vec4 values: RGBA32F when the device samples it, else RGBA8 with one float per
// texel; sides are powers of two, the wider first.
Vec4TextureFactory createVec4TextureFactory(gfx::Device* device, uint32_t vec4Capacity) {
    const bool floats = gfx::hasFlag(device->getFormatFeatures(gfx::Format::RGBA32F),
                                     gfx::FormatFeatureBit::SAMPLED_TEXTURE);
    const gfx::Format format = floats ? gfx::Format::RGBA32F : gfx::Format::RGBA8;
    const uint32_t bytesPerTexel = floats ? 16 : 4;
    // Both formats give the same float layout in memory, so the code that fills the texture need
    // not know which was chosen. For 300 vec4 values, RGBA32F takes 512 texels of 16 bytes and
    // RGBA8 takes 2048 texels of 4 bytes: 8192 bytes, or 2048 floats, either way.
    const uint64_t texels = floats ? vec4Capacity : static_cast<uint64_t>(vec4Capacity) * 4;
    uint64_t n = 1;
    uint32_t t = 0;
    // Finds the smallest power of two that holds the texels, with a floor of 5 so that even an
    // empty request gives 8 texels, 4 by 2. The exponent is then split between the sides, the odd
    // bit going to the width: 300 texels give n = 512 and t = 9, so 32 by 16.
    while (n < std::max<uint64_t>(texels, 5)) {
        n <<= 1;
        ++t;
    }
    Vec4TextureFactory factory;
    factory.width = 1U << (t / 2 + t % 2);
    factory.height = 1U << (t / 2);
    const uint32_t width = factory.width;
    const uint32_t height = factory.height;
    factory.create = [device, format, bytesPerTexel, width, height]() {
        IntrusivePtr<MorphTexture> result = new MorphTexture();
        const uint64_t bytes = static_cast<uint64_t>(width) * height * bytesPerTexel;
        // ArrayBuffer takes a 32-bit length, so a larger size would be cut short by the cast
        // below. The caller gets a MorphTexture without texture, sampler or buffer, not a null
        // pointer, and must allow for that.
        if (bytes > UINT32_MAX) {
            KS_LOG_ERROR_POS("Morph texture of %u x %u texels passes 4 GiB", width, height);
            return result;
        }
        result->buffer = new ArrayBuffer(static_cast<uint32_t>(bytes));
        result->floats =
            Float32Array(result->buffer.get(), 0, result->buffer->byteLength() / 4 * 4);
        IMemoryImageSource source;
        source.data = result->buffer;
        source.compressed = false;
        source.width = width;
        source.height = height;
        // The cast relies on PixelFormat using the same numbers as gfx::Format for the two formats
        // chosen here.
        source.format = static_cast<PixelFormat>(gfx::toNumber(format));
        IntrusivePtr<ImageAsset> image = new ImageAsset();
        image->setNativeAsset(std::any(source));
        result->texture = new Texture2D();
        // The texels are numbers to be fetched exactly. Linear filtering or mips would mix the
        // displacements of neighbouring vertices, and in the RGBA8 case would mix the separate
        // bytes of a float into nonsense.
        result->texture->setFilters(gfx::Filter::POINT, gfx::Filter::POINT);
        result->texture->setMipFilter(gfx::Filter::NONE);
        result->texture->setWrapMode(gfx::Address::CLAMP, gfx::Address::CLAMP, gfx::Address::CLAMP);
        result->texture->setImage(image.get());
        if (result->texture->getGFXTexture() == nullptr) {
            KS_LOG_WARNING("Unexpected: failed to create morph texture?");
        }
        // Asked for after the filters and wrap modes are set, since the sampler info describes
        // them.
        result->sampler = device->getSampler(result->texture->getSamplerInfo());
        return result;
    };
    return factory;
}

// The uniform block of one instance, kept as a CPU image and a device buffer. The setters only
// change the image; a commit() has to follow before the shader can see the new values.
class MorphUniforms final : public RefCounted {
public:
    explicit MorphUniforms(gfx::Device* device) {
        _image = new ArrayBuffer(UNIFORM_BLOCK_SIZE);
        _view.setBuffer(_image.get());
        gfx::BufferInfo info;
        info.usage = gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST;
        info.memUsage = gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST;
        info.size = UNIFORM_BLOCK_SIZE;
        info.stride = UNIFORM_BLOCK_SIZE;
        _buffer = device->createBuffer(info);
    }

    void setTextureInfo(float width, float height, float vertexCount) {
        _view.setFloat32(TEXTURE_INFO_OFFSET, width);
        _view.setFloat32(TEXTURE_INFO_OFFSET + 4, height);
        _view.setFloat32(TEXTURE_INFO_OFFSET + 8, vertexCount);
    }
    // At most 60 weights: the slots end where the texture info begins.
    void setWeights(const std::vector<float>& weights) {
        // The cap keeps a long list out of the texture info: weight 59 goes to byte 236, and a
        // weight 60 would land on byte 240, where the width is stored.
        const size_t count = std::min<size_t>(weights.size(), StdMorphRendering::MAX_GPU_TARGETS);
        for (size_t j = 0; j < count; ++j)
            _view.setFloat32(static_cast<uint32_t>(4 * j), weights[j]);
    }
    void commit() {
        if (_buffer && _image->getData() != nullptr) {
            _buffer->update(_image->getData(), _image->byteLength());
        }
    }
    gfx::Buffer* buffer() const { return _buffer.get(); }

private:
    IntrusivePtr<ArrayBuffer> _image;
    DataView _view;
    IntrusivePtr<gfx::Buffer> _buffer;
};

using AttributeTextures = std::vector<std::pair<std::string, IntrusivePtr<MorphTexture>>>;

void bindTextures(const AttributeTextures& textures, MorphUniforms* uniforms,
                  gfx::DescriptorSet* descriptorSet) {
    // Without a descriptor set there is nothing to bind, so the call is a quiet no-op.
    if (descriptorSet == nullptr) return;
    for (const auto& [name, texture] : textures) {
        const int32_t binding = textureBinding(name);
        if (binding < 0) {
            KS_LOG_WARNING("Unexpected attribute!");
            continue;
        }
        descriptorSet->bindSampler(static_cast<uint32_t>(binding), texture->sampler, 0);
        // Sampler and texture go on the same binding number, as the two halves of one combined
        // sampler. A texture that could not be made is bound as null.
        descriptorSet->bindTexture(static_cast<uint32_t>(binding),
                                   texture->texture ? texture->texture->getGFXTexture() : nullptr,
                                   0);
    }
    descriptorSet->bindBuffer(MORPH_BLOCK_BINDING, uniforms->buffer(), 0);
    // The bind calls above only record what goes where; update() has to come last to write them to
    // the set.
    descriptorSet->update();
}

scene::IMacroPatch patch(const char* name, MacroValue value) { return {name, std::move(value)}; }

class GpuComputing;

// An instance for targets blended in the shader. It owns nothing but its uniform block, so many
// models can share one set of displacement textures and still have different weights.
class GpuComputingRenderingInstance final : public SubMeshMorphRenderingInstance {
public:
    // Defined further down, after GpuComputing is complete, because taking a reference to the
    // owner needs the full type.
    GpuComputingRenderingInstance(GpuComputing* owner, const AttributeTextures& textures,
                                  gfx::Device* device, uint32_t width, uint32_t height,
                                  uint32_t vertexCount, uint32_t targetCount);

    // One weight per target: a longer list is cut at the target count (and at 60).
    void setWeights(const std::vector<float>& weights) override {
        _uniforms->setWeights(std::vector<float>(
            weights.begin(), weights.begin() + std::min<size_t>(weights.size(), _targetCount)));
        _uniforms->commit();
    }
    std::vector<scene::IMacroPatch> requiredPatches() override {
        return {patch("KS_MORPH_TARGET_USE_TEXTURE", true)};
    }
    void adaptPipelineState(gfx::DescriptorSet* descriptorSet) override {
        bindTextures(_textures, _uniforms.get(), descriptorSet);
    }
    // The textures belong to the shared renderer; the block goes with the instance.
    void destroy() override {}

private:
    // Refers to the owner's own list, not a copy. It stays valid because _owner keeps the renderer
    // alive as long as this instance, and the renderer does not touch the list after its
    // constructor.
    const AttributeTextures& _textures;
    IntrusivePtr<GpuComputing> _owner;
    IntrusivePtr<MorphUniforms> _uniforms;
    uint32_t _targetCount{0};
};

// Packs the displacements into one texture per attribute, with the targets one after another, all
// in the constructor. After that only weights change, which is why a weight update here costs one
// small buffer upload however many vertices there are.
class GpuComputing final : public SubMeshMorphRendering {
public:
    GpuComputing(Mesh* mesh, uint32_t subMeshIndex, const SubMeshMorph& morph, gfx::Device* device)
        : _device(device) {
        _attributes = morph.attributes;
        _targetCount = static_cast<uint32_t>(morph.targets.size());
        mesh->initialize();
        // Has to follow initialize(), as it searches the rendering sub-meshes of the mesh. The
        // textures are laid out by vertex number, so the shader needs each vertex's id to find its
        // displacement.
        enableVertexId(mesh, subMeshIndex, device);
        const Mesh::IStruct& layout = mesh->getStruct();
        const Mesh::ISubMesh& primitive = layout.primitives[subMeshIndex];
        // The vertex count comes from the first vertex bundle of the primitive. With no bundle, or
        // an index past the list, it stays 0: the textures then get the smallest size and no
        // displacement is copied.
        if (!primitive.vertexBundelIndices.empty() &&
            primitive.vertexBundelIndices[0] < layout.vertexBundles.size()) {
            _vertexCount = layout.vertexBundles[primitive.vertexBundelIndices[0]].view.count;
        }
        // The product is made in 64 bits and capped, not left to wrap into a small size that the
        // data would not fit. 65536 vertices with 60 targets need 3932160 vec4 values, hence 2048
        // by 2048 texels in RGBA32F. A capped product is too large for create(), which then
        // reports it.
        const Vec4TextureFactory factory = createVec4TextureFactory(
            device, static_cast<uint32_t>(std::min<uint64_t>(
                        static_cast<uint64_t>(_vertexCount) * _targetCount, UINT32_MAX)));
        _width = factory.width;
        _height = factory.height;
        const Uint8Array& data = mesh->getData();
        const uint8_t* bytes = data.buffer() != nullptr ? data.buffer()->getData() : nullptr;
        const uint64_t limit = static_cast<uint64_t>(data.byteOffset()) + data.byteLength();
        for (size_t a = 0; a < morph.attributes.size(); ++a) {
            IntrusivePtr<MorphTexture> texture = factory.create();
            float* out = texture->floats.data() != nullptr
                             ? reinterpret_cast<float*>(texture->floats.data())
                             : nullptr;
            const uint64_t room = texture->floats.length();
            for (uint32_t k = 0; out != nullptr && bytes != nullptr && k < _targetCount; ++k) {
                const auto& displacements = morph.targets[k].displacements;
                // A target may list fewer displacements than there are attributes; its share of
                // this texture is then left unwritten, and later targets keep their places.
                if (a >= displacements.size()) continue;
                const IMeshBufferView& view = displacements[a];
                // The view stops at its own end and at the data's end.
                const uint64_t start = data.byteOffset() + static_cast<uint64_t>(view.offset);
                // The count of a displacement view is in floats, three to a vertex. With data
                // ending at byte 100, a view at byte 40 with count 30 has only 60 bytes left, so
                // 15 floats are available and 5 vertices are copied. A start past the end gives 0,
                // which also keeps the subtraction from wrapping.
                const uint64_t available =
                    start >= limit ? 0 : std::min<uint64_t>(view.count, (limit - start) / 4);
                const uint64_t vertices = std::min<uint64_t>(_vertexCount, available / 3);
                for (uint64_t v = 0; v < vertices; ++v) {
                    // Index of the first float: target k starts at vec4 k * _vertexCount. With 100
                    // vertices, vertex 5 of target 2 is vec4 205, so its x, y and z go to floats
                    // 820 to 822 and float 823 is left alone. The shader gets the vertex count in
                    // the texture info to find the same place.
                    const uint64_t at = 4 * (static_cast<uint64_t>(k) * _vertexCount + v);
                    if (at + 3 > room) break;
                    // Copied as bytes because the source is a plain byte pointer at whatever
                    // offset the mesh layout gives, which need not be aligned for a float.
                    std::memcpy(out + at, bytes + start + v * 12, 12);
                }
            }
            texture->upload();
            _textures.emplace_back(morph.attributes[a], std::move(texture));
        }
    }

    // The new object comes back as a raw pointer; the caller is expected to put it in an
    // IntrusivePtr, as StdMorphRenderingInstance does.
    SubMeshMorphRenderingInstance* createInstance() override {
        return new GpuComputingRenderingInstance(this, _textures, _device, _width, _height,
                                                 _vertexCount, _targetCount);
    }

    // The vertex-id stream goes on the device the renderer was made for.
    static void enableVertexId(Mesh* mesh, uint32_t subMeshIndex, gfx::Device* device) {
        // Matched by the index each sub-mesh reports, not by its place in the list, where entries
        // can be null. If none matches, nothing is enabled.
        for (const auto& subMesh : mesh->getRenderingSubMeshes()) {
            if (subMesh && subMesh->getSubMeshIdx() == subMeshIndex) {
                subMesh->enableVertexIdChannel(device);
                return;
            }
        }
    }

private:
    gfx::Device* _device;
    uint32_t _width{0};
    uint32_t _height{0};
    AttributeTextures _textures;
    uint32_t _vertexCount{0};
};

GpuComputingRenderingInstance::GpuComputingRenderingInstance(GpuComputing* owner,
                                                             const AttributeTextures& textures,
                                                             gfx::Device* device, uint32_t width,
                                                             uint32_t height, uint32_t vertexCount,
                                                             uint32_t targetCount)
    : _textures(textures),
      _owner(owner),
      _uniforms(new MorphUniforms(device)),
      _targetCount(targetCount) {
    _uniforms->setTextureInfo(static_cast<float>(width), static_cast<float>(height),
                              static_cast<float>(vertexCount));
    _uniforms->commit();
}

class CpuComputing;

// An instance for targets blended on the CPU. The blend depends on its weights, so it owns its
// textures as well as its uniform block, and destroy() releases both.
class CpuComputingRenderingInstance final : public SubMeshMorphRenderingInstance {
public:
    CpuComputingRenderingInstance(CpuComputing* owner, gfx::Device* device);

    void setWeights(const std::vector<float>& weights) override;
    std::vector<scene::IMacroPatch> requiredPatches() override {
        return {patch("KS_MORPH_TARGET_USE_TEXTURE", true), patch("KS_MORPH_PRECOMPUTED", true)};
    }
    void adaptPipelineState(gfx::DescriptorSet* descriptorSet) override {
        bindTextures(_textures, _uniforms.get(), descriptorSet);
    }
    void destroy() override {
        if (_uniforms->buffer()) _uniforms->buffer()->destroy();
        for (auto& entry : _textures) {
            if (entry.second->texture) entry.second->texture->destroy();
        }
    }

private:
    AttributeTextures _textures;
    IntrusivePtr<CpuComputing> _owner;
    IntrusivePtr<MorphUniforms> _uniforms;
};

// Keeps, for each attribute, one float view per target into the mesh data and creates no textures
// of its own. The instances do the blending from these views.
class CpuComputing final : public SubMeshMorphRendering {
public:
    using TargetViews = std::vector<Float32Array>;

    CpuComputing(Mesh* mesh, uint32_t subMeshIndex, const SubMeshMorph& morph, gfx::Device* device)
        : _device(device) {
        _attributes = morph.attributes;
        _targetCount = static_cast<uint32_t>(morph.targets.size());
        mesh->initialize();
        GpuComputing::enableVertexId(mesh, subMeshIndex, device);
        const Uint8Array& data = mesh->getData();
        for (size_t a = 0; a < morph.attributes.size(); ++a) {
            TargetViews views;
            // Turns the layout's order, target then attribute, into attribute then target. One
            // view is pushed for every target, even an empty one, so that view k always goes with
            // weight k.
            for (const MorphTarget& target : morph.targets) {
                Float32Array view;
                if (a < target.displacements.size() && data.buffer() != nullptr) {
                    const IMeshBufferView& d = target.displacements[a];
                    const uint64_t start = data.byteOffset() + static_cast<uint64_t>(d.offset);
                    const uint64_t bytes = static_cast<uint64_t>(d.count) * 4;
                    // A view that runs past the buffer is dropped whole, unlike in GpuComputing,
                    // where it is shortened. The sum is made in 64 bits, and passing this test
                    // also means that both values fit the 32-bit casts below.
                    if (start + bytes <= data.buffer()->byteLength()) {
                        view = Float32Array(data.buffer(), static_cast<uint32_t>(start),
                                            static_cast<uint32_t>(bytes));
                    } else {
                        KS_LOG_ERROR_POS(
                            "Morph target displacement (%llu bytes at %llu) is "
                            "outside the mesh data",
                            static_cast<unsigned long long>(bytes),
                            static_cast<unsigned long long>(start));
                    }
                }
                views.push_back(std::move(view)); // an empty view contributes nothing
            }
            _targets.emplace_back(morph.attributes[a], std::move(views));
        }
    }

    SubMeshMorphRenderingInstance* createInstance() override {
        return new CpuComputingRenderingInstance(this, _device);
    }

    const std::vector<std::pair<std::string, TargetViews>>& targets() const { return _targets; }

private:
    std::vector<std::pair<std::string, TargetViews>> _targets;
    gfx::Device* _device;
};

CpuComputingRenderingInstance::CpuComputingRenderingInstance(CpuComputing* owner,
                                                             gfx::Device* device)
    : _owner(owner), _uniforms(new MorphUniforms(device)) {
    const auto& targets = owner->targets();
    // The textures are sized by the first target of the first attribute, at 12 bytes a vertex: a
    // view of 1200 bytes means 100 vertices. Longer views are cut to the texture's room in
    // setWeights().
    uint32_t vertices = 0;
    if (!targets.empty() && !targets[0].second.empty())
        vertices = targets[0].second[0].byteLength() / 12;
    const Vec4TextureFactory factory = createVec4TextureFactory(device, vertices);
    // The vertex count is 0 because these textures hold a single blended layer, so there is no
    // step from one target to the next.
    _uniforms->setTextureInfo(static_cast<float>(factory.width), static_cast<float>(factory.height),
                              0.0F);
    _uniforms->commit();
    for (const auto& entry : targets) _textures.emplace_back(entry.first, factory.create());
}

// Adds w times the displacements to the blend, each component as one fused multiply-add; the
// hardware instruction where the processor has it (fmaf is exact either way, so both give the
// same sums).
inline __attribute__((always_inline)) void addWeightedBody(float* out, const float* in, float w,
                                                           uint64_t vertices) {
    for (uint64_t v = 0; v < vertices; ++v) {
        float* o = out + 4 * v;
        const float* d = in + 3 * v;
        o[0] = __builtin_fmaf(w, d[0], o[0]);
        o[1] = __builtin_fmaf(w, d[1], o[1]);
        o[2] = __builtin_fmaf(w, d[2], o[2]);
    }
}

// Chosen once by hand rather than by an ifunc resolver, which runs before ThreadSanitizer's
// runtime is up, and so that KS_PORTABLE_SIMD can force the portable path.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__FMA__)
__attribute__((target("fma"))) void addWeightedFused(float* out, const float* in, float w,
                                                     uint64_t vertices) {
    // The body is always inlined, so here it is compiled with FMA enabled and becomes the hardware
    // instruction. Calling this function on a processor without FMA would be an illegal
    // instruction, hence the test in addWeighted().
    addWeightedBody(out, in, w, vertices);
}

void addWeighted(float* out, const float* in, float w, uint64_t vertices) {
    // Worked out on the first call and kept, so later calls pay only for a branch.
    static const bool fused = wideVectorPathsAllowed() && __builtin_cpu_supports("fma") != 0;
    if (fused) {
        addWeightedFused(out, in, w, vertices);
    } else {
        addWeightedBody(out, in, w, vertices);
    }
}
#else
void addWeighted(float* out, const float* in, float w, uint64_t vertices) {
    addWeightedBody(out, in, w, vertices);
}
#endif

// Rebuilds the whole blend from the mesh data on each call, so its cost grows with vertices times
// targets of non-zero weight. For weights 0.5, 0 and 0.25, target 0 is written at 0.5, target 1 is
// skipped and target 2 is added at 0.25.
void CpuComputingRenderingInstance::setWeights(const std::vector<float>& weights) {
    const auto& targets = _owner->targets();
    for (size_t a = 0; a < _textures.size() && a < targets.size(); ++a) {
        MorphTexture& texture = *_textures[a].second;
        float* out = reinterpret_cast<float*>(texture.floats.data());
        if (out == nullptr) continue;
        const uint64_t room = texture.floats.length();
        const CpuComputing::TargetViews& views = targets[a].second;
        // Weights past the list are 0; a list longer than the targets has nothing to weigh.
        const size_t count = views.size();
        for (size_t k = 0; k < count; ++k) {
            const float w = k < weights.size() ? weights[k] : 0.0F;
            // Target 0 always writes, which clears the previous blend.
            if (k > 0 && std::fabs(w) < EPSILON) continue;
            const Float32Array& view = views[k];
            const auto* in = reinterpret_cast<const float*>(view.data());
            // Bounded by both sides: 12 bytes a vertex in the view and 4 floats a vertex in the
            // texture. For 100 vertices the texture has 512 floats, room for 128, so the view's
            // 100 decides.
            const uint64_t vertices = std::min<uint64_t>(view.byteLength() / 12, room / 4);
            if (in == nullptr) continue;
            if (k > 0) {
                addWeighted(out, in, w, vertices);
                continue;
            }
            for (uint64_t v = 0; v < vertices; ++v) {
                out[4 * v] = w * in[3 * v];
                out[4 * v + 1] = w * in[3 * v + 1];
                out[4 * v + 2] = w * in[3 * v + 2];
            }
        }
        // Sent once per attribute after all targets are summed, so the device never gets a partial
        // blend.
        texture.upload();
    }
}

} // namespace

StdMorphRendering::StdMorphRendering(Mesh* mesh, gfx::Device* device) {
    _mesh = mesh;
    // Without a mesh, a device or a morph the list stays empty, and an instance made from it
    // ignores its calls and asks for no macros.
    if (mesh == nullptr || device == nullptr) return;
    const Mesh::IStruct& layout = mesh->getStruct();
    if (!layout.morph) return;
    const size_t primitives = layout.primitives.size();
    _subMeshMorphs.resize(primitives);
    const auto& subMeshMorphs = layout.morph->subMeshMorphs;
    for (size_t i = 0; i < primitives && i < subMeshMorphs.size(); ++i) {
        if (!subMeshMorphs[i]) continue;
        const SubMeshMorph& morph = *subMeshMorphs[i];
        const auto index = static_cast<uint32_t>(i);
        // The limit is the number of weight slots in the uniform block: 60 targets still go to the
        // shader, 61 are blended on the CPU.
        if (morph.targets.size() <= MAX_GPU_TARGETS) {
            _subMeshMorphs[i] = new GpuComputing(mesh, index, morph, device);
        } else {
            _subMeshMorphs[i] = new CpuComputing(mesh, index, morph, device);
        }
    }
}

StdMorphRendering::~StdMorphRendering() = default;

MorphRenderingInstance* StdMorphRendering::createInstance() {
    return new StdMorphRenderingInstance(this);
}

// Mirrors the renderer's list index for index, with null where a sub-mesh has no morph. The other
// methods rely on this to use one sub-mesh index for both lists.
StdMorphRenderingInstance::StdMorphRenderingInstance(StdMorphRendering* owner) : _owner(owner) {
    const auto& subMeshMorphs = owner->getSubMeshMorphs();
    _subMeshInstances.resize(subMeshMorphs.size());
    for (size_t i = 0; i < subMeshMorphs.size(); ++i) {
        if (subMeshMorphs[i]) _subMeshInstances[i] = subMeshMorphs[i]->createInstance();
    }
}

StdMorphRenderingInstance::~StdMorphRenderingInstance() = default;

void StdMorphRenderingInstance::setWeights(uint32_t subMeshIndex,
                                           const std::vector<float>& weights) {
    if (subMeshIndex < _subMeshInstances.size() && _subMeshInstances[subMeshIndex]) {
        _subMeshInstances[subMeshIndex]->setWeights(weights);
    }
}

void StdMorphRenderingInstance::adaptPipelineState(uint32_t subMeshIndex,
                                                   gfx::DescriptorSet* descriptorSet) {
    if (subMeshIndex < _subMeshInstances.size() && _subMeshInstances[subMeshIndex]) {
        _subMeshInstances[subMeshIndex]->adaptPipelineState(descriptorSet);
    }
}

std::vector<scene::IMacroPatch> StdMorphRenderingInstance::requiredPatches(uint32_t subMeshIndex) {
    if (subMeshIndex >= _subMeshInstances.size() || !_subMeshInstances[subMeshIndex]) return {};
    // What the renderer copied from the layout, not the layout itself, which may have changed.
    const SubMeshMorphRendering& renderer = *_owner->getSubMeshMorphs()[subMeshIndex];
    // The renderer is not null here, because the instance tested above exists only where a
    // renderer made it.
    const std::vector<std::string>& attributes = renderer.getAttributes();
    const auto has = [&attributes](const char* name) {
        return std::find(attributes.begin(), attributes.end(), name) != attributes.end();
    };
    std::vector<scene::IMacroPatch> patches;
    patches.push_back(patch("KS_USE_MORPH", true));
    patches.push_back(
        patch("KS_MORPH_TARGET_COUNT", static_cast<int32_t>(renderer.getTargetCount())));
    if (has("a_position")) patches.push_back(patch("KS_MORPH_TARGET_HAS_POSITION", true));
    if (has("a_normal")) patches.push_back(patch("KS_MORPH_TARGET_HAS_NORMAL", true));
    if (has("a_tangent")) patches.push_back(patch("KS_MORPH_TARGET_HAS_TANGENT", true));
    // The renderer's own macros follow the common ones. A sub-mesh with 3 targets for position and
    // normal ends up with KS_USE_MORPH, a count of 3, the two HAS macros and
    // KS_MORPH_TARGET_USE_TEXTURE.
    for (scene::IMacroPatch& own : _subMeshInstances[subMeshIndex]->requiredPatches()) {
        patches.push_back(std::move(own));
    }
    return patches;
}

void StdMorphRenderingInstance::destroy() {
    for (const auto& instance : _subMeshInstances) {
        if (instance) instance->destroy();
    }
}

} // namespace ks
