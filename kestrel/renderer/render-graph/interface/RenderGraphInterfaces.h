#pragma once

// What scripts, the bindings and the rest of the engine see of the render graph: the pipeline
// and builder interfaces, the script-side pipeline builders, the factory and the rendering module.

#include "kestrel/renderer/render-graph/interface/BasicPipeline.h"
#include "kestrel/renderer/render-graph/interface/PipelineBuilders.h"
#include "kestrel/renderer/render-graph/interface/RenderBuilders.h"
#include "kestrel/renderer/render-graph/interface/RenderInterfaceTypes.h"
#include "kestrel/renderer/render-graph/interface/RenderingModule.h"
