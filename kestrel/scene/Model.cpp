#include "kestrel/scene/Model.h"

#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/scene-graph/Node.h"

namespace ks::scene {

Model::Model() = default;

Model::~Model() = default;

void Model::setNode(Node* node) { _node = node; }

void Model::setWorldBounds(geometry::AABB* bounds) { _worldBounds = bounds; }

} // namespace ks::scene
