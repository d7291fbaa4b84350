#pragma once

#include "kestrel/gfx/base/GFXPipelineLayout.h"

#include <cstdint>

namespace ks::gfx {

// Main-thread face of a backend object: getters answer from this object, backend calls run
// on the render thread.
class PipelineLayoutAgent final : public PipelineLayout {
public:
    // Takes ownership of the backend object.
    explicit PipelineLayoutAgent(PipelineLayout* actor);
    ~PipelineLayoutAgent() override;

    PipelineLayout* getActor() const { return _actor; }

protected:
    // Records the actor's initialisation with a full copy of the record, every agent in it
    // replaced by its actor; the caller may free its record as soon as this returns.
    void doInit(const PipelineLayoutInfo& info) override;
    void doDestroy() override;

private:
    PipelineLayout* _actor{nullptr};
};

} // namespace ks::gfx
