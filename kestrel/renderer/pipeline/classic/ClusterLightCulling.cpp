/*
 * Collects the lights that touch the camera frustum, packs them for the GPU and records two
 * frame-graph passes that sort them into view-space clusters. initialize creates the compute
 * programs; after that clusterLightCulling runs update, which fills the constants and calls
 * updateLights, and adds the passes only if a light remains. The first pass rewrites the cluster
 * bounds when asked to and zeroes the global index counter; the second uploads the lights and
 * writes the index list and the per-cluster grid. The pass lambdas read member state set by
 * update, so that state must stay unchanged until the graph has executed.
 */
#include "kestrel/renderer/pipeline/classic/ClusterLightCulling.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/foundation/geometry/Sphere.h"
#include "kestrel/gfx/base/GFXBarrier.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXPipelineLayout.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/ClusterLightCullingPrograms.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ks::pipeline {

namespace {

using framegraph::BufferResource;
using framegraph::FrameGraph;
using framegraph::NameHandle;
using BufferHandle = framegraph::TypedHandle<BufferResource>;

// Interned once, at program start.
const NameHandle fgStrHandleClusterBuildPass = FrameGraph::internName("clusterBuildPass");
const NameHandle fgStrHandleClusterCullingPass = FrameGraph::internName("clusterCullingPass");
const NameHandle fgStrHandleClusterBuffer = FrameGraph::internName("clusterBuffer");
const NameHandle fgStrHandleGlobalIndexBuffer = FrameGraph::internName("globalIndexBuffer");
const NameHandle fgStrHandleLightBuffer = FrameGraph::internName("clusterLightBuffer");
const NameHandle fgStrHandleLightIndexBuffer = FrameGraph::internName("lightIndexBuffer");
const NameHandle fgStrHandleLightGridBuffer = FrameGraph::internName("lightGridBuffer");

const char* const PROGRAM_NAME = "Compute ";
constexpr float PROJECTION_TOLERANCE = 1e-6F;

gfx::BufferInfo storageBufferInfo(gfx::MemoryUsageBit memory, uint32_t size, uint32_t stride) {
    return {gfx::BufferUsageBit::STORAGE, memory, size, stride, gfx::BufferFlagBit::NONE};
}

// Members, order and types must match both the KSConst block in the shader text and the float
// offsets that update() fills. Two vec4 and two mat4 take 4 + 4 + 16 + 16 = 40 floats, and std140
// adds no padding between them, so the array can be uploaded as it stands.
gfx::UniformBlock constantsBlock() {
    return {0,
            0,
            "KSConst",
            {{"ks_nearFar", gfx::Type::FLOAT4, 1},
             {"ks_viewPort", gfx::Type::FLOAT4, 1},
             {"ks_matView", gfx::Type::MAT4, 1},
             {"ks_matProjInv", gfx::Type::MAT4, 1}},
            1,
            0};
}

// Binding and name repeat what the shader text declares, so a change on either side has to be made
// on both.
gfx::UniformStorageBuffer storageBuffer(uint32_t binding, const char* name,
                                        gfx::MemoryAccessBit access) {
    return {0, binding, name, 1, access, 0};
}

gfx::ShaderInfo computeProgram(const std::string& source) {
    gfx::ShaderInfo info;
    info.name = PROGRAM_NAME;
    info.stages.push_back({gfx::ShaderStageFlagBit::COMPUTE, source});
    return info;
}

// Whether two projections differ enough to move the cluster bounds.
bool projectionChanged(const Mat4& previous, const Mat4& current) {
    for (size_t i = 0; i < 16; ++i) {
        const float a = previous.m[i];
        const float b = current.m[i];
        // Infinity needs its own test: inf - inf is NaN and inf > inf is false, so the comparison
        // below would report an infinite entry as unchanged.
        if (std::isinf(a) || std::isinf(b)) return true;
        // The tolerance is relative for entries above 1 and absolute below: around 200 a
        // difference must exceed 0.0002 to count, around 0.01 it must exceed 0.000001.
        const float scale = std::max({std::fabs(a), std::fabs(b), 1.0F});
        if (std::fabs(a - b) > PROJECTION_TOLERANCE * scale) return true;
    }
    return false;
}

void writeVec3(float* at, const Vec3& v) {
    at[0] = v.x;
    at[1] = v.y;
    at[2] = v.z;
}

Vec3 lightColor(const scene::Light& light) {
    // Works on a copy, so the temperature tint does not build up in the light from call to call.
    Vec3 color = light.getColor();
    if (light.isUseColorTemperature()) {
        const Vec3& temperature = light.getColorTemperatureRGB();
        color.x *= temperature.x;
        color.y *= temperature.y;
        color.z *= temperature.z;
    }
    return color;
}

} // namespace

