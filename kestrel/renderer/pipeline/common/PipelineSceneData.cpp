/*
 * Owns the scene settings from constructor to destructor and keeps references to the graphics
 * objects, models and materials a pipeline hands in. Teardown has two stages: destroy releases the
 * shadow maps, lights, query geometry and skin models, while the settings stay readable until the
 * destructor deletes them.
 */
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"

#include "kestrel/assets/Material.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/PostSettings.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skin.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/light-probes/LightProbes.h"

namespace ks::pipeline {

// The settings' own defaults are the ones a fresh pipeline starts from.
PipelineSceneData::PipelineSceneData()
    : _fog(std::make_unique<scene::Fog>()),
      _ambient(std::make_unique<scene::Ambient>()),
      _skybox(std::make_unique<scene::Skybox>()),
      _shadows(std::make_unique<scene::Shadows>()),
      _octree(std::make_unique<scene::Octree>()),
      _lightProbes(std::make_unique<gi::LightProbes>()),
      _skin(std::make_unique<scene::Skin>()),
      _csmLayers(std::make_unique<CSMLayers>()),
      _postSettings(std::make_unique<scene::PostSettings>()) {}

// The settings go first, in a fixed order, while the objects they may point into still live.
PipelineSceneData::~PipelineSceneData() {
    // Without these resets the members would go in reverse order of declaration, releasing the
    // shadow maps and held lights before the settings.
    _fog.reset();
    _ambient.reset();
    _skybox.reset();
    _shadows.reset();
    // The scenes that follow the tree forget it as it goes, whoever lists them.
    _octree.reset();
    _csmLayers.reset();
    _lightProbes.reset();
    _skin.reset();
    _postSettings.reset();
}

void PipelineSceneData::activate(gfx::Device* device) { _device = device; }

void PipelineSceneData::addValidPunctualLight(scene::Light* light) {
    // Both lists grow together, so an index names the same light in each. Readers get the plain
    // pointers; the second list keeps them valid. A light added twice is listed and held twice.
    _validPunctualLights.push_back(light);
    _heldPunctualLights.emplace_back(light);
}

void PipelineSceneData::clearValidPunctualLights() {
    // The plain pointers go first, so the list does not name a light whose reference has just been
    // dropped.
    _validPunctualLights.clear();
    _heldPunctualLights.clear();
}

void PipelineSceneData::destroy() {
    if (!_shadowFrameBufferMap.empty()) _shadowFrameBufferMap.clear();
    clearValidPunctualLights();
    // Assigning null drops only this object's reference; a buffer or model that others hold lives
    // on.
    _occlusionQueryVertexBuffer = nullptr;
    _occlusionQueryIndicesBuffer = nullptr;
    _occlusionQueryInputAssembler = nullptr;
    _standardSkinModel = nullptr;
    _skinMaterialModel = nullptr;
}

void PipelineSceneData::setShadowFramebuffer(const scene::Light* light,
                                             gfx::Framebuffer* framebuffer) {
    // The framebuffer is held, but the light is a bare key. Passing a null framebuffer keeps the
    // light's entry with a null value rather than removing it.
    _shadowFrameBufferMap[light] = framebuffer;
}

void PipelineSceneData::setStandardSkinModel(scene::Model* model) { _standardSkinModel = model; }

void PipelineSceneData::setSkinMaterialModel(scene::Model* model) { _skinMaterialModel = model; }

void PipelineSceneData::setOcclusionQueryGeometry(gfx::Buffer* vertexBuffer,
                                                  gfx::Buffer* indexBuffer,
                                                  gfx::InputAssembler* inputAssembler) {
    _occlusionQueryVertexBuffer = vertexBuffer;
    _occlusionQueryIndicesBuffer = indexBuffer;
    _occlusionQueryInputAssembler = inputAssembler;
}

void PipelineSceneData::setOcclusionQuery(gfx::Shader* shader, scene::Pass* pass) {
    // Shader and pass are stored as plain pointers, so the caller must keep both alive while they
    // are set here.
    _occlusionQueryShader = shader;
    _occlusionQueryPass = pass;
}

void PipelineSceneData::setDebugRenderer(gfx::Shader* shader, scene::Pass* pass) {
    _debugRendererShader = shader;
    _debugRendererPass = pass;
}

void PipelineSceneData::setOcclusionQueryMaterial(Material* material) {
    // Unlike the shader and pass above, the material is held by reference count.
    _occlusionQueryMaterial = material;
}

void PipelineSceneData::setDebugRendererMaterial(Material* material) {
    _debugRendererMaterial = material;
}

} // namespace ks::pipeline
