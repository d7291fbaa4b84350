#pragma once

// The steps of the frame's scene culling, exposed for the executor's queue recording and for
// tests: model culling, draw lists and their order, and the reflection-probe output patch.

#include "kestrel/renderer/render-graph/NativePipeline.h"

#include <cstdint>

namespace ks::geometry {
class Frustum;
} // namespace ks::geometry

namespace ks::scene {
class Model;
} // namespace ks::scene

namespace ks::render {

// Appends the models of scene the camera sees through frustum. Null skybox: none is added.
// Planar shadows (shadows of type 0) project the bounds of a shadow scene.
void cullSceneModels(const scene::Shadows* shadows, const scene::Model* skyboxModel,
                     const scene::RenderScene& scene, const scene::Camera& camera,
                     const geometry::Frustum& frustum, bool shadowFlag, bool probeFlag,
                     const scene::ReflectionProbe* probe, ksstd::pmr::vector<const void*>& models);

void appendDrawEntry(ksstd::pmr::vector<DrawEntry>& drawList, const scene::Model& model,
                     uint32_t subModelIndex, uint32_t passIndex, float depth);

// Opaque: sortKey, depth front to back, shader. Blended: model priority, sortKey, depth back
// to front, shader.
void sortOpaqueDraws(ksstd::pmr::vector<DrawEntry>& draws);
void sortBlendDraws(ksstd::pmr::vector<DrawEntry>& draws);

// One pipeline state, material set 1, local set 2 (with the light offset when there is one),
// input assembler and draw per entry; an entry without a pipeline state is skipped.
void recordDrawList(const ksstd::pmr::vector<DrawEntry>& draws, gfx::CommandBuffer* commandBuffer,
                    gfx::RenderPass* renderPass, uint32_t subpassIndex, uint32_t lightOffset);

// The "default" phase under the "default" pass, or 0xFFFFFFFF.
uint32_t defaultPhaseId(const LayoutGraph& layoutGraph);

// Switches the model's sub-models that have no pass in the probe phase (but one in the default
// phase) to their RGBE-output variant and lists them.
void applyRgbeOutputPatch(ksstd::pmr::vector<const scene::SubModel*>& probeModels,
                          const LayoutGraph& layoutGraph, const scene::Model& model,
                          uint32_t probePhaseId);
// Takes the first "KS_USE_RGBE_OUTPUT" patch off every listed sub-model.
void removeRgbeOutputPatch(const ksstd::pmr::vector<const scene::SubModel*>& probeModels);

} // namespace ks::render