ClusterLightCulling::ClusterLightCulling(RenderPipeline* pipeline) : _pipeline(pipeline) {}

ClusterLightCulling::~ClusterLightCulling() {
    // Each program is torn down from the users to what they refer to: descriptor set and pipeline
    // state first, then the pipeline layout, the set layout and the shader. The null tests cover
    // an object whose initialize returned early or was never called.
    for (Program* program : {&_build, &_reset, &_culling}) {
        if (program->set) program->set->destroy();
        if (program->state) program->state->destroy();
        if (program->pipelineLayout) program->pipelineLayout->destroy();
        if (program->layout) program->layout->destroy();
        if (program->shader) program->shader->destroy();
        *program = Program();
    }
    if (_constantsBuffer) _constantsBuffer->destroy();
    _constantsBuffer = nullptr;
    _camera = nullptr;
}

void ClusterLightCulling::initialize(gfx::Device* device) {
    _device = device;
    if (!device || !device->hasFeature(gfx::Feature::COMPUTE_SHADER)) return;

    const uint32_t invocations = device->getCapabilities().maxComputeWorkGroupInvocations;
    // One z layer of a group is 16 x 8 = 128 invocations, so a limit of 256 allows two layers and
    // 512 allows four. A limit of 384 gives 2 layers, or 256 invocations per group. Each choice
    // divides the 24 z slices evenly, which the dispatch sizes rely on.
    _clusterZThreads = invocations < 256 ? 1 : (invocations < 512 ? 2 : 4);
    KS_LOG_INFO(" work group size: %dx%dx%d", static_cast<int>(CLUSTERS_X),
                static_cast<int>(CLUSTERS_Y), static_cast<int>(_clusterZThreads));

    _constantsBuffer = device->createBuffer(
        {gfx::BufferUsageBit::UNIFORM, gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST,
         CONSTANTS_BYTES, CONSTANTS_BYTES, gfx::BufferFlagBit::NONE});
    _lightBufferStride = LIGHT_SLOT_BYTES;
    // A group spans all 16 x 8 tiles, so x and y need one group each and z needs 24, 12 or 6
    // groups for 1, 2 or 4 threads.
    _buildDispatch = {1, 1, CLUSTERS_Z / _clusterZThreads, nullptr, 0};
    _resetDispatch = {1, 1, 1, nullptr, 0};
    _cullingDispatch = {1, 1, CLUSTERS_Z / _clusterZThreads, nullptr, 0};
    _resetBarrier = device->getGeneralBarrier({gfx::AccessFlagBit::COMPUTE_SHADER_WRITE,
                                               gfx::AccessFlagBit::COMPUTE_SHADER_READ_OTHER,
                                               gfx::BarrierType::FULL});

    // The programs bake _clusterZThreads into their local size, so it has to be settled before
    // these calls.
    initBuildProgram();
    initResetProgram();
    initCullingProgram();
    // Set last, so clusterLightCulling stays inert until all three programs exist.
    _initialized = true;
}

