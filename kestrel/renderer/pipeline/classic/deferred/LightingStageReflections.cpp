// The lighting stage's screen-space planar reflections: per reflecting element a clear, reflect
// and denoise pass, then one render pass per element that draws the element with its reflection.

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/RenderQueue.h"
#include "kestrel/renderer/pipeline/classic/deferred/LightingStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/SsprCompute.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <array>
#include <string>

namespace ks::pipeline {

namespace {

using framegraph::FrameGraph;
using framegraph::NameHandle;
using framegraph::TargetAttachment;
using framegraph::TextureResource;
using TextureHandle = framegraph::TypedHandle<TextureResource>;

// Length in texels of the reflection textures' shorter side; fgSsprPass scales the longer one to
// keep the pipeline's aspect ratio.
constexpr uint32_t REFLECTION_TEX_SIDE = 512;
// Base insert point of the reflection passes. Each element takes three points for clear, reflect
// and denoise, and the draws follow. With two elements the compute work sits at 300 to 305 and the
// draws at 306 and 307; with the full five, at 300 to 314 and 315 to 319.
constexpr uint16_t REFLECTION_INSERT_POINT = 300;
// Binding in the pipeline's global set from which the denoise step takes the environment texture
// when the environment map is enabled.
constexpr uint32_t ENVIRONMENT_BINDING = 5;
// Bindings 13 and 14 belong to an element's local set, not to the compute sets. The denoise step
// points both at the same denoise texture; the draw later rebinds 13 alone.
constexpr uint32_t REFLECTION_TEXTURE_BINDING = 13;
constexpr uint32_t REFLECTION_STORAGE_BINDING = 14;

// The five-entry name tables; the texture and clear names are the engine's own, typos included.
struct ReflectionNames {
    // One name per element, because all denoise textures must stay reachable on the blackboard
    // until the draws are set up, after the last element's compute passes.
    std::array<NameHandle, LightingStage::MAX_REFLECTION_ELEMS> denoiseTex;
    std::array<NameHandle, LightingStage::MAX_REFLECTION_ELEMS> clearPass;
    std::array<NameHandle, LightingStage::MAX_REFLECTION_ELEMS> reflectPass;
    std::array<NameHandle, LightingStage::MAX_REFLECTION_ELEMS> denoisePass;
    std::array<NameHandle, LightingStage::MAX_REFLECTION_ELEMS> renderPass;
    // A single name shared by all elements. Each clear pass stores its new texture under it and so
    // replaces the previous element's entry, which works because an element's reflect and denoise
    // passes are added before the next element's clear.
    NameHandle reflectionTex = FrameGraph::internName("reflectionTex");

