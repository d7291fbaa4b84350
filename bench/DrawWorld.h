/*
 * Builds a small world of draw inputs on a device that it owns, for benchmarks to fill queues
 * from. The constructor initializes the device, creates the shared objects, the meshes and the
 * passes, and looks up the phase. Callers then pair a pass with a mesh through addSubModel(),
 * which stores a new model for each pair and hands back its sub-model. Destruction releases
 * everything made from the device before the device itself is destroyed.
 */
#pragma once

// What the queue benchmarks draw with, on the null device: one shader, one render pass, one
// command buffer, meshes of 300 indices, and passes of one phase whose pipeline states differ
// (no program: the state cache keys them by hash). Sub-models of one pass each, in models of
// their own.

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ks::bench {

class BenchModel final : public scene::Model {
public:
    // Sets this model as the owner and puts the sub-model in the list inherited from scene::Model.
    void add(scene::SubModel* subModel) {
        subModel->setOwner(this);
        _subModels.emplace_back(subModel);
    }
};

template <typename Device = gfx::EmptyDevice>
struct DrawWorld {
    DrawWorld(uint32_t meshCount, uint32_t passCount, const char* phaseName) {
        // Has to precede the create calls below. renderCore already holds the device's address by
        // now, since members are constructed before this body runs.
        device.initialize(gfx::DeviceInfo());
        gfx::ShaderInfo shaderInfo;
        shaderInfo.name = "bench";
        shader = device.createShader(shaderInfo);
        gfx::RenderPassInfo passInfo;
        passInfo.colorAttachments.emplace_back();
        renderPass = device.createRenderPass(passInfo);
        commandBuffer = device.createCommandBuffer(gfx::CommandBufferInfo());
        for (uint32_t m = 0; m < meshCount; ++m) {
            // 1200 bytes at a stride of 12 make 100 vertices, each one RGB32F position; the index
            // buffer's 600 bytes at a stride of 2 make the 300 indices drawn below.
            IntrusivePtr<gfx::Buffer> vertices = device.createBuffer(
                {gfx::BufferUsageBit::VERTEX, gfx::MemoryUsageBit::DEVICE, 1200, 12});
            IntrusivePtr<gfx::Buffer> indices = device.createBuffer(
                {gfx::BufferUsageBit::INDEX, gfx::MemoryUsageBit::DEVICE, 600, 2});
            gfx::InputAssemblerInfo info;
            info.attributes = {{"a_position", gfx::Format::RGB32F}};
            info.vertexBuffers = {vertices.get()};
            info.indexBuffer = indices.get();
            meshes.emplace_back(device.createInputAssembler(info));
            gfx::DrawInfo draw;
            draw.indexCount = 300;
            meshes.back()->setDrawInfo(draw);
            buffers.push_back(vertices);
            buffers.push_back(indices);
        }
        IPassInfoFull pipelineInfo;
        pipelineInfo.phase = phaseName;
        // A template for the passes below: it receives the phase, and the local reference to it
        // ends with the constructor.
        IntrusivePtr<scene::Pass> base = new scene::Pass(nullptr);
        scene::Pass::fillPipelineInfo(base.get(), pipelineInfo);
        phase = base->getPhase();
        for (uint32_t i = 0; i < passCount; ++i) {
            IntrusivePtr<scene::Pass> pass = new scene::Pass(nullptr);
            // The multiplier is odd, so the products modulo 2^32 differ for each i: 0x9E3779B9 for
            // i = 0, then 0x3C6EF372 for i = 1. Equal hashes would make passes share a cached
            // pipeline state.
            pass->initPassFromTarget(base.get(), gfx::DepthStencilState(), 0x9E3779B9U * (i + 1));
            passes.push_back(pass);
        }
    }
    ~DrawWorld() {
        // Members are destroyed after this body, which would be after device.destroy(), so the
        // cache and the handles are released by hand first.
        renderCore.destroy();
        models.clear();
        passes.clear();
        meshes.clear();
        buffers.clear();
        commandBuffer = nullptr;
        renderPass = nullptr;
        shader = nullptr;
        device.destroy();
    }
    // renderCore keeps a pointer to this object's own device, which a copy would carry over to the
    // wrong world.
    DrawWorld(const DrawWorld&) = delete;
    DrawWorld& operator=(const DrawWorld&) = delete;

    // A one-pass sub-model with its own local set, in a new model.
    scene::SubModel* addSubModel(scene::Pass* pass, gfx::InputAssembler* mesh) {
        IntrusivePtr<scene::SubModel> subModel = new scene::SubModel();
        subModel->setPasses(
            std::make_shared<scene::SubModel::PassList>(1, IntrusivePtr<scene::Pass>(pass)));
        subModel->setShaders({shader});
        subModel->setInputAssembler(mesh);
        subModel->setDescriptorSet(device.createDescriptorSet(gfx::DescriptorSetInfo()));
        IntrusivePtr<BenchModel> model = new BenchModel();
        model->add(subModel.get());
        models.push_back(model);
        // A plain pointer: the model kept in models holds the sub-model until the world is
        // destroyed.
        return subModel.get();
    }

    // Declared before renderCore, which takes its address during construction.
    Device device;
    RenderCore renderCore{&device}; // the pipeline-state cache of the device
    IntrusivePtr<gfx::Shader> shader;
    IntrusivePtr<gfx::RenderPass> renderPass;
    IntrusivePtr<gfx::CommandBuffer> commandBuffer;
    std::vector<IntrusivePtr<gfx::Buffer>> buffers;
    std::vector<IntrusivePtr<gfx::InputAssembler>> meshes;
    std::vector<IntrusivePtr<scene::Pass>> passes;
    std::vector<IntrusivePtr<BenchModel>> models;
    // Phase id the base pass got from phaseName.
    uint32_t phase{0};
};

} // namespace ks::bench
