#include "kestrel/scene/Scene.h"

#include "kestrel/core/Root.h"
#include "kestrel/scene/RenderScene.h"

namespace ks {

Scene::Scene(const std::string& name) : Node(name) {
    // The scene is its own scene: nodes added below it take it from their parent.
    _scene = this;
    if (Root* root = Root::getInstance()) {
        _renderScene = root->createScene(scene::IRenderSceneInfo{});
    }
}

Scene::~Scene() = default;

} // namespace ks
