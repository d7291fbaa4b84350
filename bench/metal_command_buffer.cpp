// The Metal command buffer: 10k draws with mostly unchanged state, against the same draws sent
// straight to the layer's render encoder; and a 1024x1024 RGBA8 upload, against a memcpy of the
// same bytes.

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/gfx/metal/MTLCommandBuffer.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/metal/MTLDevice.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace ks::gfx;

// Both benchmarks are templates on OURS, so one body with one setup times the kestrel path and
// what it is compared with. Each run builds its own Scene, which owns the device and the objects
// drawn with. In the draw pair both sides go through the same frame, from frameSync to present,
// and differ only in who issues the draws; the shim's CallLog then tells how many calls were made
// inside the pass. The upload pair shares the setup only, as its comparison side never touches the
// device inside the loop.
constexpr uint32_t DRAWS = 10000;

// A pass, its target, a pipeline and a vertex buffer on a Metal device.
struct Scene {
    // Creation order follows the references: the framebuffer needs the pass and the target, the
    // pipeline needs the shader and the pass, and the input assembler needs the vertex buffer.
    Scene() {
        device.initialize(DeviceInfo());
        RenderPassInfo passInfo;
        passInfo.colorAttachments.resize(1);
        passInfo.colorAttachments[0].format = Format::RGBA8;
        pass = device.createRenderPass(passInfo);
        TextureInfo textureInfo;
        textureInfo.usage = TextureUsageBit::COLOR_ATTACHMENT;
        textureInfo.format = Format::RGBA8;
        textureInfo.width = textureInfo.height = 64;
        target = device.createTexture(textureInfo);
        fbo = device.createFramebuffer({pass, {target}, nullptr, nullptr});
        ShaderInfo shaderInfo;
        shaderInfo.name = "bench";
        shaderInfo.stages = {{ShaderStageFlagBit::VERTEX,
                              "layout(location = 0) in vec2 a_position;\n"
                              "void main() { gl_Position = vec4(a_position, 0, 1); }"},
                             {ShaderStageFlagBit::FRAGMENT,
                              "layout(location = 0) out vec4 o;\n"
                              "void main() { o = vec4(1.0); }"}};
        shaderInfo.attributes = {{"a_position", Format::RG32F, false, 0, false, 0}};
        shader = device.createShader(shaderInfo);
        PipelineStateInfo info;
        info.shader = shader;
        info.renderPass = pass;
        info.inputState.attributes = shaderInfo.attributes;
        pipeline = device.createPipelineState(info);
        // One RG32F vertex is two 32-bit floats, 8 bytes, so the 1,024 bytes have room for 128
        // vertices; a draw of three uses the first 24 bytes.
        BufferInfo vertexInfo{BufferUsageBit::VERTEX, MemoryUsageBit::DEVICE, 1024, 8};
        vertices = device.createBuffer(vertexInfo);
        ia = device.createInputAssembler({shaderInfo.attributes, {vertices}, nullptr, nullptr});
    }
    ~Scene() {
        // Has to come first, so that completion work of frames already submitted is not running
        // while the objects below are deleted.
        mtl::shim::waitForCompletionThread();
        // From here on the order is the reverse of creation: whatever refers to an object goes
        // before that object, and the device goes last.
        ia->destroy();
        delete ia;
        vertices->destroy();
        delete vertices;
        pipeline->destroy();
        delete pipeline;
        shader->destroy();
        delete shader;
        fbo->destroy();
        delete fbo;
        target->destroy();
        delete target;
        pass->destroy();
        delete pass;
        device.destroy();
    }
    // Closes the frame that the caller's loop opened with frameSync. BM_Draws calls end on the
    // command buffer before coming here, since this hands over that same buffer.
    void submit() {
        CommandBuffer* cmd = device.getCommandBuffer();
        device.getQueue()->submit(&cmd, 1);
        device.present();
    }
    KSMTLDevice device;
    RenderPass* pass{nullptr};
    Texture* target{nullptr};
    Framebuffer* fbo{nullptr};
    Shader* shader{nullptr};
    PipelineState* pipeline{nullptr};
    Buffer* vertices{nullptr};
    InputAssembler* ia{nullptr};
};

