#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene-graph/Node.h"

#include <string>

namespace ks {

namespace scene {
class RenderScene;
} // namespace scene

// The root node of a loaded scene; owns the render scene the render root draws it into.
// Main thread only.
class Scene : public Node {
public:
    // Asks the render root, when there is one, for the render scene.
    explicit Scene(const std::string& name = std::string());
    ~Scene() override;

    // Null when the scene was made without a render root.
    scene::RenderScene* getRenderScene() const { return _renderScene.get(); }

private:
    IntrusivePtr<scene::RenderScene> _renderScene;
};

} // namespace ks
