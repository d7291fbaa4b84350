#pragma once

#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <boost/container/pmr/unsynchronized_pool_resource.hpp>
#include <boost/unordered_set.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace ks::scene {
class Camera;
class Light;
class Pass;
class ReflectionProbe;
class RenderScene;
class Shadows;
class SubModel;
} // namespace ks::scene

namespace ks::pipeline {
class InstancedBuffer;
} // namespace ks::pipeline

namespace ks::gfx {
class DefaultResource;
class InputAssembler;
} // namespace ks::gfx

namespace ks::render {

class LayoutGraph;
class NativePipeline;
class NativeProgramLibrary;

// ---------------------------------------------------------------------------------------------
// Per-layout-vertex pools. Nothing is released between frames: a recycle hands every buffer
// and set back to its pool, so a steady frame creates no graphics objects. Main thread only.

using BufferList = ksstd::pmr::vector<IntrusivePtr<gfx::Buffer>>;

// A list whose records are destroyed from the last to the first.
template <class T>
class LastFirstVector : public ksstd::pmr::vector<T> {
public:
    using ksstd::pmr::vector<T>::vector;
    LastFirstVector(const LastFirstVector&) = delete;
    LastFirstVector& operator=(const LastFirstVector&) = delete;
    ~LastFirstVector() {
        while (!this->empty()) this->pop_back();
    }
};

// The device is not owned; usedViews[i] covers usedBuffers[i].
#define KS_UNIFORM_BUFFER_RECYCLER_FIELDS(A, V) \
    V(device, gfx::Device*, {nullptr})          \
    V(bufferSize, uint32_t, {0})                \
    V(useViews, bool, {false})                  \
    A(usedBuffers, BufferList)                  \
    A(usedViews, BufferList)                    \
    A(freeBuffers, BufferList)                  \
    A(freeViews, BufferList)
// Uniform buffers of one block, all of bufferSize bytes.
struct UniformBufferRecycler {
    KS_RECORD_DECLARE(UniformBufferRecycler, KS_UNIFORM_BUFFER_RECYCLER_FIELDS, MOVE)

    // A buffer (a view over it with useViews) to fill and bind this frame; made only when the
    // free list is empty, else the last freed one.
    gfx::Buffer* acquire();
    // Hands every buffer and view out since the last recycle back, in order.
    void recycle();
};

#define KS_UNIFORM_BLOCK_DATA_FIELDS(A, V) \
    A(cpuData, ksstd::pmr::vector<char>)   \
    A(pool, UniformBufferRecycler)
// The CPU copy of one uniform block and its buffer pool.
struct UniformBlockData {
    KS_RECORD_DECLARE(UniformBlockData, KS_UNIFORM_BLOCK_DATA_FIELDS, MOVE)

    // Sizes the CPU copy (new bytes 0) and the buffers made from now on; pooled buffers keep
    // their size, so a block is set up once, when its entry is made.
    void setup(gfx::Device* device, uint32_t size, bool useViews);
    // Writes the CPU copy into a fresh buffer of the pool; returns what to bind (the view with
    // views).
    gfx::Buffer* upload();
};

// The device is not owned.
#define KS_DESCRIPTOR_SET_RECYCLER_FIELDS(A, V)                       \
    V(device, gfx::Device*, {nullptr})                                \
    V(layout, IntrusivePtr<gfx::DescriptorSetLayout>)                 \
    A(usedSets, ksstd::pmr::vector<IntrusivePtr<gfx::DescriptorSet>>) \
    A(freeSets, ksstd::pmr::vector<IntrusivePtr<gfx::DescriptorSet>>)
// Descriptor sets of one layout.
struct DescriptorSetRecycler {
    KS_RECORD_DECLARE(DescriptorSetRecycler, KS_DESCRIPTOR_SET_RECYCLER_FIELDS, MOVE)

    // Takes the caller's reference to layout; sets already pooled stay, whatever their layout.
    void reset(gfx::Device* device, IntrusivePtr<gfx::DescriptorSetLayout> layout);
    gfx::DescriptorSet* allocate();
    // The last set allocated since the recycle; null when there is none.
    gfx::DescriptorSet* current() const;
    void recycle();
};

#define KS_LAYOUT_NODE_RESOURCES_FIELDS(A, V)                               \
    A(uniformBlocks, ksstd::pmr::unordered_map<uint32_t, UniformBlockData>) \
    A(setRecycler, DescriptorSetRecycler)
// The uniform blocks and descriptor sets of one layout vertex.
struct LayoutNodeResources {
    KS_RECORD_DECLARE(LayoutNodeResources, KS_LAYOUT_NODE_RESOURCES_FIELDS, MOVE)

