#pragma once

#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/render-2d/RenderEntity.h" // ks::EntityStorage

#include <cstdint>
#include <memory>

namespace se {
class Object;
class State;
class Value;
} // namespace se

namespace ks {
class UIMeshBuffer;
} // namespace ks

// The 2D members the module's table cannot express: the natives keep what scripts hand them
// (script arrays, the layout words, listed draw infos, registered mesh buffers and root nodes)
// rooted for as long as they point at it, so no collection leaves them writing into freed memory.
namespace n2d_ext {

// The entity type of a script number: 0 four static draw infos, 2 a listed leaf, else listed.
ks::EntityStorage entityStorage(uint8_t type);

// The ownership a script-made mesh buffer's script object holds, for a draw info to share; empty
// for anything else.
std::shared_ptr<ks::UIMeshBuffer> sharedMeshBuffer(const se::Value& value);

// Render2dLayout: each vertex field reads as a new plain object {x, y[, z[, w]]}, a copy.
bool js_ks_Render2dLayout_position_get(se::State& s);
bool js_ks_Render2dLayout_uv_get(se::State& s);
bool js_ks_Render2dLayout_color_get(se::State& s);

// UIMeshBuffer: vData and iData read back the array they were given (null when none); written
// from an ArrayBuffer, a typed array (from its byte offset) or a data holder, which the mesh
// buffer keeps. syncSharedBufferToNative(data): the 16 layout words, kept the same way.
bool js_ks_UIMeshBuffer_vData_get(se::State& s);
bool js_ks_UIMeshBuffer_vData_set(se::State& s);
bool js_ks_UIMeshBuffer_iData_get(se::State& s);
bool js_ks_UIMeshBuffer_iData_set(se::State& s);
bool js_ks_UIMeshBuffer_syncSharedBufferToNative(se::State& s);

// RenderDrawInfo: the four data addresses as vData, the position source, the attribute block.
bool js_ks_RenderDrawInfo_vbBuffer_get(se::State& s);
bool js_ks_RenderDrawInfo_vbBuffer_set(se::State& s);
bool js_ks_RenderDrawInfo_ibBuffer_get(se::State& s);
bool js_ks_RenderDrawInfo_ibBuffer_set(se::State& s);
bool js_ks_RenderDrawInfo_vDataBuffer_get(se::State& s);
bool js_ks_RenderDrawInfo_vDataBuffer_set(se::State& s);
bool js_ks_RenderDrawInfo_iDataBuffer_get(se::State& s);
bool js_ks_RenderDrawInfo_iDataBuffer_set(se::State& s);
bool js_ks_RenderDrawInfo_setRender2dBufferToNative(se::State& s);
bool js_ks_RenderDrawInfo_getAttrSharedBufferForJS(se::State& s);

// RenderEntity: listed draw infos are kept while listed; a static draw info's object keeps its
// entity alive; indices outside the storage give null.
bool js_ks_RenderEntity_addDynamicRenderDrawInfo(se::State& s);
bool js_ks_RenderEntity_setDynamicRenderDrawInfo(se::State& s);
bool js_ks_RenderEntity_getStaticRenderDrawInfo(se::State& s);
bool js_ks_RenderEntity_getStaticRenderDrawInfos(se::State& s);
bool js_ks_RenderEntity_getEntitySharedBufferForJS(se::State& s);
bool js_ks_RenderEntity_getRenderDrawInfoAt(se::State& s);

// Batcher2d: the lists replace the stored ones whole (a failed conversion keeps them), and what
// they name is kept until the next sync of the same list.
bool js_ks_Batcher2d_syncMeshBuffersToNative(se::State& s);
bool js_ks_Batcher2d_syncRootNodesToNative(se::State& s);

} // namespace n2d_ext

namespace ks::gfx {
// The graphics module's converter of a vertex attribute.
bool sevalue_to_native(const se::Value& from, Attribute* to, se::Object* ctx);
} // namespace ks::gfx
