// Skinned models: a frame's updateTransform + updateUBOs for 100 models of 64 joints each, every
// joint moving, when all models animate one shared skeleton (each joint matrix computed once and
// shared through the joint-transform cache) against 100 separate skeletons.

#include "bench/RatioReporter.h"
#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/Skeleton.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/models/SkinningModel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;

// Main brings up the script engine, an empty graphics device and the joint uniform layout, in that
// order, before any model exists. Each benchmark run then builds one mesh, one ks::Skeleton and
// either one node tree or one per model, and binds every model to its tree. The variants differ
// only in the number of trees, since the Skeleton object is common to all models in both. A timed
// frame moves the joints of every tree first and updates the models after.
constexpr uint32_t JOINTS = 64;
constexpr uint32_t MODELS = 100;

template <typename T>
void put(std::vector<uint8_t>& bytes, size_t at, T value) {
    // Growing fills with zeros, so bytes that are skipped over read as 0 until something writes
    // them.
    if (bytes.size() < at + sizeof(T)) bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

ks::Mesh::IVertexBundle bundle(uint32_t offset, uint32_t count, uint32_t stride, const char* name,
                               ks::gfx::Format format) {
    ks::Mesh::IVertexBundle b;
    b.view = {offset, count * stride, count, stride};
    ks::gfx::Attribute a;
    a.name = name;
    a.format = format;
    b.attributes = {a};
    return b;
}

// One vertex per joint, fully weighted on it, so every joint has a bone box.
IntrusivePtr<ks::Mesh> skinnedMesh() {
    std::vector<uint8_t> bytes;
    // The three blocks lie one after another: positions at 0, joint indices at 64 * 12 = 768,
    // weights at 768 + 64 * 8 = 1280, ending at 2304.
    const uint32_t jointsAt = JOINTS * 12;
    const uint32_t weightsAt = jointsAt + JOINTS * 8;
    for (uint32_t j = 0; j < JOINTS; ++j) {
        // Only x is written; y and z stay zero from the resize, which puts vertex j at (j, 0, 0).
        put(bytes, j * 12, float(j));
        for (uint32_t c = 0; c < 4; ++c) {
            // The three unused influences name joint 0 with weight 0, so they add nothing.
            put(bytes, jointsAt + j * 8 + c * 2, uint16_t(c == 0 ? j : 0));
            put(bytes, weightsAt + j * 16 + c * 4, c == 0 ? 1.0F : 0.0F);
        }
    }
    ks::Mesh::IStruct layout;
    layout.vertexBundles = {bundle(0, JOINTS, 12, "a_position", ks::gfx::Format::RGB32F),
                            bundle(jointsAt, JOINTS, 8, "a_joints", ks::gfx::Format::RGBA16UI),
                            bundle(weightsAt, JOINTS, 16, "a_weights", ks::gfx::Format::RGBA32F)};
    ks::Mesh::ISubMesh primitive;
    // Positions in layout.vertexBundles above; reordering that list means changing these too.
    primitive.vertexBundelIndices = {0, 1, 2};
    layout.primitives.push_back(primitive);
    ks::Uint8Array data(static_cast<uint32_t>(bytes.size()));
    std::memcpy(data.data(), bytes.data(), bytes.size());
    IntrusivePtr<ks::Mesh> mesh = new ks::Mesh();
    mesh->reset({layout, data});
    return mesh;
}

// 64 joints in a binary tree under a root: joint k hangs under joint (k - 1) / 2.
struct Rig {
    IntrusivePtr<ks::Node> root;
    std::vector<IntrusivePtr<ks::Node>> joints;
};

Rig makeRig(ks::Skeleton* skeleton) {
    Rig rig;
    rig.root = new ks::Node("root");
    std::vector<std::string> paths;
    for (uint32_t k = 0; k < JOINTS; ++k) {
        IntrusivePtr<ks::Node> node = new ks::Node("j" + std::to_string(k));
        // A parent's index is below its child's, so it is already in the list: joint 4 hangs under
        // joint 1, giving the path "j0/j1/j4". The root's name is not part of the paths, as the
        // root itself is what bindSkeleton receives.
        node->setParent(k == 0 ? rig.root.get() : rig.joints[(k - 1) / 2].get());
        paths.push_back(k == 0 ? node->getName() : paths[(k - 1) / 2] + "/" + node->getName());
        rig.joints.push_back(node);
    }
    // Only the first rig fills the skeleton. Later rigs repeat the same names and shape, so the
    // same paths fit them all.
    if (skeleton->getJoints().empty()) {
        skeleton->setJoints(paths);
        skeleton->setBindposes(std::vector<ks::Mat4>(JOINTS));
    }
    return rig;
}

void BM_SkinnedFrame(benchmark::State& state, bool shared) {
    IntrusivePtr<ks::Skeleton> skeleton = new ks::Skeleton();
    IntrusivePtr<ks::Mesh> mesh = skinnedMesh();
    std::vector<Rig> rigs;
    rigs.push_back(makeRig(skeleton.get()));
    if (!shared) {
        for (uint32_t m = 1; m < MODELS; ++m) rigs.push_back(makeRig(skeleton.get()));
    }
    std::vector<IntrusivePtr<ks::SkinningModel>> models;
    for (uint32_t m = 0; m < MODELS; ++m) {
        const Rig& rig = rigs[shared ? 0 : m];
        IntrusivePtr<ks::SkinningModel> model = new ks::SkinningModel();
        model->bindSkeleton(skeleton.get(), rig.root.get(), mesh.get());
        models.push_back(model);
    }
    uint32_t stamp = 0;
    for (auto _ : state) {
        // A new value each frame, the same for all models within it, so work done for one model
        // can be recognised as current by the next.
        ++stamp;
        ks::Node::resetChangedFlags();
        for (const Rig& rig : rigs) {
            // x runs through 0 to 7 and wraps, 7 being followed by 0, so it differs from the
            // previous frame's. These moves are timed too: 64 a frame when shared, 6,400 when
            // separate.
            for (const auto& joint : rig.joints) joint->setPosition(float(stamp & 7), 1, 0);
        }
        for (const auto& model : models) {
            model->updateTransform(stamp);
            model->updateUBOs(stamp);
        }
    }
    // Outside the timed loop, while the rigs, mesh and skeleton the models were bound to are still
    // held.
    for (const auto& model : models) model->destroy();
}

BENCHMARK_CAPTURE(BM_SkinnedFrame, separate, false)->Name("skinned_100x64_shared/baseline");
BENCHMARK_CAPTURE(BM_SkinnedFrame, shared, true)->Name("skinned_100x64_shared/ours");

} // namespace

int main(int argc, char** argv) {
    // Mesh blobs are script buffers: the engine must run.
    auto* engine = new se::ScriptEngine();
    // No native classes are needed here, so the callback just reports success.
    engine->addRegisterCallback([](se::Object*) { return true; });
    if (!engine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    int result = 0;
    {
        // The inner block ends the device's life before the script engine is deleted.
        ks::gfx::EmptyDevice device;
        device.initialize(ks::gfx::DeviceInfo());
        // Capacity and layout use the same JOINTS as the rigs, so they have to change together.
        ks::pipeline::SkinningJointCapacity::jointUniformCapacity = JOINTS;
        ks::pipeline::UBOSkinning::initLayout(JOINTS);
        result = ks::bench::runWithRatios(argc, argv);
        device.destroy();
    }
    delete engine;
    return result;
}
