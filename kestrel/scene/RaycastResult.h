#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene-graph/Node.h"

namespace ks::scene {

// One ray-cast hit: the node hit and the distance along the ray. The node is held counted, so a
// result kept after its node left the tree never points at a freed node.
struct IRaycastResult {
    IntrusivePtr<Node> node;
    float distance{0.0F};
};

} // namespace ks::scene
