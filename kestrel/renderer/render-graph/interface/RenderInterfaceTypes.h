#pragma once

#include "kestrel/assets/EffectAsset.h"

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/render-runtime/PipelineRuntime.h"
#include "kestrel/render-runtime/ProgramLibrary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ks {
class EffectAsset;
struct IProgramInfo;
namespace gfx {
class DescriptorSetLayout;
class Device;
class PipelineLayout;
class PipelineState;
class Shader;
struct ShaderInfo;
} // namespace gfx
} // namespace ks

namespace ks::render {

class RenderingModule;

// The script-visible factory of the render-graph path. Holds nothing: scripts may make an
// instance, every operation is static and works on the current render core's factory state
// (`ks::RenderCore`, which keeps the modules and pipelines for its device).
class Factory {
public:
    Factory() noexcept = default;

    // Builds the program library, loads the layout-graph archive into it and initialises it;
    // the new module becomes the current one. Null, with a log line, for a missing device, no
    // render core or a damaged archive (the earlier module then stays). The factory owns every
    // module it makes: an earlier one lives on until deleteAll.
    static RenderingModule* init(gfx::Device* device, const std::vector<uint8_t>& bytes);

    // Releases a module's program library and clears the current module and pipeline
    // pointers; deletes neither (deleteAll does). Null or a module of another kind changes
    // nothing.
    static void destroy(RenderingModule* module);

    // The render-graph pipeline, made on first call after init; null, with a log line, without
    // an initialised module. The factory owns it; the root only points at it.
    static PipelineRuntime* createPipeline();

    // Makes the module the global one and takes it over, deleting the earlier global module
    // (test hook).
    static void setRenderingModule(RenderingModule* module);

    // Destroys and deletes every pipeline and module the factory made or took, as the render
    // core does when its device goes (after the script engine's clean-up).
    static void deleteAll();
    // Modules and pipelines the factory holds (for tests).
    static size_t ownedCount();
};

} // namespace ks::render
