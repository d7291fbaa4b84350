#pragma once

#include "kestrel/renderer/render-graph/builders/BuiltinUniforms.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

namespace ks::render {

class LayoutGraph;
class PipelineRuntime;
class ScriptBuilderPool;

// Blocks of freed builders per size class (64-byte steps up to 512), kept per thread for the
// next ones of that size. Free blocks are listed beside the blocks, not inside them, so a
// sanitized build can poison a whole freed builder.
struct BuilderBlockPool {
    static constexpr size_t GRAIN = 64;
    static constexpr size_t CLASSES = 8;
    // More than a frame of a large graph holds at once.
    static constexpr size_t KEEP = 256;

    // The class index of a builder of that size; CLASSES and above take the heap each time.
    static constexpr size_t classOf(size_t size) { return (size + GRAIN - 1) / GRAIN - 1; }

    void* blocks[CLASSES][KEEP];
    size_t counts[CLASSES]{};
    ~BuilderBlockPool();
};

// The thread's pool, made on its first builder (null before and once it is gone). Constant
// initialised, so the inline paths below read it without a thread-local guard.
KS_FAST_THREAD_LOCAL extern constinit thread_local BuilderBlockPool* tBuilderBlocks;

// The counter another runtime's builders read: it stays 0, as their setup generation does.
inline constexpr uint64_t kNoSetupCounter = 0;

// The setup counter of the native pipeline a builder works for (kNoSetupCounter for another
// runtime, never null, so a builder's usable test reads it without a test of its own), handed
// from maker to builder so a new builder need not find it again.
struct SetupCounter {
    const uint64_t* value{&kNoSetupCounter};
};

// The native state behind every builder: a handle on one render-graph vertex. Builders own
// nothing they point to and are meaningful within the setup that made them. Main thread only.
class NativeRenderNode {
public:
    NativeRenderNode(PipelineRuntime* pipelineRuntimeIn, RenderGraph* renderGraphIn,
                     uint32_t nodeIDIn) noexcept;
    // Inline, as the destructor: a frame makes and drops a builder for most of its adds.
    NativeRenderNode(PipelineRuntime* pipelineRuntimeIn, RenderGraph* renderGraphIn,
                     uint32_t nodeIDIn, SetupCounter counter) noexcept
        : pipelineRuntime(pipelineRuntimeIn),
          renderGraph(renderGraphIn),
          nodeID(nodeIDIn),
          setupCounter(counter.value),
          setupGeneration(*counter.value) {}
    // Leaves the pool that keeps it for scripts, if any.
    ~NativeRenderNode() {
        if (_scriptPool != nullptr) leaveScriptPool();
    }
    // Copies and assignments take the handle only; the pool link stays with its object.
    NativeRenderNode(const NativeRenderNode& other) noexcept
        : pipelineRuntime(other.pipelineRuntime),
          renderGraph(other.renderGraph),
          nodeID(other.nodeID),
          setupCounter(other.setupCounter),
          setupGeneration(other.setupGeneration) {}
    NativeRenderNode& operator=(const NativeRenderNode& other) noexcept;

    // Scripts make and drop dozens of builders a frame: their memory goes back to a small
    // per-thread pool by size, not to the heap (every builder kind inherits these). The pool's
    // hits are inline: each builder's size is known where it is made and dropped.
    static void* operator new(size_t size) {
        const size_t c = BuilderBlockPool::classOf(size);
        BuilderBlockPool* pool = tBuilderBlocks;
        if (c < BuilderBlockPool::CLASSES && pool != nullptr && pool->counts[c] != 0) {
            void* block = pool->blocks[c][--pool->counts[c]];
            KS_POOL_UNPOISON(block, (c + 1) * BuilderBlockPool::GRAIN);
            return block;
        }
        return newBlock(size);
    }
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p, size_t size) noexcept {
        const size_t c = BuilderBlockPool::classOf(size);
        BuilderBlockPool* pool = tBuilderBlocks;
        if (p != nullptr && c < BuilderBlockPool::CLASSES && pool != nullptr &&
            pool->counts[c] < BuilderBlockPool::KEEP) {
            KS_POOL_POISON(p, (c + 1) * BuilderBlockPool::GRAIN);
            pool->blocks[c][pool->counts[c]++] = p;
            return;
        }
        deleteBlock(p);
    }

