#include "kestrel/bindings/auto/jsb_gfx_ext.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/renderer/gfx-base/GFXDef-common.h"

namespace {
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_gfx_ext.cpp";
} // namespace

namespace gfx_ext {

bool js_ks_gfx_Rect_copy(se::State& s) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::gfx::Rect>(s);
    if (self == nullptr) return true;
    ks::gfx::Rect fresh;
    if (!kit::convert(s.args()[0], &fresh, s, SOURCE_FILE, __LINE__, "js_ks_gfx_Rect_copy")) {
        return false;
    }
    *self = fresh;
    return native_to_sevalue(*self, &s.rval());
}

} // namespace gfx_ext
