#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <vector>

namespace ks {

class Node;
class RenderingSubMesh;
namespace gfx {
class Device;
} // namespace gfx
namespace scene {
class Model;
} // namespace scene

// Lets a 2D component draw through a scene model: one sub-model per draw info of the node's
// render entity, each with its own large GPU buffers. Main thread only.
class UIModelProxy final {
public:
    static constexpr uint32_t STRIDE = 32;
    static constexpr uint32_t MAX_VERTICES = 65535;
    static constexpr uint32_t INDEX_BYTES = 262140;

    UIModelProxy();
    ~UIModelProxy();
    UIModelProxy(const UIModelProxy&) = delete;
    UIModelProxy& operator=(const UIModelProxy&) = delete;

    void initModel(Node* node);
    // Adds a sub-model for each draw info the model does not cover yet.
    void activeSubModels();
    // Sends each draw info's written vertices and indices to its sub-model.
    void uploadData();
    void destroy();
    void clear() {}
    scene::Model* getModel() const { return _model.get(); }
    void updateModels(scene::Model* model) { _models.push_back(model); }
    void attachDrawInfo();
    void attachNode(Node* node);
    void clearModels() { _models.clear(); }

    static const std::vector<gfx::Attribute>& getAttributes();

private:
    IntrusivePtr<scene::Model> _model;
    WeakLink<Node> _node; // the node holds this proxy's entity: a count would close a cycle
    std::vector<IntrusivePtr<RenderingSubMesh>> _subMeshes;
    std::vector<scene::Model*> _models; // not owned
    gfx::Device* _device{nullptr};
};

} // namespace ks