    std::string getName() const;
    void setName(const std::string& name);
    void setCustomBehavior(const std::string& name);

    // False, with a log line naming the operation, when the builder outlived its setup (the
    // pipeline's beginSetup ran since it was made) or its vertex is not in the render graph:
    // a stale id would index the new setup's lists.
    bool isUsable(const char* operation) const { return isUsable(operation, nodeID); }
    // Same for a second vertex the builder writes to. Every builder call asks: the usable case
    // is answered inline, the log line out of line.
    bool isUsable(const char* operation, uint32_t vertex) const {
        if (renderGraph != nullptr && setupGeneration == *setupCounter &&
            vertex < renderGraph->numVertices()) {
            return true;
        }
        return reportUnusable(operation, vertex);
    }
    // For the builders this one makes.
    SetupCounter counter() const noexcept { return {setupCounter}; }

    PipelineRuntime* pipelineRuntime{nullptr}; // not owned
    RenderGraph* renderGraph{nullptr};         // not owned
    uint32_t nodeID{kNullVertex};
    // The pipeline's setup generation (read through the counter, which outlives no pipeline)
    // when the builder was made; 0 for another runtime. The counter is never null.
    const uint64_t* setupCounter{&kNoSetupCounter};
    uint64_t setupGeneration{0};

private:
    friend class ScriptBuilderPool;

    // Logs why the builder is not usable; false.
    bool reportUnusable(const char* operation, uint32_t vertex) const;
    // A block the pool could not give (the pool made first when the thread has none yet) and
    // one it does not take back.
    static void* newBlock(size_t size);
    static void deleteBlock(void* p) noexcept;
    void leaveScriptPool() noexcept;

    // The pool that keeps this builder for scripts (not owned; it clears this when it goes).
    ScriptBuilderPool* _scriptPool{nullptr};
};

// The pipeline's current setup generation; 0 for a runtime that is not the native pipeline.
uint64_t currentSetupGeneration(const PipelineRuntime* pipelineRuntime);

// Adds the layout against which uniform, descriptor and phase names resolve, and the value
// setters every builder shares.
class NativeSetter : public NativeRenderNode {
public:
    NativeSetter(PipelineRuntime* pipelineRuntimeIn, RenderGraph* renderGraphIn, uint32_t nodeIDIn,
                 const LayoutGraph* layoutGraphIn, uint32_t layoutIDIn) noexcept
        : NativeRenderNode(pipelineRuntimeIn, renderGraphIn, nodeIDIn),
          layoutGraph(layoutGraphIn),
          layoutID(layoutIDIn) {}
    NativeSetter(PipelineRuntime* pipelineRuntimeIn, RenderGraph* renderGraphIn, uint32_t nodeIDIn,
                 const LayoutGraph* layoutGraphIn, uint32_t layoutIDIn,
                 SetupCounter counter) noexcept
        : NativeRenderNode(pipelineRuntimeIn, renderGraphIn, nodeIDIn, counter),
          layoutGraph(layoutGraphIn),
          layoutID(layoutIDIn) {}

    void setMat4(const std::string& name, const Mat4& mat);
    void setQuaternion(const std::string& name, const Quaternion& quat);
    void setColor(const std::string& name, const gfx::Color& color);
    void setVec4(const std::string& name, const Vec4& vec);
    void setVec2(const std::string& name, const Vec2& vec);
    void setFloat(const std::string& name, float v);
    void setArrayBuffer(const std::string& name, const ArrayBuffer* arrayBuffer);
    void setBuffer(const std::string& name, gfx::Buffer* buffer);
    void setTexture(const std::string& name, gfx::Texture* texture);
    void setSampler(const std::string& name, gfx::Sampler* sampler);
    void setBuiltinCameraConstants(const scene::Camera* camera);
    void setBuiltinDirectionalLightConstants(const scene::DirectionalLight* light,
                                             const scene::Camera* camera);
    void setBuiltinSphereLightConstants(const scene::SphereLight* light,
                                        const scene::Camera* camera);
    void setBuiltinSpotLightConstants(const scene::SpotLight* light, const scene::Camera* camera);
    void setBuiltinPointLightConstants(const scene::PointLight* light, const scene::Camera* camera);
    void setBuiltinRangedDirectionalLightConstants(const scene::RangedDirectionalLight* light,
                                                   const scene::Camera* camera);
    void setBuiltinDirectionalLightFrustumConstants(const scene::Camera* camera,
                                                    const scene::DirectionalLight* light,
                                                    uint32_t csmLevel);
    void setBuiltinSpotLightFrustumConstants(const scene::SpotLight* light);

