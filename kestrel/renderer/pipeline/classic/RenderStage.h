#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/renderer/pipeline/classic/RenderQueue.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ks::gfx {
class Device;
} // namespace ks::gfx

namespace ks::scene {
class Camera;
} // namespace ks::scene

namespace ks::pipeline {

class RenderFlow;
class RenderPipeline;

struct RenderStageInfo {
    std::string name;
    uint32_t priority{0};
    uint32_t tag{0};
    std::vector<IntrusivePtr<RenderQueueDesc>> renderQueues;
};

// One step of a camera's frame inside a flow (shadow map, forward colour, post-process ...).
// The base only keeps its identity and the pipeline and flow it was activated with; derived
// stages record. Created by scripts, owned by its flow's list. Main thread only.
class RenderStage : public RefCounted {
public:
    RenderStage();
    ~RenderStage() override;

    virtual void activate(RenderPipeline* pipeline, RenderFlow* flow);
    // The base keeps name, priority and tag; the render-queue descriptions are the derived
    // stage's to read.
    virtual bool initialize(const RenderStageInfo& info);
    virtual void destroy();
    virtual void render(scene::Camera* camera);

    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    uint32_t getPriority() const { return _priority; }
    void setPriority(uint32_t priority) { _priority = priority; }
    uint32_t getTag() const { return _tag; }
    void setTag(uint32_t tag) { _tag = tag; }
    RenderFlow* getFlow() const { return _flow; }
    // The flow (and with it its pipeline) let this stage go, or is going: the plain pointers
    // would outlive it while a script keeps the stage.
    void forgetFlow(const RenderFlow* flow);
    void forgetPipeline(const RenderPipeline* pipeline);
    RenderPipeline* getPipeline() const { return _pipeline; }
    gfx::Device* getDevice() const { return _device; }
    std::vector<IntrusivePtr<RenderQueueDesc>>& getRenderQueueDescriptions() {
        return _renderQueueDescriptions;
    }
    // The queues the derived stage made of its descriptions; deleted by destroy.
    std::vector<std::unique_ptr<RenderQueue>>& getRenderQueues() { return _renderQueues; }
    std::array<gfx::Color, 4>& getClearColors() { return clearColors; }

    // The derived stages overwrite entry 0 with the camera's clear colour.
    std::array<gfx::Color, 4> clearColors{};

protected:
    std::vector<IntrusivePtr<RenderQueueDesc>> _renderQueueDescriptions;
    std::vector<std::unique_ptr<RenderQueue>> _renderQueues;
    RenderPipeline* _pipeline{nullptr}; // not owned
    RenderFlow* _flow{nullptr};         // not owned
    gfx::Device* _device{nullptr};
    std::string _name;
    uint32_t _priority{0};
    uint32_t _tag{0};
};

} // namespace ks::pipeline
