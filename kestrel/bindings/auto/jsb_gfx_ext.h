#pragma once

#include <vector>

namespace se {
class Object;
class State;
class Value;
} // namespace se

namespace ks::gfx {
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

} // namespace gfx_ext
