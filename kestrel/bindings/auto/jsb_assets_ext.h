#pragma once

#include "kestrel/assets/EffectAsset.h" // MacroRecord, IPassStates
#include "kestrel/assets/TextureCube.h" // Asset::NativeDep and TextureCubeSerializeData::Faces
#include "kestrel/bindings/auto/jsb_effect_records.h" // the pass-state record converter
#include "kestrel/core/data/TypedArray.h"

#include <cstdint>
#include <vector>

namespace se {
class Object;
class State;
class Value;
} // namespace se

namespace kit {
struct Bytes;
} // namespace kit

// The asset members the module's table cannot express.
namespace assets_ext {

// The members that take or hand out a native payload (ksstd::any): never converted. The getter
// warns and gives undefined; the others log and fail without calling the asset.
bool js_ks_Asset_getNativeAsset(se::State& s);
bool js_ks_Asset_setNativeAsset(se::State& s);
bool js_ks_Asset_serialize(se::State& s);
bool js_ks_Asset_deserialize(se::State& s);

// getImage() of a cube: a view of its first level that keeps the texture alive; null while the
// cube has no levels.
bool js_ks_TextureCube_getImage(se::State& s);

// IRenderTextureCreateInfo.passInfo: undefined while unset, else a view of the record's pass;
// undefined and null unset it (its views are detached first).
bool js_ks_IRenderTextureCreateInfo_passInfo_get(se::State& s);
bool js_ks_IRenderTextureCreateInfo_passInfo_set(se::State& s);

// BufferAsset._nativeAsset and buffer(): the buffer's own script ArrayBuffer; an asset without
// buffer fails. Written from an ArrayBuffer or a typed array's buffer.
bool js_ks_BufferAsset__nativeAsset_get(se::State& s);
bool js_ks_BufferAsset__nativeAsset_set(se::State& s);
bool js_ks_BufferAsset_buffer(se::State& s);

// ImageAsset.getData(): null without bytes, else a new Uint8Array copy of the recorded length.
bool js_ks_ImageAsset_getData(se::State& s);

// uploadData with the byte length the script memory holds (the texture refuses a short one).
void upload(ks::SimpleTexture* texture, const kit::Bytes& source, uint32_t level,
            uint32_t arrayIndex);
// The cube's level list is about to be replaced or freed: its views are detached.
void detachLevels(ks::TextureCube* cube);
// setImage(level): the level may be one of the cube's own, so it is copied before the views
// into the list are detached.
void setCubeImage(ks::TextureCube* cube, const ks::ITextureCubeMipmap* level);

} // namespace assets_ext

namespace ks::gfx {
// The graphics module's converter of a render pass description (the passInfo field).
bool sevalue_to_native(const se::Value& from, RenderPassInfo* to, se::Object* ctx);
// The graphics module's converter of a vertex attribute (the geometry records' attr fields).
bool sevalue_to_native(const se::Value& from, Attribute* to, se::Object* ctx);
} // namespace ks::gfx

namespace ks {

// _nativeDep: a new plain object {uuid, ext, __isNative__}.
bool native_to_sevalue(const Asset::NativeDep& from, se::Value* to, se::Object* ctx = nullptr);
// The six serialized faces from a wrapped record (copied) or a plain object, face by face; a
// face that is not text is emptied and fails the record.
bool sevalue_to_native(const se::Value& from, TextureCubeSerializeData::Faces* to,
                       se::Object* ctx = nullptr);
// Image lists: undefined and null give an empty list; an array gives one entry per element
// (undefined and null elements null); a value that is not an array, or an element that is not
// an image, fails the whole list.
bool sevalue_to_native(const se::Value& from, std::vector<IntrusivePtr<ImageAsset>>* to,
                       se::Object* ctx = nullptr);

} // namespace ks

