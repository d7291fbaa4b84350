#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene-graph/Node.h"

#include <string>

namespace ks {

class SceneGlobals;

namespace scene {
class RenderScene;
} // namespace scene

// The root node of a loaded scene: holds the render scene the render root draws it into and the
// scene's environment settings, which activate hands to the active pipeline. Main thread only.
class Scene : public Node {
public:
    // Asks the render root, when there is one, for the render scene; makes fresh globals.
    explicit Scene(const std::string& name = std::string());
    ~Scene() override;

    // Null when the scene was made without a render root.
    scene::RenderScene* getRenderScene() const { return _renderScene.get(); }
    SceneGlobals* getSceneGlobals() const { return _globals.get(); }
    void setSceneGlobals(SceneGlobals* globals);

    // Announces the load and gives every node of the tree its scene.
    void load();
    // The globals' settings go to the active pipeline and the render scene takes its octree.
    // Without a render root or an active pipeline nothing is activated (logged). The flag is
    // not read.
    void activate(bool active = true);
    bool isInited() const { return _inited; }

    // Numbers the children 0, 1, 2 ... before each one's own onBatchCreated.
    void onBatchCreated(bool dontChildPrefab) override;
    // Hands the render scene back to the render root even when the scene is already destroyed.
    bool destroy() override;
    // A scene is its own scene.
    void updateScene() override;
    bool isScene() const override { return true; }
    Scene* asScene() override { return this; }

    // Kept for scripts only.
    bool isAutoReleaseAssets() const { return _autoReleaseAssets; }
    void setAutoReleaseAssets(bool value) { _autoReleaseAssets = value; }

private:
    IntrusivePtr<scene::RenderScene> _renderScene;
    IntrusivePtr<SceneGlobals> _globals;
    bool _inited{false};
    bool _autoReleaseAssets{false};
};

} // namespace ks
