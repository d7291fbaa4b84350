#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ks::render {

class ProgramLibrary;

// The render graph's rendering module: made when scripts first ask for the render-graph
// pipeline; holds the render graph's program library.
class RenderingModule {
public:
    explicit RenderingModule(std::shared_ptr<ProgramLibrary> programLibrary = nullptr);
    virtual ~RenderingModule();

    ProgramLibrary* getProgramLibrary() const { return _programLibrary.get(); }

    // Ids of named children in the layout graph (passes under the root); 0xFFFFFFFF when there is
    // none. A module without a layout graph knows none.
    virtual uint32_t getPassID(const std::string& name) const;
    virtual uint32_t getSubpassID(uint32_t passID, const std::string& name) const;
    virtual uint32_t getPhaseID(uint32_t subpassOrPassID, const std::string& name) const;

private:
    std::shared_ptr<ProgramLibrary> _programLibrary;
};

// Null when the scripts never created one.
RenderingModule* getRenderingModule();

// The global module's program library; null without a module (the classic pipeline is in use).
ProgramLibrary* getProgramLibrary();

} // namespace ks::render