template <bool OURS>
void BM_Draws(benchmark::State& state) {
    Scene scene;
    // The cast is valid because Scene's device is a KSMTLDevice, and it is needed to reach
    // renderEncoder(). The pointer is fetched once and recorded into anew each frame.
    auto* cmd = static_cast<KSMTLCommandBuffer*>(scene.device.getCommandBuffer());
    // Switched on for both sides, so that the cost of logging is in both times.
    mtl::shim::CallLog::setEnabled(true);
    uint64_t issued = 0;
    for (auto _ : state) {
        scene.device.frameSync();
        cmd->begin(nullptr, 0, nullptr);
        cmd->beginRenderPass(scene.pass, scene.fbo, {0, 0, 64, 64}, nullptr, 1.0F, 0, nullptr, 0);
        // Cleared after the pass has begun, and taken before it ends, so that calls made by
        // opening and closing the pass stay out of the count.
        mtl::shim::CallLog::clear();
        if constexpr (OURS) {
            DrawInfo draw;
            draw.vertexCount = 3;
            for (uint32_t i = 0; i < DRAWS; ++i) {
                cmd->bindPipelineState(scene.pipeline);
                cmd->bindInputAssembler(scene.ia);
                cmd->setViewport({0, 0, 64, 64, 0.0F, 1.0F});
                cmd->setScissor({0, 0, 64, 64});
                cmd->draw(draw);
            }
        } else {
            // Goes round the command buffer's own state handling. No pipeline or vertex buffer is
            // set on this side: each draw is three encoder calls, 30,000 a frame. The encoder is
            // fetched again every frame, since it belongs to the pass just begun.
            const auto& encoder = cmd->renderEncoder().getMTLEncoder();
            for (uint32_t i = 0; i < DRAWS; ++i) {
                encoder->setViewport({0, 0, 64, 64, 0, 1});
                encoder->setScissorRect({0, 0, 64, 64});
                encoder->drawPrimitives(mtl::PrimitiveType::Triangle, 0, 3);
            }
        }
        issued += mtl::shim::CallLog::take().size();
        cmd->endRenderPass();
        cmd->end();
        scene.submit();
    }
    mtl::shim::CallLog::setEnabled(false);
    // A mean over the frames, because issued adds up the log sizes of all iterations.
    const double perFrame = double(issued) / double(state.iterations());
    // Ours is asked for 6 calls per draw (pipeline: 4 encoder states; viewport, scissor, draw).
    state.counters["calls issued/frame"] = perFrame;
    state.counters["calls dropped/frame"] = OURS ? double(DRAWS) * 6.0 - perFrame : 0.0;
}
BENCHMARK_TEMPLATE(BM_Draws, false)->Name("draws_10k/floor")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Draws, true)->Name("draws_10k/ours")->Unit(benchmark::kMillisecond);

constexpr uint32_t SIDE = 1024;

template <bool OURS>
void BM_Upload(benchmark::State& state) {
    Scene scene;
    TextureInfo info;
    info.usage = TextureUsageBit::SAMPLED | TextureUsageBit::TRANSFER_DST;
    info.format = Format::RGBA8;
    info.width = info.height = SIDE;
    Texture* texture = scene.device.createTexture(info);
    // Each vector is 1024 * 1024 * 4 = 4,194,304 bytes. Both are filled on construction, so the
    // memcpy side does not pay for the first touch of its pages inside the loop.
    std::vector<uint8_t> pixels(SIDE * SIDE * 4, 9), copy(SIDE * SIDE * 4);
    BufferTextureCopy region;
    region.texExtent = {SIDE, SIDE, 1};
    // The copy call takes an array of source pointers, here with a single entry, so the pointer
    // needs a variable whose address can be passed.
    const uint8_t* source = pixels.data();
    for (auto _ : state) {
        if constexpr (OURS) {
            // What is timed here is a whole frame, with sync, submit and present around the copy,
            // and not the copy alone.
            scene.device.frameSync();
            scene.device.copyBuffersToTexture(&source, texture, &region, 1);
            scene.submit();
        } else {
            std::memcpy(copy.data(), pixels.data(), pixels.size());
            benchmark::DoNotOptimize(copy.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t(pixels.size()));
    // Scene's destructor waits too, but only after this texture is gone, so frames that may still
    // use it have to be waited for here.
    mtl::shim::waitForCompletionThread();
    texture->destroy();
    delete texture;
}
BENCHMARK_TEMPLATE(BM_Upload, false)->Name("upload_1024x1024_rgba8/baseline");
BENCHMARK_TEMPLATE(BM_Upload, true)->Name("upload_1024x1024_rgba8/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
