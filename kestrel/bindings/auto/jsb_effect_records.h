#pragma once

// Script conversions of the effect records (render-state overrides, pass, technique and shader
// descriptions): every binding that takes such a record from a script converts it here, so a
// material, a pass, the program library and the effect asset read one the same way. Script
// thread only; failures are results and log lines.
//
// Struct converters: a script object wrapping a native record of the converter's class is copied
// whole; a plain object is read property by property, in field order, into what `to` already
// holds (absent, undefined and null properties keep their field; an optional field is not
// unset). A value that is not an object, or an object wrapping a native of another class, fails
// and leaves `to` untouched. The result is false when a text, list, record or map inside failed;
// every property is still read. Callers prepare the target (a default record, or an element that
// already exists) and rely on the in-place filling.
//
// Lists of these records go through the list conversion of jsb_conversions.h: the list is
// resized to the array's length, kept elements are filled in place, a failed element logs
// "vector %s convert error at %d" and the next follows.

#include "kestrel/assets/EffectAsset.h"

namespace se {
class Object;
class Value;
} // namespace se

namespace ks::gfx {
// The graphics module's converters these records build on (blend colour, block members, the gfx
// states of the fromGFX… and assignToGFX… members).
bool sevalue_to_native(const se::Value& from, Color* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, Uniform* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, RasterizerState* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, DepthStencilState* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, BlendTarget* to, se::Object* ctx);
bool sevalue_to_native(const se::Value& from, BlendState* to, se::Object* ctx);
} // namespace ks::gfx

namespace ks {

bool sevalue_to_native(const se::Value& from, IPropertyInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, RasterizerStateInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, DepthStencilStateInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, BlendTargetInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, BlendStateInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IPassStates* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IPassInfoFull* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ITechniqueInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IBlockInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ISamplerTextureInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ITextureInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, ISamplerInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IBufferInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IImageInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IInputAttachmentInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IAttributeInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IDefineInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IBuiltin* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IBuiltinInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IBuiltins* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IDescriptorInfo* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IShaderSource* to, se::Object* ctx = nullptr);
bool sevalue_to_native(const se::Value& from, IShaderInfo* to, se::Object* ctx = nullptr);

} // namespace ks

// The field conversions the struct converters use, for the setters that write one field.
namespace effect_records {

// Undefined and null unset it. An object gives a new triple read by index: a text (a Number as
// its text; a Boolean, object or BigInt gives "" and fails), a uint32, and a uint32 stored into
// the signed third element. The triple is stored also when it failed. Other values fail untouched.
bool readHandleInfo(const se::Value& from, std::optional<ks::IPropertyHandleInfo>* to);
// Undefined and null unset it; an array gives floats (non-numbers 0), a String the text, any
// other value the empty alternative. Never fails.
bool readPropertyValue(const se::Value& from, std::optional<ks::IPropertyValue>* to);
// Merged into the map: every own key gets its entry. A value that is not an object fails.
bool readPropertyEditor(const se::Value& from, ks::IPropertyEditorInfo* to);
// Undefined and null unset it; an object becomes the colour (x, y, z, w over 0 0 0 0).
bool readBlendColor(const se::Value& from, std::optional<ks::gfx::Color>* to, se::Object* ctx);
// Undefined and null unset it; an array gives one new target per element; an object that is no
// array warns and leaves an empty list (false). Other values fail untouched.
bool readBlendTargets(const se::Value& from, std::optional<std::vector<ks::BlendTargetInfo>>* to,
                      se::Object* ctx);
// Undefined and null unset it; an object fills a new record that replaces the old one whole.
bool readMacros(const se::Value& from, std::optional<ks::MacroRecord>* to);
// Undefined and null unset it; an object gives a new map, each own key a default property
// filled by its converter (always true for an object).
bool readProperties(const se::Value& from, std::optional<ks::PassPropertyMap>* to, se::Object* ctx);
// Undefined and null unset it; an object gives a new map: a String or Boolean per key, any
// other value an empty text. Other values fail untouched.
bool readDefineEditor(const se::Value& from, std::optional<ks::IDefineEditorInfo>* to);
// Merged into the map: each own key gets the int32 of its value. Other values fail untouched.
bool readStatistics(const se::Value& from, std::unordered_map<std::string, int32_t>* to);

// Script values of the fields that have no plain conversion: new arrays and objects each time.
bool handleInfoToScript(const ks::IPropertyHandleInfo& from, se::Value* to);
bool propertyValueToScript(const ks::IPropertyValue& from, se::Value* to);
bool propertyEditorToScript(const ks::IPropertyEditorInfo& from, se::Value* to);
bool defineEditorToScript(const ks::IDefineEditorInfo& from, se::Value* to);
bool statisticsToScript(const std::unordered_map<std::string, int32_t>& from, se::Value* to);

} // namespace effect_records