    ReflectionNames() {
        for (uint32_t i = 0; i < LightingStage::MAX_REFLECTION_ELEMS; ++i) {
            const std::string index = std::to_string(i);
            denoiseTex[i] = FrameGraph::internName(("denoiseTexureHandle" + index).c_str());
            clearPass[i] = FrameGraph::internName(("ssprClearPss" + index).c_str());
            reflectPass[i] = FrameGraph::internName(("ssprReflectPass" + index).c_str());
            denoisePass[i] = FrameGraph::internName(("ssprDenoisePass" + index).c_str());
            renderPass[i] = FrameGraph::internName(("ssprRenderPass" + index).c_str());
        }
    }
};

// The table is built on the first call and reused afterwards, so the strings are put together and
// interned once per process.
const ReflectionNames& reflectionNames() {
    static const ReflectionNames instance;
    return instance;
}

// Each record knows the element it serves, fixed when the pass is set up.
struct DataClear {
    uint32_t element{0};
    TextureHandle reflection;
};

// Lighting and depth are inputs of the reflect dispatch. The reflection handle is the written
// version once setup has finished, so execute must fetch it with getWrite.
struct DataCompReflect {
    uint32_t element{0};
    TextureHandle reflection;
    TextureHandle lighting;
    TextureHandle depth;
};

// The depth handle is declared as a read in every case, but execute binds it only when the
// environment map is enabled.
struct DataCompDenoise {
    uint32_t element{0};
    TextureHandle denoise;
    TextureHandle reflection;
    TextureHandle depth;
};

// Here output and depth are the attachments drawn into, while denoise is the texture the element
// samples.
struct DataRender {
    uint32_t element{0};
    TextureHandle denoise;
    TextureHandle output;
    TextureHandle depth;
};

gfx::TextureInfo reflectionTextureInfo(gfx::TextureUsageBit usage, uint32_t width,
                                       uint32_t height) {
    return gfx::texture2DInfo(usage, gfx::Format::RGBA8, width, height);
}

// Gives null when the pipeline has no command buffers; the execute lambdas that record commands
// test for that and then record nothing.
gfx::CommandBuffer* frameCommandBuffer(RenderPipeline* pipeline) {
    auto& commandBuffers = pipeline->getCommandBuffers();
    return commandBuffers.empty() ? nullptr : commandBuffers[0];
}

} // namespace

// Calling this ahead of time moves the interning cost out of the first fgSsprPass call; the result
// is dropped because the function's static keeps the table.
void LightingStage::internReflectionNames() { (void)reflectionNames(); }

// Collects the reflecting sub-model passes, then adds their graph passes in two loops: compute
// work for all elements, then the draws. The execute lambdas run later and read _reflectionElems
// and the texture size from the stage, so the graph has to execute before another call clears or
// changes them. Without compute shader support nothing is added.
void LightingStage::fgSsprPass(scene::Camera* camera) {
    if (!_device || !_device->hasFeature(gfx::Feature::COMPUTE_SHADER)) return;
    _reflectionIndex = 0;
    _reflectionElems.clear();
    const uint32_t w = _pipeline->getWidth();
    const uint32_t h = _pipeline->getHeight();
    // The shorter side becomes 512 and the longer follows by truncating integer division:
    // 1920x1080 gives 1920 * 512 / 1080 = 910, so 910x512, and 1080x1920 gives 512x910. The zero
    // tests avoid a division by zero; the resulting zero size makes the function return further
    // down.
    if (h < w) {
        _reflectionTexWidth = h == 0 ? 0 : w * REFLECTION_TEX_SIDE / h;
        _reflectionTexHeight = REFLECTION_TEX_SIDE;
    } else {
        _reflectionTexWidth = REFLECTION_TEX_SIDE;
        _reflectionTexHeight = w == 0 ? 0 : h * REFLECTION_TEX_SIDE / w;
    }
    const PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    for (const RenderObject& object : sceneData->getRenderObjects()) {
        if (!object.model) continue;
        const auto& subModels = object.model->getSubModels();
        for (uint32_t i = 0; i < subModels.size(); ++i) {
            scene::SubModel* subModel = subModels[i].get();
            if (!subModel || !subModel->getPasses()) continue;
            const auto& passes = *subModel->getPasses();
            for (uint32_t j = 0; j < passes.size(); ++j) {
                // A sub-model yields one element for each of its passes in the reflection phase,
                // so several elements can carry the same local set.
                if (!passes[j] || passes[j]->getPhase() != _reflectionPhaseID) continue;
                _reflectionElems.push_back({object, subModel->getDescriptorSet(),
                                            static_cast<int32_t>(i), static_cast<int32_t>(j)});
            }
        }
    }
    if (_reflectionElems.empty()) return;
    // A zero size would wrap the dispatch counts around.
    if (_reflectionTexWidth == 0 || _reflectionTexHeight == 0) return;
    if (_reflectionElems.size() > MAX_REFLECTION_ELEMS) {
        // The name tables hold five entries: the rest are not drawn.
        KS_LOG_WARNING("Screen-space reflections: %d reflecting passes, only the first %d drawn",
                       static_cast<int>(_reflectionElems.size()),
                       static_cast<int>(MAX_REFLECTION_ELEMS));
        // Keeps the first five in scene order. This also bounds count, which indexes the
        // five-entry name tables below: with seven found, elements 0 to 4 remain.
        _reflectionElems.resize(MAX_REFLECTION_ELEMS);
    }

    RenderPipeline* pipeline = _pipeline;
    FrameGraph& graph = pipeline->getFrameGraph();
    const ReflectionNames& table = reflectionNames();
    const uint32_t texWidth = _reflectionTexWidth;
    const uint32_t texHeight = _reflectionTexHeight;
    gfx::CommandBuffer* cmdBuff = frameCommandBuffer(pipeline);
    SsprCompute* compute = _reflectionCompute.get();
    const auto count = static_cast<uint32_t>(_reflectionElems.size());
    // The frame's camera index: its constants and compute sets are its own.
    PipelineUBO* ubo = pipeline->getPipelineUBO();
    const uint32_t cameraStride = ubo ? ubo->getAlignedCameraUBOSize() : 0;
    // The camera's position in the frame follows from its block offset: with a stride of 768, an
    // offset of 1536 means camera 2. A missing UBO or a zero stride falls back to camera 0 instead
    // of dividing by zero. The execute lambdas capture the index by value, so each pass keeps the
    // camera it was set up for.
    const uint32_t cameraIndex =
        ubo && cameraStride > 0 ? ubo->getCameraBlockOffset() / cameraStride : 0;

    uint16_t insertPoint = REFLECTION_INSERT_POINT;
    for (uint32_t k = 0; k < count; ++k) {
        // The setup lambdas capture locals by reference, k included, so they may only run while
        // this iteration is alive. The execute lambdas run later and therefore capture by value
        // and take the element from the pass data.
        auto clearSetup = [&](framegraph::GraphPassBuilder& builder, DataClear& data) {
            data.element = k;
            // The usages cover the texture's path: colour attachment for the clear, storage for
            // the reflect write, sampled for the denoise read.
            data.reflection = builder.create<TextureResource>(
                table.reflectionTex,
                reflectionTextureInfo(
                    gfx::TextureUsageBit::TRANSFER_SRC | gfx::TextureUsageBit::TRANSFER_DST |
                        gfx::TextureUsageBit::SAMPLED | gfx::TextureUsageBit::STORAGE |
                        gfx::TextureUsageBit::COLOR_ATTACHMENT,
                    texWidth, texHeight));
            TargetAttachment::Descriptor desc;
            desc.usage = TargetAttachment::Usage::COLOR;
            // The load op does the clearing, so old contents do not matter and the begin access is
            // NONE. The end access hands the texture over to the compute write of the reflect
            // pass.
            desc.loadOp = gfx::LoadOp::CLEAR;
            desc.clearColor = gfx::Color{0.0F, 0.0F, 0.0F, 0.0F};
            desc.beginAccesses = gfx::AccessFlagBit::NONE;
            desc.endAccesses = gfx::AccessFlagBit::COMPUTE_SHADER_WRITE;
            data.reflection = builder.write(data.reflection, desc);
            // The write returns a new handle, which has to replace the stored one so that the
            // reflect pass looks up the cleared version.
            builder.storeBlackboard(table.reflectionTex, data.reflection);
            builder.sideEffect();
        };
        // The clear on the attachment is the work.
        auto clearExecute = [](const DataClear& /*data*/,
                               const framegraph::PassResources& /*resources*/) {};
        graph.addPass<DataClear>(insertPoint, table.clearPass[k], clearSetup, clearExecute);

        auto reflectSetup = [&](framegraph::GraphPassBuilder& builder, DataCompReflect& data) {
            data.element = k;
            data.lighting = TextureHandle(
                builder.read(builder.lookupBlackboard(RenderPipeline::fgStrHandleOutColorTexture)));
            builder.storeBlackboard(RenderPipeline::fgStrHandleOutColorTexture, data.lighting);
            data.depth = TextureHandle(
                builder.read(builder.lookupBlackboard(RenderPipeline::fgStrHandleOutDepthTexture)));
            builder.storeBlackboard(RenderPipeline::fgStrHandleOutDepthTexture, data.depth);
            // Read first, then write: the read ties this pass to the clear, and the write makes
            // the version that denoise looks up. Without the last store, denoise would be
            // connected to the cleared texture rather than to the reflected one.
            data.reflection =
                TextureHandle(builder.read(builder.lookupBlackboard(table.reflectionTex)));
            builder.storeBlackboard(table.reflectionTex, data.reflection);
            data.reflection = builder.write(data.reflection);
            builder.storeBlackboard(table.reflectionTex, data.reflection);
        };
        auto reflectExecute = [this, pipeline, camera, cmdBuff, compute, cameraIndex](
                                  const DataCompReflect& data,
                                  const framegraph::PassResources& resources) {
            // The element index was fixed at setup, while the list belongs to the stage, so it is
            // checked again before use.
            if (!cmdBuff || !compute || data.element >= _reflectionElems.size()) return;
            const RenderElem& elem = _reflectionElems[data.element];
            const gfx::Viewport viewport = pipeline->getViewport(camera);
            // The values go into the constants buffer of this camera index, the same one bound at
            // binding 0 below, so cameras of one frame do not overwrite each other's matrices.
            compute->updateConstants(
                _reflectionTexWidth, _reflectionTexHeight, camera->getMatView(),
                camera->getMatViewProj(), camera->getMatViewProjInv(), camera->getMatProjInv(),
                {static_cast<float>(viewport.left), static_cast<float>(viewport.top),
                 static_cast<float>(viewport.width), static_cast<float>(viewport.height)},
                cameraIndex);
            gfx::Texture* depth = resources.getRead(data.depth);
            cmdBuff->pipelineBarrier(compute->getBarrierBeforeReflect(), nullptr, nullptr, 0,
                                     nullptr, nullptr, 0);
            // Depth was last used as an attachment. The barrier makes those writes visible to the
            // compute shader before the dispatch samples the texture.
            gfx::TextureBarrierInfo depthInfo;
            depthInfo.prevAccesses = gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE;
            depthInfo.nextAccesses = gfx::AccessFlagBit::COMPUTE_SHADER_READ_TEXTURE;
            const gfx::TextureBarrier* depthBarrier = _device->getTextureBarrier(depthInfo);
            const gfx::Texture* depthTextures[] = {depth};
            cmdBuff->pipelineBarrier(nullptr, nullptr, nullptr, 0, &depthBarrier, depthTextures, 1);

            // Sets are separate per element and camera because a set's bindings may be read only
            // when the frame is flushed; with a shared set, earlier dispatches would see the
            // bindings of the last one.
            gfx::DescriptorSet* set = compute->getReflectDescriptorSet(data.element, cameraIndex);
            if (!set) return;
            set->bindBuffer(0, compute->getConstantsBuffer(cameraIndex), 0);
            // Buffer 0 of the element's own local set gives the dispatch the element's data; for
            // an element without a set, binding 1 is left as it was.
            if (elem.set) set->bindBuffer(1, elem.set->getBuffer(0), 0);
            set->bindTexture(2, resources.getRead(data.lighting), 0);
            set->bindSampler(2, compute->getSampler(), 0);
            set->bindTexture(3, depth, 0);
            set->bindSampler(3, compute->getSampler(), 0);
            set->bindTexture(4, resources.getWrite(data.reflection), 0);
            // Has to follow the binds above and precede the dispatch, so that the new bindings are
            // the ones used.
            set->update();

            // Selects one of two pipeline variants, 1 with the environment map and 0 without; the
            // denoise step chooses in the same way.
            const uint32_t envmap = pipeline->isEnvmapEnabled() ? 1 : 0;
            cmdBuff->bindPipelineState(compute->getReflectPipelineState(envmap));
            cmdBuff->bindDescriptorSet(0, set, 0, nullptr);
            cmdBuff->dispatch(compute->getReflectDispatch());
        };
        graph.addPass<DataCompReflect>(insertPoint + 1, table.reflectPass[k], reflectSetup,
                                       reflectExecute);

        auto denoiseSetup = [&](framegraph::GraphPassBuilder& builder, DataCompDenoise& data) {
            data.element = k;
            data.reflection =
                TextureHandle(builder.read(builder.lookupBlackboard(table.reflectionTex)));
            builder.storeBlackboard(table.reflectionTex, data.reflection);
            // Each element denoises into a texture of its own.
            data.denoise = builder.create<TextureResource>(
                table.denoiseTex[k], reflectionTextureInfo(gfx::TextureUsageBit::TRANSFER_SRC |
                                                               gfx::TextureUsageBit::SAMPLED |
                                                               gfx::TextureUsageBit::STORAGE,
                                                           texWidth, texHeight));
            data.depth = TextureHandle(
                builder.read(builder.lookupBlackboard(RenderPipeline::fgStrHandleOutDepthTexture)));
            builder.storeBlackboard(RenderPipeline::fgStrHandleOutDepthTexture, data.depth);
            data.denoise = builder.write(data.denoise);
            // Stored under the element's own name, since the draw loop looks it up after all
            // elements have been through here. A shared name would leave every draw with the last
            // element's texture.
            builder.storeBlackboard(table.denoiseTex[k], data.denoise);
        };
        auto denoiseExecute = [this, pipeline, cmdBuff, compute, cameraIndex](
                                  const DataCompDenoise& data,
                                  const framegraph::PassResources& resources) {
            if (!cmdBuff || !compute || data.element >= _reflectionElems.size()) return;
            const RenderElem& elem = _reflectionElems[data.element];
            gfx::Texture* reflection = resources.getRead(data.reflection);
            gfx::Texture* denoise = resources.getWrite(data.denoise);
            const auto& before = compute->getBarriersBeforeDenoise();
            // The order must match the barrier array: entry 0 applies to the reflection texture
            // and entry 1 to the denoise texture. The count comes from the barrier array, so it
            // must not grow beyond these two textures.
            const gfx::Texture* beforeTextures[] = {reflection, denoise};
            cmdBuff->pipelineBarrier(nullptr, nullptr, nullptr, 0, before.data(), beforeTextures,
                                     static_cast<uint32_t>(before.size()));

            const bool envmap = pipeline->isEnvmapEnabled();
            gfx::DescriptorSet* set = compute->getDenoiseDescriptorSet(data.element, cameraIndex);
            if (!set) return;
            set->bindTexture(1, reflection, 0);
            set->bindSampler(1, compute->getSampler(), 0);
            // These bindings are filled only for the environment variant. The pipeline state below
            // is picked from the same envmap value, so the bindings and the shader variant agree.
            if (envmap) {
                gfx::DescriptorSet* global = pipeline->getDescriptorSet();
                set->bindTexture(2, global ? global->getTexture(ENVIRONMENT_BINDING) : nullptr, 0);
                set->bindSampler(2, compute->getSampler(), 0);
                set->bindTexture(3, resources.getRead(data.depth), 0);
                set->bindSampler(3, compute->getSampler(), 0);
                set->bindBuffer(0, compute->getConstantsBuffer(cameraIndex), 0);
            }
            set->update();
            // Behind a device thread the set is read when the frame is flushed: each camera
            // binds its own copy of the element's set.
            gfx::DescriptorSet* local = reflectionSetFor(cameraIndex, data.element, elem.set, true);
            if (local) {
                local->bindTexture(REFLECTION_STORAGE_BINDING, denoise, 0);
                local->bindSampler(REFLECTION_STORAGE_BINDING, _sampler, 0);
                local->bindTexture(REFLECTION_TEXTURE_BINDING, denoise, 0);
                local->bindSampler(REFLECTION_TEXTURE_BINDING, _sampler, 0);
                local->update();
            }

            cmdBuff->bindPipelineState(compute->getDenoisePipelineState(envmap ? 1 : 0));
            cmdBuff->bindDescriptorSet(0, set, 0, nullptr);
            // The denoise texture is bound in the local set and not in set 0, so the dispatch
            // reaches its output through set 1.
            cmdBuff->bindDescriptorSet(1, local, 0, nullptr);
            cmdBuff->dispatch(compute->getDenoiseDispatch());

            const auto& after = compute->getBarriersAfterDenoise();
            const gfx::Texture* afterTextures[] = {denoise};
            cmdBuff->pipelineBarrier(nullptr, nullptr, nullptr, 0, after.data(), afterTextures,
                                     static_cast<uint32_t>(after.size()));
            // The element check at the top guarantees a non-empty list, so the modulus is at least
            // 1. With two elements the index goes from 0 to 1 and back to 0.
            _reflectionIndex =
                (_reflectionIndex + 1) % static_cast<uint32_t>(_reflectionElems.size());
        };
        graph.addPass<DataCompDenoise>(insertPoint + 2, table.denoisePass[k], denoiseSetup,
                                       denoiseExecute);
        insertPoint += 3;
    }

    // A loop of its own, so that all reflect passes read the lit colour before any element is
    // drawn into it. Drawing inside the first loop would let one element's draw show up in the
    // next one's reflection input.
    for (uint32_t j = 0; j < count; ++j) {
        auto renderSetup = [&](framegraph::GraphPassBuilder& builder, DataRender& data) {
            data.element = j;
            data.denoise =
                TextureHandle(builder.read(builder.lookupBlackboard(table.denoiseTex[j])));
            builder.storeBlackboard(table.denoiseTex[j], data.denoise);

            TargetAttachment::Descriptor colorDesc;
            colorDesc.usage = TargetAttachment::Usage::COLOR;
            // LOAD keeps the lit scene and the elements drawn before this one; the clear colour
            // has no effect with it. Begin and end accesses are equal, so each draw pass leaves
            // the target in the state the next one expects.
            colorDesc.loadOp = gfx::LoadOp::LOAD;
            colorDesc.clearColor = gfx::Color{0.0F, 0.0F, 0.0F, 0.0F};
            colorDesc.beginAccesses = gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;
            colorDesc.endAccesses = gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;
            data.output =
                TextureHandle(builder.lookupBlackboard(RenderPipeline::fgStrHandleOutColorTexture));
            // Each element writes a new version of the colour target and stores it back, which
            // chains the draws in element order and gives later passes the final image. Depth is
            // chained in the same way below.
            data.output = builder.write(data.output, colorDesc);
            builder.storeBlackboard(RenderPipeline::fgStrHandleOutColorTexture, data.output);

            TargetAttachment::Descriptor depthDesc;
            depthDesc.usage = TargetAttachment::Usage::DEPTH_STENCIL;
            // Depth is loaded as well, so the scene's values are still there for the draw, and it
            // is declared as a read access on both sides of the pass.
            depthDesc.loadOp = gfx::LoadOp::LOAD;
            depthDesc.clearColor = gfx::Color{0.0F, 0.0F, 0.0F, 0.0F};
            depthDesc.beginAccesses = gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_READ;
            depthDesc.endAccesses = gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_READ;
            data.depth =
                TextureHandle(builder.lookupBlackboard(RenderPipeline::fgStrHandleOutDepthTexture));
            data.depth = builder.write(data.depth, depthDesc);
            builder.storeBlackboard(RenderPipeline::fgStrHandleOutDepthTexture, data.depth);

            builder.setViewport(pipeline->getViewport(camera), pipeline->getScissor(camera));
        };
        auto renderExecute = [this, pipeline, cmdBuff, cameraIndex](
                                 const DataRender& data,
                                 const framegraph::PassResources& resources) {
            if (!cmdBuff || data.element >= _reflectionElems.size()) return;
            const RenderElem& elem = _reflectionElems[data.element];
            cmdBuff->bindDescriptorSet(globalSet, pipeline->getDescriptorSet(), 0, nullptr);
            gfx::DescriptorSet* local =
                reflectionSetFor(cameraIndex, data.element, elem.set, false);
            if (local) {
                // Points the sampled binding at this element's denoise texture. The update comes
                // before the set is bound and before the queue records the draw.
                local->bindTexture(REFLECTION_TEXTURE_BINDING, resources.getRead(data.denoise), 0);
                local->bindSampler(REFLECTION_TEXTURE_BINDING, _sampler, 0);
                local->update();
                cmdBuff->bindDescriptorSet(localSet, local, 0, nullptr);
            }
            // One queue serves all elements, so it is emptied first; otherwise the previous
            // element would be drawn again with this one's reflection.
            _reflectionRenderQueue->clear();
            _reflectionRenderQueue->insertRenderPass(elem.renderObject,
                                                     static_cast<uint32_t>(elem.modelIndex),
                                                     static_cast<uint32_t>(elem.passIndex));
            _reflectionRenderQueue->sort();
            // Passing local makes the queue draw with this camera's set, which for later cameras
            // is a copy and not the sub-model's own. It is the set that holds the reflection bound
            // above.
            _reflectionRenderQueue->recordCommandBuffer(_device, resources.getRenderPass(), cmdBuff,
                                                        0, local);
        };
        // After the first loop insertPoint is 300 + 3 * count, so the draws come after every
        // compute pass: with three elements they take 309, 310 and 311.
        graph.addPass<DataRender>(insertPoint + j, table.renderPass[j], renderSetup, renderExecute);
    }
}

} // namespace ks::pipeline
