/*
 * Creates every scene-settings object a pipeline shares, so the getters for them return non-null
 * from construction on. The occlusion query pass is the exception and starts null.
 */
#include "kestrel/renderer/pipeline/PipelineSceneData.h"

#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/PostSettings.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skin.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/light-probes/LightProbes.h"

namespace ks::pipeline {

// The settings' own defaults are the ones a fresh pipeline starts from.
PipelineSceneData::PipelineSceneData()
    : _skybox(std::make_unique<scene::Skybox>()),
      _skin(std::make_unique<scene::Skin>()),
      _octree(std::make_unique<scene::Octree>()),
      _ambient(std::make_unique<scene::Ambient>()),
      _fog(std::make_unique<scene::Fog>()),
      _shadows(std::make_unique<scene::Shadows>()),
      _postSettings(std::make_unique<scene::PostSettings>()),
      _lightProbes(std::make_unique<gi::LightProbes>()) {}

// Defined here because the header only forward-declares the owned types, and unique_ptr needs the
// complete type to delete one.
PipelineSceneData::~PipelineSceneData() = default;

} // namespace ks::pipeline
