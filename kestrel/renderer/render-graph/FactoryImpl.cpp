/*
 * Makes the render-graph modules and pipelines for scripts and keeps them in the current render
 * core's FactoryState. init turns archive bytes into a program library, wraps it in a module and
 * makes that current; createPipeline then ties a pipeline to the current module's library. The
 * lookups by name go through the same library's layout graph. Pipelines hold plain pointers to a
 * library, so teardown lets go of them before the library is freed.
 */
#include "kestrel/renderer/render-graph/FactoryState.h"

#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/foundation/Log.h"

#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace ks::render {

FactoryState::FactoryState() = default;

FactoryState::~FactoryState() { releaseAll(); }

// Adopting the same module twice has to change nothing: a second owning entry would delete it
// twice.
void FactoryState::adopt(RenderingModule* module) {
    for (const auto& owned : modules) {
        if (owned.get() == module) return;
    }
    modules.emplace_back(module);
}

void FactoryState::remove(RenderingModule* module) {
    for (auto it = modules.begin(); it != modules.end(); ++it) {
        if (it->get() != module) continue;
        modules.erase(it); // deletes it
        return;
    }
    delete module; // not one of ours: the test hook still takes it
}

namespace {

// The current render core's; null (the factory then has nothing) while none is alive.
FactoryState* currentState() {
    RenderCore* core = RenderCore::getInstance();
    return core ? &core->getFactoryState() : nullptr;
}

// A null module fails the cast as well and changes nothing. The module object itself stays owned
// by the state, but without its library, so createPipeline refuses it.
void releaseModule(FactoryState& s, RenderingModule* module) {
    auto* native = dynamic_cast<NativeRenderingModule*>(module);
    if (!native) return;
    // Pipelines made on this library keep a plain pointer to it (and their builders one to its
    // layout graph): they let go before it is freed.
    if (const NativeProgramLibrary* library = native->programLibrary.get()) {
        for (const auto& pipeline : s.pipelines) {
            if (pipeline->programLibrary() == library) pipeline->releaseProgramLibrary();
        }
    }
    native->programLibrary.reset();
    s.current = nullptr;
    s.pipeline = nullptr;
}

// Both lists are moved into locals before anything is destroyed, so code that reaches the factory
// state during the clean-up finds empty lists and null pointers, not half-destroyed objects.
void deleteEverything(FactoryState& s) {
    s.current = nullptr;
    s.pipeline = nullptr;
    // Pipelines first: each still names its module's program library.
    auto pipelines = std::move(s.pipelines);
    s.pipelines.clear();
    for (auto& pipeline : pipelines) {
        pipeline->destroy();
        pipeline.reset();
    }
    auto modules = std::move(s.modules);
    s.modules.clear();
    modules.clear();
}

} // namespace

// The current module's library goes first, while its pipelines are still alive and can be told to
// let go of it.
void FactoryState::releaseAll() {
    releaseModule(*this, current);
    deleteEverything(*this);
}

void PmrDeleter::operator()(NativeProgramLibrary* library) const noexcept {
    if (!library) return;
    // Read before the destructor runs, because the allocator is reached through the library
    // itself.
    auto* resource = library->get_allocator().resource();
    library->~NativeProgramLibrary();
    // Size and alignment must match the allocate call in Factory::init; change them together.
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
    // kNullVertex is let through because getPassID uses it to search from the root. Other ids must
    // be below the vertex count: with 10 vertices, 9 is searched and 10 gives kNullVertex.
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

uint32_t NativeRenderingModule::getPhaseID(uint32_t subpassOrPassID,
                                           const std::string& name) const {
    return locateBelow(programLibrary.get(), subpassOrPassID, name);
}

ProgramLibrary* NativeRenderingModule::getProgramLibrary() const { return programLibrary.get(); }

RenderingModule* getRenderingModule() {
    const FactoryState* s = currentState();
    return s ? s->current : nullptr;
}

ProgramLibrary* getProgramLibrary() {
    RenderingModule* module = getRenderingModule();
    return module ? module->getProgramLibrary() : nullptr;
}

RenderingModule* Factory::init(gfx::Device* device, const std::vector<uint8_t>& bytes) {
    KS_FAIL_IF(!device, nullptr, "Factory.init: no graphics device");
    FactoryState* s = currentState();
    KS_FAIL_IF(!s, nullptr, "Factory.init: no render core to keep the module");
    auto* resource = ksstd::pmr::get_default_resource();
    void* storage = resource->allocate(sizeof(NativeProgramLibrary), 8);
    // The memory comes from a pmr resource, so plain delete would not fit; PmrDeleter destroys the
    // library and returns the block.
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
            // The library has no other owner yet, so returning here frees it with whatever part of
            // the graph was loaded.
            return nullptr;
        }
    }
    // Runs only once the layout graph has loaded completely, and before the module becomes visible
    // through the state.
    library->init(device);
    auto* module = new (std::nothrow) NativeRenderingModule(std::move(library));
    if (module == nullptr) return nullptr;
    // An earlier module stays alive (owned here) until the render core lets go.
    s->adopt(module);
    s->current = module;
    return module;
}

void Factory::destroy(RenderingModule* module) {
    if (FactoryState* s = currentState()) releaseModule(*s, module);
}

PipelineRuntime* Factory::createPipeline() {
    FactoryState* state = currentState();
    // Repeated calls share one pipeline until releaseModule or deleteEverything clears this
    // pointer.
    if (state && state->pipeline) return state->pipeline;
    auto* native = state ? dynamic_cast<NativeRenderingModule*>(state->current) : nullptr;
    KS_FAIL_IF(!native || !native->programLibrary, nullptr,
               "Factory.createPipeline: the render-graph module is not initialised");
    auto* pipeline = new (std::nothrow) NativePipeline(ksstd::pmr::get_default_resource());
    if (pipeline == nullptr) return nullptr;
    // The list owns the pipeline; state->pipeline and the library's pointer set below only refer
    // to it.
    state->pipelines.emplace_back(pipeline);
    state->pipeline = pipeline;
    native->programLibrary->setPipeline(pipeline);
    return pipeline;
}

void Factory::setRenderingModule(RenderingModule* module) {
    FactoryState* s = currentState();
    if (!s) {
        delete module; // nothing can keep it
        return;
    }
    // Setting the current module again must stop here, or the remove call below would delete the
    // module still in use.
    if (module == s->current) return;
    RenderingModule* earlier = s->current;
    // Switched before the earlier module is removed, so the current pointer does not name a
    // deleted module. A null module just leaves none current.
    s->current = module;
    if (module) s->adopt(module);
    if (earlier) s->remove(earlier);
}

void Factory::deleteAll() {
    if (FactoryState* s = currentState()) deleteEverything(*s);
}

size_t Factory::ownedCount() {
    const FactoryState* s = currentState();
    return s ? s->ownedCount() : 0;
}

} // namespace ks::render
