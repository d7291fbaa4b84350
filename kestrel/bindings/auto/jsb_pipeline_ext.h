#pragma once

#include "kestrel/foundation/IntrusivePtr.h"

#include <cstdint>
#include <vector>

namespace se {
class Object;
class State;
class Value;
} // namespace se

namespace kit {
struct NoScriptForm;
} // namespace kit

namespace ks::gfx {
class Buffer;
class DescriptorSet;
class Framebuffer;
class Shader;
class Texture;
struct ColorAttachment;
struct DepthStencilAttachment;
struct DescriptorSetLayoutBinding;
struct DrawInfo;
struct UniformBlock;
struct UniformSamplerTexture;
struct UniformStorageImage;
// The graphics module's record converters, for the pipeline records' graphics fields.
bool sevalue_to_native(const se::Value& from, ColorAttachment* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DepthStencilAttachment* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DescriptorSetLayoutBinding* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DrawInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, UniformBlock* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, UniformSamplerTexture* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, UniformStorageImage* to, se::Object* ctx);
} // namespace ks::gfx

namespace ks::scene {
class Light;
} // namespace ks::scene

namespace ks::pipeline {
struct RenderFlowInfo;
struct RenderObject;
struct RenderPipelineInfo;
struct RenderStageInfo;
class BloomStage;
class DebugView;
class RenderFlow;
class RenderPipeline;
class RenderQueueDesc;
class RenderStage;
class ShadowStage;

// The counted lists of the records (flows, stages, render queues), converted in place: absent
// empties the list; an array resizes it and each object element replaces its entry (an
// undefined or null element keeps the entry that was there, null for a new one); an element of
// another kind or class fails; a value that is not an array warns and fails, list unchanged.
bool sevalue_to_native(const se::Value& from, std::vector<IntrusivePtr<RenderFlow>>* to,
                       se::Object* ctx);
bool sevalue_to_native(const se::Value& from, std::vector<IntrusivePtr<RenderStage>>* to,
                       se::Object* ctx);
bool sevalue_to_native(const se::Value& from, std::vector<IntrusivePtr<RenderQueueDesc>>* to,
                       se::Object* ctx);
// The render-object record's converter (written with its class).
bool sevalue_to_native(const se::Value& from, RenderObject* to, se::Object* ctx);
} // namespace ks::pipeline

