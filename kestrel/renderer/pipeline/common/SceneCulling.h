#pragma once

#include <vector>

namespace ks {
struct Mat4;
namespace geometry {
class Frustum;
} // namespace geometry
namespace scene {
class Camera;
class RenderScene;
} // namespace scene
} // namespace ks

// Culling of a camera's scene into the pipeline scene data's lists: what the camera sees (with
// view depths), what casts shadows, and the punctual lights touching the view. Main thread only.
namespace ks::pipeline {

class PipelineSceneData;
class ShadowTransformInfo;

// Refills the render objects and both cascaded-shadow lists. Shadow casters are gathered
// without a visibility or frustum test; the shadow paths narrow them later.
void sceneCulling(PipelineSceneData* data, scene::Camera* camera);

// Culls, in one walk over the models, up to four of `cameras` that cull the scene of the first
// one that does (each model and box read once for all of them); until forgetPreparedCulling,
// sceneCulling gives each of them that result, the same objects and casters in the same order
// as its own walk. Only sound while nothing culling reads changes in between (the flows of a
// frame's cameras change none of it). Does nothing for a lone camera or an octree scene.
void prepareSceneCulling(PipelineSceneData* data, const std::vector<scene::Camera*>& cameras);
void forgetPreparedCulling(PipelineSceneData* data);

// The linear culling walk both pipelines cull a scene with (sceneCulling's, without an octree):
// writes, from out on, the scene's models that are enabled, have a node (and cast shadows, for
// castersOnly), are not culled by level of detail, are visible to the camera and have no world
// bounds or bounds that touch the frustum (projected by boundsProjection first when it is not
// null: planar shadows), in the scene's order. Room for every model of the scene; returns one
// past the last written.
const void** cullVisibleModels(const scene::RenderScene& scene, const scene::Camera& camera,
                               const geometry::Frustum& frustum, bool castersOnly,
                               const Mat4* boundsProjection, const void** out);

// Refills the valid punctual lights: spot, sphere, point, then ranged directional lights, none
// of them baked, each touching the camera's frustum. The order is the order of the additive
// lights' uniform slots.
void validPunctualLightsCulling(PipelineSceneData* data, scene::Camera* camera);

// Refills the layer's shadow objects from the cascaded-shadow layer objects, dropping the
// entries that can never cast into any layer.
void shadowCulling(PipelineSceneData* data, scene::Camera* camera, ShadowTransformInfo* layer);

} // namespace ks::pipeline
