#pragma once

namespace ks::render {

// The render graph's rendering module: made when scripts first ask for the render-graph pipeline.
class RenderingModule {
public:
    virtual ~RenderingModule() = default;
};

// Null when the scripts never created one.
RenderingModule* getRenderingModule();

} // namespace ks::render
