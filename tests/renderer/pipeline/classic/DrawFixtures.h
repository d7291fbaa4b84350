/*
 * SetUp defines the program and makes the command buffer and render pass; the make functions then
 * build upward, from passes and a mesh to a sub-model, and from sub-models to a model. Meshes,
 * sub-models and models come back as raw pointers whose references the fixture's vectors hold, so
 * they stay usable until TearDown. makePass differs: it hands its reference to the caller. Tests
 * draw into commandBuffer and read the result through recorded().
 */
#pragma once

// Passes, sub-models and models made from the test program "p" on the recording device, a
// command buffer and a render pass to record into: what queue and instancing tests draw.

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <memory>
#include <string>
#include <vector>

namespace kstest {

// A model whose sub-models a test lays out itself.
class LaidOutModel final : public ks::scene::Model {
public:
    // Takes a sub-model that is already initialised, where PhaseQueueTest::model lets initSubModel
    // create it. Give each sub-model to one model only: a second add would name the later model as
    // owner while the earlier one still lists it.
    void add(ks::scene::SubModel* subModel) {
        subModel->setOwner(this);
        _subModels.emplace_back(subModel);
        queueInputsChanged(); // what the render queues remember of models no longer holds
    }
};

class DrawTest : public RenderCoreTest {
protected:
    void SetUp() override {
        RenderCoreTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so this check keeps
        // the lines below from using a fixture that was never completed.
        if (HasFatalFailure()) return;
        programLib->define(program("p", 500));
        // The manager is reached through static calls and outlives a single test, so it is emptied
        // here as well as in TearDown: a test starts without pipeline states built for other
        // passes.
        ks::pipeline::PipelineStateManager::destroyAll();
        commandBuffer = device->createCommandBuffer(ks::gfx::CommandBufferInfo());
        ks::gfx::RenderPassInfo info;
        info.colorAttachments.emplace_back();
        renderPass = device->createRenderPass(info);
    }
    void TearDown() override {
        // Release runs from user to used: pipeline states, models, sub-models, meshes, then
        // buffers. The base TearDown comes last because the device these objects were created on
        // belongs to the base fixture.
        ks::pipeline::PipelineStateManager::destroyAll();
        models.clear();
        subModels.clear();
        meshes.clear();
        buffers.clear();
        commandBuffer = nullptr;
        renderPass = nullptr;
        RenderCoreTest::TearDown();
    }

    // The fixture stores no reference to the pass, so the caller must keep the returned pointer or
    // pass it on to makeSubModel, whose list holds one. Without blend, the description's
    // blendState stays unset.
    ks::IntrusivePtr<ks::scene::Pass> makePass(const std::string& phase, bool blend = false,
                                               int32_t priority = 0) {
        ks::IntrusivePtr<ks::scene::Pass> pass(new ks::scene::Pass(root.get()));
        ks::IPassInfoFull description;
        description.program = "p";
        description.phase = phase;
        description.priority = priority;
        if (blend) {
            ks::BlendTargetInfo target;
            target.blend = true;
            ks::BlendStateInfo state;
            state.targets = std::vector<ks::BlendTargetInfo>{target};
            description.blendState = state;
        }
        capture([&] { pass->initialize(description); });
        return pass;
    }

    // A mesh of its own vertex buffer and index buffer (or the given one, or none), drawn over
    // the given index range.
    ks::RenderingSubMesh* makeMesh(uint32_t indexCount = 6, uint32_t firstIndex = 0,
                                   ks::gfx::Buffer* sharedIndices = nullptr, bool indexed = true) {
        // 48 bytes at a stride of 12 hold four vertices, each one RGB32F position of three 4-byte
        // floats.
        ks::IntrusivePtr<ks::gfx::Buffer> vertices = device->createBuffer(
            {ks::gfx::BufferUsageBit::VERTEX, ks::gfx::MemoryUsageBit::DEVICE, 48, 12});
        // 24 bytes at a stride of 2 hold twelve indices. The default range takes the first six,
        // and firstIndex 6 with indexCount 6 takes the rest; nothing here checks that a requested
        // range fits.
        ks::IntrusivePtr<ks::gfx::Buffer> indices = device->createBuffer(
            {ks::gfx::BufferUsageBit::INDEX, ks::gfx::MemoryUsageBit::DEVICE, 24, 2});
        buffers.push_back(vertices);
        buffers.push_back(indices);
        ks::gfx::Attribute position;
        position.name = "a_position";
        position.format = ks::gfx::Format::RGB32F;
        // indexed == false wins over sharedIndices and gives a mesh without an index buffer. A
        // shared buffer is not added to buffers, so its reference stays the business of whoever
        // made it; passing one mesh's index buffer to another gives two meshes that differ in
        // vertices only.
        ks::IntrusivePtr<ks::RenderingSubMesh> mesh =
            new ks::RenderingSubMesh({vertices}, {position}, ks::gfx::PrimitiveMode::TRIANGLE_LIST,
                                     !indexed        ? nullptr
                                     : sharedIndices ? sharedIndices
                                                     : indices.get(),
                                     nullptr, false);
        ks::gfx::DrawInfo draw;
        draw.indexCount = indexCount;
        draw.firstIndex = firstIndex;
        mesh->setDrawInfo(draw);
        meshes.push_back(mesh);
        return mesh.get();
    }

