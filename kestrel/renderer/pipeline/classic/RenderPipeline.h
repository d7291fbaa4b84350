#pragma once

#include "kestrel/assets/Asset.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/renderer/framegraph/Handle.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ks {
namespace gfx {
class Buffer;
class CommandBuffer;
class DescriptorSet;
class DescriptorSetLayout;
class Device;
class InputAssembler;
class QueryPool;
class Sampler;
class Swapchain;
class Texture;
} // namespace gfx
namespace framegraph {
class FrameGraph;
} // namespace framegraph
namespace render {
class PipelineRuntime;
} // namespace render
namespace scene {
class Camera;
class Model;
class SubModel;
} // namespace scene
} // namespace ks

namespace ks::pipeline {

class GlobalDSManager;
class PipelineSceneData;
class PipelineUBO;
class RenderFlow;
class RenderStage;

struct RenderPipelineInfo {
    uint32_t tag{0};
    std::vector<IntrusivePtr<RenderFlow>> flows;
};

// A global binding as scripts describe it; the default is numbers for a block, a texture name
// for a sampler.
struct InternalBindingDesc {
    gfx::DescriptorType type{gfx::DescriptorType::UNKNOWN};
    gfx::UniformBlock blockInfo;
    gfx::UniformSamplerTexture samplerInfo;
    std::variant<std::monostate, std::vector<float>, std::string> defaultValue;
};

// Holds the buffer and texture it names (a script can make one of its own); samplers are not
// counted.
struct InternalBindingInst : InternalBindingDesc {
    IntrusivePtr<gfx::Buffer> buffer;
    gfx::Sampler* sampler{nullptr};
    IntrusivePtr<gfx::Texture> texture;
};

// The abstract base of the classic flow/stage pipelines (an asset). It owns what the flows
// share: the global descriptor sets, the shader macros, the frame graph and the full-screen
// quads. The derived pipeline makes the scene data, its command buffers, the quad index buffer
// and its flows. The most recently constructed pipeline is the current one. Main thread only.
class RenderPipeline : public Asset {
public:
    // Frame-graph names shared by the derived pipelines' stages.
    static const framegraph::NameHandle fgStrHandleOutDepthTexture; // "depthTexture"
    static const framegraph::NameHandle fgStrHandleOutColorTexture; // "outputTexture"
    static const framegraph::NameHandle fgStrHandlePostprocessPass; // "pipelinePostPass"
    static const framegraph::NameHandle fgStrHandleBloomOutTexture; // "combineTex"

    RenderPipeline();
    ~RenderPipeline() override;

    // The current pipeline, or null.
    static RenderPipeline* getInstance();

    bool destroy() override;

    // Derived pipelines call this form from their own before preparing their resources.
    virtual bool activate(gfx::Swapchain* swapchain) = 0;
    virtual bool initialize(const RenderPipelineInfo& info);
    // Flows outer, cameras inner; derived pipelines end their own form with framegraphGC.
    virtual void render(const std::vector<scene::Camera*>& cameras) = 0;
    // Re-creates what depends on the global pipeline macros; nothing in the base.
    virtual void onGlobalPipelineStateChanged() {}

    RenderStage* getRenderstageByName(const std::string& name) const;

    gfx::Device* getDevice() const { return _device; }
    MacroRecord& getMacros() { return _macros; }
    GlobalDSManager* getGlobalDSManager() const { return _globalDSManager.get(); }
    PipelineUBO* getPipelineUBO() const { return _pipelineUBO.get(); }
    gfx::DescriptorSetLayout* getDescriptorSetLayout() const;
    gfx::DescriptorSet* getDescriptorSet() const { return _descriptorSet; }
    std::vector<gfx::CommandBuffer*>& getCommandBuffers() { return _commandBuffers; }
    std::vector<gfx::QueryPool*>& getQueryPools() { return _queryPools; }
    const std::vector<IntrusivePtr<RenderFlow>>& getFlows() const { return _flows; }
    // Replaces the flow list; flows that leave it forget this pipeline.
    void setFlows(std::vector<IntrusivePtr<RenderFlow>> flows);
    std::unordered_map<std::string, InternalBindingInst>& getGlobalBindings() {
        return _globalBindings;
    }
    PipelineSceneData* getPipelineSceneData() const { return _pipelineSceneData.get(); }
    std::string& getConstantMacros() { return _constantMacros; }
    uint32_t getTag() const { return _tag; }
    void setTag(uint32_t tag) { _tag = tag; }
    scene::Model* getProfiler() const { return _profiler.get(); }
    // The new model is referenced before the old one is let go: the same model stays alive.
    void setProfiler(scene::Model* profiler);
    float getShadingScale() const;
    void setShadingScale(float scale);
    framegraph::FrameGraph& getFrameGraph() { return *_fg; }
    uint32_t getWidth() const { return _width; }
    uint32_t getHeight() const { return _height; }

