#pragma once

// The one definition of the culling object's test access (its header befriends this name), shared
// by every file of the program that reaches inside.

#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/renderer/pipeline/classic/ClusterLightCulling.h"
#include "kestrel/scene/Camera.h"

namespace ks::pipeline {
struct ClusterLightCullingAccess {
    static void update(ClusterLightCulling& culling, scene::Camera* camera) {
        culling._camera = camera;
        culling.update();
    }
    static gfx::Shader* shader(ClusterLightCulling& culling, int which) {
        const ClusterLightCulling::Program* programs[] = {&culling._build, &culling._reset,
                                                          &culling._culling};
        return programs[which]->shader.get();
    }
};
} // namespace ks::pipeline
