/*
 * Forms a tree of builders that callers walk from the top down: a pass hands out subpasses or
 * queues, a render queue hands out scenes, and a compute queue takes dispatches. Passes,
 * subpasses, queues and scenes all derive from one setter interface, so constants and resources
 * can be attached at any of these levels. Textures, buffers and targets are referred to by name,
 * and a slot name ties them to the place where a pass uses them. Children come back as raw
 * pointers and are filled in after the call that created them.
 */
#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <string>

namespace ks {
// These types appear below only behind pointers, references or IntrusivePtr, so forward
// declarations do. The gfx enums and gfx::Color need their header, because default arguments use
// their enumerators and build a colour.
class ArrayBuffer;
class Material;
struct Mat4;
struct Quaternion;
struct Vec2;
struct Vec4;
namespace gfx {
class Buffer;
class Sampler;
class Texture;
} // namespace gfx
namespace scene {
class Camera;
class DirectionalLight;
class Light;
class PointLight;
class RangedDirectionalLight;
class RenderScene;
class SphereLight;
class SpotLight;
} // namespace scene
} // namespace ks

// The builder interfaces scripts describe a frame's render graph through. Abstract, without
// data; the operations of each interface keep their order: it is the script binding's slot
// order. Defaults are the ones scripts get when they leave trailing arguments out.
namespace ks::render {

// Passed by reference only; a caller of addSceneOfCamera needs the full definition.
struct LightInfo;

// Order hint of a render queue: 0 none, 1 opaque, 2 masked, 3 blend.
using QueueOrderHint = uint32_t;
// Bit set of scene vertices, quad draws and queues.
using SceneFilterFlags = uint32_t;
// Bit set of a scene vertex's culling.
using CullingModeFlags = uint32_t;
// Access of a resource view: 0 read, 1 read-write, 2 write.
using AccessType = uint32_t;
// Graphics-layer clear bits: 1 colour, 2 depth, 4 stencil.
using ClearFlags = uint32_t;

// Single bits, to be combined with |: a shadow pass with indirect draws is 0x8 | 0x4000 = 0x4008.
constexpr SceneFilterFlags kShadowPassFlag = 0x8;
constexpr SceneFilterFlags kIndirectDrawFlag = 0x4000;
constexpr SceneFilterFlags kCustomUniformsFlag = 0x8000;
// A separate bit set from the scene flags, though both are aliases of uint32_t. The compiler
// therefore accepts a culling value where SceneFilterFlags is expected, and only the caller can
// keep them apart.
constexpr CullingModeFlags kCullByCameraFrustum = 0x1;
constexpr CullingModeFlags kCullByLightFrustum = 0x2;
constexpr CullingModeFlags kCullByLightBounds = 0x4;

// Declared ahead because the pass builders return these types before their definitions appear.
class RenderQueueBuilder;
class RenderSubpassBuilder;
class MultisampleRenderSubpassBuilder;
class ComputeSubpassBuilder;
class ComputeQueueBuilder;
class SceneBuilder;

// Root of every builder. Copying is deleted, so builders are handled by pointer or reference, and
// the virtual destructor makes deletion through a base pointer run the derived one.
class RenderNode {
public:
    // Has to be spelled out: declaring the copy constructor, even as deleted, suppresses the
    // implicit default constructor.
    RenderNode() noexcept = default;
    RenderNode(const RenderNode&) = delete;
    RenderNode& operator=(const RenderNode&) = delete;
    virtual ~RenderNode() noexcept = default;

