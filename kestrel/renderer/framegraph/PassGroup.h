#pragma once

#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/renderer/framegraph/DeviceObjectPool.h"
#include "kestrel/renderer/framegraph/PassRecord.h"

#include <cstdint>
#include <vector>

namespace ks::gfx {
class CommandBuffer;
class Framebuffer;
class RenderPass;
class Texture;
} // namespace ks::gfx

namespace ks::framegraph {

class FrameGraph;

// One device render pass of a compiled graph: its passes as subpasses, the merged render
// targets and the table every execute step receives. Built by compile, destroyed by reset.
class PassGroup {
public:
    struct LogicPass {
        Executable* pass{nullptr}; // not owned
        bool customViewport{false};
        gfx::Viewport viewport;
        gfx::Rect scissor;
    };
    struct Subpass {
        gfx::SubpassInfo desc;
        std::vector<LogicPass> logicPasses;
        uint32_t index{0};
    };
    struct Attachment {
        TargetAttachment attachment;
        gfx::Texture* texture{nullptr};
    };

    PassGroup() = default;
    // Runs inside compile, while the group's resources are realised.
    PassGroup(FrameGraph& graph, const std::vector<PassRecord*>& heads);
    ~PassGroup();
    // Fills an empty group (made empty or recycled) from the passes of one device pass.
    void build(FrameGraph& graph, const std::vector<PassRecord*>& heads);
    // Empties the group for a later build, keeping its lists' storage.
    void recycle();
    PassGroup(const PassGroup&) = delete;
    PassGroup& operator=(const PassGroup&) = delete;

    void execute();

    std::vector<Subpass> subpasses;
    std::vector<Attachment> attachments;
    uint16_t usedSlotMask{0};
    PassResources resourceTable;
    gfx::Viewport viewport;
    gfx::Rect scissor;
    gfx::Viewport curViewport;
    gfx::Rect curScissor;
    gfx::RenderPassInfo renderPassInfo;
    gfx::RenderPass* renderPass{nullptr};
    gfx::FramebufferInfo framebufferInfo;
    gfx::Framebuffer* framebuffer{nullptr};

private:
    void addAttachment(FrameGraph& graph, std::vector<TargetAttachment>& targets, Subpass& subpass,
                       const TargetAttachment& attachment);
    Subpass takeSubpass();
    // The pools of the graph that built the group: its render pass and framebuffer come from
    // there and go back there.
    RenderPassPool& renderPassPool() const { return _pools->renderPasses; }
    FramebufferPool& framebufferPool() const { return _pools->framebuffers; }
    // The device of those pools: the group records and takes its barriers there.
    gfx::Device* device() const { return _pools ? _pools->getDevice() : nullptr; }

    DeviceObjectPools* _pools{nullptr}; // not owned: the graph's
    // Kept from build to build: the merged targets and emptied subpasses.
    std::vector<TargetAttachment> _targets;
    std::vector<Subpass> _spareSubpasses;
    // Render-pass subpass descriptions beyond the current count, kept with their storage.
    std::vector<gfx::SubpassInfo> _spareSubpassInfos;
    // False when the render pass could not be begun and nothing may be recorded.
    bool begin(gfx::CommandBuffer* cmdBuff);
};

} // namespace ks::framegraph
