#include "kestrel/bindings/auto/jsb_scene_deform_ext.h"

#include "kestrel/bindings/auto/jsb_assets_ext.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_conversions.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/scene/models/BakedSkinningModel.h"

#include <optional>
#include <vector>

namespace {
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_scene_deform_ext.cpp";
} // namespace

namespace scene_deform_ext {

// Every argument is converted before the model is touched, so a failure leaves it as it was.
// script: jsb.BakedSkinningModel.syncAnimInfoForJS(buffer: gfx.Buffer or null, data: Float32Array,
// dirty: Uint8Array)
bool js_ks_BakedSkinningModel_syncAnimInfoForJS(se::State& s) {
    if (!kit::checkArgumentCount(s, 3, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::BakedSkinningModel>(s);
    if (self == nullptr) return true;
    const auto& args = s.args();
    kit::PointerTo<ks::gfx::Buffer> buffer;
    ks::Float32Array data;
    ks::Uint8Array dirty;
    if (!sevalue_to_native(args[0], &buffer, s.thisObject()) ||
        !ks::sevalue_to_native(args[1], &data, s.thisObject()) ||
        !ks::sevalue_to_native(args[2], &dirty, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_BakedSkinningModel_syncAnimInfoForJS");
    }
    self->syncAnimInfoForJS(buffer.value, data, dirty);
    return true;
}

// script: jsb.BakedSkinningModel.syncDataForJS(frameBounds: array of ns.AABB, modelBound: ns.AABB
// or null, info0: float, info1: float, info2: float, info3: float, texture: gfx.Texture or null,
// animInfo: Float32Array)
bool js_ks_BakedSkinningModel_syncDataForJS(se::State& s) {
    if (!kit::checkArgumentCount(s, 8, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::BakedSkinningModel>(s);
    if (self == nullptr) return true;
    const auto& args = s.args();
    // An element that is no box is reported with its index and holds the default box.
    std::vector<std::optional<ks::geometry::AABB>> frameBounds;
    std::optional<ks::geometry::AABB> modelBound;
    float info[4] = {};
    kit::PointerTo<ks::gfx::Texture> texture;
    ks::Float32Array animInfo;
    bool ok = ks::sevalue_to_native(args[0], &frameBounds, s.thisObject()) &&
              sevalue_to_native(args[1], &modelBound, s.thisObject());
    for (size_t i = 0; ok && i < 4; ++i) ok = sevalue_to_native(args[2 + i], &info[i], nullptr);
    ok = ok && sevalue_to_native(args[6], &texture, s.thisObject()) &&
         ks::sevalue_to_native(args[7], &animInfo, s.thisObject());
    if (!ok) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_BakedSkinningModel_syncDataForJS");
    }
    self->syncDataForJS(frameBounds, modelBound, info[0], info[1], info[2], info[3], texture.value,
                        animInfo);
    return true;
}

} // namespace scene_deform_ext