// The effect records' members the table cannot express (their conversions:
// kestrel/bindings/auto/jsb_effect_records.h).
namespace assets_ext {

// IPropertyInfo: the handle triple, the default value and the editor map (merged on write).
bool js_ks_IPropertyInfo_handleInfo_get(se::State& s);
bool js_ks_IPropertyInfo_handleInfo_set(se::State& s);
bool js_ks_IPropertyInfo_value_get(se::State& s);
bool js_ks_IPropertyInfo_value_set(se::State& s);
bool js_ks_IPropertyInfo_editor_get(se::State& s);
bool js_ks_IPropertyInfo_editor_set(se::State& s);

// assignToGFX…: a wrapped gfx record receives the set fields; a plain object is converted into a
// temporary that receives them (and is dropped).
bool js_ks_RasterizerStateInfo_assignToGFXRasterizerState(se::State& s);
bool js_ks_DepthStencilStateInfo_assignToGFXDepthStencilState(se::State& s);
bool js_ks_BlendTargetInfo_assignToGFXBlendTarget(se::State& s);
bool js_ks_BlendStateInfo_assignToGFXBlendState(se::State& s);

// blendColor: a view of the colour in place; targets: new copies at every read.
bool js_ks_BlendStateInfo_blendColor_get(se::State& s);
bool js_ks_BlendStateInfo_blendColor_set(se::State& s);
bool js_ks_BlendStateInfo_targets_get(se::State& s);
bool js_ks_BlendStateInfo_targets_set(se::State& s);

// The optional records of a pass (views in place; a write replaces the record whole, after
// detaching the views into the old one), its macros and its property map.
bool js_ks_IPassStates_rasterizerState_get(se::State& s);
bool js_ks_IPassStates_rasterizerState_set(se::State& s);
bool js_ks_IPassStates_depthStencilState_get(se::State& s);
bool js_ks_IPassStates_depthStencilState_set(se::State& s);
bool js_ks_IPassStates_blendState_get(se::State& s);
bool js_ks_IPassStates_blendState_set(se::State& s);
bool js_ks_IPassInfoFull_rasterizerState_get(se::State& s);
bool js_ks_IPassInfoFull_rasterizerState_set(se::State& s);
bool js_ks_IPassInfoFull_depthStencilState_get(se::State& s);
bool js_ks_IPassInfoFull_depthStencilState_set(se::State& s);
bool js_ks_IPassInfoFull_blendState_get(se::State& s);
bool js_ks_IPassInfoFull_blendState_set(se::State& s);
bool js_ks_IPassInfoFull_stateOverrides_get(se::State& s);
bool js_ks_IPassInfoFull_stateOverrides_set(se::State& s);
bool js_ks_IPassInfoFull_embeddedMacros_get(se::State& s);
bool js_ks_IPassInfoFull_embeddedMacros_set(se::State& s);
bool js_ks_IPassInfoFull_properties_get(se::State& s);
bool js_ks_IPassInfoFull_properties_set(se::State& s);
bool js_ks_IPassInfoFull_defines_get(se::State& s);
bool js_ks_IPassInfoFull_defines_set(se::State& s);

// IDefineInfo.editor (replaced on write) and IBuiltins.statistics (merged on write).
bool js_ks_IDefineInfo_editor_get(se::State& s);
bool js_ks_IDefineInfo_editor_set(se::State& s);
bool js_ks_IBuiltins_statistics_get(se::State& s);
bool js_ks_IBuiltins_statistics_set(se::State& s);

// getSource(version): the source record in place (the object glsl1/3/4 read gives), or null.
bool js_ks_IShaderInfo_getSource(se::State& s);

// EffectAsset: the combinations, remove by name or by effect (chosen by the argument's kind),
// and the registry as a plain object.
bool js_ks_EffectAsset_combinations_get(se::State& s);
bool js_ks_EffectAsset_combinations_set(se::State& s);
bool js_ks_EffectAsset_remove_static(se::State& s);
bool js_ks_EffectAsset_getAll_static(se::State& s);

} // namespace assets_ext

// ---- Geometry records

namespace ks {
// Every unit of the module declares their converters; only their own units need them whole.
struct BoundingBox;
struct CustomAttribute;
struct IGeometry;
struct DynamicCustomAttribute;
struct IDynamicGeometry;
} // namespace ks

namespace assets_ext {

// minPos and maxPos of the two geometry records: undefined while unset, else a Vec3 view of the
// stored vector (one object while it lives; writes reach the record, which it keeps alive).
bool js_ks_IGeometry_minPos_get(se::State& s);
bool js_ks_IGeometry_maxPos_get(se::State& s);
bool js_ks_IDynamicGeometry_minPos_get(se::State& s);
bool js_ks_IDynamicGeometry_maxPos_get(se::State& s);

} // namespace assets_ext

