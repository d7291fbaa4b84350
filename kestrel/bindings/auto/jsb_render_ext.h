#pragma once

namespace se {
class Object;
class State;
class Value;
} // namespace se

#include <vector>

namespace ks::gfx {
struct BufferInfo;
struct Color;
struct TextureInfo;
struct Viewport;
// The gfx module's record converters (its generated units define them).
bool sevalue_to_native(const se::Value& from, Color* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, Viewport* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, BufferInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, TextureInfo* to, se::Object* ctx);
} // namespace ks::gfx

namespace ks::render {
class Pipeline;
struct LightInfo;
struct UploadPair;
// The light binding of a scene as the render records read it (RenderCommonJsb.h), where the
// generated members' conversions find it.
bool sevalue_to_native(const se::Value& from, LightInfo* to, se::Object* ctx);
} // namespace ks::render

// The render members the module's table cannot express.
namespace render_ext {

// PipelineRuntime.macros: a new plain object of the pipeline's macros, one property each.
bool js_ks_render_PipelineRuntime_macros_get(se::State& s);
// PipelineRuntime.geometryRenderer: scripts get nothing (undefined); nothing is called.
bool js_ks_render_PipelineRuntime_geometryRenderer_get(se::State& s);
// Setter.setArrayBuffer(name, buffer): an ArrayBuffer, or a typed array's own bytes (the whole
// buffer it covers, else a copy of just its view); anything else fails before the call.
bool js_ks_render_Setter_setArrayBuffer(se::State& s);
// RenderQueueBuilder.addCustomCommand(name): a string gives its characters, any other value
// the empty text.
bool js_ks_render_RenderQueueBuilder_addCustomCommand(se::State& s);
// BasicPipeline.capabilities: a new PipelineCapabilities object owning a copy, on every read.
bool js_ks_render_BasicPipeline_capabilities_get(se::State& s);
// Pipeline.addUploadPass(pairs): the converted pairs go to the pipeline, which takes them over.
void addUploadPass(ks::render::Pipeline& pipeline, std::vector<ks::render::UploadPair>& pairs);

} // namespace render_ext