// Creates the GPU objects of one program in dependency order. The descriptor layout is derived
// from the blocks and buffers in info, so a resource declared there needs no second list here;
// each gets one compute-stage descriptor at its own binding number.
void ClusterLightCulling::makeProgram(Program& program, const gfx::ShaderInfo& info) {
    program.shader = _device->createShader(info);

    gfx::DescriptorSetLayoutInfo layoutInfo;
    for (const gfx::UniformBlock& block : info.blocks) {
        layoutInfo.bindings.push_back({block.binding,
                                       gfx::DescriptorType::UNIFORM_BUFFER,
                                       1,
                                       gfx::ShaderStageFlagBit::COMPUTE,
                                       {}});
    }
    for (const gfx::UniformStorageBuffer& buffer : info.buffers) {
        layoutInfo.bindings.push_back({buffer.binding,
                                       gfx::DescriptorType::STORAGE_BUFFER,
                                       1,
                                       gfx::ShaderStageFlagBit::COMPUTE,
                                       {}});
    }
    program.layout = _device->createDescriptorSetLayout(layoutInfo);
    program.set = _device->createDescriptorSet({program.layout.get()});
    program.pipelineLayout = _device->createPipelineLayout({{program.layout.get()}});

    gfx::PipelineStateInfo stateInfo;
    stateInfo.shader = program.shader.get();
    stateInfo.pipelineLayout = program.pipelineLayout.get();
    stateInfo.bindPoint = gfx::PipelineBindPoint::COMPUTE;
    program.state = _device->createPipelineState(stateInfo);
}

void ClusterLightCulling::initBuildProgram() {
    gfx::ShaderInfo info =
        computeProgram(clusterProgramSources(_device->getGfxAPI(), _clusterZThreads).build);
    info.blocks.push_back(constantsBlock());
    info.buffers.push_back(storageBuffer(1, "b_clustersBuffer", gfx::MemoryAccessBit::WRITE_ONLY));
    makeProgram(_build, info);
}

void ClusterLightCulling::initResetProgram() {
    gfx::ShaderInfo info =
        computeProgram(clusterProgramSources(_device->getGfxAPI(), _clusterZThreads).reset);
    // This program has no uniform block, so its buffer takes binding 0, where the other two
    // programs keep their constants.
    info.buffers.push_back(
        storageBuffer(0, "b_globalIndexBuffer", gfx::MemoryAccessBit::WRITE_ONLY));
    makeProgram(_reset, info);
}

void ClusterLightCulling::initCullingProgram() {
    gfx::ShaderInfo info =
        computeProgram(clusterProgramSources(_device->getGfxAPI(), _clusterZThreads).culling);
    info.blocks.push_back(constantsBlock());
    // cullingExecute repeats these binding numbers in its bindBuffer calls. The counter is
    // READ_WRITE because each cluster reserves its range with an atomic add, which returns the old
    // value.
    info.buffers = {
        storageBuffer(1, "b_ksLightsBuffer", gfx::MemoryAccessBit::READ_ONLY),
        storageBuffer(2, "b_clusterLightIndicesBuffer", gfx::MemoryAccessBit::WRITE_ONLY),
        storageBuffer(3, "b_clusterLightGridBuffer", gfx::MemoryAccessBit::WRITE_ONLY),
        storageBuffer(4, "b_clustersBuffer", gfx::MemoryAccessBit::READ_ONLY),
        storageBuffer(5, "b_globalIndexBuffer", gfx::MemoryAccessBit::READ_WRITE),
    };
    makeProgram(_culling, info);
}