// The pipeline members the module's table cannot express.
namespace pipeline_ext {

// new nr.RenderPipeline(): the base pipeline is abstract, so a script gets a plain pipeline with
// the base activation, rendering and tear-down and no scene data.
template <typename T>
void constructPipeline(se::State& s);
template <>
void constructPipeline<ks::pipeline::RenderPipeline>(se::State& s);

// new nr.DebugView(): a script's own view starts from the reset state (composite modes 0 to 15
// on, lighting with albedo) without touching the pipeline's macro.
template <typename T>
void constructDebugView(se::State& s);
template <>
void constructDebugView<ks::pipeline::DebugView>(se::State& s);

// A shadow record's frusta and box have no script form (undefined, with a log line).
bool js_ShadowTransformInfo_getValidFrustum(se::State& s);
bool js_ShadowTransformInfo_getSplitFrustum(se::State& s);
bool js_ShadowTransformInfo_getLightViewFrustum(se::State& s);
bool js_ShadowTransformInfo_getCastLightViewBoundingBox(se::State& s);
// A bloom stage's down- or up-sample buffers: always its six slots, null where none is made.
std::vector<ks::gfx::Buffer*> bloomBuffers(const ks::pipeline::BloomStage* stage, bool up);

// A pipeline's own manager (a wrapper that does not own it) refuses activate and destroy: its
// pipeline caches the global set they would replace or free. A script-made manager takes both.
bool js_GlobalDSManager_activate(se::State& s);
bool js_GlobalDSManager_destroy(se::State& s);

// A plain pointer a script writes into a record: the record's script object keeps the pointed-to
// object's script object under the field's name (replacing what the field kept); the pointer.
template <typename T>
T* keptBy(se::State& s, const char* field, T* pointer);

// A render element's object: a view of its field that the element and the view keep alive
// together, so a model written through either is kept as long as the element; the setter reads
// into the field in place and keeps its model.
bool js_RenderElem_renderObject_get(se::State& s);
bool js_RenderElem_renderObject_set(se::State& s);

// An instanced item's instance bytes: the setter stores the address of an ArrayBuffer's, a
// typed array's (from its byte offset) or a native data holder's bytes and keeps that object;
// the getter gives the kept object while the field still holds its address, else null.
bool js_InstancedItem_data_get(se::State& s);
bool js_InstancedItem_data_set(se::State& s);

// The scene data's settings objects and octree: views of objects it owns, each holding it.
bool js_PipelineSceneData_fog_get(se::State& s);
bool js_PipelineSceneData_ambient_get(se::State& s);
bool js_PipelineSceneData_skybox_get(se::State& s);
bool js_PipelineSceneData_shadows_get(se::State& s);
bool js_PipelineSceneData_skin_get(se::State& s);
bool js_PipelineSceneData_postSettings_get(se::State& s);
bool js_PipelineSceneData_lightProbes_get(se::State& s);
bool js_PipelineSceneData_getOctree(se::State& s);
// The lists of plain light and model pointers and the shadow-map keys: the scene data's script
// object keeps the script objects of what a script put there until the matching clear,
// replacement or destroy, and stays alive itself while it keeps any.
bool js_PipelineSceneData_validPunctualLights_get(se::State& s);
bool js_PipelineSceneData_validPunctualLights_set(se::State& s);
bool js_PipelineSceneData_destroy(se::State& s);
bool js_PipelineSceneData_setShadowFramebuffer(se::State& s);
bool js_PipelineSceneData_addRenderObject(se::State& s);
bool js_PipelineSceneData_clearRenderObjects(se::State& s);
bool js_PipelineSceneData_addValidPunctualLight(se::State& s);
bool js_PipelineSceneData_clearValidPunctualLights(se::State& s);

// This engine runs no occlusion queries, whatever the flag says.
bool occlusionQueryAnswer(const ks::pipeline::RenderPipeline* pipeline);
// setUsage: the shadow stage's set, light, framebuffer and level, written together.
void setShadowUsage(ks::pipeline::ShadowStage* stage, ks::gfx::DescriptorSet* set,
                    ks::scene::Light* light, ks::gfx::Framebuffer* framebuffer, uint32_t level);

bool js_InternalBindingDesc_defaultValue_get(se::State& s);
bool js_InternalBindingDesc_defaultValue_set(se::State& s);
// What a record's sort function reads: a native callable has no script form, so the read fails
// with its line; the setter makes the native comparison of a script function.
extern const kit::NoScriptForm SORT_FUNCTION_VALUE;
bool js_RenderQueueCreateInfo_sortFunc_set(se::State& s);
bool js_DescriptorSetLayoutInfos_blocks_get(se::State& s);
bool js_DescriptorSetLayoutInfos_blocks_set(se::State& s);
bool js_DescriptorSetLayoutInfos_samplers_get(se::State& s);
bool js_DescriptorSetLayoutInfos_samplers_set(se::State& s);
bool js_DescriptorSetLayoutInfos_storeImages_get(se::State& s);
bool js_DescriptorSetLayoutInfos_storeImages_set(se::State& s);

bool js_RenderPipeline_globalDSManager_get(se::State& s);
bool js_RenderPipeline_geometryRenderer_get(se::State& s);
bool js_RenderPipeline_render(se::State& s);
bool js_RenderPipeline_getGlobalBindings(se::State& s);
bool js_RenderPipeline_getMacros(se::State& s);
bool js_RenderPipeline_getPipelineUBO(se::State& s);
bool js_RenderPipeline_genQuadVertexData(se::State& s);
bool js_RenderPipeline_ensureEnoughSize(se::State& s);
bool js_RenderPipeline_createQuadInputAssembler(se::State& s);

bool js_RenderFlow_activate(se::State& s);
bool js_RenderStage_activate(se::State& s);

} // namespace pipeline_ext