    // The block's entry; an existing one is returned unchanged.
    UniformBlockData& findOrAddBlock(uint32_t nameID);
};

// ---------------------------------------------------------------------------------------------
// Scene culling records. The culling itself fills them during the frame.

struct FrustumQueryKey {
    const scene::Camera* camera{nullptr};
    const scene::ReflectionProbe* probe{nullptr};
    const scene::Light* light{nullptr};
    uint32_t level{0};
    bool castShadow{false};
    bool probeFlag{false};
    bool operator==(const FrustumQueryKey&) const = default;
};

struct LightQueryKey {
    uint32_t culledIndex{0};
    const scene::Camera* camera{nullptr};
    const scene::ReflectionProbe* probe{nullptr};
    const scene::Light* shadingLight{nullptr};
    bool operator==(const LightQueryKey&) const = default;
};

struct DrawQueueKey {
    uint32_t culledIndex{0};
    uint32_t lightCulledIndex{0xFFFFFFFFU};
    uint32_t phaseLayoutID{0xFFFFFFFFU};
    bool operator==(const DrawQueueKey&) const = default;
};

struct FrustumQueryKeyHash {
    size_t operator()(const FrustumQueryKey& key) const noexcept;
};
struct LightQueryKeyHash {
    size_t operator()(const LightQueryKey& key) const noexcept;
};
struct DrawQueueKeyHash {
    size_t operator()(const DrawQueueKey& key) const noexcept;
};

struct DrawEntry {
    const scene::SubModel* subModel{nullptr};
    uint32_t modelPriority{0};
    uint32_t sortKey{0};
    float depth{0.0F};
    uint32_t shaderId{0};
    uint32_t passIndex{0};
};

// instancedBuffers are the ones in use, not owned.
#define KS_INSTANCING_QUEUE_FIELDS(A, V)                                  \
    A(instancedBuffers, ksstd::pmr::vector<pipeline::InstancedBuffer*>)   \
    A(passIndex, ksstd::pmr::unordered_map<const scene::Pass*, uint32_t>) \
    A(ownedBuffers, ksstd::pmr::vector<IntrusivePtr<pipeline::InstancedBuffer>>)
// The instanced buffers of one queue's opaque or blend draws.
struct InstancingQueue {
    KS_RECORD_DECLARE(InstancingQueue, KS_INSTANCING_QUEUE_FIELDS, MOVE)

    // Merges the sub-model's pass j into the pass's buffer; a new pass reuses an owned buffer.
    void add(const scene::Pass* pass, scene::SubModel* subModel, uint32_t passIndex);
    // Forgets the frame's passes; owned buffers stay for reuse.
    void clear();
    // The buffers in use, in the pass map's order.
    void collectBatches();
    // Sends the pending instances of the queue's buffers.
    void upload(gfx::CommandBuffer* commandBuffer);
    // Draws the collected buffers; lightOffset 0xFFFFFFFF means no forward light.
    void record(gfx::CommandBuffer* commandBuffer, gfx::RenderPass* renderPass,
                uint32_t subpassIndex, uint32_t lightOffset) const;
};

// The camera is not owned; lightIndex is a byte offset in the forward-light buffer.
#define KS_DRAW_QUEUE_FIELDS(A, V)                             \
    A(opaqueDraws, ksstd::pmr::vector<DrawEntry>)              \
    A(blendDraws, ksstd::pmr::vector<DrawEntry>)               \
    A(probeModels, ksstd::pmr::vector<const scene::SubModel*>) \
    A(opaqueInstancing, InstancingQueue)                       \
    A(blendInstancing, InstancingQueue)                        \
    V(camera, const scene::Camera*, {nullptr})                 \
    V(cullingFlags, uint32_t, {0})                             \
    V(lightIndex, uint32_t, {0xFFFFFFFFU})
// One render queue of the frame.
struct DrawQueue {
    KS_RECORD_DECLARE(DrawQueue, KS_DRAW_QUEUE_FIELDS, MOVE)

