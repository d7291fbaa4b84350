/*
 * Keeps the sky's cube maps in HDR and LDR pairs and pushes those of the current mode into the
 * global descriptor set, the sky material and the pipeline macros. SkyboxInfo holds the authored
 * values and forwards them to a linked Skybox; its activate copies them in and ends with
 * Skybox::activate, which builds the model, material and mesh. Skybox picks between the maps of a
 * pair by the scene data's HDR flag, so the flag has to be set first. The map setters rerun both
 * updates, and updatePipeline reports a state change if an activated sky altered a macro.
 */
#include "kestrel/scene/Skybox.h"

#include "kestrel/3d/misc/MeshUtils.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/TextureCube.h"
#include "kestrel/assets/primitives/Primitive.h"
#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/render-runtime/PipelineRuntime.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/renderer/core/MaterialInstance.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <variant>

namespace ks::scene {

namespace {

constexpr uint32_t BINDING_ENVIRONMENT = 5;
constexpr uint32_t BINDING_DIFFUSE = 7;

render::PipelineRuntime* pipelineRuntime() {
    render::RenderSettings* settings = render::RenderSettings::current();
    return settings ? settings->getPipeline() : nullptr;
}

pipeline::PipelineSceneData* sceneData() {
    render::PipelineRuntime* runtime = pipelineRuntime();
    return runtime ? runtime->getPipelineSceneData() : nullptr;
}

void setSceneHDR(bool value) {
    if (pipeline::PipelineSceneData* data = sceneData()) data->setHDR(value);
}

bool rgbe(const TextureCube* cube) { return cube && cube->isRGBE; }

// Writes the macro when it is absent or holds a different value of the same kind; a value of
// another kind is left alone. True when written.
template <typename T>
bool writeMacro(render::PipelineRuntime* runtime, const char* name, T value) {
    MacroRecord& macros = runtime->getMacros();
    const auto it = macros.find(name);
    if (it != macros.end()) {
        // T has to be the kind the macro is held in. With KS_USE_IBL held as the integer 1,
        // writing 1 does nothing and writing 2 stores it; were it held as a bool, neither would be
        // written.
        const T* held = std::get_if<T>(&it->second);
        if (!held || *held == value) return false;
    }
    runtime->setValue(name, value);
    return true;
}

void bindGlobal(pipeline::GlobalDSManager* manager, gfx::Device* device, uint32_t binding,
                TextureCube* cube) {
    // A null cube leaves the binding as it was, so callers pass the default cube as the last
    // choice.
    if (!cube) return;
    if (device) manager->bindSampler(binding, device->getSampler(cube->getSamplerInfo()));
    manager->bindTexture(binding, cube->getGFXTexture());
}

// Setting the material makes the sub-model a new set: commit what it binds, or the sky's
// local block never reaches the device (the sky is in no scene that would).
void setMaterialAndCommit(Model* model, Material* material) {
    model->setSubModelMaterial(0, material);
    for (const IntrusivePtr<SubModel>& subModel : model->getSubModels()) {
        if (subModel) subModel->update();
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Skybox

Skybox::Skybox() = default;

Skybox::~Skybox() = default;

// Without a pipeline the mode counts as HDR, so the HDR maps are the ones read and replaced.
bool Skybox::isHDRMode() {
    pipeline::PipelineSceneData* data = sceneData();
    return data ? data->isHDR() : true;
}

void Skybox::initialize(const SkyboxInfo& info) {
    // Clearing the flag keeps updatePipeline from reporting macro changes while
    // SkyboxInfo::activate sets the values one by one.
    _activated = false;
    _enabled = info.isEnabled();
    // Lighting type 1 gives image-based lighting alone, 2 adds the diffuse map and 0 turns both
    // off.
    _useIBL = info.getEnvLightingType() != 0;
    _useDiffuseMap = info.getEnvLightingType() == 2;
    _useHDR = info.isUseHDR();
}

void Skybox::activate() {
    render::PipelineRuntime* runtime = pipelineRuntime();
    if (!runtime) {
        KS_LOG_WARNING("Skybox: no render pipeline to activate on");
        return;
    }
    // Taken afresh at each activation that finds a pipeline, since it belongs to that pipeline.
    // updateGlobalBinding does nothing while it is null.
    _globalDSManager = runtime->getGlobalDSManager();
    BuiltinResMgr* builtins = BuiltinResMgr::getInstance();
    _default =
        builtins ? dynamic_cast<TextureCube*>(builtins->getAsset("default-cube-texture")) : nullptr;
    if (!_model) {
        _model = new Model();
        _model->initialize();
    }
    TextureCube* envmap = getEnvmap() ? getEnvmap() : _default.get();
    // Once built, the instance is kept by later activations and updatePipeline recompiles it;
    // while the effect is missing, each activation tries again.
    if (!_material) {
        IntrusivePtr<Material> base =
            _editableMaterial ? _editableMaterial : IntrusivePtr<Material>(new Material());
        IMaterialInfo info;
        info.effectName = "pipeline/skybox";
        info.defines = MacroRecord{{"USE_RGBE_CUBEMAP", rgbe(envmap)}};
        base->initialize(info);
        if (!base->getEffectAsset() || !base->getPasses() || base->getPasses()->empty()) {
            // Only a sky that is drawn needs the effect, and every scene activates the sky
            // again: a game without a sky hears nothing, one with a sky hears it once.
            if (_enabled && !_missingEffectReported) {
                _missingEffectReported = true;
                KS_LOG_WARNING(
                    "Skybox: effect \"pipeline/skybox\" not found, the sky is not drawn");
            }
        } else {
            IMaterialInstanceInfo instance;
            instance.parent = base.get();
            _material = new MaterialInstance(instance);
        }
    }
    // A sky that is disabled gets no mesh or sub-model here; setEnabled(true) comes back through
    // this code to make them.
    if (_enabled) {
        if (!_mesh) {
            IBoxOptions cube;
            cube.width = 2.0F;
            cube.height = 2.0F;
            cube.length = 2.0F;
            cube.includeNormal = true;
            cube.includeUV = true;
            ICreateMeshOptions options;
            options.calculateBounds = false;
            _mesh = MeshUtils::createMesh(box(cube), nullptr, options);
        }
        if (_mesh) _mesh->initialize();
        if (_mesh && _material && !_mesh->getRenderingSubMeshes().empty()) {
            _model->initSubModel(0, _mesh->getRenderingSubMeshes()[0].get(), _material.get());
        }
    }
    // The default cube fills the current mode's slot and the other slot is passed through
    // unchanged. Both calls also rerun the binding and pipeline updates.
    if (!getEnvmap()) {
        if (isHDRMode()) {
            setEnvMaps(_default.get(), _envmapLDR.get());
        } else {
            setEnvMaps(_envmapHDR.get(), _default.get());
        }
    }
    if (!getDiffuseMap()) setDiffuseMap(_default.get());
    updateGlobalBinding();
    updatePipeline();
    // Set last: after initialize, nothing in this activation reports a state change, and
    // SceneGlobals::activate reports one for the whole set of records.
    _activated = true;
}

void Skybox::updateGlobalBinding() {
    if (!_globalDSManager) return;
    // The samplers come from the device of the sets they are bound into.
    gfx::Device* device = _globalDSManager->getDevice();
    // The reflection map wins over the envmap, and the default cube comes last. With an envmap and
    // no reflection map, the envmap is bound.
    TextureCube* environment = getReflectionMap();
    if (!environment) environment = getEnvmap();
    if (!environment) environment = _default.get();
    bindGlobal(_globalDSManager, device, BINDING_ENVIRONMENT, environment);
    TextureCube* diffuse = getDiffuseMap() ? getDiffuseMap() : _default.get();
    bindGlobal(_globalDSManager, device, BINDING_DIFFUSE, diffuse);
    _globalDSManager->update();
}

void Skybox::updatePipeline() {
    if (_enabled && _material) {
        // The drawn sky shows the envmap, not the reflection map that the global binding prefers.
        TextureCube* envmap = getEnvmap() ? getEnvmap() : _default.get();
        _material->setProperty("environmentMap",
                               MaterialProperty(IntrusivePtr<TextureBase>(envmap)));
        _material->recompileShaders(MacroRecord{{"USE_RGBE_CUBEMAP", isRGBE()}});
        if (_model) setMaterialAndCommit(_model.get(), _material.get());
    }
    // With lighting type 2, an RGBE envmap and a diffuse map, both values are 2; with a plain
    // envmap both are 1; without a diffuse map the second is 0.
    const int32_t useIBL = _useIBL ? (isRGBE() ? 2 : 1) : 0;
    const int32_t useDiffuseMap = _useIBL && _useDiffuseMap && getDiffuseMap() ? useIBL : 0;
    bool changed = false;
    if (render::PipelineRuntime* runtime = pipelineRuntime()) {
        // The |= runs each write even after an earlier one returned true; a short-circuit || would
        // skip the rest.
        changed |= writeMacro(runtime, "KS_USE_IBL", useIBL);
        changed |= writeMacro(runtime, "KS_USE_DIFFUSEMAP", useDiffuseMap);
        changed |= writeMacro(runtime, "KS_USE_HDR", _useHDR);
        changed |= writeMacro(runtime, "KS_IBL_CONVOLUTED", isUsingConvolutionMap());
    }
    // Repeated after the macro writes: the pass above ran while the macros still held their former
    // values.
    if (_enabled && _model && _material) {
        setMaterialAndCommit(_model.get(), _material.get());
    }
    if (changed && _activated) {
        if (render::RenderSettings* settings = render::RenderSettings::current()) {
            settings->onGlobalPipelineStateChanged();
        }
    }
}

void Skybox::setEnabled(bool value) {
    _enabled = value;
    // Enabling goes through the whole activation because the mesh may not exist yet; disabling
    // keeps the model, mesh and material for the next time.
    if (value) {
        activate();
    } else {
        updatePipeline();
    }
}

void Skybox::setUseIBL(bool value) {
    _useIBL = value;
    updatePipeline();
}

// Either value drops both diffuse maps, so the maps have to be set after the flag, as
// SkyboxInfo::activate does.
void Skybox::setUseDiffuseMap(bool value) {
    _useDiffuseMap = value;
    setDiffuseMaps(nullptr, nullptr);
}

void Skybox::setUseHDR(bool value) {
    // The flag is switched first: setEnvMaps then gets the same pair, but getEnvmap picks the new
    // mode's cube from it, and the bindings and macros follow.
    setSceneHDR(value);
    _useHDR = value;
    setEnvMaps(_envmapHDR.get(), _envmapLDR.get());
}

bool Skybox::isRGBE() const { return rgbe(getEnvmap()); }

// Asks the reflection map first, in the order updateGlobalBinding uses, so the macro describes the
// cube that is bound. With neither map the answer is false.
bool Skybox::isUsingConvolutionMap() const {
    if (TextureCube* reflection = getReflectionMap()) return reflection->isUsingOfflineMipmaps();
    if (TextureCube* envmap = getEnvmap()) return envmap->isUsingOfflineMipmaps();
    return false;
}

void Skybox::setEnvMaps(TextureCube* envmapHDR, TextureCube* envmapLDR) {
    _envmapHDR = envmapHDR;
    _envmapLDR = envmapLDR;
    // Runs after both fields are stored, as getEnvmap reads them. With no envmap for the current
    // mode the ambient keeps its former mipmap count.
    if (TextureCube* envmap = getEnvmap()) {
        pipeline::PipelineSceneData* data = sceneData();
        if (data && data->getAmbient()) {
            data->getAmbient()->setMipmapCount(static_cast<uint8_t>(envmap->mipmapLevel()));
        }
    }
    updateGlobalBinding();
    updatePipeline();
}

void Skybox::setDiffuseMaps(TextureCube* diffuseMapHDR, TextureCube* diffuseMapLDR) {
    _diffuseMapHDR = diffuseMapHDR;
    _diffuseMapLDR = diffuseMapLDR;
    updateGlobalBinding();
    updatePipeline();
}

void Skybox::setReflectionMaps(TextureCube* reflectionHDR, TextureCube* reflectionLDR) {
    _reflectionHDR = reflectionHDR;
    _reflectionLDR = reflectionLDR;
    updateGlobalBinding();
    updatePipeline();
}

TextureCube* Skybox::getEnvmap() const { return isHDRMode() ? _envmapHDR.get() : _envmapLDR.get(); }

void Skybox::setEnvmap(TextureCube* cube) {
    if (isHDRMode()) {
        setEnvMaps(cube, _envmapLDR.get());
    } else {
        setEnvMaps(_envmapHDR.get(), cube);
    }
}

TextureCube* Skybox::getDiffuseMap() const {
    return isHDRMode() ? _diffuseMapHDR.get() : _diffuseMapLDR.get();
}

void Skybox::setDiffuseMap(TextureCube* cube) {
    if (isHDRMode()) {
        _diffuseMapHDR = cube;
    } else {
        _diffuseMapLDR = cube;
    }
    updateGlobalBinding();
    updatePipeline();
}

TextureCube* Skybox::getReflectionMap() const {
    return isHDRMode() ? _reflectionHDR.get() : _reflectionLDR.get();
}

// Just stored: activate uses it as the base when it builds the material, so it has to be set
// before then.
void Skybox::setSkyboxMaterial(Material* material) { _editableMaterial = material; }

// ---------------------------------------------------------------------------------------------
// SkyboxInfo

SkyboxInfo::SkyboxInfo() = default;

SkyboxInfo::~SkyboxInfo() = default;

void SkyboxInfo::activate(Skybox* resource) {
    _resource = resource;
    // The HDR flag is written even without a resource and before any map is handed over, because
    // Skybox picks maps by it.
    setSceneHDR(_useHDR);
    if (!_resource) return;
    _resource->initialize(*this);
    // Checks the authored type against the envmap, overriding what initialize copied: type 2
    // without an envmap becomes 0. It has to come before setDiffuseMaps, as setUseDiffuseMap drops
    // those maps.
    setEnvLightingType(_envLightingType);
    _resource->setEnvMaps(_envmapHDR.get(), _envmapLDR.get());
    _resource->setDiffuseMaps(_diffuseMapHDR.get(), _diffuseMapLDR.get());
    _resource->setReflectionMaps(_reflectionHDR.get(), _reflectionLDR.get());
    _resource->setSkyboxMaterial(_editableMaterial.get());
    _resource->setRotationAngle(_rotationAngle);
    _resource->activate();
}

void SkyboxInfo::setEnabled(bool value) {
    _enabled = value;
    if (_resource) _resource->setEnabled(value);
}

// Reaches the resource alone; the authored type stays, and the next activate goes back to it.
void SkyboxInfo::setUseIBL(bool value) const {
    if (_resource) _resource->setUseIBL(value);
}

void SkyboxInfo::setApplyDiffuseMap(bool value) const {
    if (_resource) _resource->setUseDiffuseMap(value);
}

// The envmap has to be set first, or a type other than 0 falls back to 0. Type 1 turns image-based
// lighting on and the diffuse map off; a type above 2 is stored without being forwarded.
void SkyboxInfo::setEnvLightingType(uint32_t type) {
    if (type != 0 && !getEnvmap()) {
        // Image-based lighting needs the mode's envmap: fall back to hemisphere lighting.
        if (_resource) {
            _resource->setUseIBL(false);
            _resource->setUseDiffuseMap(false);
        }
        _envLightingType = 0;
        debug::warnID(15001);
        return;
    }
    if (_resource && type <= 2) {
        _resource->setUseIBL(type != 0);
        _resource->setUseDiffuseMap(type == 2);
    }
    _envLightingType = type;
}

void SkyboxInfo::setUseHDR(bool value) {
    setSceneHDR(value);
    _useHDR = value;
    if (_resource) {
        setEnvmap(_resource->getEnvmap());
        setDiffuseMap(_resource->getDiffuseMap());
        setReflectionMap(_resource->getReflectionMap());
        if (_envLightingType == 2) {
            if (!getDiffuseMap()) {
                _envLightingType = 1;
                debug::warnID(15000);
            } else if (getDiffuseMap()->isDefault()) {
                debug::warnID(15002);
            }
        }
        setSceneHDR(_useHDR);
        _resource->setUseHDR(_useHDR);
    }
}

TextureCube* SkyboxInfo::getEnvmap() const {
    return Skybox::isHDRModeForInfo() ? _envmapHDR.get() : _envmapLDR.get();
}

void SkyboxInfo::setEnvmap(TextureCube* cube) {
    // The mode is read once for the slots below. The reflection map is cleared because
    // updateGlobalBinding would go on preferring it to the new envmap.
    const bool hdr = Skybox::isHDRModeForInfo();
    (hdr ? _envmapHDR : _envmapLDR) = cube;
    (hdr ? _reflectionHDR : _reflectionLDR) = nullptr;
    if (!cube) {
        (hdr ? _diffuseMapHDR : _diffuseMapLDR) = nullptr;
        if (_resource) {
            _resource->setUseDiffuseMap(false);
            _resource->setUseIBL(false);
        }
        setEnvLightingType(0);
        debug::warnID(15001);
    }
    if (_resource) {
        _resource->setEnvMaps(_envmapHDR.get(), _envmapLDR.get());
        _resource->setDiffuseMaps(_diffuseMapHDR.get(), _diffuseMapLDR.get());
        _resource->setReflectionMaps(_reflectionHDR.get(), _reflectionLDR.get());
        _resource->setUseDiffuseMap(_envLightingType == 2);
        _resource->setEnvmap(cube);
    }
}

TextureCube* SkyboxInfo::getDiffuseMap() const {
    return Skybox::isHDRModeForInfo() ? _diffuseMapHDR.get() : _diffuseMapLDR.get();
}

void SkyboxInfo::setDiffuseMap(TextureCube* cube) {
    (Skybox::isHDRModeForInfo() ? _diffuseMapHDR : _diffuseMapLDR) = cube;
    if (_resource) _resource->setDiffuseMaps(_diffuseMapHDR.get(), _diffuseMapLDR.get());
}

TextureCube* SkyboxInfo::getReflectionMap() const {
    return Skybox::isHDRModeForInfo() ? _reflectionHDR.get() : _reflectionLDR.get();
}

void SkyboxInfo::setReflectionMap(TextureCube* cube) {
    (Skybox::isHDRModeForInfo() ? _reflectionHDR : _reflectionLDR) = cube;
    if (_resource) _resource->setReflectionMaps(_reflectionHDR.get(), _reflectionLDR.get());
}

void SkyboxInfo::setRotationAngle(float angle) {
    _rotationAngle = angle;
    if (_resource) _resource->setRotationAngle(angle);
}

void SkyboxInfo::setSkyboxMaterial(Material* material) {
    _editableMaterial = material;
    if (_resource) _resource->setSkyboxMaterial(material);
}

// Leaves the resource alone until the next activate hands the material over.
void SkyboxInfo::setSkyboxMaterialField(Material* material) { _editableMaterial = material; }

void SkyboxInfo::setMaterialProperty(const std::string& name, const MaterialPropertyVariant& value,
                                     int32_t passIdx) const {
    // The value is not stored in the info: with the sky unlinked, disabled or without a material
    // it is dropped.
    if (!_resource || !_resource->isEnabled()) return;
    MaterialInstance* material = _resource->getSkyboxMaterial();
    if (!material) return;
    material->setProperty(name, value, passIdx);
    if (const auto& passes = material->getPasses()) {
        for (const IntrusivePtr<Pass>& pass : *passes) {
            if (pass) pass->update();
        }
    }
}

// The cube is not stored here. The resource first gets the info's own pairs and then the cube in
// the current mode's slot, so the order decides what is shown; a later activate puts the info's
// envmap back.
void SkyboxInfo::updateEnvMap(TextureCube* cube) {
    if (!cube) {
        if (_resource) {
            _resource->setUseDiffuseMap(false);
            _resource->setUseIBL(false);
        }
        setEnvLightingType(0);
    }
    if (_resource) {
        _resource->setEnvMaps(_envmapHDR.get(), _envmapLDR.get());
        _resource->setDiffuseMaps(_diffuseMapHDR.get(), _diffuseMapLDR.get());
        _resource->setReflectionMaps(_reflectionHDR.get(), _reflectionLDR.get());
        _resource->setEnvmap(cube);
    }
}

} // namespace ks::scene
