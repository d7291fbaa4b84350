#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace ks {
class Material;
namespace gfx {
class Buffer;
class Device;
class Framebuffer;
class InputAssembler;
class Shader;
} // namespace gfx
namespace scene {
class Ambient;
class Camera;
class Fog;
class Light;
class Model;
class Octree;
class Pass;
class PostSettings;
class Shadows;
class Skin;
class Skybox;
} // namespace scene
namespace gi {
class LightProbes;
} // namespace gi
} // namespace ks

namespace ks::pipeline {

class CSMLayers;

// What a pipeline shares with the scene: the render-side scene settings (fog, ambient, skybox,
// shadows, light probes, skin, post settings), the octree that render scenes index their models
// in, the cascaded-shadow layers, and what culling found for the current camera. Made by the
// derived pipeline, destroyed with it. Main thread only.
class PipelineSceneData : public RefCounted {
public:
    PipelineSceneData();
    ~PipelineSceneData() override;

    virtual void activate(gfx::Device* device);
    // Refreshes derived data; nothing in the base.
    virtual void updatePipelineSceneData() {}
    // Lets go of the shadow maps, the light list and the held graphics objects and models; the
    // settings objects stay until the destructor.
    void destroy();

    gfx::Device* getDevice() const { return _device; }

    // Made with the scene data and deleted with it.
    scene::Fog* getFog() const { return _fog.get(); }
    scene::Ambient* getAmbient() const { return _ambient.get(); }
    scene::Skybox* getSkybox() const { return _skybox.get(); }
    scene::Shadows* getShadows() const { return _shadows.get(); }
    scene::Octree* getOctree() const { return _octree.get(); }
    gi::LightProbes* getLightProbes() const { return _lightProbes.get(); }
    scene::Skin* getSkin() const { return _skin.get(); }
    CSMLayers* getCSMLayers() const { return _csmLayers.get(); }
    scene::PostSettings* getPostSettings() const { return _postSettings.get(); }

    // Chooses the HDR or LDR member of every light intensity and ambient value.
    bool isHDR() const { return _isHDR; }
    void setHDR(bool value) { _isHDR = value; }
    bool getCSMSupported() const { return _csmSupported; }
    void setCSMSupported(bool value) { _csmSupported = value; }
    float getShadingScale() const { return _shadingScale; }
    void setShadingScale(float value) { _shadingScale = value; }

    const RenderObjectList& getRenderObjects() const { return _renderObjects; }
    void addRenderObject(const RenderObject& object) { _renderObjects.push_back(object); }
    void clearRenderObjects() { _renderObjects.clear(); }
    // Straight writes for culling: room for `room` objects after those held, handed out
    // unwritten (kept capacity costs neither an allocation nor stores); endRenderObjects keeps
    // those before its end, each of which the caller wrote. In between the list is used for
    // nothing else.
    RenderObject* beginRenderObjects(size_t room) {
        const size_t held = _renderObjects.size();
        _renderObjects.resize(held + room);
        return _renderObjects.data() + held;
    }
    void endRenderObjects(const RenderObject* end) {
        _renderObjects.resize(static_cast<size_t>(end - _renderObjects.data()));
    }
    // What one walk over a scene's models found for each of several cameras, before their
    // turns: sceneCulling hands a camera its slot instead of walking again. Only the first
    // `getPreparedCullingCount()` slots hold results; the rest keep their capacity.
    struct PreparedCulling {
        const scene::Camera* camera{nullptr}; // null once taken
        RenderObjectList objects;             // room for the skybox, then the models seen
        std::vector<RenderObject> casters;    // the shadow casters, in walk order
        size_t head{0};                       // 1 if the camera's turn puts the skybox first
    };
    std::vector<PreparedCulling>& getPreparedCulling() { return _preparedCulling; }
    size_t getPreparedCullingCount() const { return _preparedCullingCount; }
    void setPreparedCullingCount(size_t count) { _preparedCullingCount = count; }
    PreparedCulling* findPreparedCulling(const scene::Camera* camera) {
        for (size_t i = 0; i != _preparedCullingCount; ++i) {
            if (_preparedCulling[i].camera == camera) return &_preparedCulling[i];
        }
        return nullptr;
    }
    // Trades the render objects with a prepared list, storage and all.
    void swapRenderObjects(RenderObjectList& other) { _renderObjects.swap(other); }
    void reserveRenderObjects(size_t count) { _renderObjects.reserve(count); }