    // Sorts both draw lists and collects both instancing queues.
    void sort();
    // Opaque draws (flags 0x1 or 0x2) then blended ones (0x4), each list before its instancing.
    void record(gfx::CommandBuffer* commandBuffer, gfx::RenderPass* renderPass,
                uint32_t subpassIndex, uint32_t sceneFlags) const;
};

#define KS_LIGHT_CULLED_LIST_FIELDS(A, V)       \
    A(objects, ksstd::pmr::vector<const void*>) \
    V(lightOffset, uint32_t, {0xFFFFFFFFU})
struct LightCulledList {
    KS_RECORD(LightCulledList, KS_LIGHT_CULLED_LIST_FIELDS)
};
#undef KS_LIGHT_CULLED_LIST_FIELDS

struct SceneQuery {
    uint32_t culledIndex{0xFFFFFFFFU};
    uint32_t lightCulledIndex{0xFFFFFFFFU};
    uint32_t drawQueueIndex{0xFFFFFFFFU};
};

#define KS_FRAME_CULLING_FIELDS(A, V)                                                       \
    A(cullingQueries, ksstd::pmr::unordered_map<const scene::RenderScene*, CullingQueries>) \
    A(culledLists, ksstd::pmr::vector<ksstd::pmr::vector<const void*>>)                     \
    A(lightCullingQueries,                                                                  \
      ksstd::pmr::unordered_map<const scene::RenderScene*, LightCullingQueries>)            \
    A(lightCulledLists, ksstd::pmr::vector<LightCulledList>)                                \
    A(drawQueueIndex, ksstd::pmr::unordered_map<DrawQueueKey, uint32_t, DrawQueueKeyHash>)  \
    A(drawQueues, LastFirstVector<DrawQueue>)                                               \
    A(sceneQueries, ksstd::pmr::flat_map<uint32_t, SceneQuery>)                             \
    V(numCullingQueries, uint32_t, {0})                                                     \
    V(numLightCullingQueries, uint32_t, {0})                                                \
    V(numDrawQueues, uint32_t, {0})                                                         \
    V(indirectDrawID, uint32_t, {0xFFFFFFFFU})                                              \
    V(lightCullingEnabled, bool, {true})
// The culled lists and render queues of a frame, reused from frame to frame: the counters say
// how many entries are live.
class FrameCulling {
public:
    using CullingQueries =
        ksstd::pmr::unordered_map<FrustumQueryKey, uint32_t, FrustumQueryKeyHash>;
    using LightCullingQueries =
        ksstd::pmr::unordered_map<LightQueryKey, uint32_t, LightQueryKeyHash>;

    KS_RECORD_DECLARE(FrameCulling, KS_FRAME_CULLING_FIELDS, FIXED)

    // Per-frame reset; records beyond the counters keep their storage.
    void clear();
    // Gathers the frame's scene queries and fills the render queues.
    void buildQueues(const RenderGraph& renderGraph, const LayoutGraph& layoutGraph,
                     NativePipeline& pipeline);

    // The culled-list index of the scene vertex's frustum query, made when new.
    uint32_t findOrAddCullingQuery(const SceneDraw& sceneData);
    // The light-culled index, or 0xFFFFFFFF when light-bounds culling does not apply.
    uint32_t findOrAddLightCullingQuery(const SceneDraw& sceneData, uint32_t culledIndex);
    // A shared queue ORs in sceneFlags & 0x7; a new one keeps sceneFlags & 0x200f.
    uint32_t findOrAddDrawQueue(const DrawQueueKey& key, uint32_t sceneFlags,
                                const scene::Camera* camera);
};

// ---------------------------------------------------------------------------------------------
// Forward lights: one buffer with a block-sized element per light of the frame.

// The library and the device are not owned.
#define KS_FORWARD_LIGHT_DATA_FIELDS(A, V)             \
    A(bytes, ksstd::pmr::vector<char>)                 \
    V(library, NativeProgramLibrary*, {nullptr})       \
    V(device, gfx::Device*, {nullptr})                 \
    V(elementSize, uint32_t, {0})                      \
    V(capacity, uint32_t, {16})                        \
    V(binding, uint32_t, {0xFFFFFFFFU})                \
    V(rebindNeeded, bool, {false})                     \
    V(lightBuffer, IntrusivePtr<gfx::Buffer>)          \
    V(firstElementView, IntrusivePtr<gfx::Buffer>)     \
    A(lights, ksstd::pmr::vector<const scene::Light*>) \
    A(slotOf, ksstd::pmr::flat_map<const scene::Light*, uint32_t>)
struct ForwardLightData {
    KS_RECORD_DECLARE(ForwardLightData, KS_FORWARD_LIGHT_DATA_FIELDS, FIXED)

    // Sizes the element from the library's "KSForwardLight" block and makes the buffer and the
    // first-element view. A library without that block, its uniform block or its binding
    // raises std::out_of_range before anything is made.
    void init(NativeProgramLibrary* library, gfx::Device* device, uint32_t capacity);