    // Returns a copy, so the caller's string is unaffected by a later setName.
    virtual std::string getName() const = 0;
    virtual void setName(const std::string& name) = 0;
    virtual void setCustomBehavior(const std::string& name) = 0;
};

// The functions up to setSampler pair a caller-chosen name with a value. The setBuiltin functions
// take only scene objects, which leaves the names of the constants to the implementation.
class Setter : public RenderNode {
public:
    virtual void setMat4(const std::string& name, const Mat4& mat) = 0;
    virtual void setQuaternion(const std::string& name, const Quaternion& quat) = 0;
    virtual void setColor(const std::string& name, const gfx::Color& color) = 0;
    virtual void setVec4(const std::string& name, const Vec4& vec) = 0;
    virtual void setVec2(const std::string& name, const Vec2& vec) = 0;
    virtual void setFloat(const std::string& name, float v) = 0;
    // No separate length is passed, so the size has to come from the ArrayBuffer itself.
    virtual void setArrayBuffer(const std::string& name, const ArrayBuffer* arrayBuffer) = 0;
    virtual void setBuffer(const std::string& name, gfx::Buffer* buffer) = 0;
    virtual void setTexture(const std::string& name, gfx::Texture* texture) = 0;
    virtual void setSampler(const std::string& name, gfx::Sampler* sampler) = 0;
    virtual void setBuiltinCameraConstants(const scene::Camera* camera) = 0;
    virtual void setBuiltinDirectionalLightConstants(const scene::DirectionalLight* light,
                                                     const scene::Camera* camera) = 0;
    virtual void setBuiltinSphereLightConstants(const scene::SphereLight* light,
                                                const scene::Camera* camera) = 0;
    virtual void setBuiltinSpotLightConstants(const scene::SpotLight* light,
                                              const scene::Camera* camera) = 0;
    virtual void setBuiltinPointLightConstants(const scene::PointLight* light,
                                               const scene::Camera* camera) = 0;
    virtual void setBuiltinRangedDirectionalLightConstants(
        const scene::RangedDirectionalLight* light, const scene::Camera* camera) = 0;
    // The camera comes first and the light second, the reverse of
    // setBuiltinDirectionalLightConstants. Leaving csmLevel out selects level 0.
    virtual void setBuiltinDirectionalLightFrustumConstants(const scene::Camera* camera,
                                                            const scene::DirectionalLight* light,
                                                            uint32_t csmLevel = 0) = 0;
    virtual void setBuiltinSpotLightFrustumConstants(const scene::SpotLight* light) = 0;
};

// What single-sample and multisample passes have in common. Default arguments are taken from the
// static type of the pointer, not from the override, so an implementation that declares different
// ones would act differently depending on how it is called.
class BasicRenderPassBuilder : public Setter {
public:
    // With only a name, the target is cleared to a value-initialised colour and stored. The colour
    // matters only when the load operation clears.
    virtual void addRenderTarget(const std::string& name, gfx::LoadOp loadOp = gfx::LoadOp::CLEAR,
                                 gfx::StoreOp storeOp = gfx::StoreOp::STORE,
                                 const gfx::Color& color = {}) = 0;
    // The default clearFlags of 6 is 2 | 4, depth and stencil without colour; pass 2 to clear
    // depth alone. The defaults are positional, so changing clearFlags means writing out every
    // argument before it.
    virtual void addDepthStencil(const std::string& name, gfx::LoadOp loadOp = gfx::LoadOp::CLEAR,
                                 gfx::StoreOp storeOp = gfx::StoreOp::STORE, float depth = 1.0F,
                                 uint8_t stencil = 0, ClearFlags clearFlags = 6) = 0;
    // The plane follows the sampler, so choosing plane 1 without a sampler needs an explicit
    // nullptr in third place.
    virtual void addTexture(const std::string& name, const std::string& slotName,
                            gfx::Sampler* sampler = nullptr, uint32_t plane = 0) = 0;
    // The hint is one value and not a bit set: 2 means masked, and 3 means blend rather than 1 and
    // 2 together.
    virtual RenderQueueBuilder* addQueue(QueueOrderHint hint = 0,
                                         const std::string& phaseName = "default",
                                         const std::string& passName = "") = 0;
    virtual void setViewport(const gfx::Viewport& viewport) = 0;
    virtual void setVersion(const std::string& name, uint64_t version) = 0;
    virtual bool getShowStatistics() const = 0;
    virtual void setShowStatistics(bool enable) = 0;
};

// The only pass builder here that can open subpasses, including multisample and compute ones.
class RenderPassBuilder : public BasicRenderPassBuilder {
public:
    // Access values are alternatives, not bits: read-write is 1 and write is 2, and 1 | 2 gives 3,
    // which is not a listed access.
    virtual void addStorageBuffer(const std::string& name, AccessType accessType,
                                  const std::string& slotName) = 0;
    virtual void addStorageImage(const std::string& name, AccessType accessType,
                                 const std::string& slotName) = 0;
    // 0x11 sets two bits, 0x10 and 0x1, in one enum value; the cast is needed because an integer
    // does not convert to an enum by itself.
    virtual void addMaterialTexture(
        const std::string& resourceName,
        gfx::ShaderStageFlagBit flags = static_cast<gfx::ShaderStageFlagBit>(0x11)) = 0;
    virtual RenderSubpassBuilder* addRenderSubpass(const std::string& subpassName) = 0;
    // Sample count and quality belong to the subpass, so a multisample subpass can be opened from
    // this single-sample pass builder.
    virtual MultisampleRenderSubpassBuilder* addMultisampleRenderSubpass(
        uint32_t count, uint32_t quality, const std::string& subpassName) = 0;
    virtual ComputeSubpassBuilder* addComputeSubpass(const std::string& subpassName = "") = 0;
    virtual void setCustomShaderStages(const std::string& name,
                                       gfx::ShaderStageFlagBit stageFlags) = 0;
};

class BasicMultisampleRenderPassBuilder : public BasicRenderPassBuilder {
public:
    virtual void resolveRenderTarget(const std::string& source, const std::string& target) = 0;
    // Depth and stencil have separate modes. SAMPLE_ZERO takes the first sample instead of
    // blending several, which suits stencil values, as their average has no meaning.
    virtual void resolveDepthStencil(
        const std::string& source, const std::string& target,
        gfx::ResolveMode depthMode = gfx::ResolveMode::SAMPLE_ZERO,
        gfx::ResolveMode stencilMode = gfx::ResolveMode::SAMPLE_ZERO) = 0;
};

// Not derived from RenderPassBuilder, so the storage functions are declared again and there are no
// functions to open subpasses.
class MultisampleRenderPassBuilder : public BasicMultisampleRenderPassBuilder {
public:
    virtual void addStorageBuffer(const std::string& name, AccessType accessType,
                                  const std::string& slotName) = 0;
    virtual void addStorageImage(const std::string& name, AccessType accessType,
                                 const std::string& slotName) = 0;
};

// Derives from Setter and not from a pass builder: a subpass offers similar functions but cannot
// be passed where a pass builder is expected.
class RenderSubpassBuilder : public Setter {
public:
    // The access must be stated here, unlike for a pass's render target, and it sits in front of
    // the slot name and the load and store operations.
    virtual void addRenderTarget(const std::string& name, AccessType accessType,
                                 const std::string& slotName = "",
                                 gfx::LoadOp loadOp = gfx::LoadOp::CLEAR,
                                 gfx::StoreOp storeOp = gfx::StoreOp::STORE,
                                 const gfx::Color& color = {}) = 0;
    // Depth and stencil get a slot name each, so a shader can bind the two aspects separately. The
    // default clearFlags of 6 again covers both.
    virtual void addDepthStencil(const std::string& name, AccessType accessType,
                                 const std::string& depthSlotName = "",
                                 const std::string& stencilSlotName = "",
                                 gfx::LoadOp loadOp = gfx::LoadOp::CLEAR,
                                 gfx::StoreOp storeOp = gfx::StoreOp::STORE, float depth = 1.0F,
                                 uint8_t stencil = 0, ClearFlags clearFlags = 6) = 0;
    virtual void addTexture(const std::string& name, const std::string& slotName,
                            gfx::Sampler* sampler = nullptr, uint32_t plane = 0) = 0;
    virtual void addStorageBuffer(const std::string& name, AccessType accessType,
                                  const std::string& slotName) = 0;
    virtual void addStorageImage(const std::string& name, AccessType accessType,
                                 const std::string& slotName) = 0;
    virtual void setViewport(const gfx::Viewport& viewport) = 0;
    virtual RenderQueueBuilder* addQueue(QueueOrderHint hint = 0,
                                         const std::string& phaseName = "default",
                                         const std::string& passName = "") = 0;
    virtual bool getShowStatistics() const = 0;
    virtual void setShowStatistics(bool enable) = 0;
    virtual void setCustomShaderStages(const std::string& name,
                                       gfx::ShaderStageFlagBit stageFlags) = 0;
};

// Unlike the multisample pass, this is a full RenderSubpassBuilder, so code written for a plain
// subpass also accepts it.
class MultisampleRenderSubpassBuilder : public RenderSubpassBuilder {
public:
    virtual void resolveRenderTarget(const std::string& source, const std::string& target) = 0;
    virtual void resolveDepthStencil(
        const std::string& source, const std::string& target,
        gfx::ResolveMode depthMode = gfx::ResolveMode::SAMPLE_ZERO,
        gfx::ResolveMode stencilMode = gfx::ResolveMode::SAMPLE_ZERO) = 0;
};

// A compute step inside a render pass, obtained from RenderPassBuilder::addComputeSubpass.
class ComputeSubpassBuilder : public Setter {
public:
    // Takes no access, load, store or clear arguments, so a compute subpass only names the target
    // and its slot.
    virtual void addRenderTarget(const std::string& name, const std::string& slotName) = 0;
    virtual void addTexture(const std::string& name, const std::string& slotName,
                            gfx::Sampler* sampler = nullptr, uint32_t plane = 0) = 0;
    virtual void addStorageBuffer(const std::string& name, AccessType accessType,
                                  const std::string& slotName) = 0;
    virtual void addStorageImage(const std::string& name, AccessType accessType,
                                 const std::string& slotName) = 0;
    // Compute queues have no order hint, so the phase name is the first argument, not the second
    // as in a render queue.
    virtual ComputeQueueBuilder* addQueue(const std::string& phaseName = "default",
                                          const std::string& passName = "") = 0;
    virtual void setCustomShaderStages(const std::string& name,
                                       gfx::ShaderStageFlagBit stageFlags) = 0;
};

// A standalone compute pass, obtained from Pipeline::addComputePass. It has neither attachments
// nor a viewport.
class ComputePassBuilder : public Setter {
public:
    virtual void addTexture(const std::string& name, const std::string& slotName,
                            gfx::Sampler* sampler = nullptr, uint32_t plane = 0) = 0;
    virtual void addStorageBuffer(const std::string& name, AccessType accessType,
                                  const std::string& slotName) = 0;
    virtual void addStorageImage(const std::string& name, AccessType accessType,
                                 const std::string& slotName) = 0;
    // The default is the compute stage alone, where a render pass defaults to the two bits of
    // 0x11.
    virtual void addMaterialTexture(
        const std::string& resourceName,
        gfx::ShaderStageFlagBit flags = gfx::ShaderStageFlagBit::COMPUTE) = 0;
    virtual ComputeQueueBuilder* addQueue(const std::string& phaseName = "default",
                                          const std::string& passName = "") = 0;
    virtual void setCustomShaderStages(const std::string& name,
                                       gfx::ShaderStageFlagBit stageFlags) = 0;
};

class ComputeQueueBuilder : public Setter {
public:
    // The counts are thread groups, not threads; the shader fixes the group size. Covering 1920 x
    // 1080 pixels with 8 x 8 groups takes 240 x 135 x 1, and a size that does not divide evenly
    // must be rounded up or the edge is left out.
    virtual void addDispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY,
                             uint32_t threadGroupCountZ, Material* material = nullptr,
                             uint32_t passID = 0) = 0;
};

