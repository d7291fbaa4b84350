#pragma once

#include <vector>

namespace se {
class Object;
class State;
class Value;
} // namespace se

namespace kit {
class Kept;
} // namespace kit

namespace ks::gfx {
class CommandBuffer;
class DescriptorSet;
class Queue;
struct BlendTarget;
struct ColorAttachment;
struct DescriptorSetLayoutBinding;
struct SubpassDependency;
struct SubpassInfo;

// The record lists of render passes, layouts and blend states: as every record list (converted
// into the list in place, an element that fails reported), except that an array holding
// anything but objects is refused whole before any element changes.
bool sevalue_to_native(const se::Value& from, std::vector<ColorAttachment>* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, std::vector<SubpassInfo>* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, std::vector<SubpassDependency>* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, std::vector<DescriptorSetLayoutBinding>* to,
                       se::Object* ctx);
bool sevalue_to_native(const se::Value& from, std::vector<BlendTarget>* to, se::Object* ctx);
} // namespace ks::gfx

// The gfx members the module's table cannot express.
namespace gfx_ext {

// Rect.copy(other): read by the engine's hand-written Rect conversion into a fresh record of
// zeros, assigned whole; the result is a new plain object of the copied values, not the Rect.
bool js_ks_gfx_Rect_copy(se::State& s);

// BlendState.setTarget(index, target): a negative index is refused here, one past the native's
// limit by the native; either way one line and no change.
bool js_ks_gfx_BlendState_setTarget(se::State& s);

// FormatInfo.name: the native holds a view; a name a script sets is kept in text that lives as
// long as the process, so the view never outlives what it points into.
bool js_ks_gfx_FormatInfo_name_get(se::State& s);
bool js_ks_gfx_FormatInfo_name_set(se::State& s);

// destroy() of a queue or command buffer: the device's own ones are the frame's and go only with
// the device; a script's destroy of them is refused with a line.
void destroyQueue(ks::gfx::Queue* queue);
void destroyCommandBuffer(ks::gfx::CommandBuffer* commandBuffer);

} // namespace gfx_ext

// The graphics objects' members the table cannot express (jsb_gfx_objects_ext.cpp): views of
// records inside an object, the overload forms that check their counts and entries against the
// data given, the owned swapchains and query pools, window handles, and the device's caches.
namespace gfx_ext {

bool js_ks_gfx_BufferBarrier_getInfo(se::State& s);
bool js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_0(se::State& s);
bool js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_1(se::State& s);
bool js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_2(se::State& s);
bool js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_3(se::State& s);
bool js_ks_gfx_CommandBuffer_bindDescriptorSet__SWIG_0(se::State& s);
bool js_ks_gfx_CommandBuffer_blitTexture__SWIG_0(se::State& s);
bool js_ks_gfx_CommandBuffer_copyTexture(se::State& s);
bool js_ks_gfx_CommandBuffer_customCommand(se::State& s);
bool js_ks_gfx_CommandBuffer_draw(se::State& s);
bool js_ks_gfx_CommandBuffer_pipelineBarrier__SWIG_1(se::State& s);
bool js_ks_gfx_CommandBuffer_pipelineBarrier__SWIG_2(se::State& s);
bool js_ks_gfx_Device_acquire__SWIG_0(se::State& s);
bool js_ks_gfx_Device_acquire__SWIG_1(se::State& s);
bool js_ks_gfx_Device_bindingMappingInfo(se::State& s);
bool js_ks_gfx_Device_capabilities_get(se::State& s);
bool js_ks_gfx_Device_createQueryPool(se::State& s);
bool js_ks_gfx_Device_createSwapchain(se::State& s);
bool js_ks_gfx_Device_destroy(se::State& s);
bool js_ks_gfx_Device_flushCommands__SWIG_0(se::State& s);
bool js_ks_gfx_Device_flushCommands__SWIG_1(se::State& s);
bool js_ks_gfx_Device_getBufferBarrier(se::State& s);
bool js_ks_gfx_Device_getGeneralBarrier(se::State& s);
bool js_ks_gfx_Device_getQueryPoolResults(se::State& s);
bool js_ks_gfx_Device_getSampler(se::State& s);
bool js_ks_gfx_Device_getTextureBarrier(se::State& s);
bool js_ks_gfx_Device_memoryStatus_get(se::State& s);
bool js_ks_gfx_GeneralBarrier_info_get(se::State& s);
bool js_ks_gfx_InputAssembler_drawInfo_get(se::State& s);
bool js_ks_gfx_InputAssembler_drawInfo_set(se::State& s);
bool js_ks_gfx_PipelineState_blendState_get(se::State& s);
bool js_ks_gfx_PipelineState_depthStencilState_get(se::State& s);
bool js_ks_gfx_PipelineState_inputState_get(se::State& s);
bool js_ks_gfx_PipelineState_rasterizerState_get(se::State& s);
bool js_ks_gfx_Queue_submit__SWIG_0(se::State& s);
bool js_ks_gfx_Queue_submit__SWIG_1(se::State& s);
bool js_ks_gfx_RenderPass_getDepthStencilAttachment(se::State& s);
bool js_ks_gfx_RenderPass_getDepthStencilResolveAttachment(se::State& s);
bool js_ks_gfx_Sampler_info_get(se::State& s);
bool js_ks_gfx_Swapchain_createSurface(se::State& s);
bool js_ks_gfx_Swapchain_getWindowHandle(se::State& s);
bool js_ks_gfx_Swapchain_initialize(se::State& s);
// swapchain.destroy(): refused, with a line, for a swapchain the render root draws into.
bool js_ks_gfx_Swapchain_destroy(se::State& s);
bool js_ks_gfx_TextureBarrier_info_get(se::State& s);
bool js_ks_gfx_Texture_info_get(se::State& s);
bool js_ks_gfx_Texture_initialize__SWIG_0(se::State& s);
bool js_ks_gfx_Texture_viewInfo_get(se::State& s);

} // namespace gfx_ext
