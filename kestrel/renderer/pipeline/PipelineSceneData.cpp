#include "kestrel/renderer/pipeline/PipelineSceneData.h"

namespace ks::pipeline {

PipelineSceneData::PipelineSceneData() = default;

PipelineSceneData::~PipelineSceneData() = default;

} // namespace ks::pipeline
