#include "kestrel/scene/Model.h"

#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/scene-graph/Node.h"

namespace ks::scene {

Model::Model() = default;

Model::~Model() = default;

void Model::destroy() {}

void Model::updateTransform(uint32_t /*stamp*/) {}

void Model::updateUBOs(uint32_t stamp) {
    _updateStamp = stamp;
    _localDataUpdated = false;
}

void Model::onGlobalPipelineStateChanged() {}

void Model::setNode(Node* node) { _node = node; }

void Model::setWorldBounds(geometry::AABB* bounds) { _worldBounds = bounds; }

} // namespace ks::scene