namespace ks {

// A typed-array field holds the script typed array assigned to it (copies of the record hold the
// same one): undefined and null detach it; a value that is no typed array, or one of another
// element type, fails and leaves the field as it was (its native reads would misread the bytes).
template <typename T>
bool sevalue_to_native(const se::Value& from, TypedArrayTemp<T>* to, se::Object* ctx = nullptr);
// The attached script typed array itself; null when none.
template <typename T>
bool native_to_sevalue(const TypedArrayTemp<T>& from, se::Value* to, se::Object* ctx = nullptr);

} // namespace ks

// ---- Materials

namespace ks {
struct IMaterialInfo;
struct IPassStates;
} // namespace ks

namespace assets_ext {

// IMaterialInfo.defines and .states: undefined while unset or holding no value; one record for
// every pass (defines as a plain object, states as an IPassStates view of the record's own) or a
// list (new objects, each a copy). Undefined and null unset the field; an array gives the list,
// any other value one record; a failed conversion leaves the field set without a value.
bool js_ks_IMaterialInfo_defines_get(se::State& s);
bool js_ks_IMaterialInfo_defines_set(se::State& s);
bool js_ks_IMaterialInfo_states_get(se::State& s);
bool js_ks_IMaterialInfo_states_set(se::State& s);
// Material._defines (read): one plain object per pass, macro names to their values.
bool js_ks_Material__defines_get(se::State& s);
// Material._propsInternal: one plain object per pass map (values as _getProperty gives them);
// set from an array, merged into the maps that stay.
bool js_ks_Material__propsInternal_get(se::State& s);
bool js_ks_Material__propsInternal_set(se::State& s);
// _getProperty(name[, passIndex]): null for a name no map holds, undefined for a stored value
// that holds none, else a copy the script owns (textures: their script objects).
bool js_ks_Material__getProperty(se::State& s);

} // namespace assets_ext

// The shader macro conversions of the records' unit (kestrel/bindings/manual/
// jsb_conversions_records.h), seen before the kit's templates that reach them.
bool sevalue_to_native(const se::Value& from, std::vector<ks::MacroRecord>* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, ks::MacroRecord* to, se::Object* ctx);
bool native_to_sevalue(const ks::MacroRecord& from, se::Value* to, se::Object* ctx);

namespace ks {

// The record from a wrapped IMaterialInfo (copied) or from a plain object's "effectAsset",
// "effectName", "technique", "defines" and "states" (absent, undefined and null leave the
// field unset); false when effectName, defines or states fail (the others are still read).
bool sevalue_to_native(const se::Value& from, IMaterialInfo* to, se::Object* ctx = nullptr);

} // namespace ks

// ---- The mesh classes' members the table cannot express.

#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/RenderingSubMesh.h"

namespace ks {
struct ICreateDynamicMeshOptions;
struct ICreateMeshOptions;
} // namespace ks