// Dereferences _camera and _pipeline without a test, so both must be set; clusterLightCulling
// checks them first.
void ClusterLightCulling::update() {
    const scene::Camera* camera = _camera.get();
    const PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    const float shadingScale = sceneData ? sceneData->getShadingScale() : 1.0F;
    const Rect& viewport = camera->getViewport();
    const auto width = static_cast<float>(camera->getWidth()) * shadingScale;
    const auto height = static_cast<float>(camera->getHeight()) * shadingScale;

    // Clearing first keeps the last two floats of ks_nearFar, which nothing below writes, at zero.
    _constants.fill(0.0F);
    _constants[0] = camera->getNearClip();
    _constants[1] = camera->getFarClip();
    // The viewport rectangle is taken as fractions of the shaded size. With a camera 1920 wide, a
    // shading scale of 0.5 and viewport.width 0.5, _constants[6] becomes 0.5 * 960 = 480 pixels.
    _constants[4] = viewport.x * width;
    _constants[5] = viewport.y * height;
    _constants[6] = viewport.width * width;
    _constants[7] = viewport.height * height;
    std::memcpy(&_constants[8], camera->getMatView().m, sizeof(float) * 16);
    std::memcpy(&_constants[24], camera->getMatProjInv().m, sizeof(float) * 16);
    if (_constantsBuffer) _constantsBuffer->update(_constants.data(), CONSTANTS_BYTES);

    updateLights();

    const Mat4& projection = camera->getMatProj();
    // The vector serves as an optional value: empty means that no projection has been recorded
    // yet, so there is nothing to compare with.
    if (_lastProjection.empty()) {
        _rebuildClusters = true;
        _lastProjection.resize(1);
    } else {
        _rebuildClusters = projectionChanged(_lastProjection[0], projection);
    }
    _lastProjection[0] = projection;
}

