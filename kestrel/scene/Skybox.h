#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/scene/Model.h"

namespace ks::scene {

// The scene's sky, drawn through a model of its own. So far what the render root reads of it.
// Owned by the pipeline scene data; main thread only.
class Skybox : public RefCounted {
public:
    Skybox() = default;
    ~Skybox() override = default;
    Skybox(const Skybox&) = delete;
    Skybox& operator=(const Skybox&) = delete;

    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    Model* getModel() const { return _model.get(); }

private:
    IntrusivePtr<Model> _model;
    bool _enabled{false};
};

} // namespace ks::scene
