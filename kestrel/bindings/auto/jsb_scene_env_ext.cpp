#include "kestrel/bindings/auto/jsb_scene_env_ext.h"

#include "kestrel/assets/Material.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/manual/jsb_conversions.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/render-runtime/Macros.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/LODGroup.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/SpotLight.h"

#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_scene_env_ext.cpp";

using VectorOf = const ks::Vec3& (ks::scene::RangedDirectionalLight::*)() const;

bool rangedVector(se::State& s, VectorOf vector, const char* name) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::RangedDirectionalLight>(s);
    if (self == nullptr) return true;
    return kit::viewToScript(&(self->*vector)(), s, &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, name);
}

// A stored value converted over itself, so a part missing from a plain object keeps its value.
template <typename Info, typename Value>
bool setOver(se::State& s, const Value& (Info::*get)() const, void (Info::*set)(const Value&),
             const char* name) {
    auto* self = kit::self<Info>(s);
    if (self == nullptr) return true;
    Value value = (self->*get)();
    if (!::sevalue_to_native(s.args()[0], &value, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, name);
    }
    (self->*set)(value);
    return true;
}

// A list of macro patches ({name, value}; the value a Number as an int32, a Boolean or a
// String, anything else none): undefined and null give none; a value that is no array fails.
bool readPatches(const se::Value& from, std::vector<ks::scene::IMacroPatch>* to) {
    if (from.isNullOrUndefined()) return true;
    if (!from.isObject() || !from.toObject()->isArray()) return false;
    uint32_t length = 0;
    from.toObject()->getArrayLength(&length);
    for (uint32_t i = 0; i < length; ++i) {
        se::Value element;
        se::Value field;
        if (!from.toObject()->getArrayElement(i, &element) || !element.isObject()) continue;
        ks::scene::IMacroPatch patch;
        if (element.toObject()->getProperty("name", &field) && field.isString()) {
            patch.name = field.toString();
        }
        if (element.toObject()->getProperty("value", &field)) {
            if (field.isNumber()) {
                patch.value = field.toInt32();
            } else if (field.isBoolean()) {
                patch.value = field.toBoolean();
            } else if (field.isString()) {
                patch.value = field.toString();
            }
        }
        to->push_back(std::move(patch));
    }
    return true;
}

using PlanarShaderOf =
    ks::gfx::Shader* (ks::scene::Shadows::*)(const std::vector<ks::scene::IMacroPatch>&);

bool planarShader(se::State& s, PlanarShaderOf shaderOf, const char* name) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::Shadows>(s);
    if (self == nullptr) return true;
    std::vector<ks::scene::IMacroPatch> patches;
    if (!readPatches(s.args()[0], &patches))
        return kit::reportConversion(SOURCE_FILE, __LINE__, name);
    return kit::pointerToScript((self->*shaderOf)(patches), &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, name);
}

} // namespace

