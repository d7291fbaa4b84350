#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ks {
namespace gfx {
class Buffer;
class DescriptorSet;
class DescriptorSetLayout;
class Device;
class GeneralBarrier;
class PipelineLayout;
class PipelineState;
class Shader;
} // namespace gfx
namespace scene {
class Camera;
class Light;
} // namespace scene
} // namespace ks

namespace ks::pipeline {

class RenderPipeline;

// Assigns the scene's punctual lights to a 16 x 8 x 24 grid of view-space clusters with three
// compute programs (build, reset, culling), recorded as two frame-graph passes whose buffers
// the deferred lighting pass reads from the blackboard. Owned by the pipeline; main thread only.
class ClusterLightCulling final {
public:
    static constexpr uint32_t CLUSTERS_X = 16;
    static constexpr uint32_t CLUSTERS_Y = 8;
    static constexpr uint32_t CLUSTERS_Z = 24;
    static constexpr uint32_t CLUSTER_COUNT = CLUSTERS_X * CLUSTERS_Y * CLUSTERS_Z;
    static constexpr uint32_t MAX_LIGHTS_PER_CLUSTER = 100;
    static constexpr uint32_t LIGHT_SLOT_FLOATS = 16;
    static constexpr uint32_t LIGHT_SLOT_BYTES = LIGHT_SLOT_FLOATS * 4;
    static constexpr uint32_t CONSTANTS_FLOATS = 40;
    static constexpr uint32_t CONSTANTS_BYTES = CONSTANTS_FLOATS * 4;
    // Bytes of the transient buffers.
    static constexpr uint32_t CLUSTER_BUFFER_BYTES = CLUSTER_COUNT * 2 * 16;
    static constexpr uint32_t GLOBAL_INDEX_BUFFER_BYTES = 4;
    static constexpr uint32_t LIGHT_INDEX_BUFFER_BYTES = 2457600;
    static constexpr uint32_t LIGHT_GRID_BUFFER_BYTES = CLUSTER_COUNT * 16;
    static constexpr uint16_t BUILD_INSERT_POINT = 80;
    static constexpr uint16_t CULLING_INSERT_POINT = 81;
    static constexpr float LIGHT_METER_SCALE = 10000.0F;

    explicit ClusterLightCulling(RenderPipeline* pipeline);
    ~ClusterLightCulling();
    ClusterLightCulling(const ClusterLightCulling&) = delete;
    ClusterLightCulling& operator=(const ClusterLightCulling&) = delete;

    // Builds the programs and the constants buffer; a device without compute shaders leaves
    // the object uninitialised, and clusterLightCulling then does nothing.
    void initialize(gfx::Device* device);
    // Adds the build and culling passes for the first camera of a frame (camera uniform
    // offset 0) when at least one light is in its frustum.
    void clusterLightCulling(scene::Camera* camera);

    bool isInitialized() const { return _initialized; }
    uint32_t getClusterZThreads() const { return _clusterZThreads; }
    const gfx::DispatchInfo& getBuildDispatch() const { return _buildDispatch; }
    const gfx::DispatchInfo& getResetDispatch() const { return _resetDispatch; }
    const gfx::DispatchInfo& getCullingDispatch() const { return _cullingDispatch; }
    gfx::Buffer* getConstantsBuffer() const { return _constantsBuffer.get(); }
    gfx::GeneralBarrier* getResetBarrier() const { return _resetBarrier; }
    const std::array<float, CONSTANTS_FLOATS>& getConstants() const { return _constants; }
    const std::vector<scene::Light*>& getValidLights() const { return _validLights; }
    const std::vector<float>& getLightBufferData() const { return _lightBufferData; }
    uint32_t getLightBufferCount() const { return _lightBufferCount; }
    uint32_t getLightBufferStride() const { return _lightBufferStride; }
    bool isRebuildClusters() const { return _rebuildClusters; }

private:
    // Lets measurements drive the private steps without a frame graph.
    friend struct ClusterLightCullingAccess;

    struct Program {
        IntrusivePtr<gfx::Shader> shader;
        IntrusivePtr<gfx::DescriptorSetLayout> layout;
        IntrusivePtr<gfx::PipelineLayout> pipelineLayout;
        IntrusivePtr<gfx::PipelineState> state;
        IntrusivePtr<gfx::DescriptorSet> set;
    };

    void update();
    void updateLights();
    void initBuildProgram();
    void initResetProgram();
    void initCullingProgram();
    void makeProgram(Program& program, const gfx::ShaderInfo& info);

    uint32_t _clusterZThreads{1};
    gfx::Device* _device{nullptr};
    IntrusivePtr<scene::Camera> _camera;
    RenderPipeline* _pipeline{nullptr};
    Program _build;
    Program _reset;
    Program _culling;
    std::array<float, CONSTANTS_FLOATS> _constants{};
    IntrusivePtr<gfx::Buffer> _constantsBuffer;
    std::vector<scene::Light*> _validLights;
    std::vector<float> _lightBufferData;
    gfx::GeneralBarrier* _resetBarrier{nullptr}; // the device's cached object
    gfx::DispatchInfo _buildDispatch;
    gfx::DispatchInfo _resetDispatch;
    gfx::DispatchInfo _cullingDispatch;
    bool _lightBufferResized{false};
    uint32_t _lightBufferStride{0};
    uint32_t _lightBufferCount{0};
    float _lightMeterScale{LIGHT_METER_SCALE};
    bool _rebuildClusters{false};
    std::vector<Mat4> _lastProjection;
    bool _initialized{false};
};

} // namespace ks::pipeline