// Gathers the lights in the order sphere, spot, point, ranged directional, then packs them into
// 16-float slots in the same order. The index that the culling program writes for a light is
// therefore its position in _validLights.
void ClusterLightCulling::updateLights() {
    // Cleared before the early return below, so a camera without a scene or frustum ends with an
    // empty list and gets no passes, not the lights of the previous call.
    _validLights.clear();
    const scene::Camera* camera = _camera.get();
    const scene::RenderScene* scene = camera->getScene();
    const geometry::Frustum* frustum = camera->getFrustum();
    if (!scene || !frustum) return;

    // Spot lights go through this test with their full range sphere as well, which can admit one
    // whose cone misses the view; the cone itself is tested per cluster in the culling program.
    const auto touches = [frustum](const Vec3& position, float range) {
        return geometry::Sphere(position.x, position.y, position.z, range).intersect(*frustum) != 0;
    };
    for (const auto& light : scene->getSphereLights()) {
        if (touches(light->getPosition(), light->getRange())) _validLights.push_back(light.get());
    }
    for (const auto& light : scene->getSpotLights()) {
        if (touches(light->getPosition(), light->getRange())) _validLights.push_back(light.get());
    }
    for (const auto& light : scene->getPointLights()) {
        if (touches(light->getPosition(), light->getRange())) _validLights.push_back(light.get());
    }
    // Half extents of 0.5 make a cube of side 1 around the origin, so the node's world matrix
    // alone decides the size and place of a ranged light's volume.
    const geometry::AABB unitBox(0.0F, 0.0F, 0.0F, 0.5F, 0.5F, 0.5F);
    for (const auto& light : scene->getRangedDirLights()) {
        Node* node = light->getNode();
        if (!node) continue; // no transform to place its box by
        // Has to come before getWorldMatrix, so that the box follows the node's latest changes.
        node->updateWorldTransform();
        geometry::AABB box;
        unitBox.transform(node->getWorldMatrix(), &box);
        if (geometry::intersectsAabbFrustum(box, *frustum)) _validLights.push_back(light.get());
    }

    const auto count = static_cast<uint32_t>(_validLights.size());
    // Capacity grows in powers of two and does not shrink, so small changes in the light count do
    // not recreate the GPU buffer. Five lights on a capacity of 4 set it to 8, which means 8 * 16
    // = 128 floats here and a buffer of 8 * 64 = 512 bytes in cullingSetup.
    if (count > _lightBufferCount) {
        _lightBufferResized = true;
        _lightBufferCount = nextPow2(count);
        _lightBufferData.resize(static_cast<size_t>(LIGHT_SLOT_FLOATS) * _lightBufferCount, 0.0F);
    }

    const PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    const bool hdr = sceneData && sceneData->isHDR();
    const float exposure = camera->getExposure();
    // HDR values are scaled by exposure and the light meter scale, while LDR values pass
    // unchanged. A luminance of 2 with exposure 0.0001 and scale 10000 gives 2.
    const auto intensity = [&](float hdrValue, float ldrValue) {
        return hdr ? hdrValue * exposure * _lightMeterScale : ldrValue;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const scene::Light* light = _validLights[i];
        // The shader sees a slot as four vec4: position and type code, colour and intensity, size
        // with range and cone, then direction. Slots are reused without clearing, so a case must
        // write each float the shader reads for its type, or it would pick up values of an earlier
        // light.
        float* slot = &_lightBufferData[static_cast<size_t>(LIGHT_SLOT_FLOATS) * i];
        writeVec3(&slot[4], lightColor(*light));
        switch (light->getType()) {
        case scene::LightType::SPHERE: {
            const auto* sphere = static_cast<const scene::SphereLight*>(light);
            writeVec3(&slot[0], sphere->getPosition());
            // The type codes travel as floats, so the culling program compares them against
            // midpoints, such as 1.5 to 2.5 for a spot light.
            slot[3] = 1.0F;
            slot[7] = intensity(sphere->getLuminanceHDR(), sphere->getLuminanceLDR());
            slot[8] = sphere->getSize();
            slot[9] = sphere->getRange();
            slot[10] = 0.0F;
            break;
        }
        case scene::LightType::SPOT: {
            const auto* spot = static_cast<const scene::SpotLight*>(light);
            writeVec3(&slot[0], spot->getPosition());
            slot[3] = 2.0F;
            slot[7] = intensity(spot->getLuminanceHDR(), spot->getLuminanceLDR());
            slot[8] = spot->getSize();
            slot[9] = spot->getRange();
            // The culling program uses this value as a cosine and derives the sine from it, so an
            // angle in radians would not work here.
            slot[10] = spot->getSpotAngle();
            writeVec3(&slot[12], spot->getDirection());
            break;
        }
        case scene::LightType::POINT: {
            const auto* point = static_cast<const scene::PointLight*>(light);
            writeVec3(&slot[0], point->getPosition());
            slot[3] = 3.0F;
            slot[7] = intensity(point->getLuminanceHDR(), point->getLuminanceLDR());
            slot[8] = 0.0F;
            slot[9] = point->getRange();
            slot[10] = 0.0F;
            slot[11] = 0.0F;
            break;
        }
        case scene::LightType::RANGED_DIRECTIONAL: {
            const auto* ranged = static_cast<const scene::RangedDirectionalLight*>(light);
            writeVec3(&slot[0], ranged->getPosition());
            slot[3] = 4.0F;
            slot[7] = intensity(ranged->getIlluminanceHDR(), ranged->getIlluminanceLDR());
            // The right axis takes the place of size, range and cone. The culling program accepts
            // type 4 before it looks at the range, so it does not mistake the axis for one.
            writeVec3(&slot[8], ranged->getRight());
            slot[11] = 0.0F;
            writeVec3(&slot[12], ranged->getDirection());
            // If this light sits in slot 0, the zero is replaced by the light count after the
            // loop, which is why the count has to be written last.
            slot[15] = 0.0F;
            break;
        }
        default: break;
        }
    }
    // The culling program reads the light count from the first slot's last float.
    if (count > 0) _lightBufferData[15] = static_cast<float>(count);
}

