/*
 * Declares the abstract pipeline that frame descriptions are written against, in a basic form and
 * a wider one derived from it. Resources are added under a string name and later updated through
 * that same name. Render and compute passes return a builder that the caller goes on to fill.
 * Resolve, copy, upload and move passes instead take their whole list of pairs in one call and
 * return nothing.
 */
#pragma once

#include "kestrel/renderer/render-graph/interface/RenderInterfaceTypes.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <string>

namespace ks::scene {
class RenderWindow;
} // namespace ks::scene

namespace ks::render {

// Incomplete types are enough here because the pairs appear only as elements of vectors passed by
// reference and the builders only as returned pointers. Code that fills a vector or calls a
// builder needs the full definitions.
struct CopyPair;
struct MovePair;
struct ResolvePair;
struct UploadPair;
class ComputePassBuilder;
class MultisampleRenderPassBuilder;
class RenderPassBuilder;

// Returned by value; a default-constructed one reports 0 for subpass.
struct PipelineCapabilities {
    uint32_t subpass{0};
};

// What scripts build a frame with: resources and passes between beginSetup and endSetup. The
// operations keep this order: it is the interface's slot order.
class BasicPipeline : public PipelineRuntime {
public:
    using PipelineRuntime::getDescriptorSetLayout;

    virtual uint32_t getType() const = 0;
    virtual PipelineCapabilities getCapabilities() const = 0;
    virtual void beginSetup() = 0;
    virtual void endSetup() = 0;
    virtual bool getEnableCpuLightCulling() const = 0;
    virtual void setEnableCpuLightCulling(bool enable) = 0;
    // Lets a caller choose between the add function for a new name and the update function for one
    // that is already registered.
    virtual bool containsResource(const std::string& name) const = 0;
    virtual uint32_t addRenderWindow(const std::string& name, gfx::Format format, uint32_t width,
                                     uint32_t height, scene::RenderWindow* renderWindow,
                                     const std::string& depthStencilName) = 0;
    // Takes the depth-stencil name again, so the window and its depth-stencil are given together
    // here just as in addRenderWindow. Size and format are not passed.
    virtual void updateRenderWindow(const std::string& name, scene::RenderWindow* renderWindow,
                                    const std::string& depthStencilName) = 0;
    virtual uint32_t addRenderTarget(const std::string& name, gfx::Format format, uint32_t width,
                                     uint32_t height, uint32_t residency) = 0;
    virtual uint32_t addDepthStencil(const std::string& name, gfx::Format format, uint32_t width,
                                     uint32_t height, uint32_t residency) = 0;
    // The format comes last here but directly after the name in addRenderTarget; the depth-stencil
    // pair differs in the same way. Residency cannot be changed through the update.
    virtual void updateRenderTarget(const std::string& name, uint32_t width, uint32_t height,
                                    gfx::Format format) = 0;
    virtual void updateDepthStencil(const std::string& name, uint32_t width, uint32_t height,
                                    gfx::Format format) = 0;
    virtual uint32_t addBuffer(const std::string& name, uint32_t size, uint32_t flags,
                               uint32_t residency) = 0;
    // Only the size can change; flags and residency are given once, to addBuffer.
    virtual void updateBuffer(const std::string& name, uint32_t size) = 0;
    // Takes an existing texture, so there are no format, size or residency arguments to describe
    // one.
    virtual uint32_t addExternalTexture(const std::string& name, gfx::Texture* texture,
                                        uint32_t flags) = 0;
    virtual void updateExternalTexture(const std::string& name, gfx::Texture* texture) = 0;
    virtual uint32_t addTexture(const std::string& name, gfx::TextureType type, gfx::Format format,
                                uint32_t width, uint32_t height, uint32_t depth, uint32_t arraySize,
                                uint32_t mipLevels, gfx::SampleCount sampleCount, uint32_t flags,
                                uint32_t residency) = 0;
    // The type, flags and residency given to addTexture are not repeated here, so this call cannot
    // alter them. Unlike updateRenderTarget, it keeps the format in front of the size.
    virtual void updateTexture(const std::string& name, gfx::Format format, uint32_t width,
                               uint32_t height, uint32_t depth, uint32_t arraySize,
                               uint32_t mipLevels, gfx::SampleCount sampleCount) = 0;
    // The general form of addTexture: the kind of resource is a plain number in dimension instead
    // of a gfx::TextureType, and the other arguments are the same.
    virtual uint32_t addResource(const std::string& name, uint32_t dimension, gfx::Format format,
                                 uint32_t width, uint32_t height, uint32_t depth,
                                 uint32_t arraySize, uint32_t mipLevels,
                                 gfx::SampleCount sampleCount, uint32_t flags,
                                 uint32_t residency) = 0;
    virtual void updateResource(const std::string& name, gfx::Format format, uint32_t width,
                                uint32_t height, uint32_t depth, uint32_t arraySize,
                                uint32_t mipLevels, gfx::SampleCount sampleCount) = 0;
    virtual void beginFrame() = 0;
    virtual void update(const scene::Camera* camera) = 0;
    virtual void endFrame() = 0;
    // Only the size and name are fixed here; attachments, textures and queues are added afterwards
    // through the returned builder.
    virtual RenderPassBuilder* addRenderPass(uint32_t width, uint32_t height,
                                             const std::string& passName) = 0;
    virtual MultisampleRenderPassBuilder* addMultisampleRenderPass(uint32_t width, uint32_t height,
                                                                   uint32_t count, uint32_t quality,
                                                                   const std::string& passName) = 0;
    // The list is const and stays as the caller left it, as with addCopyPass and addMovePass;
    // addUploadPass is the one that empties its argument.
    virtual void addResolvePass(const ksstd::pmr::vector<ResolvePair>& resolvePairs) = 0;
    virtual void addCopyPass(const ksstd::pmr::vector<CopyPair>& copyPairs) = 0;
    // Returns no builder, so the camera is all the caller can supply.
    virtual void addBuiltinReflectionProbePass(const scene::Camera* camera) = 0;
    // Declaring this name would hide the overloads inherited from PipelineRuntime; the
    // using-declaration at the top of the class keeps them callable through a BasicPipeline.
    virtual gfx::DescriptorSetLayout* getDescriptorSetLayout(const std::string& shaderName,
                                                             uint32_t updateFrequency) = 0;
};

// Adds storage resources, compute, upload and move passes and custom resources.
class Pipeline : public BasicPipeline {
public:
    virtual uint32_t addStorageBuffer(const std::string& name, gfx::Format format, uint32_t size,
                                      uint32_t residency) = 0;
    virtual uint32_t addStorageTexture(const std::string& name, gfx::Format format, uint32_t width,
                                       uint32_t height, uint32_t residency) = 0;
    // Has no format parameter, and neither does its update, so the choice of format is left to the
    // implementation.
    virtual uint32_t addShadingRateTexture(const std::string& name, uint32_t width, uint32_t height,
                                           uint32_t residency) = 0;
    virtual void updateStorageBuffer(const std::string& name, uint32_t size,
                                     gfx::Format format) = 0;
    virtual void updateStorageTexture(const std::string& name, uint32_t width, uint32_t height,
                                      gfx::Format format) = 0;
    virtual void updateShadingRateTexture(const std::string& name, uint32_t width,
                                          uint32_t height) = 0;
    // Takes no width or height, unlike addRenderPass; the amount of work is set later by the
    // dispatches in the pass's queues.
    virtual ComputePassBuilder* addComputePass(const std::string& passName) = 0;
    // Takes the pairs and leaves the caller's list empty.
    virtual void addUploadPass(ksstd::pmr::vector<UploadPair>& uploadPairs) = 0;
    virtual void addMovePass(const ksstd::pmr::vector<MovePair>& movePairs) = 0;
    // The whole description travels in info, with a free-form type string beside it. Custom
    // buffers and textures have no update function of their own in this interface.
    virtual uint32_t addCustomBuffer(const std::string& name, const gfx::BufferInfo& info,
                                     const std::string& type) = 0;
    virtual uint32_t addCustomTexture(const std::string& name, const gfx::TextureInfo& info,
                                      const std::string& type) = 0;
};

} // namespace ks::render
