#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/renderer/pipeline/common/FrameConstants.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ks {
namespace gfx {
class Buffer;
class DescriptorSet;
class Device;
} // namespace gfx
namespace scene {
class Camera;
class Light;
class RenderScene;
class Shadows;
} // namespace scene
} // namespace ks

namespace ks::pipeline {

class GlobalDSManager;
class RenderPipeline;

// The uniform buffers of the global set (0) that every classic draw sees: the global block,
// one aligned camera slot per camera of the frame, the shadow block and the cascade block. The
// pipeline owns one, activates it and the derived pipelines refresh it each frame and camera.
// Main thread only.
class PipelineUBO final {
public:
    static constexpr uint32_t GLOBAL_FLOATS = 20;
    static constexpr uint32_t CAMERA_BYTES = 592;
    static constexpr uint32_t SHADOW_FLOATS = 64;
    static constexpr uint32_t CSM_FLOATS = 164;

    PipelineUBO() = default;
    ~PipelineUBO();
    PipelineUBO(const PipelineUBO&) = delete;
    PipelineUBO& operator=(const PipelineUBO&) = delete;

    void activate(gfx::Device* device, RenderPipeline* pipeline);
    void destroy();

    void updateGlobalBlock(scene::Camera* camera);
    void updateCameraBlock(scene::Camera* camera);
    void updateCameraBlock(scene::Camera* camera, const scene::RenderScene* scene);
    void updateCameraBlocks(GlobalDSManager* manager, const std::vector<scene::Camera*>& cameras);
    void updateShadowBlock(scene::Camera* camera);
    void updateLightShadowBlock(gfx::DescriptorSet* descriptorSet, const scene::Light* light,
                                uint32_t level);

    uint32_t getCameraBlockOffset() const { return _currentCameraUBOOffset; }
    void advanceCameraBlockOffset() { _currentCameraUBOOffset += _alignedCameraUBOSize; }
    uint32_t getAlignedCameraUBOSize() const { return _alignedCameraUBOSize; }
    // 592 bytes rounded up to the alignment; an alignment of 0 counts as 1.
    static uint32_t alignedCameraUBOSize(uint32_t uboOffsetAlignment);

    // Bit 0: clip-space y points up; bit 1: screen-space y points up. Set by activate.
    static uint8_t getCombineSignY();

    static void fillGlobalBlock(const scene::Camera* camera, float* out);
    static void fillCameraBlock(const RenderPipeline* pipeline, float* out,
                                const scene::Camera* camera, const scene::RenderScene* scene);
    static void fillShadowBlock(const RenderPipeline* pipeline, float* shadowOut, float* csmOut,
                                const scene::Camera* camera);
    static void fillLightShadowBlock(const RenderPipeline* pipeline, float* shadowOut,
                                     const scene::Light* light, uint32_t level);
    static void fillPlanarShadowPlane(const scene::Shadows* shadows, float* shadowOut);

    const std::array<float, GLOBAL_FLOATS>& getGlobalData() const { return _globalUBO; }
    const std::array<float, SHADOW_FLOATS>& getShadowData() const { return _shadowUBO; }
    const std::array<float, CSM_FLOATS>& getCSMData() const { return _csmUBO; }
    const std::vector<float>& getCameraData() const { return _cameraUBOs; }
    gfx::Buffer* getCameraBuffer() const { return _cameraBuffer; }
    gfx::Buffer* getCameraBufferView() const { return _cameraBufferView; }
    size_t getBufferCount() const { return _ubos.size(); }

private:
    RenderPipeline* _pipeline{nullptr};
    gfx::Device* _device{nullptr};
    gfx::Buffer* _cameraBuffer{nullptr};     // held by _ubos
    gfx::Buffer* _cameraBufferView{nullptr}; // held by _ubos
    uint32_t _currentCameraUBOOffset{0};
    uint32_t _alignedCameraUBOSize{0};
    bool _shadowUBOUpdated{false};
    std::array<float, GLOBAL_FLOATS> _globalUBO{};
    std::array<float, SHADOW_FLOATS> _shadowUBO{};
    std::array<float, CSM_FLOATS> _csmUBO{};
    std::vector<IntrusivePtr<gfx::Buffer>> _ubos;
    std::vector<float> _cameraUBOs;
};

} // namespace ks::pipeline
