#pragma once

#include "kestrel/renderer/pipeline/common/QuadVertices.h"

#include <array>
#include <cstdint>
#include <type_traits>

namespace ks {
struct Rect;
namespace gfx {
class Device;
} // namespace gfx
namespace pipeline {
class PipelineSceneData;
} // namespace pipeline
namespace scene {
class Camera;
class DirectionalLight;
class Light;
class Shadows;
} // namespace scene
} // namespace ks

namespace ks::render {

struct BindingData;
struct CameraShadowLayers;
class LayoutGraph;
class NativeSetter;
class Setter;

// The full-screen quad both pipelines draw with.
using pipeline::computeQuadVertices;

// The engine's built-in constants, written by uniform name into one render-graph vertex's data
// (undeclared names are skipped). Main thread only.

// "ks_time", "ks_screenSize", "ks_nativeSize" and "ks_debug_view_mode" of a pass of that size,
// through the setter's own setVec4.
void writeRasterPassConstants(uint32_t width, uint32_t height, Setter& setter);
// The same into a native builder's vertex, without the setters' name look-ups; native and
// setter are one builder.
void writeNativeRasterPassConstants(uint32_t width, uint32_t height, NativeSetter& native,
                                    Setter& setter);
// Chosen over the Setter& form for a native builder, which is both.
template <class Builder, class = std::enable_if_t<std::is_base_of_v<NativeSetter, Builder> &&
                                                  std::is_base_of_v<Setter, Builder>>>
void writeRasterPassConstants(uint32_t width, uint32_t height, Builder& builder) {
    writeNativeRasterPassConstants(width, height, builder, builder);
}

// The camera's matrices and position, exposure, main light, ambient, fog, clip planes and
// viewport. The main light may be null. Rewrites the ambient's sky w (see the .cpp).
void writeCameraConstants(const scene::Camera* camera, const LayoutGraph& lg,
                          const pipeline::PipelineSceneData& sceneData,
                          const scene::DirectionalLight* mainLight, BindingData& data);

// False when the layout declares none of the camera constants and environment bindings a scene
// takes: writeCameraConstants then only refreshes the ambient's sky and bindEnvironmentTextures
// binds nothing, so a new scene's vertex needs no data of its own.
bool takesSceneBuiltins(const LayoutGraph& lg);
// The ambient's sky w from its illuminance (and the camera's exposure in HDR), as
// writeCameraConstants leaves it. Nothing without a camera or an ambient.
void refreshAmbientSky(const scene::Camera* camera, const pipeline::PipelineSceneData& sceneData);

// "ks_environment" and "ks_diffuseMap" from the skybox (or the default cube), and the
// comparison sampler under "ks_shadowMap" and "ks_spotShadowMap".
void bindEnvironmentTextures(gfx::Device* device, const LayoutGraph& lg,
                             const pipeline::PipelineSceneData& sceneData, BindingData& data);

// The combined screen-space and clip-space Y sign of the process-wide device, computed once.
int8_t getCombinedSignY();

// One light of the forward-light block: "ks_lightPos", "ks_lightColor",
// "ks_lightSizeRangeAngle", "ks_lightDir", "ks_lightBoundingSizeVS", four floats each.
struct ForwardLightRecord {
    std::array<float, 20> values{};
};

// The main directional light's shadow constants (planar, single map or cascades).
void writeMainLightShadowConstants(const gfx::Device* device, const LayoutGraph& lg,
                                   const pipeline::PipelineSceneData& sceneData,
                                   const scene::DirectionalLight* light, BindingData& data);

// One shadow level of a directional or spot light. A directional light reads the camera's
// frozen layers (null writes no level constants); a level of 4 or more is refused.
void writeLightFrustumConstants(const gfx::Device* device, const LayoutGraph& lg,
                                const pipeline::PipelineSceneData& sceneData,
                                const CameraShadowLayers* layers, const scene::Light* light,
                                uint32_t level, BindingData& data);

// The shadow constants of a sphere, spot or point light; mainLight is the camera's scene's.
void writePunctualLightShadowConstants(const gfx::Device* device, const LayoutGraph& lg,
                                       const pipeline::PipelineSceneData& sceneData,
                                       const scene::DirectionalLight* mainLight,
                                       const scene::Light* light, BindingData& data);

// Fills what the light's type defines; the other floats keep their values.
void fillForwardLightRecord(const scene::Light& light, bool hdr, const scene::Shadows* shadows,
                            ForwardLightRecord& record, float exposure);

} // namespace ks::render
