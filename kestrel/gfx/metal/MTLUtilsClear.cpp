/*
 * Clears part of a render pass's colour attachments by drawing a rectangle into an open encoder.
 * clearRenderArea looks up the pass's hash in a shared cache, has buildPipeline make a pipeline
 * from the two shader texts on a miss, then encodes state and six vertices. A failed build is
 * cached as null, so clears with that hash draw nothing until clearUtilCaches empties the cache.
 * Viewport, scissor and pipeline stay set on the encoder, so draws that follow must set their own.
 */
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLPipelineState.h"
#include "kestrel/gfx/metal/MTLRenderPass.h"
#include "kestrel/gfx/metal/MTLUtils.h"
#include "platform-shims/metal/MTLCommandBuffer.h"

#include <string>
#include <unordered_map>

namespace ks::gfx::MTLUtils {

namespace {

// Render-pass hash to the clear pipeline built for it; render thread only, so no lock.
std::unordered_map<uint32_t, KSMTLPipelineState*>& pipelineCache() {
    // The map holds bare pointers and frees none of them itself; each non-null one carries a count
    // that clearUtilCaches gives back.
    static std::unordered_map<uint32_t, KSMTLPipelineState*> cache;
    return cache;
}

constexpr uint32_t VERTEX_BUFFER_INDEX = 30; // stream 0 of a vertex shader without blocks
constexpr uint32_t COLOR_BUFFER_INDEX = 0;   // the "Color" block, the shader's first

// Without declared subpasses every colour attachment is an output; otherwise the current subpass's
// list counts, so colors {2, 0} gives 2. A subpass index past the end gives 0.
uint32_t outputCount(const KSMTLRenderPass& pass) {
    if (!pass.hasDeclaredSubpasses())
        return static_cast<uint32_t>(pass.getColorAttachments().size());
    const auto& subpasses = pass.getSubpasses();
    const uint32_t current = pass.getCurrentSubpassIndex();
    return current < subpasses.size() ? static_cast<uint32_t>(subpasses[current].colors.size())
                                      : 0U;
}

// Colour attachment behind output i of the current subpass.
uint32_t attachmentOf(const KSMTLRenderPass& pass, uint32_t output) {
    // With no declared subpasses, outputs and attachments share one numbering; with colors {2, 0},
    // output 0 is attachment 2.
    if (!pass.hasDeclaredSubpasses()) return output;
    const auto& subpasses = pass.getSubpasses();
    const uint32_t current = pass.getCurrentSubpassIndex();
    if (current >= subpasses.size() || output >= subpasses[current].colors.size()) {
        return INVALID_BINDING;
    }
    return subpasses[current].colors[output];
}

KSMTLPipelineState* buildPipeline(Device* device, KSMTLRenderPass* pass) {
    const uint32_t outputs = outputCount(*pass);
    Attribute position{"a_position", Format::RG32F, false, 0, false, 0};

    ShaderInfo shaderInfo;
    shaderInfo.name = "Clear Render Area";
    shaderInfo.stages = {{ShaderStageFlagBit::VERTEX, clearVertexShader()},
                         {ShaderStageFlagBit::FRAGMENT, clearFragmentShader(outputs)}};
    shaderInfo.attributes = {position};
    // Set, binding and names repeat the Color block declared in clearFragmentShader; change both
    // together.
    UniformBlock color;
    color.set = 0;
    color.binding = 0;
    color.name = "Color";
    color.members = {{"u_color", Type::FLOAT4, 1}};
    color.count = 1;
    shaderInfo.blocks = {color};
    // Held here until the pipeline, which holds it too, is made.
    IntrusivePtr<Shader> shader = device->createShader(shaderInfo);
    if (shader == nullptr) return nullptr;

    PipelineStateInfo info;
    info.shader = shader;
    info.renderPass = pass;
    info.inputState.attributes = {position};
    // No depth write: the pass's own depth load action already cleared what it should.
    info.depthStencilState.depthTest = 0;
    info.depthStencilState.depthWrite = 0;
    info.depthStencilState.depthFunc = ComparisonFunc::ALWAYS;
    // Only attachments the pass clears are written; the others keep what they loaded.
    info.blendState.targets.assign(std::max(outputs, 1U), BlendTarget());
    const auto& attachments = pass->getColorAttachments();
    for (uint32_t i = 0; i < outputs; ++i) {
        const uint32_t attachment = attachmentOf(*pass, i);
        // Two attachments that load as CLEAR and LOAD get the masks ALL and NONE. An attachment
        // number past the end also gives NONE.
        const bool clears =
            attachment < attachments.size() && attachments[attachment].loadOp == LoadOp::CLEAR;
        info.blendState.targets[i].blendColorMask = clears ? ColorMask::ALL : ColorMask::NONE;
    }
    info.primitive = PrimitiveMode::TRIANGLE_LIST;
    info.bindPoint = PipelineBindPoint::GRAPHICS;
    info.subpass = 0;

    auto* pipeline = static_cast<KSMTLPipelineState*>(device->createPipelineState(info));
    if (pipeline != nullptr) {
        pipeline->addRef(); // the cache's count
        pipeline->check(nullptr);
    }
    // The pipeline keeps the compiled functions; nothing reads the shader through it again.
    shader->destroy();
    return pipeline;
}

} // namespace

// Positions arrive in clip space already. With z and w both 1 the depth is 1.0, the far end of the
// range and still inside it.
const std::string& clearVertexShader() {
    static const std::string text =
        "\n            layout(location = 0) in vec2 a_position;\n            void main() {\n"
        "                gl_Position = vec4(a_position, 1.0, 1.0);\n            }\n    ";
    return text;
}

// For two outputs the text declares o_color0 and o_color1, sets the first to u_color and the
// second to zero, so clearRenderArea binds a single colour.
std::string clearFragmentShader(uint32_t outputs) {
    std::string text =
        "\n            precision mediump float;\n            layout(set = 0, "
        "binding = 0) uniform Color {\n                vec4 u_color;\n"
        "            };\n    ";
    for (uint32_t i = 0; i < outputs; ++i) {
        text += "\n layout(location = " + std::to_string(i) + ") out vec4 o_color" +
                std::to_string(i) + ";";
    }
    text += "\nvoid main() {\n    o_color0 = u_color;\n";
    for (uint32_t i = 1; i < outputs; ++i) {
        text += "    o_color" + std::to_string(i) + " = vec4(0.0);\n";
    }
    text += "}";
    return text;
}

void clearRenderArea(Device* device, const std::shared_ptr<mtl::RenderCommandEncoder>& encoder,
                     RenderPass* renderPass, const Rect& renderArea, const Color* clearColors) {
    auto* pass = static_cast<KSMTLRenderPass*>(renderPass);
    if (device == nullptr || !encoder || pass == nullptr || clearColors == nullptr) return;
    auto& cache = pipelineCache();
    auto found = cache.find(pass->getHash());
    if (found == cache.end()) {
        found = cache.emplace(pass->getHash(), buildPipeline(device, pass)).first;
    }
    KSMTLPipelineState* pipeline = found->second;
    KSMTLGPUPipelineState* record = pipeline != nullptr ? pipeline->getGPUPipelineState() : nullptr;
    // A pipeline that failed to build has nothing to draw with.
    if (record == nullptr || !record->mtlRenderPipelineState) return;
    if (pass->getRenderTargetSizes().empty()) return;

    const float width = pass->getRenderTargetSizes()[0].width;
    const float height = pass->getRenderTargetSizes()[0].height;
    const float halfWidth = width / 2.0F;
    const float halfHeight = height / 2.0F;
    // Pixels map to clip space from -1 to 1: on a target 800 wide, x = 200 and width 400 give left
    // 200 / 400 - 1 = -0.5 and right 600 / 400 - 1 = 0.5.
    const float left = float(renderArea.x) / halfWidth - 1.0F;
    // Adding in 64 bits keeps a negative x from wrapping against the width: -10 and 100 make 90.
    const float right = float(renderArea.x + int64_t(renderArea.width)) / halfWidth - 1.0F;
    // Clip-space y points up while the area's y runs down, hence the subtraction from 1: at height
    // 600, y = 150 gives 1 - 150 / 300 = 0.5.
    const float top = 1.0F - float(renderArea.y) / halfHeight;
    const float bottom = 1.0F - float(renderArea.y + int64_t(renderArea.height)) / halfHeight;
    const float vertices[12] = {left, top, left,  bottom, right, bottom,
                                left, top, right, bottom, right, top};

    // The vertices were computed against the whole target, so the viewport must span it; one left
    // by an earlier draw would shift the rectangle.
    encoder->setViewport({0.0, 0.0, double(width), double(height), 0.0, 1.0});
    encoder->setScissorRect(mtlScissorRect(renderArea));
    encoder->setRenderPipelineState(record->mtlRenderPipelineState);
    if (record->mtlDepthStencilState) {
        encoder->setStencilReferenceValues(record->stencilRefFront, record->stencilRefBack);
        encoder->setDepthStencilState(record->mtlDepthStencilState);
    }
    // The 48 bytes are copied while encoding, so the local array may go out of scope before the
    // GPU runs.
    encoder->setVertexBytes(vertices, sizeof vertices, VERTEX_BUFFER_INDEX);
    encoder->setFragmentBytes(&clearColors[0], sizeof(Color), COLOR_BUFFER_INDEX);
    encoder->drawPrimitives(mtl::PrimitiveType::Triangle, 0, 6);
}

void clearUtilCaches() {
    auto& cache = pipelineCache();
    for (auto& [hash, pipeline] : cache) {
        if (pipeline == nullptr) continue;
        // destroy() comes first because release() may drop the last count and free the object.
        pipeline->destroy();
        pipeline->release();
    }
    cache.clear();
}

size_t clearPipelineCount() { return pipelineCache().size(); }

// Looks up only and never builds; null means either no entry or a failed build. The cache keeps
// its count, so callers borrow the pointer until clearUtilCaches runs.
KSMTLPipelineState* clearPipelineFor(uint32_t renderPassHash) {
    const auto found = pipelineCache().find(renderPassHash);
    return found != pipelineCache().end() ? found->second : nullptr;
}

} // namespace ks::gfx::MTLUtils
