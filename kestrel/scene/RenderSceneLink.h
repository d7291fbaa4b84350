#pragma once

#include <cstddef>
#include <vector>

namespace ks::scene {

class RenderScene;

// The render scene a model, light, LOD group or camera belongs to, without owning it: the scene
// clears every link to it when it goes, so no object is left pointing at a freed scene, however
// it was attached. Main thread only.
class RenderSceneLink {
public:
    RenderSceneLink() = default;
    ~RenderSceneLink() { set(nullptr); }
    RenderSceneLink(const RenderSceneLink&) = delete;
    RenderSceneLink& operator=(const RenderSceneLink&) = delete;

    RenderSceneLink& operator=(RenderScene* scene) {
        set(scene);
        return *this;
    }
    void set(RenderScene* scene);
    RenderScene* get() const { return _scene; }
    operator RenderScene*() const { return _scene; } // NOLINT: a drop-in for the plain pointer
    RenderScene* operator->() const { return _scene; }

private:
    friend class RenderSceneLinks;
    RenderScene* _scene{nullptr};
};

// A render scene's side: the links that name it, cleared when it goes.
class RenderSceneLinks {
public:
    RenderSceneLinks() = default;
    ~RenderSceneLinks() { clear(); }
    RenderSceneLinks(const RenderSceneLinks&) = delete;
    RenderSceneLinks& operator=(const RenderSceneLinks&) = delete;

    void add(RenderSceneLink* link) { _links.push_back(link); }
    void remove(RenderSceneLink* link);
    // Every link reads null from now on.
    void clear();
    size_t size() const { return _links.size(); }

private:
    std::vector<RenderSceneLink*> _links;
};

} // namespace ks::scene
