#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace ks::render {

class NativePipeline;
class RenderingModule;

// What the render-graph factory keeps for one device: the current module and pipeline, and
// every module and pipeline it made or was given, which it keeps until the device's render core
// lets them go (a root, a pass or a script may still point at an earlier one until then). Held
// by `ks::RenderCore`; the factory's operations work on the current one's. Main thread only.
struct FactoryState {
    FactoryState();
    ~FactoryState(); // releaseAll()
    FactoryState(const FactoryState&) = delete;
    FactoryState& operator=(const FactoryState&) = delete;

    void adopt(RenderingModule* module);
    void remove(RenderingModule* module);
    // What the engine's teardown did by hand: the current module lets go of its program library
    // (Factory::destroy), then every pipeline is destroyed and deleted before every module
    // (Factory::deleteAll).
    void releaseAll();
    size_t ownedCount() const { return modules.size() + pipelines.size(); }

    RenderingModule* current{nullptr};
    NativePipeline* pipeline{nullptr};
    std::vector<std::unique_ptr<RenderingModule>> modules;
    std::vector<std::unique_ptr<NativePipeline>> pipelines;
};

} // namespace ks::render