    ks::scene::SubModel* makeSubModel(const std::vector<ks::IntrusivePtr<ks::scene::Pass>>& passes,
                                      ks::RenderingSubMesh* mesh = nullptr, uint32_t priority = 0) {
        // Each sub-model gets a list of its own over the same pass objects: a change to a pass
        // reaches all sub-models made with it, while a change to one list stays with that
        // sub-model.
        auto list = std::make_shared<ks::scene::SubModel::PassList>(passes.begin(), passes.end());
        ks::IntrusivePtr<ks::scene::SubModel> subModel = new ks::scene::SubModel();
        // Without a mesh argument a new one is made, so two sub-models made this way share no
        // buffers. Tests that need a common mesh must pass it in.
        ks::RenderingSubMesh* source = mesh ? mesh : makeMesh();
        capture([&] { subModel->initialize(source, list, {}); });
        // The range a mesh draws, as a loaded mesh gives it to its sub-model.
        if (source->getDrawInfo() && subModel->getInputAssembler()) {
            subModel->getInputAssembler()->setDrawInfo(*source->getDrawInfo());
        }
        subModel->setPriority(priority);
        subModels.push_back(subModel);
        return subModel.get();
    }

    // Gives the sub-model one instanced vec4 "a_tint" holding the value.
    static void giveInstanceData(ks::scene::SubModel* subModel, float value) {
        ks::gfx::Attribute tint;
        tint.name = "a_tint";
        tint.format = ks::gfx::Format::RGBA32F;
        tint.isInstanced = true;
        tint.location = 4;
        // The layout is declared before the value is written, as the write below refers to the
        // attribute by name.
        subModel->updateInstancedAttributes({tint});
        const float values[4] = {value, value, value, value};
        ks::IntrusivePtr<ks::ArrayBuffer> bytes(
            new ks::ArrayBuffer(reinterpret_cast<const uint8_t*>(values), sizeof(values)));
        // The view spans the whole array: four floats of 4 bytes are 16 bytes. A value of 0.5
        // gives the tint (0.5, 0.5, 0.5, 0.5), so one number tells instances apart.
        subModel->setInstancedAttribute("a_tint", ks::Float32Array(bytes.get(), 0, 16));
    }

    // The parts keep their order as sub-model indices. The model gets no node, bounds or scene
    // here, so it suits tests that hand models to a queue directly rather than through culling.
    LaidOutModel* makeModel(const std::vector<ks::scene::SubModel*>& parts, uint32_t priority = 0) {
        ks::IntrusivePtr<LaidOutModel> model = new LaidOutModel();
        for (ks::scene::SubModel* part : parts) model->add(part);
        model->setPriority(priority);
        models.push_back(model);
        return model.get();
    }

    // The unchecked cast relies on the device being the recording one, whose command buffers are
    // of this type. The result is a reference to the live list, so a test can clear it between two
    // recordings.
    std::vector<std::string>& recorded() {
        return static_cast<ks::gfx::test::RecordingCommandBuffer&>(*commandBuffer).commands;
    }

    ks::IntrusivePtr<ks::gfx::CommandBuffer> commandBuffer;
    ks::IntrusivePtr<ks::gfx::RenderPass> renderPass;
    std::vector<ks::IntrusivePtr<LaidOutModel>> models;
    std::vector<ks::IntrusivePtr<ks::scene::SubModel>> subModels;
    std::vector<ks::IntrusivePtr<ks::RenderingSubMesh>> meshes;
    std::vector<ks::IntrusivePtr<ks::gfx::Buffer>> buffers;
};

} // namespace kstest
