#pragma once

#include "kestrel/render-runtime/RenderSettings.h"

namespace ks {
class Batcher2d;
class WeakLinks;
namespace scene {
class Camera;
class Model;
class RenderScene;
class RenderWindow;
struct IRenderSceneInfo;
struct IRenderWindowInfo;
} // namespace scene
} // namespace ks

namespace ks::render {

// What the rooms below the render root ask of it beyond its settings: the windows, scenes,
// cameras and models it makes and destroys, its main and temporary windows and its 2D batcher.
// The root implements it, so those rooms never include the root's header. Main thread only.
class RenderRoot : public RenderSettings {
public:
    // The process-wide root (the newest one alive); null before it is made and after it goes.
    static RenderRoot* current() { return _current; }

    // Made on the root's device and kept by the root; the caller keeps a plain pointer.
    virtual scene::RenderWindow* createWindow(const scene::IRenderWindowInfo& info) = 0;
    // Destroys and drops a window the root holds; any other pointer changes nothing.
    virtual void destroyWindow(scene::RenderWindow* window) = 0;
    virtual scene::RenderScene* createScene(const scene::IRenderSceneInfo& info) = 0;
    virtual void destroyScene(scene::RenderScene* scene) = 0;
    // Not kept by the root.
    virtual scene::Camera* createCamera() const = 0;
    // Removes the model from its render scene and destroys it; null changes nothing.
    virtual void destroyModel(scene::Model* model) = 0;
    virtual scene::RenderWindow* getMainWindow() const = 0;
    virtual scene::RenderWindow* getTempWindow() const = 0;
    // Null before the first pipeline is set.
    virtual Batcher2d* getBatcher2D() const = 0;

    // Links that name the root without owning it; cleared as it goes.
    virtual WeakLinks& weakLinks() = 0;

protected:
    RenderRoot() = default;
    ~RenderRoot() = default;

    // Sets the settings view too, so both always name the same root.
    static void setCurrent(RenderRoot* root) {
        RenderSettings::setCurrent(root);
        _current = root;
    }

private:
    static inline RenderRoot* _current{nullptr};
};

} // namespace ks::render
