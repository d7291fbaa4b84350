/*
 * Walks the probe manager's list and, for each probe that asks to be rendered, gives the probe
 * stages a target framebuffer and runs them. The stage keeps its target and probe between calls,
 * so setUsage has to come directly before each render.
 */
#include "kestrel/renderer/pipeline/classic/ReflectionProbeFlow.h"

#include "kestrel/assets/RenderTexture.h"
#include "kestrel/renderer/pipeline/classic/ReflectionProbeStage.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/ReflectionProbeManager.h"
#include "kestrel/scene/RenderWindow.h"

#include <vector>

namespace ks::pipeline {

namespace {

constexpr uint32_t CUBE_FACES = 6;

// A missing texture or window yields null, and the stage's render then returns without drawing.
gfx::Framebuffer* framebufferOf(const RenderTexture* texture) {
    const scene::RenderWindow* window = texture ? texture->getWindow() : nullptr;
    return window ? window->getFramebuffer() : nullptr;
}

} // namespace

ReflectionProbeFlow::ReflectionProbeFlow() = default;

ReflectionProbeFlow::~ReflectionProbeFlow() = default;

RenderFlowInfo& ReflectionProbeFlow::getInitializeInfo() {
    static RenderFlowInfo info{"ReflectionProbeFlow", 0, 0, {}};
    return info;
}

bool ReflectionProbeFlow::initialize(const RenderFlowInfo& info) {
    RenderFlow::initialize(info);
    // The base class has already copied the info's stages, so the default stage is added only when
    // the info named none, as the one from getInitializeInfo does.
    if (_stages.empty()) {
        IntrusivePtr<ReflectionProbeStage> stage(new ReflectionProbeStage());
        stage->initialize(ReflectionProbeStage::getInitializeInfo());
        _stages.emplace_back(stage);
    }
    return true;
}

void ReflectionProbeFlow::render(scene::Camera* camera) {
    // A copy: probes enabled or disabled while rendering take effect next frame.
    const std::vector<scene::ReflectionProbe*> probes =
        scene::ReflectionProbeManager::getInstance()->getAllProbes();
    for (scene::ReflectionProbe* probe : probes) {
        if (probe && probe->needRender()) renderStage(camera, probe);
    }
}

void ReflectionProbeFlow::renderStage(scene::Camera* camera, scene::ReflectionProbe* probe) {
    for (const auto& stage : _stages) {
        auto* probeStage = dynamic_cast<ReflectionProbeStage*>(stage.get());
        if (!probeStage) continue;
        if (probe->getProbeType() == scene::ReflectionProbe::PROBE_TYPE_PLANAR) {
            probeStage->setUsage(framebufferOf(probe->getRealtimePlanarTexture()), probe);
            probeStage->render(camera);
            // Skips the setNeedRender(false) below, so a planar probe's request survives.
            continue;
        }
        bool rendered = true;
        for (uint32_t face = 0; face < CUBE_FACES; ++face) {
            // The camera is turned before the stage runs, because the stage uploads the probe
            // camera's block at the start of its render.
            probe->updateCameraDir(static_cast<int32_t>(face));
            const auto& textures = probe->getBakedCubeTextures();
            // A probe short of a face has nothing to render into: its request is dropped.
            if (textures.size() <= face) {
                // With four textures, faces 0 to 3 are drawn and face 4 ends the loop.
                rendered = false;
                break;
            }
            probeStage->setUsage(framebufferOf(textures[face].get()), probe);
            probeStage->render(camera);
        }
        probe->setNeedRender(false);
        // An incomplete cube also ends the walk over the remaining stages.
        if (!rendered) return;
    }
}

} // namespace ks::pipeline