    // The byte offset of the light's element; 0xFFFFFFFF without a light buffer.
    uint32_t addLight(const scene::Light* light, bool hdr, const scene::Shadows* shadows,
                      float exposure);
    void reset();
    // Gives each light-culling query its light's offset, and each queue of such a query.
    void collectLights(FrameCulling& frameCulling, bool hdr, const scene::Shadows* shadows);
    void upload(gfx::CommandBuffer* commandBuffer);
    void bindToLocalSets(const FrameCulling& frameCulling);
};

// ---------------------------------------------------------------------------------------------
// The pipeline's per-frame and per-layout resources.

// Instanced buffers a frame used, kept until the frame is known to be finished.
class FrameResourceGroup {
public:
    FrameResourceGroup();
    FrameResourceGroup(FrameResourceGroup&& rhs) noexcept;
    FrameResourceGroup& operator=(FrameResourceGroup&& rhs) noexcept;
    ~FrameResourceGroup();

    struct PointerHash {
        size_t operator()(const IntrusivePtr<pipeline::InstancedBuffer>& p) const noexcept {
            return std::hash<const void*>{}(p.get());
        }
    };
    boost::unordered_set<IntrusivePtr<pipeline::InstancedBuffer>, PointerHash> instancingBuffers;

private:
    void clearBuffers();
};

class PipelineContext {
public:
    using allocator_type = PmrAllocator;

    PipelineContext(std::unique_ptr<gfx::DefaultResource> defaultResources,
                    const allocator_type& alloc);
    PipelineContext(const PipelineContext&) = delete;
    PipelineContext& operator=(const PipelineContext&) = delete;
    ~PipelineContext();

    // Drops the frame groups whose fence has passed, then hands every pooled uniform buffer and
    // descriptor set back to its pool.
    void recycleFinished(uint64_t completedFence);

    std::unique_ptr<gfx::DefaultResource> defaultResources;
    uint64_t fence{0};
    // The frame groups and the culling's maps empty and refill every frame: their nodes go back
    // to this pool and come out of it again, not to and from the heap.
    boost::container::pmr::unsynchronized_pool_resource framePool;
    ksstd::pmr::map<uint64_t, FrameResourceGroup> fenceGroups;
    LastFirstVector<LayoutNodeResources> layoutResources;
    IntrusivePtr<gfx::Buffer> quadVertexBuffer;
    IntrusivePtr<gfx::Buffer> quadIndexBuffer;
    IntrusivePtr<gfx::InputAssembler> quadInputAssembler;
    FrameCulling frameCulling;
    ForwardLightData forwardLights;
    // Scene vertices (by id and name) whose fault was logged, one set per fault: a script's
    // graph repeats it every frame, so it is logged once, and again only after the scene got
    // past that check.
    std::set<std::string, std::less<>> unboundScenesReported;
    std::set<std::string, std::less<>> unqueuedScenesReported;
};

// What a behaviour attached to a pass, queue or command is: the executor calls it when it finds
// the vertex's behaviour name in the matching map.
class CustomBehavior {
public:
    virtual ~CustomBehavior() = default;
    // Called in place of the executor's own recording of the vertex, with the registry's
    // custom context.
    virtual void begin(const std::shared_ptr<CustomBehavior>& /*customContext*/,
                       uint32_t /*vertex*/) {}
    virtual void end(const std::shared_ptr<CustomBehavior>& /*customContext*/,
                     uint32_t /*vertex*/) {}
};

#define KS_CUSTOM_BEHAVIOR_REGISTRY_FIELDS(A, V)      \
    V(customContext, std::shared_ptr<CustomBehavior>) \
    A(customContexts, BehaviorMap)                    \
    A(renderPassBehaviors, BehaviorMap)               \
    A(renderSubpassBehaviors, BehaviorMap)            \
    A(computeSubpassBehaviors, BehaviorMap)           \
    A(computePassBehaviors, BehaviorMap)              \
    A(renderQueueBehaviors, BehaviorMap)              \
    A(renderCommandBehaviors, BehaviorMap)
// Named native extensions. Nothing here fills the maps.
class CustomBehaviorRegistry {
public:
    using BehaviorMap = ksstd::pmr::map<ksstd::pmr::string, std::shared_ptr<CustomBehavior>>;

    KS_RECORD_DECLARE(CustomBehaviorRegistry, KS_CUSTOM_BEHAVIOR_REGISTRY_FIELDS, FIXED)
};

} // namespace ks::render
