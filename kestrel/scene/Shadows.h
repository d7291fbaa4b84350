#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/foundation/geometry/Sphere.h"
#include "kestrel/foundation/math/Color.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"

#include <cstdint>
#include <vector>

namespace ks {
class Material;
class Node;
namespace gfx {
class Shader;
} // namespace gfx
} // namespace ks

namespace ks::scene {

class Shadows;
struct IMacroPatch;

// The scene's authored shadows; once linked to the render-side shadows every setter forwards
// to it. Main thread only.
class ShadowsInfo final : public RefCounted {
public:
    ShadowsInfo() = default;
    ~ShadowsInfo() override;
    ShadowsInfo(const ShadowsInfo&) = delete;
    ShadowsInfo& operator=(const ShadowsInfo&) = delete;

    // Links the render-side shadows, copies every value into it and pushes the shadow macro.
    void activate(Shadows* resource);
    // The plane through the node, facing along its rotated up axis; the resource is left alone.
    void setPlaneFromNode(Node* node);

    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled);
    uint32_t getType() const { return _type; }
    void setType(uint32_t type);
    const Color& getShadowColor() const { return _shadowColor; }
    void setShadowColor(const Color& color);
    const Vec3& getPlaneDirection() const { return _normal; }
    void setPlaneDirection(const Vec3& normal);
    float getPlaneHeight() const { return _distance; }
    void setPlaneHeight(float height);
    float getPlaneBias() const { return _planeBias; }
    void setPlaneBias(float bias);
    uint32_t getMaxReceived() const { return _maxReceived; }
    void setMaxReceived(uint32_t count);
    float getShadowMapSize() const { return _size.x; }
    // Square maps only; marks the resource's map dirty even for the same size.
    void setShadowMapSize(float size);

    // Plain field access, not forwarded.
    Shadows* getResource() const { return _resource; }
    void setResource(Shadows* resource) { _resource = resource; }
    const Vec2& getSize() const { return _size; }
    void setSize(const Vec2& size) { _size = size; }
    void setEnabledField(bool enabled) { _enabled = enabled; }
    void setTypeField(uint32_t type) { _type = type; }
    void setMaxReceivedField(uint32_t count) { _maxReceived = count; }
    void setDistanceField(float distance) { _distance = distance; }
    void setPlaneBiasField(float bias) { _planeBias = bias; }
    void setNormalField(const Vec3& normal) { _normal = normal; }
    void setShadowColorField(const Color& color) { _shadowColor = color; }

private:
    bool _enabled{false};
    uint32_t _type{0};
    WeakLink<Shadows> _resource; // the pipeline scene data's or a script's; forgotten when it goes
    uint32_t _maxReceived{4};
    float _distance{0.0F};
    float _planeBias{1.0F};
    Vec2 _size{1024.0F, 1024.0F};
    Vec3 _normal{0.0F, 1.0F, 0.0F};
    Color _shadowColor{0, 0, 0, 76};
};

// The render-side shadows, read by the pipeline's shadow stages; its kind is the macro
// "KS_SHADOW_TYPE". For planar shadows it owns the two materials of the "pipeline/planar-shadow"
// effect. Owned by the pipeline scene data. Main thread only.
class Shadows final {
public:
    static constexpr uint32_t TYPE_PLANAR = 0;
    static constexpr uint32_t TYPE_SHADOW_MAP = 1;
    // The type while disabled through the info.
    static constexpr uint32_t TYPE_NONE = 2;

    Shadows();
    ~Shadows();
    Shadows(const Shadows&) = delete;
    Shadows& operator=(const Shadows&) = delete;

    void initialize(const ShadowsInfo& info);
    // Makes the planar materials when enabled for planar shadows, then writes "KS_SHADOW_TYPE"
    // (only with a pipeline).
    void activate();
    void destroy();

    // The planar shader variants for a model's patches; null when the effect or a pass is
    // missing.
    gfx::Shader* getPlanarShader(const std::vector<IMacroPatch>& patches);
    gfx::Shader* getPlanarInstanceShader(const std::vector<IMacroPatch>& patches);

    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled);
    uint32_t getType() const { return _type; }
    // Stored only while enabled; a disabled shadow stays of TYPE_NONE.
    void setType(uint32_t type);
    const Vec2& getShadowMapSize() const { return _size; }
    void setShadowMapSize(const Vec2& size);
    bool isShadowMapDirty() const { return _shadowMapDirty; }
    void setShadowMapDirty(bool dirty) { _shadowMapDirty = dirty; }
    const Color& getShadowColor() const { return _shadowColor; }
    void setShadowColor(const Color& color);
    const Vec4& getShadowColor4f() const { return _shadowColor4f; }
    const Vec3& getNormal() const { return _normal; }
    void setNormal(const Vec3& normal) { _normal = normal; }
    float getDistance() const { return _distance; }
    void setDistance(float distance) { _distance = distance; }
    float getPlaneBias() const { return _planeBias; }
    void setPlaneBias(float bias) { _planeBias = bias; }
    uint32_t getMaxReceived() const { return _maxReceived; }
    void setMaxReceived(uint32_t count) { _maxReceived = count; }
    const geometry::Sphere& getSphere() const { return _sphere; }
    geometry::Sphere& getSphere() { return _sphere; }
    const Mat4& getMatLight() const { return _matLight; }
    void setMatLight(const Mat4& matrix) { _matLight = matrix; }
    Material* getMaterial() const { return _material.get(); }
    Material* getInstancingMaterial() const { return _instancingMaterial.get(); }
    WeakLinks& weakLinks() { return _weakLinks; }

private:
    // Makes the material when it is missing; stays null (with one log line) without the effect.
    void ensureMaterial(IntrusivePtr<Material>& material, bool instancing);

    bool _enabled{false};
    bool _shadowMapDirty{false};
    uint32_t _type{TYPE_NONE};
    IntrusivePtr<Material> _material;
    IntrusivePtr<Material> _instancingMaterial;
    float _distance{0.0F};
    float _planeBias{1.0F};
    uint32_t _maxReceived{4};
    geometry::Sphere _sphere{0.0F, 0.0F, 0.0F, 0.01F};
    Vec2 _size{1024.0F, 1024.0F};
    Vec3 _normal{0.0F, 1.0F, 0.0F};
    Color _shadowColor{0, 0, 0, 76};
    Vec4 _shadowColor4f{0.0F, 0.0F, 0.0F, 76.0F / 255.0F}; // the float form of _shadowColor
    Mat4 _matLight;
    bool _loggedMissingEffect{false};
    WeakLinks _weakLinks; // the infos that name these shadows
};

} // namespace ks::scene
