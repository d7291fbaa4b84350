/*
 * Fills the shared descriptions of the global and local descriptor set layouts, and owns the
 * global set plus one copy of it per light. activate creates the samplers, default texture, layout
 * and global set. From then on each bind call writes to the global set and to the per-light sets,
 * and update runs over the same sets. While there is no global set, binds are held in the pending
 * maps, and the getBound methods answer from there.
 */
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/render-runtime/ShaderBindings.h"

#include <algorithm>

namespace ks::pipeline {

namespace {

// Shared by all managers; goes up once for each run of setDescriptorSetLayout.
uint32_t gLayoutFillCount = 0;

// Uniforms other than the joints take this many vertex vectors; each joint takes three.
constexpr uint32_t RESERVED_VERTEX_VECTORS = 38;
// The cap is reached at 38 + 3 * 256 = 806 vertex vectors.
constexpr uint32_t MAX_UNIFORM_JOINTS = 256;
// The size of the "KSShadow" block.
constexpr uint32_t SHADOW_BLOCK_SIZE = 256;
// Must agree with the size setDescriptorSetLayout gives the global bindings, since the copy for a
// light walks this many slots.
constexpr uint32_t GLOBAL_BINDING_COUNT = 8;
constexpr uint32_t SHADOW_BINDING = 2;

gfx::SamplerInfo samplerInfo(gfx::Filter filter) { return gfx::clampedSamplerInfo(filter); }

// Looks up without adding an entry; a binding that was never set gives null. The pointer is
// borrowed from the map.
template <typename Held>
auto findPending(const std::unordered_map<uint32_t, Held>& pending, uint32_t binding) {
    const auto it = pending.find(binding);
    return it == pending.end() ? nullptr : &*it->second;
}

// Files the block twice, by name and by binding index. Indexing does not grow the list, so
// bindings must be resized beforehand.
void place(DescriptorSetLayoutInfos& infos, const BuiltinBlock& block) {
    infos.blocks[block.name] = block.layout();
    infos.bindings[block.binding] = block.descriptor();
}

void place(DescriptorSetLayoutInfos& infos, const BuiltinSampler& sampler) {
    infos.samplers[sampler.name] = sampler.layout();
    infos.bindings[sampler.binding] = sampler.descriptor();
}

void placeStorage(DescriptorSetLayoutInfos& infos, const BuiltinSampler& image) {
    infos.storeImages[image.name] = image.storageLayout();
    infos.bindings[image.binding] = image.descriptor();
}

} // namespace

void GlobalDSManager::setDescriptorSetLayout() {
    ++gLayoutFillCount;
    // Highest usable binding is 7 here and 18 in the local list; a new entry beyond that needs a
    // larger size first.
    globalLayoutInfos.bindings.resize(8);
    localLayoutInfos.bindings.resize(19);

    DescriptorSetLayoutInfos& global = globalLayoutInfos;
    place(global, UBOGlobal::get());
    place(global, UBOCamera::get());
    place(global, UBOShadow::get());
    place(global, UBOCSM::get());
    place(global, SHADOWMAP::get());
    place(global, ENVIRONMENT::get());
    place(global, SPOTSHADOWMAP::get());
    place(global, DIFFUSEMAP::get());

    // Entries sharing a binding: the later one's description stays (they are identical).
    DescriptorSetLayoutInfos& local = localLayoutInfos;
    place(local, UBOLocalBatched::get());
    place(local, UBOLocal::get());
    place(local, UBOWorldBound::get());
    place(local, UBOForwardLight::get());
    place(local, UBOSkinningTexture::get());
    place(local, UBOSkinningAnimation::get());
    place(local, UBOSkinning::get());
    place(local, UBOMorph::get());
    place(local, UBOUILocal::get());
    place(local, UBOSH::get());
    place(local, JOINTTEXTURE::get());
    place(local, REALTIMEJOINTTEXTURE::get());
    place(local, POSITIONMORPH::get());
    place(local, NORMALMORPH::get());
    place(local, TANGENTMORPH::get());
    place(local, LIGHTMAPTEXTURE::get());
    place(local, SPRITETEXTURE::get());
    place(local, REFLECTIONTEXTURE::get());
    placeStorage(local, REFLECTIONSTORAGE::get());
    place(local, REFLECTIONPROBECUBEMAP::get());
    place(local, REFLECTIONPROBEPLANARMAP::get());
    place(local, REFLECTIONPROBEDATAMAP::get());
    place(local, REFLECTIONPROBEBLENDCUBEMAP::get());
}

uint32_t GlobalDSManager::getLayoutFillCount() { return gLayoutFillCount; }

GlobalDSManager::GlobalDSManager() = default;

GlobalDSManager::~GlobalDSManager() = default;

// Joints that fit in the vectors left over, rounded down: 256 vectors give (256 - 38) / 3 = 72.
// The early return keeps the unsigned subtraction from wrapping for devices with fewer than 38.
uint32_t GlobalDSManager::jointCapacityFor(uint32_t maxVertexUniformVectors) {
    if (maxVertexUniformVectors < RESERVED_VERTEX_VECTORS) return 0;
    return std::min((maxVertexUniformVectors - RESERVED_VERTEX_VECTORS) / 3, MAX_UNIFORM_JOINTS);
}

void GlobalDSManager::activate(gfx::Device* device) {
    _device = device;
    if (!device) return;

    _linearSampler = device->getSampler(samplerInfo(gfx::Filter::LINEAR));
    _pointSampler = device->getSampler(samplerInfo(gfx::Filter::POINT));

    const uint32_t capacity = jointCapacityFor(device->getCapabilities().maxVertexUniformVectors);
    // The capacity is set before setDescriptorSetLayout runs below, because that call reads the
    // skinning block's layout.
    SkinningJointCapacity::jointUniformCapacity = capacity;
    UBOSkinning::initLayout(capacity);

    // Stands in wherever bindTexture is given null.
    _defaultTexture = device->createTexture(
        gfx::texture2DInfo(gfx::TextureUsageBit::SAMPLED, gfx::Format::RGBA8, 2, 2));

    setDescriptorSetLayout();

    gfx::DescriptorSetLayoutInfo layoutInfo;
    layoutInfo.bindings = globalLayoutInfos.bindings;
    IntrusivePtr<gfx::DescriptorSetLayout> layout = device->createDescriptorSetLayout(layoutInfo);
    // The old global set goes before the layout it reads; destroyed, a script still holding it
    // names no layout.
    retireGlobalDescriptorSet();
    _globalDescriptorSet = device->createDescriptorSet({layout.get()});
    // Kept because getOrCreateDescriptorSet builds the per-light sets from this same layout.
    _descriptorSetLayout = layout;
}

// Reaches the per-light sets as well, so a light's copy follows changes made after it was created.
void GlobalDSManager::bindBuffer(uint32_t binding, gfx::Buffer* buffer) {
    if (!_globalDescriptorSet) _pendingBuffers[binding] = buffer;
    if (_globalDescriptorSet) _globalDescriptorSet->bindBuffer(binding, buffer, 0);
    for (auto& [light, entry] : _perLightSets) {
        if (entry.set) entry.set->bindBuffer(binding, buffer, 0);
    }
}

void GlobalDSManager::bindSampler(uint32_t binding, gfx::Sampler* sampler) {
    // Waits as the device's own sampler of the record: a script's own may go first.
    if (!_globalDescriptorSet) _pendingSamplers[binding] = gfx::deviceSamplerFor(sampler);
    if (_globalDescriptorSet) _globalDescriptorSet->bindSampler(binding, sampler, 0);
    for (auto& [light, entry] : _perLightSets) {
        if (entry.set) entry.set->bindSampler(binding, sampler, 0);
    }
}

void GlobalDSManager::bindTexture(uint32_t binding, gfx::Texture* texture) {
    // The pending map keeps the null itself; the default texture replaces it only for the sets.
    if (!_globalDescriptorSet) _pendingTextures[binding] = texture;
    gfx::Texture* bound = texture ? texture : _defaultTexture.get();
    if (_globalDescriptorSet) _globalDescriptorSet->bindTexture(binding, bound, 0);
    for (auto& [light, entry] : _perLightSets) {
        if (entry.set) entry.set->bindTexture(binding, bound, 0);
    }
}

void GlobalDSManager::update() {
    if (_globalDescriptorSet) _globalDescriptorSet->update();
    for (auto& [light, entry] : _perLightSets) {
        if (entry.set) entry.set->update();
    }
}

// The light is only a map key and is not dereferenced, so null would get a set of its own. The
// first call for a light builds its set, later calls return the same one; the manager keeps
// ownership.
gfx::DescriptorSet* GlobalDSManager::getOrCreateDescriptorSet(const scene::Light* light) {
    const auto found = _perLightSets.find(light);
    if (found != _perLightSets.end() && found->second.set) return found->second.set.get();
    // Nothing to copy from before activation.
    if (!_device || !_descriptorSetLayout || !_globalDescriptorSet) return nullptr;

    IntrusivePtr<gfx::DescriptorSet> set =
        _device->createDescriptorSet({_descriptorSetLayout.get()});
    _perLightSets[light] = {_descriptorSetLayout, _defaultTexture, set};

    // Copies what the global set holds at this moment and skips empty slots. Later changes arrive
    // through the bind methods.
    for (uint32_t binding = 0; binding < GLOBAL_BINDING_COUNT; ++binding) {
        if (gfx::Buffer* buffer = _globalDescriptorSet->getBuffer(binding)) {
            set->bindBuffer(binding, buffer, 0);
        }
        if (gfx::Sampler* sampler = _globalDescriptorSet->getSampler(binding)) {
            set->bindSampler(binding, sampler, 0);
        }
        if (gfx::Texture* texture = _globalDescriptorSet->getTexture(binding)) {
            set->bindTexture(binding, texture, 0);
        }
    }

    gfx::BufferInfo bufferInfo;
    bufferInfo.usage = gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST;
    bufferInfo.memUsage = gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST;
    bufferInfo.size = SHADOW_BLOCK_SIZE;
    bufferInfo.stride = SHADOW_BLOCK_SIZE;
    IntrusivePtr<gfx::Buffer> shadowBuffer = _device->createBuffer(bufferInfo);
    // The manager holds on to the buffer, as the local pointer ends with this call.
    _shadowBuffers.push_back(shadowBuffer);

    // Has to follow the copy loop, which would otherwise put the global set's buffer back in this
    // slot and leave the light without its own shadow block.
    set->bindBuffer(SHADOW_BINDING, shadowBuffer.get(), 0);
    set->update();
    return set.get();
}

// Does nothing on a first activation, when there is no set yet. Clearing the pointer is also what
// sends binds and the getBound methods back to the pending maps.
void GlobalDSManager::retireGlobalDescriptorSet() {
    if (_globalDescriptorSet) _globalDescriptorSet->destroy();
    _globalDescriptorSet = nullptr;
}

// The sets go before the layout, samplers and default texture they were made with. The device
// pointer and pending maps stay, but getOrCreateDescriptorSet returns null until the next
// activate, since layout and global set are gone.
void GlobalDSManager::destroy() {
    _shadowBuffers.clear();
    _perLightSets.clear();
    retireGlobalDescriptorSet();
    _descriptorSetLayout = nullptr;
    _linearSampler = nullptr;
    _pointSampler = nullptr;
    _defaultTexture = nullptr;
}

// The answer for a texture bound as null depends on the stage: with a global set it is the set's
// entry, which bindTexture filled with the default texture.
gfx::Texture* GlobalDSManager::getBoundTexture(uint32_t binding) const {
    if (_globalDescriptorSet) return _globalDescriptorSet->getTexture(binding);
    return findPending(_pendingTextures, binding);
}

gfx::Sampler* GlobalDSManager::getBoundSampler(uint32_t binding) const {
    if (_globalDescriptorSet) return _globalDescriptorSet->getSampler(binding);
    return findPending(_pendingSamplers, binding);
}

gfx::Buffer* GlobalDSManager::getBoundBuffer(uint32_t binding) const {
    if (_globalDescriptorSet) return _globalDescriptorSet->getBuffer(binding);
    return findPending(_pendingBuffers, binding);
}

} // namespace ks::pipeline
