#include "kestrel/renderer/pipeline/deferred/DeferredPipeline.h"

namespace ks::pipeline {

DeferredPipeline::DeferredPipeline() = default;

DeferredPipeline::~DeferredPipeline() = default;

} // namespace ks::pipeline