    const LayoutGraph* layoutGraph{nullptr}; // not owned
    uint32_t layoutID{kNullVertex};
};

// Logs that a setter's builder has no layout graph to resolve names in; null.
BindingData* refuseWithoutLayout(const char* operation);

// The vertex's data when the setter's builder may still write; null, with a log line,
// otherwise. Inline in every setter: the usable case is a few compares, the refusals out of line.
[[gnu::always_inline]] inline BindingData* setterTarget(NativeSetter& setter,
                                                        const char* operation) {
    if (!setter.isUsable(operation)) return nullptr;
    if (setter.layoutGraph == nullptr) [[unlikely]]
        return refuseWithoutLayout(operation);
    return &setter.renderGraph->data[setter.nodeID];
}

// The RenderNode and Setter overrides of a native builder: one implementation for every kind.
#define KS_NATIVE_SETTER_OVERRIDES                                                                \
    std::string getName() const override { return NativeRenderNode::getName(); }                  \
    void setName(const std::string& name) override { NativeRenderNode::setName(name); }           \
    void setCustomBehavior(const std::string& name) override {                                    \
        NativeRenderNode::setCustomBehavior(name);                                                \
    }                                                                                             \
    void setMat4(const std::string& name, const Mat4& mat) override {                             \
        NativeSetter::setMat4(name, mat);                                                         \
    }                                                                                             \
    void setQuaternion(const std::string& name, const Quaternion& quat) override {                \
        NativeSetter::setQuaternion(name, quat);                                                  \
    }                                                                                             \
    void setColor(const std::string& name, const gfx::Color& color) override {                    \
        NativeSetter::setColor(name, color);                                                      \
    }                                                                                             \
    void setVec4(const std::string& name, const Vec4& vec) override {                             \
        NativeSetter::setVec4(name, vec);                                                         \
    }                                                                                             \
    void setVec2(const std::string& name, const Vec2& vec) override {                             \
        NativeSetter::setVec2(name, vec);                                                         \
    }                                                                                             \
    void setFloat(const std::string& name, float v) override { NativeSetter::setFloat(name, v); } \
    void setArrayBuffer(const std::string& name, const ArrayBuffer* arrayBuffer) override {       \
        NativeSetter::setArrayBuffer(name, arrayBuffer);                                          \
    }                                                                                             \
    void setBuffer(const std::string& name, gfx::Buffer* buffer) override {                       \
        NativeSetter::setBuffer(name, buffer);                                                    \
    }                                                                                             \
    void setTexture(const std::string& name, gfx::Texture* texture) override {                    \
        NativeSetter::setTexture(name, texture);                                                  \
    }                                                                                             \
    void setSampler(const std::string& name, gfx::Sampler* sampler) override {                    \
        NativeSetter::setSampler(name, sampler);                                                  \
    }                                                                                             \
    void setBuiltinCameraConstants(const scene::Camera* camera) override {                        \
        NativeSetter::setBuiltinCameraConstants(camera);                                          \
    }                                                                                             \
    void setBuiltinDirectionalLightConstants(const scene::DirectionalLight* light,                \
                                             const scene::Camera* camera) override {              \
        NativeSetter::setBuiltinDirectionalLightConstants(light, camera);                         \
    }                                                                                             \
    void setBuiltinSphereLightConstants(const scene::SphereLight* light,                          \
                                        const scene::Camera* camera) override {                   \
        NativeSetter::setBuiltinSphereLightConstants(light, camera);                              \
    }                                                                                             \
    void setBuiltinSpotLightConstants(const scene::SpotLight* light, const scene::Camera* camera) \
        override {                                                                                \
        NativeSetter::setBuiltinSpotLightConstants(light, camera);                                \
    }                                                                                             \
    void setBuiltinPointLightConstants(const scene::PointLight* light,                            \
                                       const scene::Camera* camera) override {                    \
        NativeSetter::setBuiltinPointLightConstants(light, camera);                               \
    }                                                                                             \
    void setBuiltinRangedDirectionalLightConstants(const scene::RangedDirectionalLight* light,    \
                                                   const scene::Camera* camera) override {        \
        NativeSetter::setBuiltinRangedDirectionalLightConstants(light, camera);                   \
    }                                                                                             \
    void setBuiltinDirectionalLightFrustumConstants(                                              \
        const scene::Camera* camera, const scene::DirectionalLight* light, uint32_t csmLevel)     \
        override {                                                                                \
        NativeSetter::setBuiltinDirectionalLightFrustumConstants(camera, light, csmLevel);        \
    }                                                                                             \
    void setBuiltinSpotLightFrustumConstants(const scene::SpotLight* light) override {            \
        NativeSetter::setBuiltinSpotLightFrustumConstants(light);                                 \
    }

