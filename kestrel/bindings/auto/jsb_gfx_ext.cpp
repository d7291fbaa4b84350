/*
 * Implements the few gfx bindings that need checks or storage of their own before the native
 * record is touched. A list conversion goes through readStrictRecordList, which refuses a mixed
 * array before any element is read. The member bindings fetch the receiver, convert into a local,
 * and change the native afterwards. Texts given to FormatInfo.name stay in one static set, since
 * the record itself holds no copy.
 */
#include "kestrel/bindings/auto/jsb_gfx_ext.h"

#include "kestrel/bindings/auto/jsb_gfx_auto.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_set>
#include <vector>

namespace {
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_gfx_ext.cpp";
} // namespace

namespace {

template <typename T>
bool readStrictRecordList(const se::Value& from, std::vector<T>* to, se::Object* ctx) {
    // The order matters: [{}, 5] is refused by the first test, so the list is not touched. The
    // leading :: and the explicit T pick the global template; an unqualified call could find the
    // overloads below and recurse without end.
    return kit::elementsAreObjects(from, typeid(T).name()) && ::sevalue_to_native<T>(from, to, ctx);
}

} // namespace

namespace ks::gfx {

// These overloads sit in ks::gfx so that argument-dependent lookup finds them through the vector's
// element type, and as non-templates they win over an equally good template.
bool sevalue_to_native(const se::Value& from, std::vector<ColorAttachment>* to, se::Object* ctx) {
    return readStrictRecordList(from, to, ctx);
}
bool sevalue_to_native(const se::Value& from, std::vector<SubpassInfo>* to, se::Object* ctx) {
    return readStrictRecordList(from, to, ctx);
}
bool sevalue_to_native(const se::Value& from, std::vector<SubpassDependency>* to, se::Object* ctx) {
    return readStrictRecordList(from, to, ctx);
}
bool sevalue_to_native(const se::Value& from, std::vector<DescriptorSetLayoutBinding>* to,
                       se::Object* ctx) {
    return readStrictRecordList(from, to, ctx);
}
bool sevalue_to_native(const se::Value& from, std::vector<BlendTarget>* to, se::Object* ctx) {
    return readStrictRecordList(from, to, ctx);
}

} // namespace ks::gfx

namespace gfx_ext {

// script: gfx.Rect.copy(other: gfx.Rect) -> object -- a new plain {x, y, width, height} of the
// copied values
bool js_ks_gfx_Rect_copy(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::gfx::Rect>(s);
    if (self == nullptr) return true;
    // Converting straight into *self could leave the receiver half changed when a later member
    // fails.
    ks::gfx::Rect fresh;
    if (!kit::convert(s.args()[0], &fresh, s, SOURCE_FILE, __LINE__, "js_ks_gfx_Rect_copy")) {
        return false;
    }
    *self = fresh;
    return native_to_sevalue(*self, &s.rval());
}

// script: gfx.BlendState.setTarget(index: int32, target: gfx.BlendTarget) -- a negative index is
// refused
bool js_ks_gfx_BlendState_setTarget(se::State& s) {
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::gfx::BlendState>(s);
    if (self == nullptr) return true;
    const int32_t index = s.args()[0].toInt32();
    ks::gfx::BlendTarget target;
    if (!kit::convert(s.args()[1], &target, s, SOURCE_FILE, __LINE__,
                      "js_ks_gfx_BlendState_setTarget")) {
        return false;
    }
    KS_FAIL_IF(index < 0, true, "BlendState::setTarget: index %d is negative", index);
    // The sign test has to come before this cast, which would turn -1 into 4294967295.
    self->setTarget(static_cast<uint32_t>(index), target);
    return true;
}

bool js_ks_gfx_FormatInfo_name_get(se::State& s) {
    auto* self = kit::self<ks::gfx::FormatInfo>(s);
    if (self == nullptr) return true;
    return native_to_sevalue(std::string(self->name), &s.rval());
}

bool js_ks_gfx_FormatInfo_name_set(se::State& s) {
    auto* self = kit::self<ks::gfx::FormatInfo>(s);
    if (self == nullptr) return true;
    // Names set by scripts: one copy of each distinct text for the process (script thread only).
    static std::unordered_set<std::string> kept;
    std::string text;
    const bool ok = sevalue_to_native(s.args()[0], &text, s.thisObject());
    if (!ok) text.clear();
    // The set's nodes do not move on a rehash and nothing is erased, so the view stays valid. A
    // repeated text reuses its entry, and a failed conversion stores the empty name before it is
    // reported.
    self->name = *kept.insert(std::move(text)).first;
    return ok || kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_gfx_FormatInfo_name_set");
}

} // namespace gfx_ext
