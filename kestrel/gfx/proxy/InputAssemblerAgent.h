#pragma once

#include "kestrel/gfx/base/GFXInputAssembler.h"

#include <cstdint>

namespace ks::gfx {

// Main-thread face of a backend object: getters answer from this object, backend calls run
// on the render thread.
class InputAssemblerAgent final : public InputAssembler {
public:
    // Takes ownership of the backend object.
    explicit InputAssemblerAgent(InputAssembler* actor);
    ~InputAssemblerAgent() override;

    InputAssembler* getActor() const { return _actor; }

protected:
    // Records the actor's initialisation with a full copy of the record, every agent in it
    // replaced by its actor; the caller may free its record as soon as this returns.
    void doInit(const InputAssemblerInfo& info) override;
    void doDestroy() override;

private:
    InputAssembler* _actor{nullptr};
};

} // namespace ks::gfx
