/*
 * Declares the start-up hook that installs the graphics classes, and the converters through which
 * other binding code reads a script value into a graphics record. The converters are overloads of
 * one name, and the type of `to` selects which one runs. The caller supplies the record, the
 * converter writes into it and the bool tells whether the value was usable. Forward declarations
 * are enough for this, so including the header pulls in neither the graphics headers nor the
 * script engine's.
 */
#pragma once

namespace se {
// The header uses these two only through pointers and references; code that makes a se::Value to
// pass in has to include its definition.
class Object;
class Value;
} // namespace se

// The graphics-device classes and records, on "gfx".
// A register callback of the script engine start: reads "gfx" of the global object, makes it
// a plain object when absent, installs the classes on it; always true.
bool register_all_gfx(se::Object* global);

// The records' converters (the module's first unit holds them): a wrapped record of the same
// class is copied whole, a plain object is read field by field over what `to` holds (absent,
// undefined and null properties keep their field); a value that is not an object, or an object
// of another bound class, fails untouched. False when a field did not convert.
namespace ks::gfx {
// The records are incomplete types here: a caller needs the full definition before it can make one
// to pass as `to`. The keyword should match the definition's, since MSVC encodes class and struct
// differently in linked names and a mismatch can fail at link time.
struct Size;
struct DeviceCaps;
struct DeviceOptions;
struct Offset;
struct Extent;
struct TextureSubresLayers;
struct TextureSubresRange;
struct TextureCopy;
struct TextureBlit;
struct BufferTextureCopy;
struct Viewport;
struct Color;
struct MarkerInfo;
struct BindingMappingInfo;
struct SwapchainInfo;
struct DeviceInfo;
struct BufferInfo;
struct BufferViewInfo;
struct DrawInfo;
struct DispatchInfo;
struct IndirectBuffer;
struct TextureInfo;
struct TextureViewInfo;
struct SamplerInfo;
struct Uniform;
struct UniformBlock;
struct UniformSamplerTexture;
struct UniformSampler;
struct UniformTexture;
struct UniformStorageImage;
struct UniformStorageBuffer;
struct UniformInputAttachment;
struct ShaderStage;
struct Attribute;
struct ShaderInfo;
struct InputAssemblerInfo;
struct ColorAttachment;
struct DepthStencilAttachment;
struct SubpassInfo;
struct SubpassDependency;
struct RenderPassInfo;
struct ResourceRange;
struct GeneralBarrierInfo;
struct TextureBarrierInfo;
struct BufferBarrierInfo;
struct FramebufferInfo;
struct DescriptorSetLayoutBinding;
struct DescriptorSetLayoutInfo;
struct DescriptorSetInfo;
struct PipelineLayoutInfo;
struct InputState;
struct RasterizerState;
struct DepthStencilState;
struct BlendTarget;
struct BlendState;
struct PipelineStateInfo;
struct CommandBufferInfo;
struct QueueInfo;
struct QueryPoolInfo;
struct MemoryStatus;
struct DynamicStencilStates;
struct DynamicStates;

// The overloads sit in the records' own namespace, so an unqualified sevalue_to_native(value,
// &size, ctx) finds the right one through the type of `to`, from templates too. ctx has no default
// here, so a call with two arguments does not match.
bool sevalue_to_native(const se::Value& from, Size* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DeviceCaps* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DeviceOptions* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, Offset* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, Extent* to, se::Object* ctx);
// Only a value that is no object, or one of another bound class, is sure to leave `to` untouched.
// After a false caused by a field, treat the record as partly written.
bool sevalue_to_native(const se::Value& from, TextureSubresLayers* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, TextureSubresRange* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, TextureCopy* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, TextureBlit* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, BufferTextureCopy* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, Viewport* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, Color* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, MarkerInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, BindingMappingInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, SwapchainInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DeviceInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, BufferInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, BufferViewInfo* to, se::Object* ctx);
// Converting two plain objects in turn into one DrawInfo lets a field missing from the second keep
// the value of the first; use a fresh record for each when that is not wanted.
bool sevalue_to_native(const se::Value& from, DrawInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DispatchInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, IndirectBuffer* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, TextureInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, TextureViewInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, SamplerInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, Uniform* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, UniformBlock* to, se::Object* ctx);
// The class of a wrapped record has to match: a wrapped UniformTexture fails here even where the
// two share property names, while a plain object with those properties is read.
bool sevalue_to_native(const se::Value& from, UniformSamplerTexture* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, UniformSampler* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, UniformTexture* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, UniformStorageImage* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, UniformStorageBuffer* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, UniformInputAttachment* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, ShaderStage* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, Attribute* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, ShaderInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, InputAssemblerInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, ColorAttachment* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DepthStencilAttachment* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, SubpassInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, SubpassDependency* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, RenderPassInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, ResourceRange* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, GeneralBarrierInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, TextureBarrierInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, BufferBarrierInfo* to, se::Object* ctx);
// True does not mean that the fields were given: an empty plain object converts with success and
// leaves the record as the caller prepared it.
bool sevalue_to_native(const se::Value& from, FramebufferInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DescriptorSetLayoutBinding* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DescriptorSetLayoutInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DescriptorSetInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, PipelineLayoutInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, InputState* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, RasterizerState* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DepthStencilState* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, BlendTarget* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, BlendState* to, se::Object* ctx);
// A wrapped record is copied, so later script edits to the wrapper do not reach the native record
// until it is converted again.
bool sevalue_to_native(const se::Value& from, PipelineStateInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, CommandBufferInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, QueueInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, QueryPoolInfo* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, MemoryStatus* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DynamicStencilStates* to, se::Object* ctx);
// A further record needs its struct declaration above, an overload here and a definition in the
// module; an overload without a definition compiles and fails only at link time, once something
// calls it.
bool sevalue_to_native(const se::Value& from, DynamicStates* to, se::Object* ctx);
} // namespace ks::gfx