namespace scene_ext {

bool js_ks_scene_SpotLight_frustum_set(se::State& s) {
    auto* self = kit::self<ks::scene::SpotLight>(s);
    if (self == nullptr) return true;
    ks::geometry::Frustum frustum;
    if (!::sevalue_to_native(s.args()[0], &frustum, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_SpotLight_frustum_set");
    }
    self->setFrustum(frustum);
    return true;
}

bool js_ks_scene_RangedDirectionalLight_getDirection(se::State& s) {
    return rangedVector(s, &ks::scene::RangedDirectionalLight::getDirection,
                        "js_ks_scene_RangedDirectionalLight_getDirection");
}

bool js_ks_scene_RangedDirectionalLight_getPosition(se::State& s) {
    return rangedVector(s, &ks::scene::RangedDirectionalLight::getPosition,
                        "js_ks_scene_RangedDirectionalLight_getPosition");
}

bool js_ks_scene_RangedDirectionalLight_getScale(se::State& s) {
    return rangedVector(s, &ks::scene::RangedDirectionalLight::getScale,
                        "js_ks_scene_RangedDirectionalLight_getScale");
}

bool js_ks_scene_RangedDirectionalLight_getRight(se::State& s) {
    return rangedVector(s, &ks::scene::RangedDirectionalLight::getRight,
                        "js_ks_scene_RangedDirectionalLight_getRight");
}

uint8_t lodIndex(double index) {
    if (!std::isfinite(index)) return 0;
    const double whole = std::fmod(std::trunc(index), 256.0); // in (-256, 256)
    return static_cast<uint8_t>(static_cast<int32_t>(whole) & 0xFF);
}

bool js_ks_scene_LODGroup_getVisibleLODLevel(se::State& s) {
    constexpr const char* NAME = "js_ks_scene_LODGroup_getVisibleLODLevel";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::LODGroup>(s);
    if (self == nullptr) return true;
    kit::PointerTo<ks::scene::Camera> camera;
    if (!sevalue_to_native(s.args()[0], &camera)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    s.rval().setInt32(self->getVisibleLODLevel(camera.value));
    return true;
}

bool js_ks_scene_LODGroup_lockLODLevels(se::State& s) {
    constexpr const char* NAME = "js_ks_scene_LODGroup_lockLODLevels";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::LODGroup>(s);
    if (self == nullptr) return true;
    std::vector<int32_t> levels;
    if (!::sevalue_to_native(s.args()[0], &levels, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    self->lockLODLevels(levels);
    return true;
}

bool js_ks_scene_Fog_initialize(se::State& s) {
    constexpr const char* NAME = "js_ks_scene_Fog_initialize";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::Fog>(s);
    if (self == nullptr) return true;
    ks::IntrusivePtr<ks::scene::FogInfo> info(new ks::scene::FogInfo());
    if (!::sevalue_to_native(s.args()[0], info.get(), s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    self->initialize(*info);
    return true;
}

bool js_ks_scene_FogInfo__fogColor_set(se::State& s) {
    return setOver<ks::scene::FogInfo, ks::Color>(s, &ks::scene::FogInfo::getFogColor,
                                                  &ks::scene::FogInfo::setFogColorField,
                                                  "js_ks_scene_FogInfo__fogColor_set");
}

bool js_ks_scene_Shadows_material_get(se::State& s) {
    auto* self = kit::self<ks::scene::Shadows>(s);
    if (self == nullptr) return true;
    return kit::pointerToScript(self->getMaterial(), &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_scene_Shadows_material_get");
}

bool js_ks_scene_Shadows_instancingMaterial_get(se::State& s) {
    auto* self = kit::self<ks::scene::Shadows>(s);
    if (self == nullptr) return true;
    return kit::pointerToScript(self->getInstancingMaterial(), &s.rval()) ||
           kit::reportConversion(SOURCE_FILE, __LINE__,
                                 "js_ks_scene_Shadows_instancingMaterial_get");
}

bool js_ks_scene_Shadows_initialize(se::State& s) {
    constexpr const char* NAME = "js_ks_scene_Shadows_initialize";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::Shadows>(s);
    if (self == nullptr) return true;
    ks::IntrusivePtr<ks::scene::ShadowsInfo> info(new ks::scene::ShadowsInfo());
    if (!::sevalue_to_native(s.args()[0], info.get(), s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    self->initialize(*info);
    return true;
}

bool js_ks_scene_Shadows_getPlanarShader(se::State& s) {
    return planarShader(s, &ks::scene::Shadows::getPlanarShader,
                        "js_ks_scene_Shadows_getPlanarShader");
}

bool js_ks_scene_Shadows_getPlanarInstanceShader(se::State& s) {
    return planarShader(s, &ks::scene::Shadows::getPlanarInstanceShader,
                        "js_ks_scene_Shadows_getPlanarInstanceShader");
}

bool js_ks_scene_Shadows_getShadowColor4f(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::Shadows>(s);
    if (self == nullptr) return true;
    const ks::Vec4& colour = self->getShadowColor4f();
    const float channels[4] = {colour.x, colour.y, colour.z, colour.w};
    se::RootedObjectHandle array(se::Object::createTypedArray(se::Object::TypedArrayType::FLOAT32,
                                                              channels, sizeof(channels)));
    if (!array) return false;
    s.rval().setObject(array, true);
    return true;
}

bool js_ks_scene_ShadowsInfo__size_set(se::State& s) {
    return setOver<ks::scene::ShadowsInfo, ks::Vec2>(s, &ks::scene::ShadowsInfo::getSize,
                                                     &ks::scene::ShadowsInfo::setSize,
                                                     "js_ks_scene_ShadowsInfo__size_set");
}

bool js_ks_scene_ShadowsInfo__normal_set(se::State& s) {
    return setOver<ks::scene::ShadowsInfo, ks::Vec3>(s, &ks::scene::ShadowsInfo::getPlaneDirection,
                                                     &ks::scene::ShadowsInfo::setNormalField,
                                                     "js_ks_scene_ShadowsInfo__normal_set");
}

bool js_ks_scene_ShadowsInfo__shadowColor_set(se::State& s) {
    return setOver<ks::scene::ShadowsInfo, ks::Color>(s, &ks::scene::ShadowsInfo::getShadowColor,
                                                      &ks::scene::ShadowsInfo::setShadowColorField,
                                                      "js_ks_scene_ShadowsInfo__shadowColor_set");
}

bool js_ks_scene_Skybox_initialize(se::State& s) {
    constexpr const char* NAME = "js_ks_scene_Skybox_initialize";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::scene::Skybox>(s);
    if (self == nullptr) return true;
    ks::IntrusivePtr<ks::scene::SkyboxInfo> info(new ks::scene::SkyboxInfo());
    if (!::sevalue_to_native(s.args()[0], info.get(), s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    self->initialize(*info);
    return true;
}

bool js_ks_scene_ReflectionProbe_backgroundColor_set(se::State& s) {
    auto* self = kit::self<ks::scene::ReflectionProbe>(s);
    if (self == nullptr) return true;
    ks::gfx::Color color;
    if (!ks::gfx::sevalue_to_native(s.args()[0], &color, s.thisObject())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_scene_ReflectionProbe_backgroundColor_set");
    }
    self->setBackgroundColor(color);
    if (ks::scene::Camera* camera = self->getCamera()) camera->setClearColor(color);
    return true;
}

void setProbeSize(ks::scene::ReflectionProbe& probe, const ks::Vec3& size) {
    probe.setBoudingSize(size);
    ks::geometry::AABB* box = probe.getBoundingBox();
    if (box == nullptr) return;
    // As initialize places it: a probe without a node sits at the origin.
    const ks::Vec3 center = probe.getNode() ? probe.getNode()->getWorldPosition() : ks::Vec3();
    box->set(center, size);
}

} // namespace scene_ext
