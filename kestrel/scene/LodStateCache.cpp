#include "kestrel/scene/LodStateCache.h"

namespace ks::scene {

LodStateCache::LodStateCache(RenderScene* scene) : _renderScene(scene) {}

LodStateCache::~LodStateCache() = default;

void LodStateCache::addCamera(Camera* /*camera*/) {}

void LodStateCache::removeCamera(Camera* /*camera*/) {}

void LodStateCache::addLodGroup(LODGroup* /*group*/) {}

void LodStateCache::removeLodGroup(LODGroup* /*group*/) {}

void LodStateCache::removeModel(Model* /*model*/) {}

bool LodStateCache::isLodModelCulled(const Camera* /*camera*/, const Model* /*model*/) const {
    return false;
}

void LodStateCache::updateLodState() {}

void LodStateCache::clearCache() {}

} // namespace ks::scene
