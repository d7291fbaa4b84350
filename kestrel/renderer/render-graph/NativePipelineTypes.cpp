#include "kestrel/renderer/render-graph/NativePipelineTypes.h"

#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/renderer/pipeline/classic/InstancedBuffer.h"

#include <boost/container_hash/hash.hpp>

#include <stdexcept>

namespace ks::render {

namespace {

// A set back from the pool holds another frame's textures and samplers (input attachments past
// this pass's entries, samplers a draw did not set): the frame writes into an empty one. Every
// buffer slot is bound again by whoever fills the set.
void clearImages(gfx::DescriptorSet* set) {
    const gfx::DescriptorSetLayout* layout = set->getLayout();
    if (layout == nullptr) return;
    for (const gfx::DescriptorSetLayoutBinding& binding : layout->getBindings()) {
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
    for (auto& p : from) to.emplace_back(std::move(p));
    from.clear();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// UniformBufferRecycler

UniformBufferRecycler::UniformBufferRecycler(const allocator_type& alloc)
    : usedBuffers(alloc), usedViews(alloc), freeBuffers(alloc), freeViews(alloc) {}

UniformBufferRecycler::UniformBufferRecycler(UniformBufferRecycler&& rhs,
                                             const allocator_type& alloc)
    : device(rhs.device),
      bufferSize(rhs.bufferSize),
      useViews(rhs.useViews),
      usedBuffers(std::move(rhs.usedBuffers), alloc),
      usedViews(std::move(rhs.usedViews), alloc),
      freeBuffers(std::move(rhs.freeBuffers), alloc),
      freeViews(std::move(rhs.freeViews), alloc) {}

UniformBufferRecycler::UniformBufferRecycler(UniformBufferRecycler&& rhs) noexcept = default;
UniformBufferRecycler& UniformBufferRecycler::operator=(UniformBufferRecycler&& rhs) = default;
UniformBufferRecycler::~UniformBufferRecycler() = default;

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
            view.buffer = buffer.get();
            view.offset = 0;
            view.range = bufferSize;
            freeViews.emplace_back(device->createBuffer(view));
        }
        freeBuffers.emplace_back(std::move(buffer));
    }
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

UniformBlockData::UniformBlockData(const allocator_type& alloc) : cpuData(alloc), pool(alloc) {}
UniformBlockData::UniformBlockData(UniformBlockData&& rhs, const allocator_type& alloc)
    : cpuData(std::move(rhs.cpuData), alloc), pool(std::move(rhs.pool), alloc) {}
UniformBlockData::UniformBlockData(UniformBlockData&& rhs) noexcept = default;
UniformBlockData& UniformBlockData::operator=(UniformBlockData&& rhs) = default;
UniformBlockData::~UniformBlockData() = default;

void UniformBlockData::setup(gfx::Device* device, uint32_t size, bool useViews) {
    cpuData.resize(size, 0);
    pool.device = device;
    pool.bufferSize = size;
    pool.useViews = useViews;
}

gfx::Buffer* UniformBlockData::upload() {
    gfx::Buffer* bound = pool.acquire();
    // With views the bytes go to the buffer behind the view.
    gfx::Buffer* target = pool.useViews ? pool.usedBuffers.back().get() : bound;
    target->update(cpuData.data(), static_cast<uint32_t>(cpuData.size()));
    return bound;
}

// ---------------------------------------------------------------------------------------------
// DescriptorSetRecycler

DescriptorSetRecycler::DescriptorSetRecycler(const allocator_type& alloc)
    : usedSets(alloc), freeSets(alloc) {}
DescriptorSetRecycler::DescriptorSetRecycler(DescriptorSetRecycler&& rhs,
                                             const allocator_type& alloc)
    : device(rhs.device),
      layout(std::move(rhs.layout)),
      usedSets(std::move(rhs.usedSets), alloc),
      freeSets(std::move(rhs.freeSets), alloc) {}
DescriptorSetRecycler::DescriptorSetRecycler(DescriptorSetRecycler&& rhs) noexcept = default;
DescriptorSetRecycler& DescriptorSetRecycler::operator=(DescriptorSetRecycler&& rhs) = default;
DescriptorSetRecycler::~DescriptorSetRecycler() = default;

void DescriptorSetRecycler::reset(gfx::Device* device,
                                  IntrusivePtr<gfx::DescriptorSetLayout> layout) {
    this->device = device;
    this->layout = std::move(layout);
}

gfx::DescriptorSet* DescriptorSetRecycler::allocate() {
    if (freeSets.empty()) {
        gfx::DescriptorSetInfo info;
        info.layout = layout.get();
        freeSets.emplace_back(device->createDescriptorSet(info));
    } else {
        clearImages(freeSets.back().get());
    }
    usedSets.emplace_back(std::move(freeSets.back()));
    freeSets.pop_back();
    return usedSets.back().get();
}

gfx::DescriptorSet* DescriptorSetRecycler::current() const {
    return usedSets.empty() ? nullptr : usedSets.back().get();
}

void DescriptorSetRecycler::recycle() { moveAll(usedSets, freeSets); }

// ---------------------------------------------------------------------------------------------
// LayoutNodeResources

LayoutNodeResources::LayoutNodeResources(const allocator_type& alloc)
    : uniformBlocks(alloc), setRecycler(alloc) {
    uniformBlocks.max_load_factor(1.0F);
}
LayoutNodeResources::LayoutNodeResources(LayoutNodeResources&& rhs, const allocator_type& alloc)
    : uniformBlocks(std::move(rhs.uniformBlocks), alloc),
      setRecycler(std::move(rhs.setRecycler), alloc) {}
LayoutNodeResources::LayoutNodeResources(LayoutNodeResources&& rhs) noexcept = default;
LayoutNodeResources& LayoutNodeResources::operator=(LayoutNodeResources&& rhs) = default;
LayoutNodeResources::~LayoutNodeResources() = default;

UniformBlockData& LayoutNodeResources::findOrAddBlock(uint32_t nameID) {
    return uniformBlocks.try_emplace(nameID).first->second;
}

// ---------------------------------------------------------------------------------------------
// Culling records

size_t FrustumQueryKeyHash::operator()(const FrustumQueryKey& key) const noexcept {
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
    size_t seed = 0;
    boost::hash_combine(seed, key.culledIndex);
    boost::hash_combine(seed, key.lightCulledIndex);
    boost::hash_combine(seed, key.phaseLayoutID);
    return seed;
}

InstancingQueue::InstancingQueue(const allocator_type& alloc)
    : instancedBuffers(alloc), passIndex(alloc), ownedBuffers(alloc) {
    passIndex.max_load_factor(1.0F);
}
InstancingQueue::InstancingQueue(InstancingQueue&& rhs, const allocator_type& alloc)
    : instancedBuffers(std::move(rhs.instancedBuffers), alloc),
      passIndex(std::move(rhs.passIndex), alloc),
      ownedBuffers(std::move(rhs.ownedBuffers), alloc) {}
InstancingQueue::InstancingQueue(InstancingQueue&& rhs) noexcept = default;
InstancingQueue& InstancingQueue::operator=(InstancingQueue&& rhs) = default;
InstancingQueue::~InstancingQueue() = default;

DrawQueue::DrawQueue(const allocator_type& alloc)
    : opaqueDraws(alloc),
      blendDraws(alloc),
      probeModels(alloc),
      opaqueInstancing(alloc),
      blendInstancing(alloc) {}
DrawQueue::DrawQueue(DrawQueue&& rhs, const allocator_type& alloc)
    : opaqueDraws(std::move(rhs.opaqueDraws), alloc),
      blendDraws(std::move(rhs.blendDraws), alloc),
      probeModels(std::move(rhs.probeModels), alloc),
      opaqueInstancing(std::move(rhs.opaqueInstancing), alloc),
      blendInstancing(std::move(rhs.blendInstancing), alloc),
      camera(rhs.camera),
      cullingFlags(rhs.cullingFlags),
      lightIndex(rhs.lightIndex) {}
DrawQueue::DrawQueue(DrawQueue&& rhs) noexcept = default;
DrawQueue& DrawQueue::operator=(DrawQueue&& rhs) = default;
DrawQueue::~DrawQueue() = default;

FrameCulling::FrameCulling(const allocator_type& alloc)
    : cullingQueries(alloc),
      culledLists(alloc),
      lightCullingQueries(alloc),
      lightCulledLists(alloc),
      drawQueueIndex(alloc),
      drawQueues(alloc),
      sceneQueries(alloc) {
    cullingQueries.max_load_factor(1.0F);
    lightCullingQueries.max_load_factor(1.0F);
    drawQueueIndex.max_load_factor(1.0F);
}

// Reverse declaration order; the queues last first.
FrameCulling::~FrameCulling() = default;

// ---------------------------------------------------------------------------------------------
// ForwardLightData

ForwardLightData::ForwardLightData(const allocator_type& alloc)
    : bytes(alloc), lights(alloc), slotOf(alloc) {}

ForwardLightData::~ForwardLightData() {
    // Slot index and light list, the view and the buffer, then the bytes.
    slotOf.clear();
    lights.clear();
    firstElementView = nullptr;
    lightBuffer = nullptr;
}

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
    view.range = elementSize;
    firstElementView = device->createBuffer(view);

