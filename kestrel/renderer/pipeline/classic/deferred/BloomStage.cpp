/*
 * Adds frame-graph passes that keep the bright parts of the lit scene, shrink them step by step,
 * enlarge them again and add them back. For each pass, render supplies a setup callback, which
 * links textures through blackboard names, and an execute callback, which records the draw through
 * drawBloomPass. Parameters and uniform buffers come from the stage found under the bloom name,
 * while descriptor sets and the sampler belong to the stage being rendered. render does nothing
 * until it has a pipeline and a device.
 */
#include "kestrel/renderer/pipeline/classic/deferred/BloomStage.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Pass.h"

#include <algorithm>
#include <string>

namespace ks::pipeline {

namespace {

using framegraph::FrameGraph;
using framegraph::NameHandle;
using framegraph::TargetAttachment;
using framegraph::TextureResource;
using framegraph::TypedHandle;

RenderStageInfo makeInitializeInfo() {
    RenderStageInfo info;
    info.name = "BloomStage";
    info.priority = 19;
    info.tag = 0;
    IntrusivePtr<RenderQueueDesc> queue(new RenderQueueDesc(true, 1, {"default"}));
    info.renderQueues = {queue};
    return info;
}

const NameHandle prefilterTexName = FrameGraph::internName("prefilterTex");

// Holds names for the longest chain, whatever the current iteration count, so that render can
// index them without building strings each frame.
struct Names {
    NameHandle prefilterPass = FrameGraph::internName("bloomPrefilterPass");
    NameHandle combinePass = FrameGraph::internName("bloomCombinePass");
    NameHandle downPass[BloomStage::MAX_ITERATIONS];
    NameHandle downTex[BloomStage::MAX_ITERATIONS];
    NameHandle upPass[BloomStage::MAX_ITERATIONS];
    NameHandle upTex[BloomStage::MAX_ITERATIONS];
    Names() {
        for (int i = 0; i < BloomStage::MAX_ITERATIONS; ++i) {
            const std::string index = std::to_string(i);
            downPass[i] = FrameGraph::internName(("bloomDownsamplePass" + index).c_str());
            downTex[i] = FrameGraph::internName(("bloomDownsampleTex" + index).c_str());
            upPass[i] = FrameGraph::internName(("bloomUpsamplePass" + index).c_str());
            upTex[i] = FrameGraph::internName(("bloomUpsampleTex" + index).c_str());
        }
    }
};

// Built on the first call and kept until the program ends, so render may hold references to its
// entries.
const Names& names() {
    static const Names instance;
    return instance;
}

// Order key of the first pass; the others count up from it. With two iterations the prefilter is
// 350, the down-samples 351 and 352, the up-samples 353 and 354, and combine 355.
constexpr uint16_t PREFILTER_INSERT_POINT = 350;
constexpr uint32_t CLEAR_COLOR = 0x1;
// Sixteen bytes, the size of params in the data structs below. drawBloomPass uploads this much
// from a bare pointer, so the two must change together.
constexpr uint32_t PARAMS_BYTES = 4 * sizeof(float);
constexpr uint32_t SLOT_PREFILTER = 0;
constexpr uint32_t SLOT_COMBINE = 1;
// Down-samples take the even slots from 2 on and up-samples the odd ones from 3 on, so no two
// passes collide. Iteration 5 gets 12 and 13, the last of the 14 in PASS_SLOTS.
constexpr uint32_t downSlot(uint32_t i) { return 2 + 2 * i; }
constexpr uint32_t upSlot(uint32_t i) { return 3 + 2 * i; }

struct PrefilterRenderData {
    TypedHandle<TextureResource> inputTexHandle;
    TypedHandle<TextureResource> outputTexHandle;
    gfx::Sampler* sampler{nullptr};
    gfx::Buffer* bloomUBO{nullptr};
    float params[4]{};
};

// Serves down-samples and up-samples alike. params starts with the input's width and height; index
// is stored because the execute callback does not capture the loop variable.
struct ScalingSampleRenderData {
    TypedHandle<TextureResource> inputTexHandle;
    TypedHandle<TextureResource> outputTexHandle;
    gfx::Sampler* sampler{nullptr};
    gfx::Buffer* bloomUBO{nullptr};
    float params[4]{};
    int32_t index{0};
};

struct CombineRenderData {
    TypedHandle<TextureResource> inputTexHandle;
    TypedHandle<TextureResource> bloomTexHandle;
    TypedHandle<TextureResource> outputTexHandle;
    gfx::Sampler* sampler{nullptr};
    gfx::Buffer* bloomUBO{nullptr};
    float params[4]{};
};

// One pass draws into such a texture and a later one samples it, hence both usage bits. The
// half-float format can hold values above 1, which an 8-bit normalised format would clip.
gfx::TextureInfo bloomTextureInfo(uint32_t width, uint32_t height) {
    return gfx::texture2DInfo(
        gfx::TextureUsageBit::SAMPLED | gfx::TextureUsageBit::COLOR_ATTACHMENT,
        gfx::Format::RGBA16F, width, height);
}

// Drops the fraction: 333 at scale 0.5 is 166.5 and gives 166.
uint32_t scaled(uint32_t value, float scale) {
    return static_cast<uint32_t>(static_cast<float>(value) * scale);
}

// Reads the blackboard's texture under `name` (made at the given size when absent) and stores
// the read handle back under that name.
TypedHandle<TextureResource> readTexture(framegraph::GraphPassBuilder& builder,
                                         const NameHandle& name, uint32_t width, uint32_t height) {
    TypedHandle<TextureResource> handle(builder.lookupBlackboard(name));
    // The given size matters only here; a texture already on the blackboard keeps its own.
    if (!handle.isValid()) {
        handle = builder.create<TextureResource>(name, bloomTextureInfo(width, height));
    }
    handle = builder.read(handle);
    builder.storeBlackboard(name, handle);
    return handle;
}

// Writes a new version of the blackboard's texture under `name`, or a new texture when there is
// none, and stores the written handle under that name.
TypedHandle<TextureResource> writeTexture(framegraph::GraphPassBuilder& builder,
                                          const NameHandle& name, uint32_t width, uint32_t height,
                                          const TargetAttachment::Descriptor& desc) {
    TypedHandle<TextureResource> handle(builder.lookupBlackboard(name));
    if (!handle.isValid()) {
        handle = builder.create<TextureResource>(name, bloomTextureInfo(width, height));
    }
    handle = builder.write(handle, desc);
    // The next pass looks its input up by name, so storing the written handle is what links it to
    // this pass's output.
    builder.storeBlackboard(name, handle);
    return handle;
}

// What every bloom execute records around its own bindings.
struct DrawContext {
    RenderPipeline* pipeline{nullptr};
    BloomStage* stage{nullptr};
    gfx::CommandBuffer* cmdBuff{nullptr};
    gfx::InputAssembler* inputAssembler{nullptr};
    uint32_t cameraOffset{0};
    uint32_t cameraIndex{0};
};

// Records the parameter upload, the bindings and the draw of one pass. A missing command buffer,
// material pass, input assembler, descriptor set or pipeline state ends it early without a draw,
// though some commands may already be recorded by then. bloom is null for every pass except
// combine.
void drawBloomPass(const DrawContext& ctx, const framegraph::PassResources& table, uint32_t slot,
                   scene::Pass* pass, gfx::Shader* shader, gfx::Buffer* ubo, const float* params,
                   gfx::Sampler* sampler, gfx::Texture* input, gfx::Texture* bloom) {
    gfx::CommandBuffer* cmd = ctx.cmdBuff;
    if (!cmd || !pass || !ctx.inputAssembler) return;
    cmd->bindDescriptorSet(globalSet, ctx.pipeline->getDescriptorSet(), 1, &ctx.cameraOffset);
    gfx::PipelineState* pso = PipelineStateManager::getOrCreatePipelineState(
        pass, shader, ctx.inputAssembler, table.getRenderPass(), 0);
    if (ubo) cmd->updateBuffer(ubo, params, PARAMS_BYTES);
    gfx::DescriptorSet* set = ctx.stage->passSet(ctx.cameraIndex, slot, pass);
    if (!set) return;
    // Binding 0 is the parameter buffer, 1 the input and 2 the bloom texture; a sampler uses the
    // same number as its texture.
    set->bindBuffer(0, ubo, 0);
    set->bindTexture(1, input, 0);
    set->bindSampler(1, sampler, 0);
    if (bloom) {
        set->bindTexture(2, bloom, 0);
        set->bindSampler(2, sampler, 0);
    }
    set->update();
    cmd->bindDescriptorSet(materialSet, set, 0, nullptr);
    if (!pso) return;
    cmd->bindPipelineState(pso);
    cmd->bindInputAssembler(ctx.inputAssembler);
    cmd->draw(ctx.inputAssembler->getDrawInfo());
}

} // namespace

RenderStageInfo& BloomStage::getInitializeInfo() {
    static RenderStageInfo info = makeInitializeInfo();
    return info;
}

const std::string& BloomStage::getStageName() {
    static const std::string name = "BloomStage";
    return name;
}

BloomStage::BloomStage() = default;

BloomStage::~BloomStage() = default;

// Interns the names during setup, so that the work does not fall on the first rendered frame.
bool BloomStage::initialize(const RenderStageInfo& info) {
    RenderStage::initialize(info);
    (void)names();
    return true;
}

void BloomStage::activate(RenderPipeline* pipeline, RenderFlow* flow) {
    RenderStage::activate(pipeline, flow);
    _phaseID = getPhaseBit("default");
}

// Frees what createResources and passSet made, and also works if neither has run. It leaves
// _prefilterUBO null, which render takes to mean that the buffers must be made again.
void BloomStage::destroy() {
    auto release = [](IntrusivePtr<gfx::Buffer>& buffer) {
        if (buffer) buffer->destroy();
        buffer = nullptr;
    };
    release(_prefilterUBO);
    release(_combineUBO);
    for (int i = 0; i < MAX_ITERATIONS; ++i) {
        release(_downsampleUBO[i]);
        release(_upsampleUBO[i]);
    }
    for (auto& sets : _passSets) {
        for (auto& set : sets) {
            if (set) set->destroy();
        }
    }
    _passSets.clear();
    _sampler = nullptr;
    RenderStage::destroy();
}

// Warns once for a bad value that stays the same. A setting of 9 returns 6 and warns; later frames
// find 9 in _lastIterations and stay quiet. A valid value replaces it, so going from 9 to 3 and
// back warns again. A setting of 0 gives 1, so the chain has at least one step each way.
int32_t BloomStage::readIterations(int32_t value) {
    const int32_t limited = std::clamp(value, 1, MAX_ITERATIONS);
    if (limited == value) {
        _lastIterations = limited;
    } else if (value != _lastIterations) {
        _lastIterations = value;
        KS_LOG_WARNING("BloomStage: iterations %d is outside 1 to %d; using %d", value,
                       MAX_ITERATIONS, limited);
    }
    return limited;
}

// Makes buffers for the largest count at once, so raising the iterations later needs no new ones.
// It uses _device unchecked; both calls in render test it first.
void BloomStage::createResources() {
    auto makeUBO = [this] {
        return IntrusivePtr<gfx::Buffer>(_device->createBuffer(
            {gfx::BufferUsageBit::UNIFORM, gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST,
             PARAMS_BYTES, 1}));
    };
    _prefilterUBO = makeUBO();
    _combineUBO = makeUBO();
    for (int i = 0; i < MAX_ITERATIONS; ++i) {
        _downsampleUBO[i] = makeUBO();
        _upsampleUBO[i] = makeUBO();
    }
    _sampler = _device->getSampler(gfx::clampedSamplerInfo(gfx::Filter::LINEAR));
}

// The stage keeps ownership of the set. The pointer stays good until the slot's layout changes or
// destroy runs; growing _passSets moves the references, not the sets themselves.
gfx::DescriptorSet* BloomStage::passSet(uint32_t cameraIndex, uint32_t slot,
                                        const scene::Pass* pass) {
    gfx::DescriptorSet* own = pass ? pass->getDescriptorSet() : nullptr;
    if (!own || !_device || slot >= PASS_SLOTS) return nullptr;
    if (_passSets.size() <= cameraIndex) _passSets.resize(cameraIndex + 1);
    IntrusivePtr<gfx::DescriptorSet>& set = _passSets[cameraIndex][slot];
    if (set && set->getLayout() != own->getLayout()) {
        // The material pass was rebuilt with another layout since: start afresh.
        set->destroy();
        set = nullptr;
    }
    if (!set) set = _device->createDescriptorSet({own->getLayout()});
    return set.get();
}

// Declares the chain for one camera. With a 1280x720 area, scale 1 and two iterations, the
// prefilter writes 640x360, the down-samples 320x180 and 160x90, the up-samples 320x180 and
// 640x360, and combine 1280x720.
void BloomStage::render(scene::Camera* camera) {
    RenderPipeline* pipeline = _pipeline;
    if (!pipeline || !camera || !_device) return;
    auto* sceneData = dynamic_cast<DeferredPipelineSceneData*>(pipeline->getPipelineSceneData());
    if (!pipeline->bloomEnabled || !sceneData || sceneData->getRenderObjects().empty()) return;

    // The parameters come from the stage found by name, which need not be this one.
    auto* source = dynamic_cast<BloomStage*>(pipeline->getRenderstageByName(getStageName()));
    if (!source) source = this;
    const int32_t n = source->readIterations(source->getIterations());
    const float threshold = source->getThreshold();
    const float intensity = source->getIntensity();

    // Checked before any pass is added, because the execute callbacks index these lists up to n -
    // 1 without a test of their own.
    if (!sceneData->getPrefilterPass() || !sceneData->getCombinePass() ||
        sceneData->getDownsamplePasses().size() < static_cast<size_t>(n) ||
        sceneData->getUpsamplePasses().size() < static_cast<size_t>(n)) {
        if (!_missingPassReported) {
            _missingPassReported = true;
            KS_LOG_ERROR("BloomStage: the bloom material lacks passes; no bloom pass is added");
        }
        return;
    }

    if (!_prefilterUBO) createResources();
    // The setup callbacks take their buffers from source, which may not have rendered yet and so
    // may not have made them.
    if (source != this && !source->_prefilterUBO && source->_device) source->createResources();

    const gfx::Color& cameraColor = camera->getClearColor();
    // Without the colour flag, red, green and blue keep what clearColors held before; alpha
    // follows the camera either way.
    if ((camera->getClearFlag() & CLEAR_COLOR) != 0) {
        clearColors[0].x = cameraColor.x;
        clearColors[0].y = cameraColor.y;
        clearColors[0].z = cameraColor.z;
    }
    clearColors[0].w = cameraColor.w;
    // One description serves all the passes: clear the target, draw, then leave it readable by
    // fragment shaders, since the next pass samples it.
    TargetAttachment::Descriptor colorDesc;
    colorDesc.usage = TargetAttachment::Usage::COLOR;
    colorDesc.loadOp = gfx::LoadOp::CLEAR;
    colorDesc.clearColor = clearColors[0];
    colorDesc.clearDepth = 1.0F;
    colorDesc.clearStencil = 0;
    colorDesc.beginAccesses = gfx::AccessFlagBit::NONE;
    colorDesc.endAccesses = gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;

    gfx::Rect area = RenderPipeline::getRenderArea(camera);
    // Fetched before the area is halved; every pass draws with this same input assembler.
    _inputAssembler = pipeline->getIAByRenderArea(area);
    area.width >>= 1U;
    area.height >>= 1U;
    const float s = sceneData->getShadingScale();
    // Based on the whole pipeline, not the camera's area, and used only if the lit scene's texture
    // is not on the blackboard.
    const uint32_t fullWidth = scaled(pipeline->getWidth(), s);
    const uint32_t fullHeight = scaled(pipeline->getHeight(), s);

    auto& commandBuffers = pipeline->getCommandBuffers();
    PipelineUBO* ubo = pipeline->getPipelineUBO();
    DrawContext ctx;
    ctx.pipeline = pipeline;
    ctx.stage = this;
    ctx.cmdBuff = commandBuffers.empty() ? nullptr : commandBuffers[0];
    ctx.inputAssembler = _inputAssembler;
    ctx.cameraOffset = ubo ? ubo->getCameraBlockOffset() : 0;
    const uint32_t cameraStride = ubo ? ubo->getAlignedCameraUBOSize() : 0;
    // Turns the offset into a row of _passSets: offset 512 with a stride of 256 is camera 2. The
    // test avoids dividing by zero when there is no stride.
    ctx.cameraIndex = cameraStride > 0 ? ctx.cameraOffset / cameraStride : 0;
    FrameGraph& graph = pipeline->getFrameGraph();
    gfx::Sampler* sampler = _sampler;
    const Names& name = names();

    // Prefilter: the bright parts of the lit scene at half size.
    {
        const uint32_t w = scaled(area.width, s);
        const uint32_t h = scaled(area.height, s);
        // The setup callback captures locals by reference, so it must run before render returns.
        // The execute callback copies ctx and sceneData and can run later, as long as the objects
        // they point to still exist. The later passes are split the same way.
        graph.addPass<PrefilterRenderData>(
            PREFILTER_INSERT_POINT, name.prefilterPass,
            [&](framegraph::GraphPassBuilder& builder, PrefilterRenderData& data) {
                data.sampler = sampler;
                data.inputTexHandle = readTexture(
                    builder, RenderPipeline::fgStrHandleOutColorTexture, fullWidth, fullHeight);
                data.outputTexHandle = writeTexture(builder, prefilterTexName, w, h, colorDesc);
                data.bloomUBO = source->getPrefilterUBO();
                data.params[2] = threshold;
            },
            [ctx, sceneData](const PrefilterRenderData& data,
                             const framegraph::PassResources& table) {
                drawBloomPass(ctx, table, SLOT_PREFILTER, sceneData->getPrefilterPass(),
                              sceneData->getPrefilterShader(), data.bloomUBO, data.params,
                              data.sampler, table.getRead(data.inputTexHandle), nullptr);
            });
    }

    // Down-sample: halve each time.
    for (int32_t i = 0; i < n; ++i) {
        area.width >>= 1U;
        area.height >>= 1U;
        const uint32_t w = scaled(area.width, s);
        const uint32_t h = scaled(area.height, s);
        // The first step reads the prefilter's output, each later one the texture written by the
        // step before.
        const NameHandle& inputName = i == 0 ? prefilterTexName : name.downTex[i - 1];
        graph.addPass<ScalingSampleRenderData>(
            static_cast<uint16_t>(PREFILTER_INSERT_POINT + 1 + i), name.downPass[i],
            [&](framegraph::GraphPassBuilder& builder, ScalingSampleRenderData& data) {
                data.sampler = sampler;
                data.index = i;
                data.inputTexHandle = readTexture(builder, inputName, w * 2, h * 2);
                data.outputTexHandle = writeTexture(builder, name.downTex[i], w, h, colorDesc);
                data.bloomUBO = source->getDownsampleUBO(static_cast<uint32_t>(i));
                // The shader gets the input's size, taken as twice the output's: 640 and 360 for
                // an output of 320x180.
                data.params[0] = static_cast<float>(w * 2);
                data.params[1] = static_cast<float>(h * 2);
            },
            [ctx, sceneData](const ScalingSampleRenderData& data,
                             const framegraph::PassResources& table) {
                const auto index = static_cast<uint32_t>(data.index);
                drawBloomPass(ctx, table, downSlot(index), sceneData->getDownsamplePasses()[index],
                              sceneData->getDownsampleShader(), data.bloomUBO, data.params,
                              data.sampler, table.getRead(data.inputTexHandle), nullptr);
            });
    }

    // Up-sample: double back.
    area.width <<= 1U;
    area.height <<= 1U;
    for (int32_t i = 0; i < n; ++i) {
        // The doubling ahead of the loop already gives the first output size, so only later turns
        // double again.
        if (i > 0) {
            area.width <<= 1U;
            area.height <<= 1U;
        }
        const uint32_t w = scaled(area.width, s);
        const uint32_t h = scaled(area.height, s);
        // Starts from the smallest down-sample, then reads its own previous output; the larger
        // down-samples are not used again.
        const NameHandle& inputName = i == 0 ? name.downTex[n - 1] : name.upTex[i - 1];
        graph.addPass<ScalingSampleRenderData>(
            static_cast<uint16_t>(PREFILTER_INSERT_POINT + 1 + n + i), name.upPass[i],
            [&](framegraph::GraphPassBuilder& builder, ScalingSampleRenderData& data) {
                data.sampler = sampler;
                data.index = i;
                data.inputTexHandle = readTexture(builder, inputName, w >> 1U, h >> 1U);
                data.outputTexHandle = writeTexture(builder, name.upTex[i], w, h, colorDesc);
                data.bloomUBO = source->getUpsampleUBO(static_cast<uint32_t>(i));
                data.params[0] = static_cast<float>(w >> 1U);
                data.params[1] = static_cast<float>(h >> 1U);
            },
            [ctx, sceneData](const ScalingSampleRenderData& data,
                             const framegraph::PassResources& table) {
                const auto index = static_cast<uint32_t>(data.index);
                drawBloomPass(ctx, table, upSlot(index), sceneData->getUpsamplePasses()[index],
                              sceneData->getUpsampleShader(), data.bloomUBO, data.params,
                              data.sampler, table.getRead(data.inputTexHandle), nullptr);
            });
    }

    // Combine: the blurred result added to the lit scene.
    area.width <<= 1U;
    area.height <<= 1U;
    {
        const uint32_t w = scaled(area.width, s);
        const uint32_t h = scaled(area.height, s);
        // The clamp keeps n at 1 or more, so this index is valid.
        const NameHandle& bloomName = name.upTex[n - 1];
        graph.addPass<CombineRenderData>(
            static_cast<uint16_t>(PREFILTER_INSERT_POINT + 1 + 2 * n), name.combinePass,
            [&](framegraph::GraphPassBuilder& builder, CombineRenderData& data) {
                data.sampler = sampler;
                data.inputTexHandle = readTexture(
                    builder, RenderPipeline::fgStrHandleOutColorTexture, fullWidth, fullHeight);
                data.bloomTexHandle = readTexture(builder, bloomName, w >> 1U, h >> 1U);
                // Combine samples the lit scene, so it writes to a separate texture instead of
                // drawing over its own input.
                data.outputTexHandle = writeTexture(
                    builder, RenderPipeline::fgStrHandleBloomOutTexture, w, h, colorDesc);
                data.bloomUBO = source->getCombineUBO();
                data.params[3] = intensity;
            },
            [ctx, sceneData](const CombineRenderData& data,
                             const framegraph::PassResources& table) {
                drawBloomPass(ctx, table, SLOT_COMBINE, sceneData->getCombinePass(),
                              sceneData->getCombineShader(), data.bloomUBO, data.params,
                              data.sampler, table.getRead(data.inputTexHandle),
                              table.getRead(data.bloomTexHandle));
            });
    }
}

} // namespace ks::pipeline
