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
