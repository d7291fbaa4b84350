#pragma once

#include <algorithm>
#include <vector>

namespace ks::scene {

template <typename T>
class ResourceLinks;

// An info's render-side object (fog, shadows, skybox, skin, post settings), not owned: a
// script may own the object and let it go while the info still names it, so the object clears
// every link to it when it goes and the info's setters then only store. Main thread only.
// T gives access to its ResourceLinks<T> through `resourceLinks()`.
template <typename T>
class ResourceLink {
public:
    ResourceLink() = default;
    ~ResourceLink() { set(nullptr); }
    ResourceLink(const ResourceLink&) = delete;
    ResourceLink& operator=(const ResourceLink&) = delete;

    ResourceLink& operator=(T* target) {
        set(target);
        return *this;
    }
    void set(T* target) {
        if (target == _target) return;
        if (_target != nullptr) _target->resourceLinks().remove(this);
        _target = target;
        if (_target != nullptr) _target->resourceLinks().add(this);
    }
    T* get() const { return _target; }
    operator T*() const { return _target; } // NOLINT: a drop-in for the plain pointer
    T* operator->() const { return _target; }

private:
    friend class ResourceLinks<T>;
    T* _target{nullptr};
};

// The object's side: the links that name it, cleared when it goes.
template <typename T>
class ResourceLinks {
public:
    ResourceLinks() = default;
    ~ResourceLinks() {
        for (ResourceLink<T>* link : _links) link->_target = nullptr;
    }
    ResourceLinks(const ResourceLinks&) = delete;
    ResourceLinks& operator=(const ResourceLinks&) = delete;

    void add(ResourceLink<T>* link) { _links.push_back(link); }
    void remove(ResourceLink<T>* link) {
        _links.erase(std::remove(_links.begin(), _links.end(), link), _links.end());
    }

private:
    std::vector<ResourceLink<T>*> _links;
};

} // namespace ks::scene
