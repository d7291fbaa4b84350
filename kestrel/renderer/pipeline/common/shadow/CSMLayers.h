#pragma once

#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ks::scene {
class Camera;
class DirectionalLight;
} // namespace ks::scene

namespace ks::pipeline {

class PipelineSceneData;

// One light-space transform of the main directional light: its view and orthographic
// projection, snapped to shadow-map texels, and the frusta that cull its casters.
// Main thread only.
class ShadowTransformInfo {
public:
    explicit ShadowTransformInfo(uint32_t level);
    virtual ~ShadowTransformInfo();
    ShadowTransformInfo(const ShadowTransformInfo&) = delete;
    ShadowTransformInfo& operator=(const ShadowTransformInfo&) = delete;

    uint32_t getLevel() const { return _level; }
    float getShadowCameraFar() const { return _shadowCameraFar; }
    void setShadowCameraFar(float value) { _shadowCameraFar = value; }
    const Mat4& getMatShadowView() const { return _matShadowView; }
    void setMatShadowView(const Mat4& value) { _matShadowView = value; }
    const Mat4& getMatShadowProj() const { return _matShadowProj; }
    void setMatShadowProj(const Mat4& value) { _matShadowProj = value; }
    const Mat4& getMatShadowViewProj() const { return _matShadowViewProj; }
    void setMatShadowViewProj(const Mat4& value) { _matShadowViewProj = value; }
    const geometry::Frustum& getValidFrustum() const { return _validFrustum; }
    const geometry::Frustum& getSplitFrustum() const { return _splitFrustum; }
    const geometry::Frustum& getLightViewFrustum() const { return _lightViewFrustum; }
    const geometry::AABB& getCastLightViewBoundingBox() const { return _castLightViewBoundingBox; }

    const std::vector<RenderObject>& getShadowObjects() const { return _shadowObjects; }
    void setShadowObjects(std::vector<RenderObject> objects) {
        _shadowObjects = std::move(objects);
    }
    void addShadowObject(const RenderObject& object) { _shadowObjects.push_back(object); }
    void clearShadowObjects() { _shadowObjects.clear(); }

    // The light camera that covers `split` as seen by the light; with onlyForCulling only its
    // far distance and culling box, not the matrices.
    void createMatrix(const geometry::Frustum& split, const scene::DirectionalLight* light,
                      float shadowMapWidth, bool onlyForCulling);
    // Type, planes and corners.
    void copyToValidFrustum(const geometry::Frustum& frustum);
    void calculateValidFrustumOrtho(const Mat4& transform, float width, float height, float near,
                                    float far);
    void calculateSplitFrustum(float start, float end, float aspect, float fov,
                               const Mat4& transform);

protected:
    uint32_t _level{0};
    float _shadowCameraFar{0.0F};
    Mat4 _matShadowView;
    Mat4 _matShadowProj;
    Mat4 _matShadowViewProj;
    geometry::Frustum _validFrustum;
    geometry::Frustum _splitFrustum;
    geometry::Frustum _lightViewFrustum;
    geometry::AABB _castLightViewBoundingBox{0.0F, 0.0F, 0.0F, 1.0F, 1.0F, 1.0F};
    std::vector<RenderObject> _shadowObjects;
};

// One cascade: a transform, the camera distances it covers and its quadrant of the 2 x 2
// shadow-map atlas.
class CSMLayerInfo final : public ShadowTransformInfo {
public:
    explicit CSMLayerInfo(uint32_t level);
    ~CSMLayerInfo() override;

    float getSplitCameraNear() const { return _splitCameraNear; }
    void setSplitCameraNear(float value) { _splitCameraNear = value; }
    float getSplitCameraFar() const { return _splitCameraFar; }
    void setSplitCameraFar(float value) { _splitCameraFar = value; }
    // Scale (x, y) and offset (z, w) of the cascade's quadrant.
    const Vec4& getCSMAtlas() const { return _csmAtlas; }

private:
    float _splitCameraNear{0.0F};
    float _splitCameraFar{0.0F};
    Vec4 _csmAtlas;
};

// The cascades of the scene's main light for the camera being culled. The scene data owns one.
// Main thread only.
class CSMLayers final {
public:
    static constexpr uint32_t MAX_LEVELS = 4;

    CSMLayers();
    ~CSMLayers();
    CSMLayers(const CSMLayers&) = delete;
    CSMLayers& operator=(const CSMLayers&) = delete;

    // Splits when the light asks for them or its cascade count or shadow distance changed,
    // then the cascade matrices for this camera.
    void update(PipelineSceneData* sceneData, const scene::Camera* camera);

    uint32_t getLevelCount() const { return _levelCount; }
    float getShadowDistance() const { return _shadowDistance; }
    ShadowTransformInfo* getSpecialLayer() const { return _specialLayer.get(); }
    CSMLayerInfo* getLayer(uint32_t level) const;
    const std::array<std::unique_ptr<CSMLayerInfo>, MAX_LEVELS>& getLayers() const {
        return _layers;
    }
    std::vector<RenderObject>& getCastShadowObjects() { return _castShadowObjects; }
    void setCastShadowObjects(std::vector<RenderObject> objects) {
        _castShadowObjects = std::move(objects);
    }
    void addCastShadowObject(const RenderObject& object) { _castShadowObjects.push_back(object); }
    void clearCastShadowObjects() { _castShadowObjects.clear(); }
    std::vector<RenderObject>& getLayerObjects() { return _layerObjects; }
    void setLayerObjects(std::vector<RenderObject> objects) { _layerObjects = std::move(objects); }
    void addLayerObject(const RenderObject& object) { _layerObjects.push_back(object); }
    void clearLayerObjects() { _layerObjects.clear(); }

    // The light's cascade count within 1..4.
    static uint32_t clampLevel(int32_t csmLevel);

private:
    void splitFrustumLevels(scene::DirectionalLight* light, bool csmSupported);
    void updateFixedArea(const scene::DirectionalLight* light);
    void calculateCSM(const scene::Camera* camera, const PipelineSceneData* sceneData,
                      const scene::DirectionalLight* light);

    uint32_t _levelCount{0};
    std::unique_ptr<ShadowTransformInfo> _specialLayer;
    float _shadowDistance{0.0F};
    std::array<std::unique_ptr<CSMLayerInfo>, MAX_LEVELS> _layers;
    std::vector<RenderObject> _castShadowObjects;
    std::vector<RenderObject> _layerObjects;
};

} // namespace ks::pipeline