void ClusterLightCulling::clusterLightCulling(scene::Camera* camera) {
    if (!_initialized || !camera || !_pipeline) return;
    const PipelineUBO* ubo = _pipeline->getPipelineUBO();
    if (!ubo || ubo->getCameraBlockOffset() != 0) return;

    // Holds a reference to the camera for update(), and beyond it until another camera replaces it
    // or this object is destroyed.
    _camera = camera;
    update();
    if (_validLights.empty()) return;

    struct BuildData {
        BufferHandle clusterBuffer;
        BufferHandle globalIndexBuffer;
    };
    struct CullingData {
        BufferHandle lightBuffer;
        BufferHandle lightIndexBuffer;
        BufferHandle lightGridBuffer;
        BufferHandle clusterBuffer;
        BufferHandle globalIndexBuffer;
    };
    FrameGraph& graph = _pipeline->getFrameGraph();

    // Looks each buffer up on the blackboard before creating it, so one that is already registered
    // is used again. The handle returned by write replaces the stored one, so the culling pass
    // looks up the version written here.
    const auto buildSetup = [this](framegraph::GraphPassBuilder& builder, BuildData& data) {
        data.clusterBuffer = BufferHandle(builder.lookupBlackboard(fgStrHandleClusterBuffer));
        if (!data.clusterBuffer.isValid()) {
            data.clusterBuffer = builder.create<BufferResource>(
                fgStrHandleClusterBuffer,
                storageBufferInfo(gfx::MemoryUsageBit::DEVICE, CLUSTER_BUFFER_BYTES,
                                  CLUSTER_BUFFER_BYTES));
            builder.storeBlackboard(fgStrHandleClusterBuffer, data.clusterBuffer);
        }
        // The same flag guards the build dispatch in buildExecute, so the write access asked for
        // there has been declared here.
        if (_rebuildClusters) {
            data.clusterBuffer = builder.write(data.clusterBuffer);
            builder.storeBlackboard(fgStrHandleClusterBuffer, data.clusterBuffer);
        }
        data.globalIndexBuffer =
            BufferHandle(builder.lookupBlackboard(fgStrHandleGlobalIndexBuffer));
        if (!data.globalIndexBuffer.isValid()) {
            data.globalIndexBuffer = builder.create<BufferResource>(
                fgStrHandleGlobalIndexBuffer,
                storageBufferInfo(gfx::MemoryUsageBit::DEVICE, GLOBAL_INDEX_BUFFER_BYTES,
                                  GLOBAL_INDEX_BUFFER_BYTES));
            builder.storeBlackboard(fgStrHandleGlobalIndexBuffer, data.globalIndexBuffer);
        }
        data.globalIndexBuffer = builder.write(data.globalIndexBuffer);
        builder.storeBlackboard(fgStrHandleGlobalIndexBuffer, data.globalIndexBuffer);
    };
    const auto buildExecute = [this](const BuildData& data,
                                     const framegraph::PassResources& table) {
        if (_pipeline->getCommandBuffers().empty()) return;
        gfx::CommandBuffer* cmdBuff = _pipeline->getCommandBuffers()[0];
        if (_rebuildClusters) {
            _build.set->bindBuffer(0, _constantsBuffer.get(), 0);
            _build.set->bindBuffer(1, table.getWrite(data.clusterBuffer), 0);
            _build.set->update();
            cmdBuff->bindPipelineState(_build.state.get());
            cmdBuff->bindDescriptorSet(0, _build.set.get(), 0, nullptr);
            cmdBuff->dispatch(_buildDispatch);
        }
        // The counter is zeroed even when the bounds are kept, because the culling program appends
        // from its current value. Left at the previous total, new ranges would start there and run
        // on through the index buffer.
        _reset.set->bindBuffer(0, table.getWrite(data.globalIndexBuffer), 0);
        _reset.set->update();
        cmdBuff->bindPipelineState(_reset.state.get());
        cmdBuff->bindDescriptorSet(0, _reset.set.get(), 0, nullptr);
        cmdBuff->dispatch(_resetDispatch);
        // Must follow the reset dispatch: the culling program reads the counter through its atomic
        // add and could otherwise see the old total.
        cmdBuff->pipelineBarrier(_resetBarrier, nullptr, nullptr, 0, nullptr, nullptr, 0);
    };

    const auto cullingSetup = [this](framegraph::GraphPassBuilder& builder, CullingData& data) {
        data.lightBuffer = BufferHandle(builder.lookupBlackboard(fgStrHandleLightBuffer));
        // A grown light list needs a larger buffer even if the blackboard still holds a valid
        // handle. The flag is cleared here and not in updateLights, so the request lasts until a
        // buffer of the new size has been created.
        if (!data.lightBuffer.isValid() || _lightBufferResized) {
            data.lightBuffer = builder.create<BufferResource>(
                fgStrHandleLightBuffer,
                storageBufferInfo(gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST,
                                  _lightBufferStride * _lightBufferCount, _lightBufferStride));
            builder.storeBlackboard(fgStrHandleLightBuffer, data.lightBuffer);
            _lightBufferResized = false;
        }
        data.lightBuffer = builder.read(data.lightBuffer);
        builder.storeBlackboard(fgStrHandleLightBuffer, data.lightBuffer);

        // The handle is stored once, after write, so the blackboard gets the written version
        // whether the buffer was found or just created.
        const auto writeCreated = [&builder](const NameHandle& name, uint32_t size) {
            auto handle = BufferHandle(builder.lookupBlackboard(name));
            if (!handle.isValid()) {
                handle = builder.create<BufferResource>(
                    name, storageBufferInfo(gfx::MemoryUsageBit::DEVICE, size, size));
            }
            handle = builder.write(handle);
            builder.storeBlackboard(name, handle);
            return handle;
        };
        // There is room for the worst case: 3072 clusters with 100 lights each, at 4 bytes an
        // index, take 1,228,800 of the 2,457,600 bytes.
        data.lightIndexBuffer = writeCreated(fgStrHandleLightIndexBuffer, LIGHT_INDEX_BUFFER_BYTES);
        data.lightGridBuffer = writeCreated(fgStrHandleLightGridBuffer, LIGHT_GRID_BUFFER_BYTES);

        // There is no fallback creation for these two buffers: buildSetup registers both, even
        // when the bounds are not rewritten, so it has to run first.
        data.clusterBuffer =
            builder.read(BufferHandle(builder.lookupBlackboard(fgStrHandleClusterBuffer)));
        builder.storeBlackboard(fgStrHandleClusterBuffer, data.clusterBuffer);
        data.globalIndexBuffer =
            builder.read(BufferHandle(builder.lookupBlackboard(fgStrHandleGlobalIndexBuffer)));
        builder.storeBlackboard(fgStrHandleGlobalIndexBuffer, data.globalIndexBuffer);
    };
    const auto cullingExecute = [this](const CullingData& data,
                                       const framegraph::PassResources& table) {
        if (_pipeline->getCommandBuffers().empty()) return;
        gfx::CommandBuffer* cmdBuff = _pipeline->getCommandBuffers()[0];
        gfx::Buffer* lightBuffer = table.getRead(data.lightBuffer);
        if (lightBuffer) {
            // Whole floats only, and never past the buffer the pool handed out.
            const auto bytes = static_cast<uint32_t>(_lightBufferData.size() * sizeof(float)) & ~3U;
            // The array covers the full capacity, so slots past the current lights are uploaded
            // too, perhaps with old contents. The shader stops at the count held in slot 0 and
            // does not read them.
            lightBuffer->update(_lightBufferData.data(), std::min(bytes, lightBuffer->getSize()));
        }
        _culling.set->bindBuffer(0, _constantsBuffer.get(), 0);
        _culling.set->bindBuffer(1, lightBuffer, 0);
        _culling.set->bindBuffer(2, table.getWrite(data.lightIndexBuffer), 0);
        _culling.set->bindBuffer(3, table.getWrite(data.lightGridBuffer), 0);
        _culling.set->bindBuffer(4, table.getRead(data.clusterBuffer), 0);
        _culling.set->bindBuffer(5, table.getRead(data.globalIndexBuffer), 0);
        _culling.set->update();
        cmdBuff->bindPipelineState(_culling.state.get());
        cmdBuff->bindDescriptorSet(0, _culling.set.get(), 0, nullptr);
        cmdBuff->dispatch(_cullingDispatch);
    };

    // The insert points 80 and 81 put the build pass first, since the culling pass reads the
    // bounds and the counter.
    graph.addPass<BuildData>(BUILD_INSERT_POINT, fgStrHandleClusterBuildPass, buildSetup,
                             buildExecute);
    graph.addPass<CullingData>(CULLING_INSERT_POINT, fgStrHandleClusterCullingPass, cullingSetup,
                               cullingExecute);
}

} // namespace ks::pipeline