// ---- raster pass and subpass builders ------------------------------------------------------
// A stale builder (see isUsable) changes nothing and returns null where a builder is due; a
// vertex of the wrong kind throws Boost.Variant2's bad access before anything is written.

class NativeRenderPassBuilder final : public RenderPassBuilder, public NativeSetter {
public:
    using NativeSetter::NativeSetter;
    KS_NATIVE_SETTER_OVERRIDES

    void addRenderTarget(const std::string& name, gfx::LoadOp loadOp, gfx::StoreOp storeOp,
                         const gfx::Color& color) override;
    void addDepthStencil(const std::string& name, gfx::LoadOp loadOp, gfx::StoreOp storeOp,
                         float depth, uint8_t stencil, ClearFlags clearFlags) override;
    void addTexture(const std::string& name, const std::string& slotName, gfx::Sampler* sampler,
                    uint32_t plane) override;
    RenderQueueBuilder* addQueue(QueueOrderHint hint, const std::string& phaseName,
                                 const std::string& passName) override;
    void setViewport(const gfx::Viewport& viewport) override;
    void setVersion(const std::string& name, uint64_t version) override;
    bool getShowStatistics() const override;
    void setShowStatistics(bool enable) override;
    void addStorageBuffer(const std::string& name, AccessType accessType,
                          const std::string& slotName) override;
    void addStorageImage(const std::string& name, AccessType accessType,
                         const std::string& slotName) override;
    void addMaterialTexture(const std::string& resourceName,
                            gfx::ShaderStageFlagBit flags) override;
    RenderSubpassBuilder* addRenderSubpass(const std::string& subpassName) override;
    MultisampleRenderSubpassBuilder* addMultisampleRenderSubpass(
        uint32_t count, uint32_t quality, const std::string& subpassName) override;
    ComputeSubpassBuilder* addComputeSubpass(const std::string& subpassName) override;
    void setCustomShaderStages(const std::string& name,
                               gfx::ShaderStageFlagBit stageFlags) override;
};

