/*
 * Keeps the graphics objects and records that a frame needs and reuses them from one frame to the
 * next. Uniform data is written to a block's CPU copy and uploaded into a pooled buffer, while
 * descriptor sets come from a pool per layout vertex. Both kinds of pool work with a free list and
 * a used list: handing out moves an object from the first to the second, and a recycle moves them
 * all back. The hashes here key the culling lookups, and the forward-light code sizes and creates
 * one buffer shared by the lights. The pipeline context owns these parts, and its frame pool feeds
 * the containers that refill every frame.
 */
#include "kestrel/renderer/render-graph/NativePipelineTypes.h"

#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"

#include <boost/container_hash/hash.hpp>

#include <stdexcept>

namespace ks::render {

namespace {

// A set back from the pool holds another frame's textures and samplers (input attachments past
// this pass's entries, samplers a draw did not set): the frame writes into an empty one. Every
// buffer slot is bound again by whoever fills the set.
void clearImages(gfx::DescriptorSet* set) {
    // A set without a layout has no bindings to walk, so it is left as it is.
    const gfx::DescriptorSetLayout* layout = set->getLayout();
    if (layout == nullptr) return;
    for (const gfx::DescriptorSetLayoutBinding& binding : layout->getBindings()) {
        // A binding can be an array, so each element is checked by itself. Slots that are already
        // empty are skipped, and a set without images gets no writes at all.
        for (uint32_t i = 0; i != binding.count; ++i) {
            if (set->getTexture(binding.binding, i) != nullptr) {
                set->bindTexture(binding.binding, nullptr, i);
            }
            if (set->getSampler(binding.binding, i) != nullptr) {
                set->bindSampler(binding.binding, nullptr, i);
            }
        }
    }
}

// Appends every entry of from to to, in order, and empties from; counts do not change.
template <class List>
void moveAll(List& from, List& to) {
    // Moving hands over each pointer's reference, so no object is released on the way. The clear
    // afterwards removes the emptied pointers but keeps the storage of from for the next frame.
    for (auto& p : from) to.emplace_back(std::move(p));
    from.clear();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// UniformBufferRecycler

KS_RECORD_DEFINE(UniformBufferRecycler, KS_UNIFORM_BUFFER_RECYCLER_FIELDS, MOVE)
UniformBufferRecycler::~UniformBufferRecycler() = default;

// Buffers and views are pushed and popped in step, so testing freeBuffers alone is enough and a
// view stays with its buffer. With free buffers A, B and views a, b, the first call moves B and b
// to the used lists and returns b. This holds only while useViews keeps its value as long as
// anything is pooled.
gfx::Buffer* UniformBufferRecycler::acquire() {
    if (freeBuffers.empty()) {
        gfx::BufferInfo info;
        info.usage = gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST;
        info.memUsage = gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST;
        info.size = bufferSize;
        info.stride = bufferSize;
        IntrusivePtr<gfx::Buffer> buffer(device->createBuffer(info));
        if (useViews) {
            gfx::BufferViewInfo view;
            // The view has to be made before the buffer pointer is moved into the free list, since
            // the move leaves the local pointer empty.
            view.buffer = buffer.get();
            view.offset = 0;
            view.range = bufferSize;
            freeViews.emplace_back(device->createBuffer(view));
        }
        freeBuffers.emplace_back(std::move(buffer));
    }
    // The used list holds the reference, so the caller gets a borrowed pointer and must not
    // release it.
    usedBuffers.emplace_back(std::move(freeBuffers.back()));
    freeBuffers.pop_back();
    if (!useViews) return usedBuffers.back().get();
    usedViews.emplace_back(std::move(freeViews.back()));
    freeViews.pop_back();
    return usedViews.back().get();
}

void UniformBufferRecycler::recycle() {
    moveAll(usedBuffers, freeBuffers);
    moveAll(usedViews, freeViews);
}

// ---------------------------------------------------------------------------------------------
// UniformBlockData

KS_RECORD_DEFINE(UniformBlockData, KS_UNIFORM_BLOCK_DATA_FIELDS, MOVE)
UniformBlockData::~UniformBlockData() = default;

// No buffer is made here; the first upload creates one from these settings.
void UniformBlockData::setup(gfx::Device* device, uint32_t size, bool useViews) {
    cpuData.resize(size, 0);
    pool.device = device;
    pool.bufferSize = size;
    pool.useViews = useViews;
}

// Each call takes another buffer, so bytes uploaded earlier in the frame stay intact for the draws
// that bound them. Three uploads between two recycles occupy three buffers, which later frames
// then share out again.
gfx::Buffer* UniformBlockData::upload() {
    gfx::Buffer* bound = pool.acquire();
    // With views the bytes go to the buffer behind the view.
    gfx::Buffer* target = pool.useViews ? pool.usedBuffers.back().get() : bound;
    target->update(cpuData.data(), static_cast<uint32_t>(cpuData.size()));
    return bound;
}

// ---------------------------------------------------------------------------------------------
// DescriptorSetRecycler

KS_RECORD_DEFINE(DescriptorSetRecycler, KS_DESCRIPTOR_SET_RECYCLER_FIELDS, MOVE)
DescriptorSetRecycler::~DescriptorSetRecycler() = default;

// Must run before the first allocate, which creates sets from this device and layout.
void DescriptorSetRecycler::reset(gfx::Device* device,
                                  IntrusivePtr<gfx::DescriptorSetLayout> layout) {
    this->device = device;
    this->layout = std::move(layout);
}

// Takes the last free set, so the order turns round between frames: after A then B are used and
// recycled, the next frame gets B first. Callers can't rely on a set's earlier contents and must
// fill it each time.
gfx::DescriptorSet* DescriptorSetRecycler::allocate() {
    if (freeSets.empty()) {
        gfx::DescriptorSetInfo info;
        info.layout = layout.get();
        freeSets.emplace_back(device->createDescriptorSet(info));
    } else {
        // Only a reused set needs this; one created just above has nothing bound yet.
        clearImages(freeSets.back().get());
    }
    usedSets.emplace_back(std::move(freeSets.back()));
    freeSets.pop_back();
    return usedSets.back().get();
}

gfx::DescriptorSet* DescriptorSetRecycler::current() const {
    return usedSets.empty() ? nullptr : usedSets.back().get();
}

// Pointers returned earlier still point to live sets, but the next allocate may hand out and
// rewrite the same ones.
void DescriptorSetRecycler::recycle() { moveAll(usedSets, freeSets); }

// ---------------------------------------------------------------------------------------------
// LayoutNodeResources

KS_RECORD_DEFINE(LayoutNodeResources, KS_LAYOUT_NODE_RESOURCES_FIELDS, MOVE,
                 uniformBlocks.max_load_factor(1.0F);)
LayoutNodeResources::~LayoutNodeResources() = default;

// A new entry is blank, with no device and a size of zero, so the caller must run setup on it
// before upload.
UniformBlockData& LayoutNodeResources::findOrAddBlock(uint32_t nameID) {
    return uniformBlocks.try_emplace(nameID).first->second;
}

// ---------------------------------------------------------------------------------------------
// Culling records

size_t FrustumQueryKeyHash::operator()(const FrustumQueryKey& key) const noexcept {
    // Every field that the key's equality compares goes into the seed, so a field added to the key
    // belongs here too. Pointers are hashed by address, not by what they point to.
    size_t seed = 0;
    boost::hash_combine(seed, key.camera);
    boost::hash_combine(seed, key.probe);
    boost::hash_combine(seed, key.light);
    boost::hash_combine(seed, key.level);
    boost::hash_combine(seed, key.castShadow);
    boost::hash_combine(seed, key.probeFlag);
    return seed;
}

size_t LightQueryKeyHash::operator()(const LightQueryKey& key) const noexcept {
    size_t seed = 0;
    boost::hash_combine(seed, key.culledIndex);
    boost::hash_combine(seed, key.camera);
    boost::hash_combine(seed, key.probe);
    boost::hash_combine(seed, key.shadingLight);
    return seed;
}

size_t DrawQueueKeyHash::operator()(const DrawQueueKey& key) const noexcept {
    // An unset index of 0xFFFFFFFF is hashed like any other value, so queues without a light query
    // share a key when their other two fields match.
    size_t seed = 0;
    boost::hash_combine(seed, key.culledIndex);
    boost::hash_combine(seed, key.lightCulledIndex);
    boost::hash_combine(seed, key.phaseLayoutID);
    return seed;
}

KS_RECORD_DEFINE(InstancingQueue, KS_INSTANCING_QUEUE_FIELDS, MOVE,
                 passIndex.max_load_factor(1.0F);)
InstancingQueue::~InstancingQueue() = default;

KS_RECORD_DEFINE(DrawQueue, KS_DRAW_QUEUE_FIELDS, MOVE)
DrawQueue::~DrawQueue() = default;

KS_RECORD_DEFINE(FrameCulling, KS_FRAME_CULLING_FIELDS, FIXED, cullingQueries.max_load_factor(1.0F);
                 lightCullingQueries.max_load_factor(1.0F); drawQueueIndex.max_load_factor(1.0F);)

// Reverse declaration order; the queues last first.
FrameCulling::~FrameCulling() = default;

// ---------------------------------------------------------------------------------------------
// ForwardLightData

KS_RECORD_DEFINE(ForwardLightData, KS_FORWARD_LIGHT_DATA_FIELDS, FIXED)

ForwardLightData::~ForwardLightData() {
    // Slot index and light list, the view and the buffer, then the bytes.
    slotOf.clear();
    lights.clear();
    // The view covers lightBuffer, so it is let go first.
    firstElementView = nullptr;
    lightBuffer = nullptr;
}

// The name leads to a descriptor id, and that id to both the block's members and its binding. When
// a lookup throws, only library and device have been set.
void ForwardLightData::init(NativeProgramLibrary* library, gfx::Device* device, uint32_t capacity) {
    this->library = library;
    this->device = device;
    const auto& g = library->layoutGraph;
    const auto& local = library->builtinLocalLayoutData;
    const auto id = g.descriptorIds.find(ksstd::pmr::string("KSForwardLight"));
    if (id == g.descriptorIds.end()) {
        throw std::out_of_range("at(boost::container::flat_map) out of range");
    }
    const auto block = local.uniformBlockMap.find(id->second);
    if (block == local.uniformBlockMap.end()) {
        throw std::out_of_range("unordered_map::at: key not found");
    }
    const auto binding = local.bindingIndex.find(id->second);
    if (binding == local.bindingIndex.end()) {
        throw std::out_of_range("flat_map::at key not found");
    }
    const uint32_t size = getUniformBlockSize(block->second.members);
    const uint32_t alignment = device->getCapabilities().uboOffsetAlignment;
    // Rounds the block size up to the device's offset alignment, so that every element can start
    // at a valid uniform offset. This needs a power of two: with size 300 and alignment 256, 555 &
    // ~255 gives 512, and the fourth element starts at byte 1536.
    elementSize = (size + alignment - 1) & ~(alignment - 1);
    this->capacity = capacity;
    this->binding = binding->second;

    gfx::BufferInfo info;
    info.usage = gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST;
    info.memUsage = gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST;
    info.size = elementSize * capacity;
    info.stride = elementSize;
    lightBuffer = device->createBuffer(info);
    gfx::BufferViewInfo view;
    view.buffer = lightBuffer.get();
    view.offset = 0;
    // The view spans a single element, so a shader sees one light at a time, picked by its byte
    // offset.
    view.range = elementSize;
    firstElementView = device->createBuffer(view);

    // The CPU copy matches the buffer's layout byte for byte, with all elements zero at first.
    bytes.resize(static_cast<size_t>(elementSize) * capacity, 0);
    lights.reserve(capacity);
    slotOf.reserve(capacity);
    // The view is new, so no descriptor set can hold it yet.
    rebindNeeded = true;
}

// ---------------------------------------------------------------------------------------------
// Context and registry

FrameResourceGroup::FrameResourceGroup() = default;
FrameResourceGroup::FrameResourceGroup(FrameResourceGroup&& rhs) noexcept = default;
FrameResourceGroup& FrameResourceGroup::operator=(FrameResourceGroup&& rhs) noexcept {
    if (this != &rhs) {
        // The buffers held until now lose their instances just as they would on destruction.
        // Without the self-assignment test above, assigning a group to itself would wipe its own
        // buffers.
        clearBuffers();
        instancingBuffers = std::move(rhs.instancingBuffers);
        // A moved-from set may still hold entries, and the destructor of rhs would then clear
        // buffers that now belong to this group.
        rhs.instancingBuffers.clear();
    }
    return *this;
}

// A buffer of a finished frame keeps no instances into the next use.
FrameResourceGroup::~FrameResourceGroup() { clearBuffers(); }

// Empties the instances inside each buffer but leaves the set itself filled, so the buffers stay
// referenced. Null entries are skipped.
void FrameResourceGroup::clearBuffers() {
    for (const IntrusivePtr<pipeline::InstancedBuffer>& buffer : instancingBuffers) {
        if (buffer) buffer->clear();
    }
}

// fenceGroups and frameCulling keep the address of framePool, so it must be declared before them
// and outlive them. The layout records and the forward lights last across frames and use the
// caller's resource directly.
PipelineContext::PipelineContext(std::unique_ptr<gfx::DefaultResource> defaultResources,
                                 const allocator_type& alloc)
    : defaultResources(std::move(defaultResources)),
      framePool(alloc.resource()),
      fenceGroups(PmrAllocator(&framePool)),
      layoutResources(alloc),
      frameCulling(PmrAllocator(&framePool)),
      forwardLights(alloc) {}

// Reverse declaration order: the light data, the culling, the quad objects, the layout records
// (last first), the frame groups, the default resources.
PipelineContext::~PipelineContext() = default;

KS_RECORD_DEFINE(CustomBehaviorRegistry, KS_CUSTOM_BEHAVIOR_REGISTRY_FIELDS, FIXED)

// Members go in reverse: the maps from the last to the first, then the context.
CustomBehaviorRegistry::~CustomBehaviorRegistry() = default;

} // namespace ks::render
