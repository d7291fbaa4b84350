/*
 * Swaps the counted scene; constructor and destructor sit here because releasing it needs the full
 * Scene type.
 */
#include "kestrel/assets/SceneAsset.h"

#include "kestrel/scene/Scene.h"

namespace ks {

SceneAsset::SceneAsset() = default;

SceneAsset::~SceneAsset() = default;

void SceneAsset::setScene(Scene* scene) { _scene = scene; }

void SceneAsset::initDefault(const std::optional<std::string>& uuid) {
    Asset::initDefault(uuid);
    _scene = new Scene("New Scene");
}

} // namespace ks
