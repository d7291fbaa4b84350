#pragma once

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/MaterialProperty.h"
#include "kestrel/gfx/base/GFXDef.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// The uniform-type vocabulary of material passes: block memory is 32-bit floats, counted in
// floats; material properties are read from and written to it by uniform type.
namespace ks {

// Each gets the block's float count and refuses (with a log line) an index whose floats do not
// fit; a value of an alternative that does not suit the type is not written.
using TypeReader = void (*)(const float* data, uint32_t count, MaterialProperty& out,
                            int32_t index);
using TypeWriter = void (*)(float* data, uint32_t count, const MaterialProperty& value,
                            int32_t index);
using TypeValidator = bool (*)(const MaterialProperty& value);

// Keys 0, 5-8, 13-16, 21, 25; any other type is absent.
extern const std::unordered_map<gfx::Type, TypeReader> type2reader;
extern const std::unordered_map<gfx::Type, TypeWriter> type2writer;
extern const std::unordered_map<gfx::Type, TypeValidator> type2validator;

// [0], two zeros, four zeros or the 4x4 identity; shared, never changed.
const std::vector<float>& getDefaultFloatArrayFromType(gfx::Type type);
// "default-cube-texture" for a cube sampler, else "default-texture".
const std::string& getDefaultStringFromType(gfx::Type type);
// The builtin-texture suffix of a sampler type ("-texture", "-cube-texture" ...).
const std::string& getStringFromType(gfx::Type type);
MaterialProperty toMaterialProperty(gfx::Type type, const std::vector<float>& list);

// Lays source over target; true when a value changed (kind or payload).
bool overrideMacros(MacroRecord& target, const MacroRecord& source);
// An integer is true when non-zero, a string only when exactly "true".
bool macroRecordAsBool(const MacroValue& value);
// Decimal integer, "1"/"0", the string itself, or "" for the empty value.
std::string macroRecordAsString(const MacroValue& value);

} // namespace ks
