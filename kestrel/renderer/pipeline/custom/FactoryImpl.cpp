/*
 * Loads a serialized layout graph into a program library and keeps the process-wide rendering
 * module and pipeline. Factory::init must succeed before createPipeline, since the pipeline is
 * built on the module's library. Name lookups by pass, subpass and phase share one helper that
 * walks the library's layout graph. The module shares ownership of the library, while the
 * accessors and the pipeline hold plain pointers to it.
 */
#include "kestrel/renderer/pipeline/custom/Archive.h"
#include "kestrel/renderer/pipeline/custom/LayoutGraphSerialization.h"
#include "kestrel/renderer/pipeline/custom/NativePipeline.h"
#include "kestrel/renderer/pipeline/custom/NativeProgramLibrary.h"
#include "kestrel/renderer/pipeline/custom/RenderInterfaceTypes.h"
#include "kestrel/renderer/pipeline/custom/RenderingModule.h"
#include "kestrel/renderer/pipeline/custom/ResourceAccess.h"

#include "kestrel/foundation/Log.h"

#include <new>
#include <sstream>
#include <stdexcept>

namespace ks::render {

namespace {
// Process-wide: the module made by init and the pipeline made by createPipeline.
RenderingModule* gRenderingModule = nullptr;
// Remembered so that repeated createPipeline calls return the same object; Factory::destroy clears
// it, and the next call then builds one for the module current at that time.
NativePipeline* gNativePipeline = nullptr;
} // namespace

void PmrDeleter::operator()(NativeProgramLibrary* library) const noexcept {
    if (!library) return;
    // The allocator lives inside the library, so its resource must be read before the destructor
    // runs. Asking the library also finds the right resource if the process default has changed
    // since init.
    auto* resource = library->get_allocator().resource();
    library->~NativeProgramLibrary();
    // Size and alignment must match the allocate call in Factory::init; change both together.
    resource->deallocate(library, sizeof(NativeProgramLibrary), 8);
}

NativeRenderingModule::NativeRenderingModule(std::shared_ptr<NativeProgramLibrary> library)
    : programLibrary(std::move(library)) {}

NativeRenderingModule::~NativeRenderingModule() noexcept = default;

namespace {
// A start id that names no layout vertex has no path below it.
uint32_t locateBelow(const NativeProgramLibrary* library, uint32_t start, const std::string& name) {
    if (library == nullptr) return kNullVertex;
    const auto& lg = library->layoutGraph;
    // kNullVertex is let through because it means a search from the top. Other ids are
    // bounds-checked: with 10 vertices, 9 is searched and 10 gives kNullVertex.
    if (start != kNullVertex && start >= lg.numVertices()) return kNullVertex;
    return locate(start, name, lg);
}
} // namespace

uint32_t NativeRenderingModule::getPassID(const std::string& name) const {
    return locateBelow(programLibrary.get(), kNullVertex, name);
}

uint32_t NativeRenderingModule::getSubpassID(uint32_t passID, const std::string& name) const {
    return locateBelow(programLibrary.get(), passID, name);
}

// The parent may be a subpass or a pass, so a pass without subpasses can hold phases directly. An
// unknown parent that is not kNullVertex gives kNullVertex.
uint32_t NativeRenderingModule::getPhaseID(uint32_t subpassOrPassID,
                                           const std::string& name) const {
    return locateBelow(programLibrary.get(), subpassOrPassID, name);
}

// The caller gets no ownership. The result is null once Factory::destroy has released the library.
ProgramLibrary* NativeRenderingModule::getProgramLibrary() const { return programLibrary.get(); }

RenderingModule* getRenderingModule() { return gRenderingModule; }

ProgramLibrary* getProgramLibrary() {
    return gRenderingModule ? gRenderingModule->getProgramLibrary() : nullptr;
}

RenderingModule* Factory::init(gfx::Device* device, const std::vector<uint8_t>& bytes) {
    if (!device) {
        KS_LOG_ERROR("Factory.init: no graphics device");
        return nullptr;
    }
    auto* resource = ksstd::pmr::get_default_resource();
    void* storage = resource->allocate(sizeof(NativeProgramLibrary), 8);
    // Owned from here on, so the early return below also destroys the library and gives its memory
    // back through PmrDeleter.
    std::shared_ptr<NativeProgramLibrary> library(
        new (storage) NativeProgramLibrary(PmrAllocator(resource)), PmrDeleter{});
    {
        std::istringstream stream(std::string(bytes.begin(), bytes.end()), std::ios::binary);
        BinaryInputArchive archive(stream, resource);
        try {
            loadLayoutGraph(archive, library->layoutGraph);
        } catch (const std::runtime_error& e) {
            // The earlier module, if any, stays the process-wide one.
            KS_LOG_ERROR("%s", e.what());
            return nullptr;
        }
    }
    // Reached only with a fully loaded layout graph; a failed load has already returned.
    library->init(device);
    auto* module = new (std::nothrow) NativeRenderingModule(std::move(library));
    gRenderingModule = module;
    return module;
}

void Factory::destroy(RenderingModule* module) {
    // Null or a module of another type ends here, with both process-wide pointers untouched.
    auto* native = dynamic_cast<NativeRenderingModule*>(module);
    if (!native) return;
    // Drops the module's share of the library; PmrDeleter runs if it was the last one.
    native->programLibrary.reset();
    gRenderingModule = nullptr;
    gNativePipeline = nullptr;
}

PipelineRuntime* Factory::createPipeline() {
    if (gNativePipeline) return gNativePipeline;
    auto* native = dynamic_cast<NativeRenderingModule*>(gRenderingModule);
    if (!native || !native->programLibrary) {
        KS_LOG_ERROR("Factory.createPipeline: the render-graph module is not initialised");
        return nullptr;
    }
    // The constructor looks up the process-wide module itself, which is why that module has to be
    // in place first.
    gNativePipeline = new (std::nothrow) NativePipeline(ksstd::pmr::get_default_resource());
    native->programLibrary->setPipeline(gNativePipeline);
    return gNativePipeline;
}

void Factory::setRenderingModule(RenderingModule* module) {
    // Setting the current module again must not delete it, or the pointer kept would dangle.
    // Otherwise the old module is deleted and the new one is owned here; null just removes the old
    // one.
    if (module == gRenderingModule) return;
    delete gRenderingModule;
    gRenderingModule = module;
}

} // namespace ks::render
