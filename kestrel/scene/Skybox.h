#pragma once

#include "kestrel/assets/MaterialProperty.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"

#include <cstdint>
#include <string>

namespace ks {
class Material;
class MaterialInstance;
class Mesh;
class TextureCube;
} // namespace ks

namespace ks::pipeline {
class GlobalDSManager;
} // namespace ks::pipeline

namespace ks::scene {

class Model;
class Skybox;

// The authored sky settings a scene's globals hold; edits reach the render-side skybox once it
// is activated. Main thread only.
class SkyboxInfo : public RefCounted {
public:
    SkyboxInfo();
    ~SkyboxInfo() override;
    SkyboxInfo(const SkyboxInfo&) = delete;
    SkyboxInfo& operator=(const SkyboxInfo&) = delete;

    void activate(Skybox* resource);

    bool isEnabled() const { return _enabled; }
    void setEnabled(bool value);
    bool isUseIBL() const { return _envLightingType != 0; }
    void setUseIBL(bool value) const;
    bool isApplyDiffuseMap() const { return _envLightingType == 2; }
    void setApplyDiffuseMap(bool value) const;
    uint32_t getEnvLightingType() const { return _envLightingType; }
    void setEnvLightingType(uint32_t type);
    bool isUseHDR() const { return _useHDR; }
    void setUseHDR(bool value);
    // The map of the current mode (HDR or LDR).
    TextureCube* getEnvmap() const;
    void setEnvmap(TextureCube* cube);
    TextureCube* getDiffuseMap() const;
    void setDiffuseMap(TextureCube* cube);
    TextureCube* getReflectionMap() const;
    void setReflectionMap(TextureCube* cube);
    float getRotationAngle() const { return _rotationAngle; }
    void setRotationAngle(float angle);
    Material* getSkyboxMaterial() const { return _editableMaterial.get(); }
    void setSkyboxMaterial(Material* material);
    // A list value sets an array property.
    void setMaterialProperty(const std::string& name, const MaterialPropertyVariant& value,
                             int32_t passIdx = -1) const;
    void updateEnvMap(TextureCube* cube);

    // The stored fields alone, as serialisation reads and writes them: no skybox is touched.
    void setEnabledField(bool value) { _enabled = value; }
    void setUseHDRField(bool value) { _useHDR = value; }
    void setEnvLightingTypeField(uint32_t type) { _envLightingType = type; }
    void setRotationAngleField(float angle) { _rotationAngle = angle; }
    void setSkyboxMaterialField(Material* material);
    Skybox* getResource() const { return _resource; }
    void setResource(Skybox* resource) { _resource = resource; }

    // Both forms, as scripts and the editor data set them.
    IntrusivePtr<TextureCube> _envmapHDR;
    IntrusivePtr<TextureCube> _envmapLDR;
    IntrusivePtr<TextureCube> _diffuseMapHDR;
    IntrusivePtr<TextureCube> _diffuseMapLDR;
    IntrusivePtr<TextureCube> _reflectionHDR;
    IntrusivePtr<TextureCube> _reflectionLDR;

private:
    bool _enabled{false};
    bool _useHDR{true};
    uint32_t _envLightingType{0};
    IntrusivePtr<Material> _editableMaterial;
    float _rotationAngle{0.0F};
    // The pipeline scene data's or a script's; forgotten when it goes.
    WeakLink<Skybox> _resource;
};

// The render-side sky: a 2 x 2 x 2 box model drawn with "pipeline/skybox", the global
// environment and diffuse bindings and the lighting macros. Owned by the pipeline scene data;
// main thread only.
class Skybox final {
public:
    Skybox();
    ~Skybox();
    Skybox(const Skybox&) = delete;
    Skybox& operator=(const Skybox&) = delete;

    void initialize(const SkyboxInfo& info);
    void activate();
    void updateGlobalBinding();
    void updatePipeline();

    bool isEnabled() const { return _enabled; }
    void setEnabled(bool value);
    bool isUseIBL() const { return _useIBL; }
    void setUseIBL(bool value);
    bool isUseDiffuseMap() const { return _useDiffuseMap; }
    void setUseDiffuseMap(bool value);
    bool isUseHDR() const { return _useHDR; }
    void setUseHDR(bool value);
    bool isRGBE() const;
    bool isUsingConvolutionMap() const;
    bool isActivated() const { return _activated; }

    void setEnvMaps(TextureCube* envmapHDR, TextureCube* envmapLDR);
    void setDiffuseMaps(TextureCube* diffuseMapHDR, TextureCube* diffuseMapLDR);
    void setReflectionMaps(TextureCube* reflectionHDR, TextureCube* reflectionLDR);
    // The current mode's map.
    TextureCube* getEnvmap() const;
    void setEnvmap(TextureCube* cube);
    TextureCube* getDiffuseMap() const;
    void setDiffuseMap(TextureCube* cube);
    TextureCube* getReflectionMap() const;
    TextureCube* getEnvmapHDR() const { return _envmapHDR.get(); }
    TextureCube* getEnvmapLDR() const { return _envmapLDR.get(); }
    TextureCube* getDiffuseMapHDR() const { return _diffuseMapHDR.get(); }
    TextureCube* getDiffuseMapLDR() const { return _diffuseMapLDR.get(); }
    TextureCube* getReflectionHDR() const { return _reflectionHDR.get(); }
    TextureCube* getReflectionLDR() const { return _reflectionLDR.get(); }

    Model* getModel() const { return _model.get(); }
    Mesh* getMesh() const { return _mesh.get(); }
    MaterialInstance* getSkyboxMaterial() const { return _material.get(); }
    void setSkyboxMaterial(Material* material);
    float getRotationAngle() const { return _rotationAngle; }
    void setRotationAngle(float angle) { _rotationAngle = angle; }

    // The current mode: the scene data's HDR flag (HDR without a pipeline).
    static bool isHDRModeForInfo() { return isHDRMode(); }
    WeakLinks& weakLinks() { return _weakLinks; }

private:
    static bool isHDRMode();

    IntrusivePtr<TextureCube> _envmapLDR;
    IntrusivePtr<TextureCube> _envmapHDR;
    IntrusivePtr<TextureCube> _diffuseMapLDR;
    IntrusivePtr<TextureCube> _diffuseMapHDR;
    IntrusivePtr<TextureCube> _reflectionHDR;
    IntrusivePtr<TextureCube> _reflectionLDR;
    pipeline::GlobalDSManager* _globalDSManager{nullptr}; // the pipeline's
    IntrusivePtr<Model> _model;
    IntrusivePtr<Mesh> _mesh;
    IntrusivePtr<MaterialInstance> _material;
    IntrusivePtr<TextureCube> _default;
    bool _enabled{false};
    bool _useIBL{false};
    bool _useHDR{true};
    bool _useDiffuseMap{false};
    bool _activated{false};
    bool _missingEffectReported{false}; // the sky effect's absence is told once
    IntrusivePtr<Material> _editableMaterial;
    float _rotationAngle{0.0F};
    WeakLinks _weakLinks; // the infos that name this skybox
};

} // namespace ks::scene