class RenderQueueBuilder : public Setter {
public:
    // Returns nothing, so all light settings have to be in the LightInfo; addScene is the form
    // that can be refined afterwards.
    virtual void addSceneOfCamera(const scene::Camera* camera, const LightInfo& light,
                                  SceneFilterFlags flags = 0) = 0;
    // The flags have no default here. Light and scene may be left out, but naming a scene without
    // a light needs an explicit nullptr for the light.
    virtual SceneBuilder* addScene(const scene::Camera* camera, SceneFilterFlags flags,
                                   scene::Light* light = nullptr,
                                   scene::RenderScene* scene = nullptr) = 0;
    // passID has to be given, whereas addDispatch falls back to 0.
    virtual void addFullscreenQuad(Material* material, uint32_t passID,
                                   SceneFilterFlags flags = 0) = 0;
    virtual void addCameraQuad(const scene::Camera* camera, Material* material, uint32_t passID,
                               SceneFilterFlags flags = 0) = 0;
    // Clears from within a queue, apart from the load operation the pass gave its target.
    virtual void clearRenderTarget(const std::string& name, const gfx::Color& color = {}) = 0;
    // Set on one queue; a pass and a render subpass have a setViewport of their own.
    virtual void setViewport(const gfx::Viewport& viewport) = 0;
    virtual void addCustomCommand(const std::string& customBehavior) = 0;
};

// Returned by RenderQueueBuilder::addScene to refine the scene just added.
class SceneBuilder : public Setter {
public:
    // The light arrives as an IntrusivePtr by value, so the parameter holds its own reference
    // during the call, while addScene takes a raw pointer. The camera is optional and null by
    // default, so an implementation must handle its absence.
    virtual void useLightFrustum(IntrusivePtr<scene::Light> light, uint32_t csmLevel = 0,
                                 const scene::Camera* optCamera = nullptr) = 0;
};

} // namespace ks::render
