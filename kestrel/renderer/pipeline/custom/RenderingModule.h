#pragma once

#include <memory>

namespace ks::render {

class ProgramLibrary;

// The render graph's rendering module: made when scripts first ask for the render-graph
// pipeline; holds the render graph's program library.
class RenderingModule {
public:
    explicit RenderingModule(std::shared_ptr<ProgramLibrary> programLibrary = nullptr);
    virtual ~RenderingModule();

    ProgramLibrary* getProgramLibrary() const { return _programLibrary.get(); }

private:
    std::shared_ptr<ProgramLibrary> _programLibrary;
};

// Null when the scripts never created one.
RenderingModule* getRenderingModule();

// The global module's program library; null without a module (the classic pipeline is in use).
ProgramLibrary* getProgramLibrary();

} // namespace ks::render
