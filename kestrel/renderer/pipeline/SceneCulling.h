#pragma once

namespace ks::scene {
class Camera;
} // namespace ks::scene

// Culling of a camera's scene into the pipeline scene data's lists: what the camera sees (with
// view depths), what casts shadows, and the punctual lights touching the view. Main thread only.
namespace ks::pipeline {

class RenderPipeline;
class ShadowTransformInfo;

// Refills the render objects and both cascaded-shadow lists. Shadow casters are gathered
// without a visibility or frustum test; the shadow paths narrow them later.
void sceneCulling(const RenderPipeline* pipeline, scene::Camera* camera);

// Refills the valid punctual lights: spot, sphere, point, then ranged directional lights, none
// of them baked, each touching the camera's frustum. The order is the order of the additive
// lights' uniform slots.
void validPunctualLightsCulling(const RenderPipeline* pipeline, scene::Camera* camera);

// Refills the layer's shadow objects from the cascaded-shadow layer objects, dropping the
// entries that can never cast into any layer.
void shadowCulling(const RenderPipeline* pipeline, scene::Camera* camera,
                   ShadowTransformInfo* layer);

} // namespace ks::pipeline