    static gfx::Rect getRenderArea(scene::Camera* camera);
    gfx::Rect getScissor(scene::Camera* camera) const;
    gfx::Viewport getViewport(scene::Camera* camera) const;
    gfx::Color getClearcolor(scene::Camera* camera) const;
    // Grows width and height to the largest window among the cameras; never shrinks.
    void ensureEnoughSize(const std::vector<scene::Camera*>& cameras);
    bool isOccluded(const scene::Camera* camera, const scene::SubModel* subModel) const;
    bool isEnvmapEnabled() const;

    void setValue(const std::string& name, int32_t value);
    void setValue(const std::string& name, bool value);
    void setValue(const std::string& name, const std::string& value);

    // Makes the vertex buffer when the slot is empty, then a quad input assembler over it.
    bool createQuadInputAssembler(gfx::Buffer* quadIB, IntrusivePtr<gfx::Buffer>* quadVB,
                                  IntrusivePtr<gfx::InputAssembler>* quadIA);
    void genQuadVertexData(const Vec4& renderArea, std::array<float, 16>& vbData) const;
    void updateQuadVertexData(const Vec4& renderArea, gfx::Buffer* vertexBuffer) const;
    // The cached quad for a pixel rectangle of the pipeline's size; null before any camera
    // gave the pipeline a size.
    gfx::InputAssembler* getIAByRenderArea(const gfx::Rect& renderArea);
    void destroyQuadInputAssembler();
    size_t getQuadVertexBufferCount() const { return _quadVB.size(); }

    void resetRenderQueue(bool reset) { _resetRenderQueue = reset; }
    bool isRenderQueueReset() const { return _resetRenderQueue; }
    bool isOcclusionQueryEnabled() const { return _occlusionQueryEnabled; }
    void setOcclusionQueryEnabled(bool enabled) { _occlusionQueryEnabled = enabled; }

    render::PipelineRuntime* getPipelineRuntime() const { return _pipelineRuntime; }
    void setPipelineRuntime(render::PipelineRuntime* runtime) { _pipelineRuntime = runtime; }

    bool clusterEnabled{false};
    bool bloomEnabled{false};

protected:
    // Advances the process-wide render counter; every 1800th render collects the frame
    // graph's idle device objects.
    static void framegraphGC();
    // One camera through every flow and the frame graph, then the next camera's block.
    void renderCameraFlows(scene::Camera* camera);
    // Ends and submits the frame's commands, then collects idle frame-graph objects.
    void submitFrame(gfx::CommandBuffer* cmdBuffer);
    // Lists the device's command buffer and query pool once: a pipeline activated again
    // would otherwise submit its frame twice.
    void listDeviceCommandBuffer();

    std::vector<gfx::CommandBuffer*> _commandBuffers;
    std::vector<gfx::QueryPool*> _queryPools;
    std::vector<IntrusivePtr<RenderFlow>> _flows;
    std::unordered_map<std::string, InternalBindingInst> _globalBindings;
    MacroRecord _macros;
    uint32_t _tag{0};
    std::string _constantMacros;
    gfx::Device* _device{nullptr};
    std::unique_ptr<GlobalDSManager> _globalDSManager;
    std::unique_ptr<GlobalDSManager> _retiredDSManager; // destroyed, kept until the pipeline goes
    gfx::DescriptorSet* _descriptorSet{nullptr};
    std::unique_ptr<PipelineUBO> _pipelineUBO;
    IntrusivePtr<scene::Model> _profiler;
    IntrusivePtr<PipelineSceneData> _pipelineSceneData;
    uint32_t _width{0};
    uint32_t _height{0};
    IntrusivePtr<gfx::Buffer> _quadIB;
    std::vector<IntrusivePtr<gfx::Buffer>> _quadVB;
    std::unordered_map<Vec4, IntrusivePtr<gfx::InputAssembler>, Vec4Hasher> _quadIA;
    std::unique_ptr<framegraph::FrameGraph> _fg;
    bool _occlusionQueryEnabled{false};
    bool _resetRenderQueue{true};
    render::PipelineRuntime* _pipelineRuntime{nullptr}; // the bridge that wraps this pipeline
};

} // namespace ks::pipeline
