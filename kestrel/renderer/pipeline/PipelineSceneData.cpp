#include "kestrel/renderer/pipeline/PipelineSceneData.h"

#include "kestrel/scene/Octree.h"

namespace ks::pipeline {

PipelineSceneData::PipelineSceneData() : _octree(std::make_unique<scene::Octree>()) {}

PipelineSceneData::~PipelineSceneData() = default;

} // namespace ks::pipeline