// Works on the pass's one implicit subpass, except where the operation says otherwise.
class NativeMultisampleRenderPassBuilder final : public MultisampleRenderPassBuilder,
                                                 public NativeSetter {
public:
    NativeMultisampleRenderPassBuilder(PipelineRuntime* pipelineRuntimeIn,
                                       RenderGraph* renderGraphIn, uint32_t nodeIDIn,
                                       const LayoutGraph* layoutGraphIn, uint32_t layoutIDIn,
                                       uint32_t subpassNodeIDIn,
                                       uint32_t subpassLayoutIDIn) noexcept
        : NativeSetter(pipelineRuntimeIn, renderGraphIn, nodeIDIn, layoutGraphIn, layoutIDIn),
          subpassNodeID(subpassNodeIDIn),
          subpassLayoutID(subpassLayoutIDIn) {}
    KS_NATIVE_SETTER_OVERRIDES

    void addRenderTarget(const std::string& name, gfx::LoadOp loadOp, gfx::StoreOp storeOp,
                         const gfx::Color& color) override;
    void addDepthStencil(const std::string& name, gfx::LoadOp loadOp, gfx::StoreOp storeOp,
                         float depth, uint8_t stencil, ClearFlags clearFlags) override;
    void addTexture(const std::string& name, const std::string& slotName, gfx::Sampler* sampler,
                    uint32_t plane) override;
    RenderQueueBuilder* addQueue(QueueOrderHint hint, const std::string& phaseName,
                                 const std::string& passName) override;
    void setViewport(const gfx::Viewport& viewport) override;
    void setVersion(const std::string& name, uint64_t version) override;
    bool getShowStatistics() const override;
    void setShowStatistics(bool enable) override;
    void resolveRenderTarget(const std::string& source, const std::string& target) override;
    void resolveDepthStencil(const std::string& source, const std::string& target,
                             gfx::ResolveMode depthMode, gfx::ResolveMode stencilMode) override;
    void addStorageBuffer(const std::string& name, AccessType accessType,
                          const std::string& slotName) override;
    void addStorageImage(const std::string& name, AccessType accessType,
                         const std::string& slotName) override;

    uint32_t subpassNodeID{kNullVertex};
    uint32_t subpassLayoutID{kNullVertex};
};

// The operations both raster-subpass builders share; nodeID is a raster-subpass vertex.
class NativeRenderSubpassBuilderImpl : public NativeSetter {
public:
    using NativeSetter::NativeSetter;

    void addRenderTarget(const std::string& name, AccessType accessType,
                         const std::string& slotName, gfx::LoadOp loadOp, gfx::StoreOp storeOp,
                         const gfx::Color& color);
    void addDepthStencil(const std::string& name, AccessType accessType,
                         const std::string& depthSlotName, const std::string& stencilSlotName,
                         gfx::LoadOp loadOp, gfx::StoreOp storeOp, float depth, uint8_t stencil,
                         ClearFlags clearFlags);
    void addTexture(const std::string& name, const std::string& slotName, gfx::Sampler* sampler,
                    uint32_t plane);
    void addStorageBuffer(const std::string& name, AccessType accessType,
                          const std::string& slotName);
    void addStorageImage(const std::string& name, AccessType accessType,
                         const std::string& slotName);
    void setViewport(const gfx::Viewport& viewport);
    RenderQueueBuilder* addQueue(QueueOrderHint hint, const std::string& phaseName,
                                 const std::string& passName);
    bool getShowStatistics() const;
    void setShowStatistics(bool enable);
    void setCustomShaderStages(const std::string& name, gfx::ShaderStageFlagBit stageFlags);
    void resolveRenderTarget(const std::string& source, const std::string& target);
    void resolveDepthStencil(const std::string& source, const std::string& target,
                             gfx::ResolveMode depthMode, gfx::ResolveMode stencilMode);
};

