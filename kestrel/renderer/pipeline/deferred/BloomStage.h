#pragma once

#include "kestrel/renderer/pipeline/RenderStage.h"

#include <cstdint>

namespace ks::pipeline {

// Third stage of the deferred main flow: the bloom chain over the lit scene. So far its
// initialise record, its script parameters and the pass names it interns; it adds no pass yet.
// Main thread only.
class BloomStage : public RenderStage {
public:
    static const RenderStageInfo& getInitializeInfo();
    // The name the post-process stage looks the bloom stage up by.
    static const std::string& getStageName();

    BloomStage();
    ~BloomStage() override;

    bool initialize(const RenderStageInfo& info) override;
    void activate(RenderPipeline* pipeline, RenderFlow* flow) override;
    void destroy() override;
    void render(scene::Camera* camera) override;

    float getThreshold() const { return _threshold; }
    void setThreshold(float value) { _threshold = value; }
    float getIntensity() const { return _intensity; }
    void setIntensity(float value) { _intensity = value; }
    int32_t getIterations() const { return _iterations; }
    void setIterations(int32_t value) { _iterations = value; }

private:
    uint32_t _phaseID{0};
    float _threshold{1.0F};
    float _intensity{0.8F};
    int32_t _iterations{2};
};

} // namespace ks::pipeline
