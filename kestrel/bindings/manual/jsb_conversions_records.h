#pragma once

// Conversions of records that belong to other subsystems but cross the script boundary through
// the script host: the scene's environment settings, shader macros, material property values,
// the variant fields of effect records, the skeleton loader's texture map, and the plain records
// native code hands to scripts. Same rules, messages and thread as jsb_conversions.h (main
// thread only; failures are results and log lines).

#include "kestrel/assets/Asset.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/MaterialProperty.h"
#include "kestrel/bindings/manual/jsb_conversions.h"
#include "kestrel/editor-support/Texture2D.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/editor-support/spine/Vector.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include <map>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ks::scene {
class FogInfo;
class ShadowsInfo;
class SkyboxInfo;
} // namespace ks::scene

namespace ks::extension {
struct ManifestAsset;
} // namespace ks::extension

namespace ks::network {
class DownloadTask;
} // namespace ks::network

// Texture file name -> the middleware texture the skeleton data loader gives its atlas pages;
// the map holds a reference on each.
using SkeletonTextureMap = std::map<std::string, ks::IntrusivePtr<ks::middleware::Texture2D>>;

// The scene's environment records: read property by property in a fixed order, each present
// property handed to its setter at once; a missing or failing property is reported and skipped.
// Only a value that is not an object fails ("Convert parameter to FogInfo failed!", ...).
bool sevalue_to_native(const se::Value& from, ks::scene::FogInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::scene::ShadowsInfo* to,
                       se::Object* ctx = nullptr);
// "envmap" and "diffuseMap" are cube textures: absent or an object that wraps nothing gives no
// texture; an object that wraps another class fails that property.
bool sevalue_to_native(const se::Value& from, ks::scene::SkyboxInfo* to, se::Object* ctx = nullptr);

// Number (as int32, so 2.7 is 2), Boolean or String; any other kind fails, value untouched.
bool sevalue_to_native(const se::Value& from, ks::MacroValue* to, se::Object* ctx = nullptr);
// One macro record, merged: every own key of the object gets its entry (made empty when missing)
// and a Number (int32), Boolean or String is converted into it; a value of another kind leaves
// the entry. Entries of other names stay. A value that is not an object fails untouched.
bool sevalue_to_native(const se::Value& from, ks::MacroRecord* to, se::Object* ctx = nullptr);
// A new plain object, one property per entry in the record's order; an empty entry reads
// undefined.
bool native_to_sevalue(const ks::MacroRecord& from, se::Value* to, se::Object* ctx = nullptr);
// Absent empties the list; a non-object fails; an object that is no array leaves the list; an
// array element that is an object replaces its record (a value that does not convert is kept as
// none), any other element leaves its record.
bool sevalue_to_native(const se::Value& from, std::vector<ks::MacroRecord>* to,
                       se::Object* ctx = nullptr);

// Absent: none. A Number: int32 when whole, else float. An object: a colour ("_val"), vector or
// quaternion ("x", "y" ...), matrix ("m00", "m08" ...), texture asset ("_id" or a texture class)
// or graphics texture; a texture of the wrong class fails. String, Boolean and BigInt fail.
bool sevalue_to_native(const se::Value& from, ks::MaterialProperty* to, se::Object* ctx = nullptr);

// Effect records' variant fields.
// A non-empty array; element 0 decides the list kind. [] gives an empty list of booleans, false.
bool sevalue_to_native(const se::Value& from, ks::IPreCompileInfoValueType* to,
                       se::Object* ctx = nullptr);
// An array (numbers, others 0) or a String; any other value leaves it; always true.
bool sevalue_to_native(const se::Value& from, ks::IPropertyValue* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::IPropertyEditorValue* to,
                       se::Object* ctx = nullptr);
// String or Boolean; any other value leaves it; always true.
bool sevalue_to_native(const se::Value& from, ks::IDefineEditorInfo::mapped_type* to,
                       se::Object* ctx = nullptr);
// The maps of those values: every own key of the object gets its entry (made when missing) and
// is converted into it; an entry that fails does not stop the map. Absent empties the map; a
// value that is not an object fails.
bool sevalue_to_native(const se::Value& from, ks::IPreCompileInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::IPropertyEditorInfo* to,
                       se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ks::IDefineEditorInfo* to, se::Object* ctx = nullptr);

// Only keys of 4 characters or more that contain ".png" are read; all or nothing: one value that
// is not a wrapped middleware texture empties the map and fails.
bool sevalue_to_native(const se::Value& from, SkeletonTextureMap* to, se::Object* ctx = nullptr);

// A String only; a value of any other kind fails and leaves the string.
bool sevalue_to_native(const se::Value& from, spine::String* to, se::Object* ctx = nullptr);

// New plain objects, keys in this order: {uuid, ext, __isNative__}; {md5, path, compressed,
// size, downloadState}; {identifier, requestURL, storagePath}.
bool native_to_sevalue(const ks::Asset::NativeDep& from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(const ks::extension::ManifestAsset& from, se::Value* to,
                       se::Object* ctx = nullptr);
bool native_to_sevalue(const ks::network::DownloadTask& from, se::Value* to,
                       se::Object* ctx = nullptr);
// Its text, every byte; Null when it has no buffer.
bool native_to_sevalue(const spine::String& from, se::Value* to, se::Object* ctx = nullptr);
// A new array of the strings; when an element cannot be stored, Undefined and false.
bool native_to_sevalue(const spine::Vector<spine::String>& from, se::Value* to,
                       se::Object* ctx = nullptr);

// Material property values and the material's per-pass property maps (the material binding, the
// scene's skybox and pass uniforms). Reads never point into the material: math values come out
// as copies the script owns, because the next set of a name may store another alternative there.
namespace ks {

using MaterialPropertyMap = std::unordered_map<std::string, MaterialPropertyVariant>;

// An array gives a list (each element by the MaterialProperty conversion; a failed element is
// reported and holds none); any other value one property. A failure leaves the variant as it was.
bool sevalue_to_native(const se::Value& from, MaterialPropertyVariant* to,
                       se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, MaterialPropertyList* to, se::Object* ctx = nullptr);
// An object's own keys into the map (entries made when missing, others kept), each value as a
// property variant; a value that is not an object fails and leaves the map.
bool sevalue_to_native(const se::Value& from, MaterialPropertyMap* to, se::Object* ctx = nullptr);
// One map per array element, kept maps merged into: absent empties the list, a value that is not
// an array warns and fails, an element that is not an object is reported and keeps its map.
bool sevalue_to_native(const se::Value& from, std::vector<MaterialPropertyMap>* to,
                       se::Object* ctx = nullptr);

// None gives undefined; numbers Numbers; math values new objects of their classes owning a copy;
// textures their script objects; a list a new array.
bool native_to_sevalue(const MaterialProperty& from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(const MaterialPropertyVariant& from, se::Value* to,
                       se::Object* ctx = nullptr);
// A new plain object per map, one property per entry; a new array of them for the list.
bool native_to_sevalue(const MaterialPropertyMap& from, se::Value* to, se::Object* ctx = nullptr);
bool native_to_sevalue(const std::vector<MaterialPropertyMap>& from, se::Value* to,
                       se::Object* ctx = nullptr);

} // namespace ks