namespace assets_ext {

// The sub-mesh constructor's vertex buffers, each counted by the list.
ks::RenderingSubMesh::BufferList bufferList(const std::vector<ks::gfx::Buffer*>& buffers);

// IGeometricInfo.indices: undefined unless it holds a typed array, else that script array; set
// from a Uint8Array, Uint16Array or Uint32Array (undefined and null unset it); anything else
// fails and keeps it.
bool js_ks_IGeometricInfo_indices_get(se::State& s);
bool js_ks_IGeometricInfo_indices_set(se::State& s);

// RenderingSubMesh: views of the sub-mesh's geometric info and draw range (undefined while it has
// none). Dropping the geometric info detaches its views.
bool js_ks_RenderingSubMesh_getGeometricInfo(se::State& s);
bool js_ks_RenderingSubMesh_getDrawInfo(se::State& s);
void invalidateGeometricInfo(ks::RenderingSubMesh* subMesh);

// Morph.subMeshMorphs: views of the present elements (undefined for absent ones); a write
// detaches the views into the old list first.
bool js_ks_Morph_subMeshMorphs_get(se::State& s);
bool js_ks_Morph_subMeshMorphs_set(se::State& s);

// Mesh._nativeAsset: the data's own script ArrayBuffer (fails without data); set from an
// ArrayBuffer or a typed array's buffer, the data then covers the whole buffer.
bool js_ks_Mesh__nativeAsset_get(se::State& s);
bool js_ks_Mesh__nativeAsset_set(se::State& s);
// getMinPosition / getMaxPosition: null when absent, else a view of the layout's vector.
bool js_ks_Mesh_getMinPosition(se::State& s);
bool js_ks_Mesh_getMaxPosition(se::State& s);
// merge(mesh[, worldMatrix[, validate]]), chosen by count.
bool js_ks_Mesh_merge(se::State& s);
// readIndices: undefined, or an 8-, 16- or 32-bit array over the mesh data.
bool js_ks_Mesh_readIndices(se::State& s);
bool js_ks_Mesh_readAttributeFormat(se::State& s);
// The layout's optional parts are about to be replaced: views into them are detached.
void detachLayoutViews(const ks::Mesh::IStruct& layout);

// Mesh.ISubMesh.indexView / cluster: undefined when absent, else a view of the stored record;
// a write detaches the views of the old one first.
bool js_ks_Mesh_ISubMesh_indexView_get(se::State& s);
bool js_ks_Mesh_ISubMesh_indexView_set(se::State& s);
bool js_ks_Mesh_ISubMesh_cluster_get(se::State& s);
bool js_ks_Mesh_ISubMesh_cluster_set(se::State& s);

// Mesh.IDynamicStruct.bounds: a new array of boxes the script owns (null for a sub-mesh
// without bounds).
bool js_ks_Mesh_IDynamicStruct_bounds_get(se::State& s);

// Mesh.IStruct: views of the optional vectors, morph and dynamic part (undefined when absent);
// writes detach the views of the old value first. setMinPosition / setMaxPosition write only a
// vector that converts. jointMaps reads as int32 lists.
bool js_ks_Mesh_IStruct_minPosition_get(se::State& s);
bool js_ks_Mesh_IStruct_minPosition_set(se::State& s);
bool js_ks_Mesh_IStruct_maxPosition_get(se::State& s);
bool js_ks_Mesh_IStruct_maxPosition_set(se::State& s);
bool js_ks_Mesh_IStruct_jointMaps_get(se::State& s);
bool js_ks_Mesh_IStruct_jointMaps_set(se::State& s);
bool js_ks_Mesh_IStruct_morph_get(se::State& s);
bool js_ks_Mesh_IStruct_morph_set(se::State& s);
bool js_ks_Mesh_IStruct_dynamic_get(se::State& s);
bool js_ks_Mesh_IStruct_dynamic_set(se::State& s);
bool js_ks_Mesh_IStruct_getMinPosition(se::State& s);
bool js_ks_Mesh_IStruct_setMinPosition(se::State& s);
bool js_ks_Mesh_IStruct_getMaxPosition(se::State& s);
bool js_ks_Mesh_IStruct_setMaxPosition(se::State& s);

// Mesh.ICreateInfo.struct: set through the layout converter.
bool js_ks_Mesh_ICreateInfo_cpp_keyword_struct_set(se::State& s);

// Runs an unpacking step on the call's own copies; its result is not handed to the script.
template <typename Layout>
void unpack(bool (*step)(Layout&, ks::Uint8Array&), ks::Mesh::IStruct& layout,
            ks::Uint8Array& data) {
    (void)step(layout, data);
}

} // namespace assets_ext

namespace ks::gfx {
// The graphics module's converter of a draw range (RenderingSubMesh.setDrawInfo).
bool sevalue_to_native(const se::Value& from, DrawInfo* to, se::Object* ctx);
} // namespace ks::gfx

namespace ks {

// A typed-array result: undefined when it holds none, else its script typed array.
bool native_to_sevalue(const TypedArray& from, se::Value* to, se::Object* ctx = nullptr);

// The table's record converters the hand-written members use.
bool sevalue_to_native(const se::Value& from, IMeshBufferView* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, SubMeshMorph* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, Morph* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, Mesh::IMeshCluster* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, Mesh::IDynamicStruct* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, Mesh::IStruct* to, se::Object* ctx);

// Lists of optional records: absent empties the list, a value that is not an array warns and
// fails; an undefined or null element is absent, any other is converted into a fresh record
// that is stored also when its conversion failed (reported with its index).
bool sevalue_to_native(const se::Value& from, std::vector<std::optional<SubMeshMorph>>* to,
                       se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, std::vector<std::optional<geometry::AABB>>* to,
                       se::Object* ctx = nullptr);

// A wrapped flat buffer gives stride, count and the same script bytes; a plain object its
// present "stride", "count", "buffer". Always true.
bool sevalue_to_native(const se::Value& from, IFlatBuffer* to, se::Object* ctx = nullptr);
// A wrapped record is copied (the data on the same script array); else "struct" and "data".
bool sevalue_to_native(const se::Value& from, Mesh::ICreateInfo* to, se::Object* ctx = nullptr);

} // namespace ks