    bytes.resize(static_cast<size_t>(elementSize) * capacity, 0);
    lights.reserve(capacity);
    slotOf.reserve(capacity);
    rebindNeeded = true;
}

// ---------------------------------------------------------------------------------------------
// Context and registry

FrameResourceGroup::FrameResourceGroup() = default;
FrameResourceGroup::FrameResourceGroup(FrameResourceGroup&& rhs) noexcept = default;
FrameResourceGroup& FrameResourceGroup::operator=(FrameResourceGroup&& rhs) noexcept {
    if (this != &rhs) {
        clearBuffers();
        instancingBuffers = std::move(rhs.instancingBuffers);
        rhs.instancingBuffers.clear();
    }
    return *this;
}

// A buffer of a finished frame keeps no instances into the next use.
FrameResourceGroup::~FrameResourceGroup() { clearBuffers(); }

void FrameResourceGroup::clearBuffers() {
    for (const IntrusivePtr<pipeline::InstancedBuffer>& buffer : instancingBuffers) {
        if (buffer) buffer->clear();
    }
}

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

CustomBehaviorRegistry::CustomBehaviorRegistry(const allocator_type& alloc)
    : customContexts(alloc),
      renderPassBehaviors(alloc),
      renderSubpassBehaviors(alloc),
      computeSubpassBehaviors(alloc),
      computePassBehaviors(alloc),
      renderQueueBehaviors(alloc),
      renderCommandBehaviors(alloc) {}

// Members go in reverse: the maps from the last to the first, then the context.
CustomBehaviorRegistry::~CustomBehaviorRegistry() = default;

} // namespace ks::render
