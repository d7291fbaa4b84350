/*
 * Carries authored shadow settings to the render-side shadows and publishes their kind as the
 * macro KS_SHADOW_TYPE. ShadowsInfo stores a value first and then forwards it if a resource is
 * linked, so edits made earlier are kept until activate copies them over. Shadows works out its
 * effective type from the enabled flag, so the flag has to be set before the type. Changing either
 * one reruns Shadows::activate, which makes missing planar materials and writes the macro.
 */
#include "kestrel/scene/Shadows.h"

#include "kestrel/assets/Material.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/render-runtime/Macros.h"
#include "kestrel/render-runtime/PipelineRuntime.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Pass.h"

#include <cmath>

namespace ks::scene {

namespace {

constexpr const char* PLANAR_SHADOW_EFFECT = "pipeline/planar-shadow";

render::PipelineRuntime* currentPipeline() {
    const render::RenderSettings* settings = render::RenderSettings::current();
    return settings ? settings->getPipeline() : nullptr;
}

gfx::Shader* firstPassShader(Material* material, const std::vector<IMacroPatch>& patches) {
    if (!material) return nullptr;
    const auto& passes = material->getPasses();
    if (!passes || passes->empty()) return nullptr;
    return passes->front()->getShaderVariant(patches);
}

} // namespace

ShadowsInfo::~ShadowsInfo() = default;

void ShadowsInfo::activate(Shadows* resource) {
    _resource = resource;
    if (!_resource) return;
    _resource->initialize(*this);
    _resource->activate();
}

void ShadowsInfo::setPlaneFromNode(Node* node) {
    if (!node) return;
    // An unrotated node at (3, 2, 5) gives the normal (0, 1, 0) and the distance 2, the dot
    // product of normal and position.
    _normal.set(0.0F, 1.0F, 0.0F);
    _normal.transformQuat(node->getWorldRotation());
    _distance = Vec3::dot(_normal, node->getWorldPosition());
}

void ShadowsInfo::setEnabled(bool enabled) {
    if (enabled == _enabled) return;
    _enabled = enabled;
    if (!_resource) return;
    // The flag goes first: Shadows::setType would store TYPE_NONE in a resource that is still
    // disabled.
    _resource->setEnabled(enabled);
    // Disabling keeps the resource's type; enabling brings back the authored one.
    if (enabled) _resource->setType(_type);
}

// A type set while disabled is kept here though the resource stores TYPE_NONE; setEnabled(true)
// hands it over later.
void ShadowsInfo::setType(uint32_t type) {
    _type = type;
    if (_resource) _resource->setType(type);
}

void ShadowsInfo::setShadowColor(const Color& color) {
    _shadowColor = color;
    if (_resource) _resource->setShadowColor(color);
}

void ShadowsInfo::setPlaneDirection(const Vec3& normal) {
    _normal = normal;
    if (_resource) _resource->setNormal(normal);
}

void ShadowsInfo::setPlaneHeight(float height) {
    _distance = height;
    if (_resource) _resource->setDistance(height);
}

void ShadowsInfo::setPlaneBias(float bias) {
    _planeBias = bias;
    if (_resource) _resource->setPlaneBias(bias);
}

void ShadowsInfo::setMaxReceived(uint32_t count) {
    _maxReceived = count;
    if (_resource) _resource->setMaxReceived(count);
}

void ShadowsInfo::setShadowMapSize(float size) {
    _size = Vec2(size, size);
    if (_resource) _resource->setShadowMapSize(_size);
}

Shadows::Shadows() = default;

Shadows::~Shadows() = default;

void Shadows::initialize(const ShadowsInfo& info) {
    // With a pipeline present, fresh shadows linked to an enabled info of type 0 pass through the
    // macro value 2 here, as their type is still TYPE_NONE, and reach 1 in setType.
    setEnabled(info.isEnabled());
    setType(info.getType());
    _normal = info.getPlaneDirection();
    _distance = info.getPlaneHeight();
    _planeBias = info.getPlaneBias();
    _maxReceived = info.getMaxReceived();
    // A map is only re-made for a size that really changed.
    const float size = info.getSize().x;
    // Going from 1024 to 1024.05 keeps the map; going to 2048 marks it dirty. Only x is read, so
    // an info size of (2048, 512) becomes 2048 by 2048.
    if (std::abs(size - _size.x) > 0.1F) {
        _size = Vec2(size, size);
        _shadowMapDirty = true;
    }
    setShadowColor(info.getShadowColor());
}

void Shadows::activate() {
    KS_CHECK_MAIN_THREAD("Shadows::activate");
    // The macro is not the type number: disabled gives 0, planar (type 0) gives 1 and any other
    // type gives 2, TYPE_NONE included.
    int32_t value = 0;
    if (_enabled && _type == TYPE_PLANAR) {
        // Made also without a pipeline, so they are ready when one arrives.
        ensureMaterial(_material, false);
        ensureMaterial(_instancingMaterial, true);
        value = 1;
    } else if (_enabled) {
        value = 2;
    }
    // Without a pipeline the macro is not written; activating again once there is one, as
    // SceneGlobals::relinkActive does, writes it.
    if (render::PipelineRuntime* pipeline = currentPipeline()) {
        pipeline->setValue("KS_SHADOW_TYPE", value);
    }
}

void Shadows::destroy() {
    for (IntrusivePtr<Material>* material : {&_material, &_instancingMaterial}) {
        if (!*material) continue;
        (*material)->destroy();
        *material = nullptr;
    }
}

// Makes the material on demand, so it works before activate has run; with the effect missing it
// tries again at each call.
gfx::Shader* Shadows::getPlanarShader(const std::vector<IMacroPatch>& patches) {
    ensureMaterial(_material, false);
    return firstPassShader(_material, patches);
}

gfx::Shader* Shadows::getPlanarInstanceShader(const std::vector<IMacroPatch>& patches) {
    ensureMaterial(_instancingMaterial, true);
    return firstPassShader(_instancingMaterial, patches);
}

void Shadows::setEnabled(bool enabled) {
    _enabled = enabled;
    activate();
}

void Shadows::setType(uint32_t type) {
    _type = _enabled ? type : TYPE_NONE;
    activate();
}

void Shadows::setShadowMapSize(const Vec2& size) {
    _size = size;
    _shadowMapDirty = true;
}

void Shadows::setShadowColor(const Color& color) {
    _shadowColor = color;
    // Kept in step with the byte colour for readers of the float form: alpha 76 becomes 76 / 255,
    // about 0.298.
    _shadowColor4f =
        Vec4(static_cast<float>(color.r) / 255.0F, static_cast<float>(color.g) / 255.0F,
             static_cast<float>(color.b) / 255.0F, static_cast<float>(color.a) / 255.0F);
}

void Shadows::ensureMaterial(IntrusivePtr<Material>& material, bool instancing) {
    if (material) return;
    IntrusivePtr<Material> made = new Material();
    IMaterialInfo info;
    info.effectName = PLANAR_SHADOW_EFFECT;
    info.technique = 0;
    if (instancing) info.defines = MacroRecord{{"USE_INSTANCING", true}};
    made->initialize(info);
    // A material without its effect has no passes: keep none, so a later call can try again.
    if (!made->getEffectAsset()) {
        // One flag serves both materials, so the warning appears once for these shadows.
        if (!_loggedMissingEffect) {
            _loggedMissingEffect = true;
            KS_LOG_WARNING("Shadows: effect \"%s\" not found, planar shadows are not drawn",
                           PLANAR_SHADOW_EFFECT);
        }
        made->destroy();
        return;
    }
    material = made;
}

} // namespace ks::scene
