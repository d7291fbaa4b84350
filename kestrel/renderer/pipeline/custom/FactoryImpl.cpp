#include "kestrel/renderer/pipeline/custom/RenderInterfaceTypes.h"
#include "kestrel/renderer/pipeline/custom/RenderingModule.h"

namespace ks::render {

namespace {
// Made by the render-graph pipeline factory.
RenderingModule* gRenderingModule = nullptr;
} // namespace

RenderingModule::RenderingModule(std::shared_ptr<ProgramLibrary> programLibrary)
    : _programLibrary(std::move(programLibrary)) {}

RenderingModule::~RenderingModule() = default;

uint32_t RenderingModule::getPassID(const std::string& /*name*/) const { return 0xFFFFFFFFU; }

uint32_t RenderingModule::getSubpassID(uint32_t /*passID*/, const std::string& /*name*/) const {
    return 0xFFFFFFFFU;
}

uint32_t RenderingModule::getPhaseID(uint32_t /*subpassOrPassID*/,
                                     const std::string& /*name*/) const {
    return 0xFFFFFFFFU;
}

RenderingModule* getRenderingModule() { return gRenderingModule; }

ProgramLibrary* getProgramLibrary() {
    return gRenderingModule ? gRenderingModule->getProgramLibrary() : nullptr;
}

void Factory::setRenderingModule(RenderingModule* module) {
    if (module == gRenderingModule) return;
    delete gRenderingModule;
    gRenderingModule = module;
}

void Factory::destroy() {
    delete gRenderingModule;
    gRenderingModule = nullptr;
}

} // namespace ks::render
