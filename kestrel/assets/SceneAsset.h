#pragma once

#include "kestrel/assets/Asset.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include <optional>
#include <string>

namespace ks {

class Scene;

// Wraps one scene root so that a scene loads, stays and is instantiated like any other asset.
// Main thread only.
class SceneAsset final : public Asset {
public:
    SceneAsset();
    ~SceneAsset() override;

    Scene* getScene() const { return _scene.get(); }
    // Takes the new scene before letting go of the old one: setting the held scene keeps it.
    void setScene(Scene* scene);

    using Asset::initDefault;
    // Marks the asset default and gives it a new, empty scene named "New Scene".
    void initDefault(const std::optional<std::string>& uuid) override;
    // True while a scene is set.
    bool validate() const override { return _scene != nullptr; }

private:
    IntrusivePtr<Scene> _scene;
};

} // namespace ks