#define KS_NATIVE_SUBPASS_OVERRIDES                                                              \
    void addRenderTarget(const std::string& name, AccessType accessType,                         \
                         const std::string& slotName, gfx::LoadOp loadOp, gfx::StoreOp storeOp,  \
                         const gfx::Color& color) override {                                     \
        NativeRenderSubpassBuilderImpl::addRenderTarget(name, accessType, slotName, loadOp,      \
                                                        storeOp, color);                         \
    }                                                                                            \
    void addDepthStencil(const std::string& name, AccessType accessType,                         \
                         const std::string& depthSlotName, const std::string& stencilSlotName,   \
                         gfx::LoadOp loadOp, gfx::StoreOp storeOp, float depth, uint8_t stencil, \
                         ClearFlags clearFlags) override {                                       \
        NativeRenderSubpassBuilderImpl::addDepthStencil(name, accessType, depthSlotName,         \
                                                        stencilSlotName, loadOp, storeOp, depth, \
                                                        stencil, clearFlags);                    \
    }                                                                                            \
    void addTexture(const std::string& name, const std::string& slotName, gfx::Sampler* sampler, \
                    uint32_t plane) override {                                                   \
        NativeRenderSubpassBuilderImpl::addTexture(name, slotName, sampler, plane);              \
    }                                                                                            \
    void addStorageBuffer(const std::string& name, AccessType accessType,                        \
                          const std::string& slotName) override {                                \
        NativeRenderSubpassBuilderImpl::addStorageBuffer(name, accessType, slotName);            \
    }                                                                                            \
    void addStorageImage(const std::string& name, AccessType accessType,                         \
                         const std::string& slotName) override {                                 \
        NativeRenderSubpassBuilderImpl::addStorageImage(name, accessType, slotName);             \
    }                                                                                            \
    void setViewport(const gfx::Viewport& viewport) override {                                   \
        NativeRenderSubpassBuilderImpl::setViewport(viewport);                                   \
    }                                                                                            \
    RenderQueueBuilder* addQueue(QueueOrderHint hint, const std::string& phaseName,              \
                                 const std::string& passName) override {                         \
        return NativeRenderSubpassBuilderImpl::addQueue(hint, phaseName, passName);              \
    }                                                                                            \
    bool getShowStatistics() const override {                                                    \
        return NativeRenderSubpassBuilderImpl::getShowStatistics();                              \
    }                                                                                            \
    void setShowStatistics(bool enable) override {                                               \
        NativeRenderSubpassBuilderImpl::setShowStatistics(enable);                               \
    }                                                                                            \
    void setCustomShaderStages(const std::string& name, gfx::ShaderStageFlagBit stageFlags)      \
        override {                                                                               \
        NativeRenderSubpassBuilderImpl::setCustomShaderStages(name, stageFlags);                 \
    }

class NativeRenderSubpassBuilder final : public RenderSubpassBuilder,
                                         public NativeRenderSubpassBuilderImpl {
public:
    using NativeRenderSubpassBuilderImpl::NativeRenderSubpassBuilderImpl;
    KS_NATIVE_SETTER_OVERRIDES
    KS_NATIVE_SUBPASS_OVERRIDES
};

class NativeMultisampleRenderSubpassBuilder final : public MultisampleRenderSubpassBuilder,
                                                    public NativeRenderSubpassBuilderImpl {
public:
    using NativeRenderSubpassBuilderImpl::NativeRenderSubpassBuilderImpl;
    KS_NATIVE_SETTER_OVERRIDES
    KS_NATIVE_SUBPASS_OVERRIDES

    void resolveRenderTarget(const std::string& source, const std::string& target) override {
        NativeRenderSubpassBuilderImpl::resolveRenderTarget(source, target);
    }
    void resolveDepthStencil(const std::string& source, const std::string& target,
                             gfx::ResolveMode depthMode, gfx::ResolveMode stencilMode) override {
        NativeRenderSubpassBuilderImpl::resolveDepthStencil(source, target, depthMode, stencilMode);
    }
};

// ---- compute, queue and scene builders -----------------------------------------------------

class NativeComputeSubpassBuilder final : public ComputeSubpassBuilder, public NativeSetter {
public:
    using NativeSetter::NativeSetter;
    KS_NATIVE_SETTER_OVERRIDES

    void addRenderTarget(const std::string& name, const std::string& slotName) override;
    void addTexture(const std::string& name, const std::string& slotName, gfx::Sampler* sampler,
                    uint32_t plane) override;
    void addStorageBuffer(const std::string& name, AccessType accessType,
                          const std::string& slotName) override;
    void addStorageImage(const std::string& name, AccessType accessType,
                         const std::string& slotName) override;
    ComputeQueueBuilder* addQueue(const std::string& phaseName,
                                  const std::string& passName) override;
    void setCustomShaderStages(const std::string& name,
                               gfx::ShaderStageFlagBit stageFlags) override;
};

class NativeComputePassBuilder final : public ComputePassBuilder, public NativeSetter {
public:
    using NativeSetter::NativeSetter;
    KS_NATIVE_SETTER_OVERRIDES

