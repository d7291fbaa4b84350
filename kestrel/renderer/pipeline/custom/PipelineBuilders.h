#pragma once

// The interfaces of a script-side pipeline description and of one of its pass builders. The
// engine implements neither and never calls them; scripts see their classes.
namespace ks::render {

class PipelinePassBuilder {
public:
    PipelinePassBuilder() noexcept = default;
    PipelinePassBuilder(const PipelinePassBuilder&) = delete;
    PipelinePassBuilder& operator=(const PipelinePassBuilder&) = delete;
    virtual ~PipelinePassBuilder() noexcept = default;
};

class PipelineBuilder {
public:
    PipelineBuilder() noexcept = default;
    PipelineBuilder(const PipelineBuilder&) = delete;
    PipelineBuilder& operator=(const PipelineBuilder&) = delete;
    virtual ~PipelineBuilder() noexcept = default;
};

} // namespace ks::render
