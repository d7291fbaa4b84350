#pragma once

#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/renderer/pipeline/common/UnwrittenGrowthAllocator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ks::scene {
class Model;
} // namespace ks::scene

// What a classic pipeline describes by data: the models culling kept, its render target, and its
// passes, textures and framebuffers.
namespace ks::pipeline {

// A model that culling kept for a camera, with its depth along the view.
struct RenderObject {
    float depth{0.0F};
    scene::Model* model{nullptr}; // not owned
};

// A camera's render objects in culling order.
using RenderObjectList = std::vector<RenderObject, UnwrittenGrowthAllocator<RenderObject>>;

// The size of a pipeline's render target.
struct RenderTargetInfo {
    uint32_t width{0};
    uint32_t height{0};
};

// A render pass a pipeline describes by data: its index among the pipeline's passes.
struct RenderPassDesc {
    uint32_t index{0};
    std::vector<gfx::ColorAttachment> colorAttachments;
    gfx::DepthStencilAttachment depthStencilAttachment;
};

// A texture a pipeline describes by data; -1 for a size that follows the screen.
struct RenderTextureDesc {
    std::string name;
    gfx::TextureType type{gfx::TextureType::TEX2D};
    gfx::TextureUsageBit usage{gfx::TextureUsageBit::COLOR_ATTACHMENT};
    gfx::Format format{gfx::Format::UNKNOWN};
    int32_t width{-1};
    int32_t height{-1};
};

// A framebuffer a pipeline describes by data: its pass and its textures by name.
struct FrameBufferDesc {
    std::string name;
    uint32_t renderPass{0};
    std::vector<std::string> colorTextures;
    std::string depthStencilTexture;
};

} // namespace ks::pipeline
