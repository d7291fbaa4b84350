#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/renderer/pipeline/classic/RenderStage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ks::scene {
class Camera;
} // namespace ks::scene

namespace ks::pipeline {

class RenderPipeline;

struct RenderFlowInfo {
    std::string name;
    uint32_t priority{0};
    uint32_t tag{0};
    std::vector<IntrusivePtr<RenderStage>> stages;
};

// An ordered group of stages, driven once per camera per frame by its pipeline. Created by
// scripts, held by the pipeline's list. Main thread only.
class RenderFlow : public RefCounted {
public:
    RenderFlow();
    ~RenderFlow() override;

    virtual bool initialize(const RenderFlowInfo& info);
    // Fixes the stage order by priority once; render and destroy follow it.
    virtual void activate(RenderPipeline* pipeline);
    virtual void render(scene::Camera* camera);
    virtual void destroy();

    // The first stage with exactly this name, or null.
    RenderStage* getRenderstageByName(std::string_view name) const;

    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    uint32_t getPriority() const { return _priority; }
    void setPriority(uint32_t priority) { _priority = priority; }
    uint32_t getTag() const { return _tag; }
    void setTag(uint32_t tag) { _tag = tag; }
    RenderPipeline* getPipeline() const { return _pipeline; }
    // The pipeline let this flow go, or is going: the flow and its stages forget it.
    void forgetPipeline(const RenderPipeline* pipeline);
    // Replaces the stage list; stages that leave it forget this flow.
    void setStages(std::vector<IntrusivePtr<RenderStage>> stages);
    const std::vector<IntrusivePtr<RenderStage>>& getStages() const { return _stages; }

protected:
    std::vector<IntrusivePtr<RenderStage>> _stages;
    std::string _name;
    RenderPipeline* _pipeline{nullptr}; // not owned
    uint32_t _priority{0};
    uint32_t _tag{0};
};

} // namespace ks::pipeline