    void addTexture(const std::string& name, const std::string& slotName, gfx::Sampler* sampler,
                    uint32_t plane) override;
    void addStorageBuffer(const std::string& name, AccessType accessType,
                          const std::string& slotName) override;
    void addStorageImage(const std::string& name, AccessType accessType,
                         const std::string& slotName) override;
    void addMaterialTexture(const std::string& resourceName,
                            gfx::ShaderStageFlagBit flags) override;
    ComputeQueueBuilder* addQueue(const std::string& phaseName,
                                  const std::string& passName) override;
    void setCustomShaderStages(const std::string& name,
                               gfx::ShaderStageFlagBit stageFlags) override;
};

class NativeComputeQueueBuilder final : public ComputeQueueBuilder, public NativeSetter {
public:
    using NativeSetter::NativeSetter;
    KS_NATIVE_SETTER_OVERRIDES

    void addDispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY,
                     uint32_t threadGroupCountZ, Material* material, uint32_t passID) override;
};

class NativeRenderQueueBuilder final : public RenderQueueBuilder, public NativeSetter {
public:
    using NativeSetter::NativeSetter;
    KS_NATIVE_SETTER_OVERRIDES

    void addSceneOfCamera(const scene::Camera* camera, const LightInfo& light,
                          SceneFilterFlags flags) override;
    SceneBuilder* addScene(const scene::Camera* camera, SceneFilterFlags flags, scene::Light* light,
                           scene::RenderScene* scene) override;
    void addFullscreenQuad(Material* material, uint32_t passID, SceneFilterFlags flags) override;
    void addCameraQuad(const scene::Camera* camera, Material* material, uint32_t passID,
                       SceneFilterFlags flags) override;
    void clearRenderTarget(const std::string& name, const gfx::Color& color) override;
    void setViewport(const gfx::Viewport& viewport) override;
    void addCustomCommand(const std::string& customBehavior) override;
};

class NativeSceneBuilder final : public SceneBuilder, public NativeSetter {
public:
    using NativeSetter::NativeSetter;
    KS_NATIVE_SETTER_OVERRIDES

    void useLightFrustum(IntrusivePtr<scene::Light> light, uint32_t csmLevel,
                         const scene::Camera* optCamera) override;
};

// The builders a native pipeline handed to scripts, kept from one setup to the next: an adder
// called from a script re-aims a kept builder of the new one's kind at the new vertex and hands
// that out, so a steady frame makes no builder, no script object and no map entry. A builder
// is handed out at most once a setup; one kept from an earlier setup and not handed out again
// is stale, as every builder is after its setup. The script objects own the builders; the pool
// names them weakly (a builder's destructor takes it out) and, when it goes first, leaves them
// without a graph (their calls are refused). Main thread only.
class ScriptBuilderPool {
public:
    ScriptBuilderPool() = default;
    ~ScriptBuilderPool();
    ScriptBuilderPool(const ScriptBuilderPool&) = delete;
    ScriptBuilderPool& operator=(const ScriptBuilderPool&) = delete;

    // A kept builder of fresh's kind not yet handed out in fresh's setup, now aimed at fresh's
    // vertex; null when there is none. Fresh itself is not touched.
    RenderNode* reuse(const RenderNode& fresh);
    // Keeps a builder just handed to a script (a native builder of this pool's pipeline), as
    // handed out in its setup.
    void adopt(RenderNode& builder);
    // The builders kept now.
    size_t size() const;

private:
    friend class NativeRenderNode;

    struct Kept {
        RenderNode* node{nullptr}; // null once the builder went
        NativeSetter* native{nullptr};
    };
    // One list per builder kind: [0, handed) were handed out in setup `generation`.
    struct Kind {
        const std::type_info* type{nullptr};
        std::vector<Kept> kept;
        size_t handed{0};
        uint64_t generation{0};
    };

    Kind& kindOf(const std::type_info& type, uint64_t generation);
    void forget(const NativeRenderNode& builder) noexcept;

    std::vector<Kind> _kinds;
};

} // namespace ks::render