    const std::vector<scene::Light*>& getValidPunctualLights() const {
        return _validPunctualLights;
    }
    // Each light is held while listed: a script may write the list and let go of its lights.
    void addValidPunctualLight(scene::Light* light);
    void clearValidPunctualLights();

    // The shadow map of each light that has one; a second set for a light replaces the first.
    const std::unordered_map<const scene::Light*, IntrusivePtr<gfx::Framebuffer>>&
    getShadowFramebufferMap() const {
        return _shadowFrameBufferMap;
    }
    void setShadowFramebuffer(const scene::Light* light, gfx::Framebuffer* framebuffer);

    scene::Model* getStandardSkinModel() const { return _standardSkinModel.get(); }
    void setStandardSkinModel(scene::Model* model);
    scene::Model* getSkinMaterialModel() const { return _skinMaterialModel.get(); }
    void setSkinMaterialModel(scene::Model* model);

    // Filled by the pipeline that draws occlusion queries and debug geometry; null otherwise.
    gfx::InputAssembler* getOcclusionQueryInputAssembler() const {
        return _occlusionQueryInputAssembler.get();
    }
    void setOcclusionQueryGeometry(gfx::Buffer* vertexBuffer, gfx::Buffer* indexBuffer,
                                   gfx::InputAssembler* inputAssembler);
    gfx::Shader* getOcclusionQueryShader() const { return _occlusionQueryShader; }
    scene::Pass* getOcclusionQueryPass() const { return _occlusionQueryPass; }
    void setOcclusionQuery(gfx::Shader* shader, scene::Pass* pass);
    gfx::Shader* getDebugRendererShader() const { return _debugRendererShader; }
    scene::Pass* getDebugRendererPass() const { return _debugRendererPass; }
    void setDebugRenderer(gfx::Shader* shader, scene::Pass* pass);
    Material* getOcclusionQueryMaterial() const { return _occlusionQueryMaterial.get(); }
    void setOcclusionQueryMaterial(Material* material);
    Material* getDebugRendererMaterial() const { return _debugRendererMaterial.get(); }
    void setDebugRendererMaterial(Material* material);
    std::vector<IntrusivePtr<Material>>& getGeometryRendererMaterials() {
        return _geometryRendererMaterials;
    }
    std::vector<scene::Pass*>& getGeometryRendererPasses() { return _geometryRendererPasses; }
    std::vector<gfx::Shader*>& getGeometryRendererShaders() { return _geometryRendererShaders; }

private:
    IntrusivePtr<gfx::Buffer> _occlusionQueryVertexBuffer;
    IntrusivePtr<gfx::Buffer> _occlusionQueryIndicesBuffer;
    IntrusivePtr<gfx::InputAssembler> _occlusionQueryInputAssembler;
    IntrusivePtr<Material> _occlusionQueryMaterial;
    IntrusivePtr<Material> _debugRendererMaterial;
    IntrusivePtr<scene::Model> _standardSkinModel;
    IntrusivePtr<scene::Model> _skinMaterialModel;
    gfx::Shader* _occlusionQueryShader{nullptr};
    scene::Pass* _occlusionQueryPass{nullptr};
    gfx::Shader* _debugRendererShader{nullptr};
    scene::Pass* _debugRendererPass{nullptr};
    gfx::Device* _device{nullptr};
    std::unique_ptr<scene::Fog> _fog;
    std::unique_ptr<scene::Ambient> _ambient;
    std::unique_ptr<scene::Skybox> _skybox;
    std::unique_ptr<scene::Shadows> _shadows;
    std::unique_ptr<scene::Octree> _octree;
    std::unique_ptr<gi::LightProbes> _lightProbes;
    std::unique_ptr<scene::Skin> _skin;
    std::unique_ptr<CSMLayers> _csmLayers;
    std::unique_ptr<scene::PostSettings> _postSettings;
    bool _isHDR{true};
    bool _csmSupported{true};
    float _shadingScale{1.0F};
    RenderObjectList _renderObjects;
    std::vector<PreparedCulling> _preparedCulling;
    size_t _preparedCullingCount{0};
    std::vector<IntrusivePtr<Material>> _geometryRendererMaterials;
    std::vector<scene::Light*> _validPunctualLights;
    std::vector<IntrusivePtr<RefCounted>> _heldPunctualLights; // the same lights, held
    std::vector<scene::Pass*> _geometryRendererPasses;
    std::vector<gfx::Shader*> _geometryRendererShaders;
    std::unordered_map<const scene::Light*, IntrusivePtr<gfx::Framebuffer>> _shadowFrameBufferMap;
};

} // namespace ks::pipeline
