#pragma once

#include "kestrel/foundation/RefCounted.h"

namespace ks::scene {

class RenderScene;

// Ties a node to levels of detail. So far its render scene; the levels come with the LOD
// work. Main thread only.
class LODGroup : public RefCounted {
public:
    LODGroup();
    ~LODGroup() override;
    LODGroup(const LODGroup&) = delete;
    LODGroup& operator=(const LODGroup&) = delete;

    void attachToScene(RenderScene* scene) { _scene = scene; }
    void detachFromScene() { _scene = nullptr; }
    RenderScene* getScene() const { return _scene; }

private:
    RenderScene* _scene{nullptr}; // not owned
};

} // namespace ks::scene
