#pragma once

#include "kestrel/gfx/base/GFXRenderPass.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mtl {
struct RenderPassDescriptor;
} // namespace mtl

namespace ks::gfx {

class Texture;

// Width and height of a render target, as the pass recorded them.
struct KSMTLRenderTargetSize {
    float width{0.0F};
    float height{0.0F};
};

// A render pass with its Metal descriptor and, per subpass, where each colour and input
// attachment lands in draw order (framebuffer fetch reads attachments by that number). The
// command buffer moves the current subpass while the pass is recorded. Render thread.
class KSMTLRenderPass final : public RenderPass {
public:
    // The Metal descriptor has this many colour attachments.
    static constexpr uint32_t MAX_COLOR_ATTACHMENTS = 8;

    KSMTLRenderPass();
    ~KSMTLRenderPass() override;

    void setColorAttachment(uint32_t slot, Texture* texture, uint32_t level);
    void setDepthStencilAttachment(Texture* texture, uint32_t level);

    mtl::RenderPassDescriptor* getMTLRenderPassDescriptor() const { return _descriptor.get(); }
    uint32_t getColorRenderTargetNums() const { return _colorRenderTargetNums; }
    const std::vector<KSMTLRenderTargetSize>& getRenderTargetSizes() const {
        return _renderTargetSizes;
    }
    // Whether the record named subpasses (an implicit one is added otherwise).
    bool hasDeclaredSubpasses() const { return _declaredSubpasses; }
    uint32_t getCurrentSubpassIndex() const { return _currentSubpass; }
    void setCurrentSubpassIndex(uint32_t index) { _currentSubpass = index; }
    void nextSubpass() { ++_currentSubpass; }
    const std::vector<std::vector<uint32_t>>& getDrawBuffers() const { return _colorIndices; }
    const std::vector<std::vector<uint32_t>>& getReadBuffers() const { return _inputIndices; }

protected:
    void doInit(const RenderPassInfo& info) override;
    void doDestroy() override;

private:
    uint32_t _currentSubpass{0};
    bool _declaredSubpasses{false};
    std::unique_ptr<mtl::RenderPassDescriptor> _descriptor;
    uint32_t _colorRenderTargetNums{0};
    std::vector<KSMTLRenderTargetSize> _renderTargetSizes;
    std::vector<std::vector<uint32_t>> _colorIndices; // colour remap per subpass
    std::vector<std::vector<uint32_t>> _inputIndices; // input remap per subpass
    std::vector<int32_t> _drawBuffer;                 // draw index per colour attachment
};

} // namespace ks::gfx
