#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ks {
class ArrayBuffer;
struct Mat4;
struct Quaternion;
struct Vec2;
struct Vec4;
namespace gfx {
class Buffer;
class Sampler;
class Texture;
struct Color;
} // namespace gfx
} // namespace ks

namespace ks::render {

struct BindingData;
class LayoutGraph;
class LayoutNameIndex;

// Values by name into one render-graph vertex's data. Constants resolve through the layout
// graph's constant-name index, descriptors through its descriptor-name index. A name the layout
// graph does not declare writes nothing (scripts may name uniforms no shader of this layout
// uses). Main thread only, while a frame's graph is built.

// The layout graph's id of a uniform or descriptor name; false when it is not declared.
bool findConstantID(const LayoutGraph& lg, std::string_view name, uint32_t& id);
bool findDescriptorID(const LayoutGraph& lg, std::string_view name, uint32_t& id);

// Writers that resolve their names once (see resolveNames) write by id. An id names the
// constant's or descriptor's place in the data; kUndeclared is no place and must not be passed.
inline constexpr uint32_t kUndeclared = 0xFFFFFFFFU;

// Ids of count names into ids (kUndeclared for a name the index does not hold); returns how
// many are declared. Kept by the caller for as long as the index keeps its version().
uint32_t resolveNames(const LayoutNameIndex& index, const std::string_view* names, size_t count,
                      uint32_t* ids);

void storeConstantBytes(BindingData& data, uint32_t id, const void* bytes, size_t size);
// One element of an array sized before; an index at or past the sized count writes nothing.
void storeConstantElement(BindingData& data, uint32_t id, const void* bytes, size_t elementSize,
                          uint32_t index);
// Sizes the id's byte list; bytes below the size keep their values.
void resizeConstantBytes(BindingData& data, uint32_t id, size_t size);
void bindTextureByID(BindingData& data, uint32_t id, gfx::Texture* texture);
void bindSamplerByID(BindingData& data, uint32_t id, gfx::Sampler* sampler);

// Each stores the value's byte image, replacing whatever the name held (its size included).
void writeMat4Constant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                       const Mat4& value);
void writeQuaternionConstant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                             const Quaternion& value);
void writeColorConstant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                        const gfx::Color& value);
void writeVec4Constant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                       const Vec4& value);
void writeVec2Constant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                       const Vec2& value);
void writeFloatConstant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                        float value);
// A null buffer stores an empty byte list.
void writeArrayBufferConstant(BindingData& data, const LayoutGraph& lg, std::string_view name,
                              const ArrayBuffer* value);

// Sizes an array constant to count elements; elements below the count keep their bytes.
void resizeMat4Array(BindingData& data, const LayoutGraph& lg, std::string_view name,
                     uint32_t count);
void resizeVec4Array(BindingData& data, const LayoutGraph& lg, std::string_view name,
                     uint32_t count);
// Writes one element of an array sized before; an index at or past the sized count writes
// nothing.
void writeMat4ArrayElement(BindingData& data, const LayoutGraph& lg, std::string_view name,
                           const Mat4& value, uint32_t index);
void writeVec4ArrayElement(BindingData& data, const LayoutGraph& lg, std::string_view name,
                           const Vec4& value, uint32_t index);

// Buffers and textures are held by reference (the earlier one released); samplers are not
// counted. Null stores an empty entry.
void bindBufferByName(BindingData& data, const LayoutGraph& lg, std::string_view name,
                      gfx::Buffer* buffer);
void bindTextureByName(BindingData& data, const LayoutGraph& lg, std::string_view name,
                       gfx::Texture* texture);
void bindSamplerByName(BindingData& data, const LayoutGraph& lg, std::string_view name,
                       gfx::Sampler* sampler);

} // namespace ks::render
