/*
 * Fills the shared global and local set descriptions from the built-in tables, and separately
 * keeps each manager's texture and sampler bindings. The descriptions are process-wide and written
 * by a static call, so they need no manager object. The bindings are per object, held by binding
 * number and readable as soon as they are set.
 */
#include "kestrel/renderer/pipeline/GlobalDescriptorSetManager.h"

#include "kestrel/renderer/pipeline/Define.h"

namespace ks::pipeline {

namespace {

uint32_t gLayoutFillCount = 0;

// Files one built-in twice: its layout under its name and its descriptor at its binding number.
// The index does not grow the bindings, so they must be resized beforehand.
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
    // Sized before any placing: global binding numbers must stay below 8 and local ones below 19.
    // A new built-in with a higher number needs a larger size here.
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
    // The 23 local built-ins go into 19 slots, so some share a binding, while the layouts stay
    // separate under their names.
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

// Replaces any earlier texture at this binding. The pointer is not owned, so the texture must
// outlive its entry or be rebound before anyone uses it.
void GlobalDSManager::bindTexture(uint32_t binding, gfx::Texture* texture) {
    _textures[binding] = texture;
}

void GlobalDSManager::bindSampler(uint32_t binding, gfx::Sampler* sampler) {
    _samplers[binding] = sampler;
}

// Only the counter moves; the recorded bindings stay as they are.
void GlobalDSManager::update() { ++_updateCount; }

// Uses find rather than the index operator, which would add an entry for an unbound number. A
// binding set to null reads the same as one never set.
gfx::Texture* GlobalDSManager::getBoundTexture(uint32_t binding) const {
    const auto it = _textures.find(binding);
    return it == _textures.end() ? nullptr : it->second;
}

gfx::Sampler* GlobalDSManager::getBoundSampler(uint32_t binding) const {
    const auto it = _samplers.find(binding);
    return it == _samplers.end() ? nullptr : it->second;
}

} // namespace ks::pipeline
