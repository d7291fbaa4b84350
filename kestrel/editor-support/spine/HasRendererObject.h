#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"

namespace spine {

typedef void (*DisposeRendererObject)(void* rendererObject);

// Carries an object of the renderer and disposes it exactly once: when a different object
// replaces it, or when the holder goes.
class HasRendererObject : public SpineObject {
public:
    HasRendererObject() = default;
    HasRendererObject(const HasRendererObject&) = delete;
    HasRendererObject& operator=(const HasRendererObject&) = delete;
    ~HasRendererObject() override {
        if (_dispose != nullptr && _rendererObject != nullptr) _dispose(_rendererObject);
    }

    void* getRendererObject() const { return _rendererObject; }
    void setRendererObject(void* rendererObject, DisposeRendererObject dispose = nullptr) {
        if (_dispose != nullptr && _rendererObject != nullptr &&
            _rendererObject != rendererObject) {
            _dispose(_rendererObject);
        }
        _rendererObject = rendererObject;
        _dispose = dispose;
    }

private:
    void* _rendererObject = nullptr;
    DisposeRendererObject _dispose = nullptr;
};

} // namespace spine

// A class with HasRendererObject as a second base holds two SpineObject bases: its allocation
// operators are taken from the first one so that new and delete stay unambiguous.
#define SPINE_ALLOCATION_FROM(base) \
public:                             \
    using base::operator new;       \
    using base::operator delete;
