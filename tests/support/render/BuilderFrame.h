#pragma once

// A native pipeline over a layout with a "forward" stage and its "default" phase, a camera in a
// render scene, and one frame's render graph built through the builders as scripts build it:
// passes with their attachments and textures, setter calls on names the layout declares, queues
// with scenes and full-screen quads. The frame benchmarks and the allocation test share it, so
// they measure and check the same frame. The device is the caller's, initialised before.

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/assets/Material.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/RenderScene.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kstest {

// What every pass of the frame holds. Setters take the layout's uniform names in order: the
// pass's vec4s and mat4s, then each queue's floats and mat4s. Draws alternate between a scene
// (even) and a quad (odd), spread over the pass's queues in turn.
struct BuilderFrameShape {
    uint32_t passes{1};
    uint32_t width{64};
    uint32_t height{64};
    uint32_t colorsPerPass{1};
    bool depthStencil{false};
    uint32_t texturesPerPass{0};
    // The attachments are persistent targets of the pipeline (added once, kept by every setup
    // and drawn into); otherwise they are names the resource graph does not hold.
    bool persistentTargets{false};
    uint32_t passVec4s{0};
    uint32_t passMat4s{0};
    uint32_t queuesPerPass{1};
    uint32_t queueFloats{0};
    uint32_t queueMat4s{0};
    uint32_t drawsPerPass{2};
    bool quadMaterial{false}; // the quads draw a material, else a custom behaviour's null

    uint32_t uniformCount() const {
        return passVec4s + passMat4s + queuesPerPass * (queueFloats + queueMat4s);
    }
    uint32_t vertexCount() const { return passes * (1 + queuesPerPass + drawsPerPass); }
};

class BuilderFrame {
public:
    BuilderFrame(ks::gfx::Device& device, ksstd::pmr::memory_resource* resource,
                 const BuilderFrameShape& frameShape, bool activate)
        : shape(frameShape),
          colors(names("color", frameShape.passes * frameShape.colorsPerPass)),
          depths(names("depth", frameShape.passes)),
          textures(names("texture", frameShape.passes * frameShape.texturesPerPass)),
          uniforms(names("u", frameShape.uniformCount())) {
        using namespace ks::render;
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        auto& lg = library.layoutGraph;
        const auto stage =
            lg.addStage(ksstd::pmr::string("forward"), 0, {}, LayoutStage{}, kNullVertex);
        lg.addPhase(ksstd::pmr::string("default"), 0, {}, LayoutPhase{}, stage);
        uint32_t id = 0;
        for (const std::string& name : uniforms) lg.valueIndex.emplace(name.c_str(), id++);
        pipe = std::make_unique<NativePipeline>(resource);
        pipe->useProgramLibrary(&library);
        if (activate) pipe->activate(nullptr);
        scene = new ks::scene::RenderScene();
        node = new ks::Node("eye");
        camera = new ks::scene::Camera(&device);
        ks::scene::ICameraInfo info;
        info.name = "eye";
        info.node = node;
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        camera->initialize(info);
        camera->attachToScene(scene);
        material = new ks::Material();
        if (!shape.persistentTargets) return;
        pipe->beginSetup();
        for (const std::string& color : colors) {
            pipe->addRenderTarget(color, ks::gfx::Format::RGBA8, shape.width, shape.height,
                                  kPersistent);
        }
        if (!shape.depthStencil) return;
        for (const std::string& depth : depths) {
            pipe->addDepthStencil(depth, ks::gfx::Format::DEPTH_STENCIL, shape.width, shape.height,
                                  kPersistent);
        }
    }
    ~BuilderFrame() {
        pipe->beginSetup();
        camera->destroy();
        pipe.reset();
    }
    BuilderFrame(const BuilderFrame&) = delete;
    BuilderFrame& operator=(const BuilderFrame&) = delete;

    // beginSetup and the frame's graph through the builders.
    void build() {
        using namespace ks::render;
        NativePipeline& p = *pipe;
        p.beginSetup();
        for (uint32_t i = 0; i != shape.passes; ++i) {
            std::unique_ptr<RenderPassBuilder> pass(
                p.addRenderPass(shape.width, shape.height, "forward"));
            for (uint32_t c = 0; c != shape.colorsPerPass; ++c) {
                pass->addRenderTarget(colors[i * shape.colorsPerPass + c], ks::gfx::LoadOp::CLEAR,
                                      ks::gfx::StoreOp::STORE, {});
            }
            if (shape.depthStencil) {
                pass->addDepthStencil(depths[i], ks::gfx::LoadOp::CLEAR, ks::gfx::StoreOp::STORE,
                                      1.0F, 0, 6);
            }
            for (uint32_t t = 0; t != shape.texturesPerPass; ++t) {
                pass->addTexture(textures[i * shape.texturesPerPass + t], "mainTexture", nullptr,
                                 0);
            }
            uint32_t u = 0;
            for (uint32_t k = 0; k != shape.passVec4s; ++k) {
                pass->setVec4(uniforms[u++], ks::Vec4(static_cast<float>(i), 0.0F, 0.0F, 1.0F));
            }
            for (uint32_t k = 0; k != shape.passMat4s; ++k)
                pass->setMat4(uniforms[u++], ks::Mat4());
            std::vector<std::unique_ptr<RenderQueueBuilder>>& queues = queueBuilders;
            queues.resize(shape.queuesPerPass);
            for (auto& queue : queues) {
                queue.reset(pass->addQueue(0, "default", ""));
                for (uint32_t k = 0; k != shape.queueFloats; ++k)
                    queue->setFloat(uniforms[u++], 0.5F);
                for (uint32_t k = 0; k != shape.queueMat4s; ++k) {
                    queue->setMat4(uniforms[u++], ks::Mat4());
                }
            }
            for (uint32_t d = 0; d != shape.drawsPerPass; ++d) {
                RenderQueueBuilder& queue = *queues[d % shape.queuesPerPass];
                if (d % 2 == 0) {
                    std::unique_ptr<SceneBuilder> sceneBuilder(
                        queue.addScene(camera, 0x1, nullptr, nullptr));
                } else {
                    queue.addFullscreenQuad(shape.quadMaterial ? material.get() : nullptr, 0, 0);
                }
            }
            for (auto& queue : queues) queue.reset();
        }
    }

    static constexpr uint32_t kPersistent = 2;

    BuilderFrameShape shape;
    ks::render::NativeProgramLibrary library;
    std::unique_ptr<ks::render::NativePipeline> pipe;
    ks::IntrusivePtr<ks::scene::RenderScene> scene;
    ks::IntrusivePtr<ks::Node> node;
    ks::IntrusivePtr<ks::scene::Camera> camera;
    ks::IntrusivePtr<ks::Material> material;
    std::vector<std::string> colors;
    std::vector<std::string> depths;
    std::vector<std::string> textures;
    std::vector<std::string> uniforms;

private:
    static std::vector<std::string> names(const char* prefix, uint32_t count) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i != count; ++i) out.push_back(prefix + std::to_string(i));
        return out;
    }

    // Kept between frames, so a steady frame's builders take no heap for their list.
    std::vector<std::unique_ptr<ks::render::RenderQueueBuilder>> queueBuilders;
};

} // namespace kstest
