#include "kestrel/renderer/pipeline/custom/RenderInterfaceTypes.h"
#include "kestrel/renderer/pipeline/custom/RenderingModule.h"

namespace ks::render {

namespace {
// Made by the render-graph pipeline factory; nothing creates one yet.
RenderingModule* gRenderingModule = nullptr;
} // namespace

RenderingModule* getRenderingModule() { return gRenderingModule; }

void Factory::destroy() {
    delete gRenderingModule;
    gRenderingModule = nullptr;
}

} // namespace ks::render
