#include "kestrel/renderer/pipeline/common/SceneCulling.h"

#include "kestrel/foundation/CpuFeatures.h"
#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/FrustumLanes.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/foundation/geometry/Plane.h"
#include "kestrel/foundation/geometry/Sphere.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/LodStateCache.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace ks::pipeline {

namespace {

constexpr uint32_t SKYBOX_FLAG = 8;
constexpr uint32_t SHADOW_TYPE_SHADOW_MAP = 1;
constexpr int32_t CSM_OPTIMIZATION_REMOVE_DUPLICATES = 2;

// Depth along the camera's forward axis of a position, with the sums of modelDepth.
inline float depthAlong(const Vec3& position, const Vec3& eye, const Vec3& forward) {
    const float x = position.x - eye.x;
    const float y = position.y - eye.y;
    const float z = position.z - eye.z;
    return x * forward.x + y * forward.y + z * forward.z;
}

float modelDepth(const scene::Camera* camera, scene::Model* model) {
    Node* node = model->getNode();
    if (!node) return 0.0F;
    const geometry::AABB* bounds = model->getWorldBounds();
    Node* transform = model->getTransform() ? model->getTransform() : node;
    const Vec3 position = bounds ? bounds->center : transform->getWorldPosition();
    Vec3 offset;
    Vec3::subtract(position, camera->getPosition(), offset);
    return Vec3::dot(offset, camera->getForward());
}

bool isModelVisible(const scene::Model* model, uint32_t visibility) {
    const Node* node = model->getNode();
    // A camera that sees every layer sees every node's, without reading the node.
    if (node && (visibility == ~0U || (node->getLayer() & ~visibility) == 0)) return true;
    return (model->getVisFlags() & visibility) != 0;
}

// The scene and the scene data culling reads; both are needed, so a camera without a scene (or
// a pipeline without scene data) culls nothing in.
bool cullingInputs(const PipelineSceneData* data, const scene::Camera* camera, const char* routine,
                   scene::RenderScene*& scene) {
    scene = camera ? camera->getScene() : nullptr;
    if (scene && data) return true;
    KS_LOG_WARNING("%s: %s, nothing is culled in", routine,
                   scene ? "the pipeline has no scene data" : "the camera has no scene");
    return false;
}

void clearSceneLists(PipelineSceneData* data) {
    data->clearRenderObjects();
    if (CSMLayers* layers = data->getCSMLayers()) {
        layers->clearCastShadowObjects();
        layers->clearLayerObjects();
    }
}

// A caster goes into both of the shadow layers' lists.
void addCasterTo(CSMLayers& layers, const RenderObject& object) {
    layers.addCastShadowObject(object);
    layers.addLayerObject(object);
}

void addCaster(PipelineSceneData* data, const scene::Camera* camera, scene::Model* model) {
    if (CSMLayers* layers = data->getCSMLayers()) {
        addCasterTo(*layers, {modelDepth(camera, model), model});
    }
}

constexpr size_t PREFETCH_MODEL = 16;
constexpr size_t PREFETCH_PARTS = 8;

// The walk reads each model, then its node's layer (unless the camera sees every layer) and its
// box, which live elsewhere: the model is asked for some steps ahead and its node and box a few
// steps later, from the model's lines that have arrived by then. For an index with
// PREFETCH_MODEL models after it. Hints only; inlined by force, since a helper doing nothing but
// hints is taken for a call without effect and dropped.
[[gnu::always_inline]] inline void prefetchModelAhead(const IntrusivePtr<scene::Model>* models,
                                                      size_t index, bool layers) {
    // The fields culling reads lie in the model's first line (models are line-aligned).
    __builtin_prefetch(models[index + PREFETCH_MODEL].get());
    const scene::Model* model = models[index + PREFETCH_PARTS].get();
    const Node* node = layers ? model->getNode() : nullptr;
    if (node) __builtin_prefetch(&node->getSharedBlock());
    if (const geometry::AABB* bounds = model->getWorldBounds()) __builtin_prefetch(&bounds->center);
}

bool sphereTouches(const Vec3& position, float range, const geometry::Frustum& frustum) {
    const geometry::Sphere sphere(position.x, position.y, position.z, range);
    return geometry::intersectsSphereFrustum(sphere, frustum) != 0;
}

// What the linear culling walk reads besides the models.
struct CullWalk {
    const scene::Camera* camera;
    const scene::RenderScene* scene;
    const geometry::FrustumLanes* lanes; // null without a frustum
    uint32_t visibility;
    bool lodControls;
};

// Where the walk puts what it finds: a sink takes the models it may (before any other test),
// the casters among them, and the ones the camera sees, unbounded or by their box.

// The classic pipeline's lists: every caster into the shadow layers, what the camera sees with
// its depth into the render objects, written in place.
struct SceneDataSink {
    static constexpr bool PROJECTS = false;
    PipelineSceneData* data;
    const scene::Camera* camera;
    RenderObject* out;
    Vec3 eye;
    Vec3 forward;

    static bool takes(const scene::Model* /*model*/) { return true; }
    void caster(scene::Model* model) const {
        if (model->isCastShadow()) addCaster(data, camera, model);
    }
    void unbounded(scene::Model* model) { *out++ = {modelDepth(camera, model), model}; }
    void bounded(scene::Model* model, const Node* node, const geometry::AABB& bounds) {
        // A bounded model's depth is its box centre's (modelDepth's rule; a model without a
        // node is at depth 0).
        *out++ = {node ? depthAlong(bounds.center, eye, forward) : 0.0F, model};
    }
};

// The render graph's culled list: models with a node (casters only for a shadow query), their
// boxes projected first for planar shadows.
struct ModelListSink {
    static constexpr bool PROJECTS = true;
    const void** out;
    const Mat4* projection; // null: the boxes as they are
    bool castersOnly;

    bool takes(const scene::Model* model) const {
        return model->getNode() != nullptr && (!castersOnly || model->isCastShadow());
    }
    static void caster(scene::Model* /*model*/) {}
    void unbounded(scene::Model* model) { *out++ = model; }
    void bounded(scene::Model* model, const Node* /*node*/, const geometry::AABB& /*bounds*/) {
        *out++ = model;
    }
};

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__AVX2__)
// Processors with AVX2 take both groups of four planes in one step (broadcasts from a register
// spare each coordinate of a box's centre two shuffles): the same sums as FrustumLanes::touches
// lane by lane, in the same order and without fused steps, so the same answers. The walk is built a
// second time for them and chosen once.
#define KS_WIDE_BOX_TEST 1
using Float8 = float __attribute__((vector_size(32)));
using Int8 = int32_t __attribute__((vector_size(32)));

// The two groups of a lane array side by side in one vector; no function takes or gives one, so
// nothing else is built for them.
#define KS_BOTH_GROUPS(name, lanes) \
    Float8 name;                    \
    std::memcpy(&name, &(lanes)[0], sizeof(name))

[[gnu::always_inline]] inline bool touchesWide(const geometry::FrustumLanes& lanes,
                                               const Vec3& center, const Vec3& halfExtents) {
    static_assert(geometry::FrustumLanes::GROUPS == 2);
    KS_BOTH_GROUPS(nx, lanes.nx);
    KS_BOTH_GROUPS(ny, lanes.ny);
    KS_BOTH_GROUPS(nz, lanes.nz);
    KS_BOTH_GROUPS(ax, lanes.ax);
    KS_BOTH_GROUPS(ay, lanes.ay);
    KS_BOTH_GROUPS(az, lanes.az);
    KS_BOTH_GROUPS(d, lanes.d);
    const Float8 distance = nx * center.x + ny * center.y + nz * center.z;
    const Float8 radius = ax * halfExtents.x + ay * halfExtents.y + az * halfExtents.z;
    const Int8 behind = distance + radius < d;
    const geometry::FrustumLanes::Int4 either =
        __builtin_shufflevector(behind, behind, 0, 1, 2, 3) |
        __builtin_shufflevector(behind, behind, 4, 5, 6, 7);
    return geometry::FrustumLanes::laneBits(either) == 0;
}
#undef KS_BOTH_GROUPS

// Processors with AVX-512 test a box against two cameras in one step: each camera's two groups
// of four planes in one half of a 512-bit vector, lane by lane the sums of touchesWide in the
// same order. The walk that takes them is built without fused steps (the target has them).
#define KS_PAIRED_BOX_TEST 1
using Float16 = float __attribute__((vector_size(64)));

struct PairedLanes {
    Float16 nx, ny, nz, ax, ay, az, d;
};

// A camera's lanes into one half of a pair: the half's lanes stay planes every box passes when
// the camera has no frustum (or there is no second camera).
inline void fillPairHalf(PairedLanes& pair, size_t half, const geometry::FrustumLanes* lanes) {
    for (size_t i = 0; i != 8; ++i) {
        const size_t at = half * 8 + i;
        const size_t g = i / 4;
        const size_t lane = i % 4;
        pair.nx[at] = lanes ? lanes->nx[g][lane] : 0.0F;
        pair.ny[at] = lanes ? lanes->ny[g][lane] : 0.0F;
        pair.nz[at] = lanes ? lanes->nz[g][lane] : 0.0F;
        pair.ax[at] = lanes ? lanes->ax[g][lane] : 0.0F;
        pair.ay[at] = lanes ? lanes->ay[g][lane] : 0.0F;
        pair.az[at] = lanes ? lanes->az[g][lane] : 0.0F;
        pair.d[at] = lanes ? lanes->d[g][lane] : -std::numeric_limits<float>::infinity();
    }
}

// Bit i set when the box lies wholly behind lane i's plane: the pair's first camera touches it
// when the low eight bits are clear, the second when the high eight are. Not inlined by force:
// its caller's body takes it only once inlined into the walk built for the target.
__attribute__((target("avx512f"))) inline uint32_t behindPair(const PairedLanes& pair,
                                                              const Vec3& center,
                                                              const Vec3& halfExtents) {
    const Float16 distance = pair.nx * center.x + pair.ny * center.y + pair.nz * center.z;
    const Float16 radius =
        pair.ax * halfExtents.x + pair.ay * halfExtents.y + pair.az * halfExtents.z;
    // distance + radius < d, lane by lane (the less-than of touchesWide), straight into bits.
    constexpr int LESS_THAN = 1;        // _CMP_LT_OS
    constexpr int CURRENT_ROUNDING = 4; // _MM_FROUND_CUR_DIRECTION
    return __builtin_ia32_cmpps512_mask(distance + radius, pair.d, LESS_THAN, 0xFFFF,
                                        CURRENT_ROUNDING);
}
#endif

// The linear walk over the scene's models. Plain is known beforehand: the camera sees every
// layer, no model is under a level-of-detail group and there is a frustum; the walk then asks
// none of the three per model (a model with a node is seen on every layer, one without by its
// flags). Wide takes the box test of 256-bit vectors, for a caller built for them.
template <bool Plain, bool Wide, class Sink>
[[gnu::always_inline]] inline void walkModelsBody(const CullWalk& walk,
                                                  const IntrusivePtr<scene::Model>* items,
                                                  size_t count, Sink& given) {
    // A copy no call can reach: the list's end stays in a register.
    Sink sink = given;
    const scene::Camera* camera = walk.camera;
    const geometry::FrustumLanes* lanes = walk.lanes;
    const bool readsLayers = !Plain && walk.visibility != ~0U;
    const auto visit = [&](scene::Model * model) __attribute__((always_inline)) {
        if (!model->isEnabled() || !sink.takes(model)) return;
        if (!Plain && walk.lodControls && walk.scene->isCulledByLod(camera, model)) return;
        sink.caster(model);
        const Node* node = model->getNode();
        if (Plain ? !node && model->getVisFlags() == 0 : !isModelVisible(model, walk.visibility))
            return;
        const geometry::AABB* bounds = model->getWorldBounds();
        if (bounds == nullptr) {
            sink.unbounded(model);
            return;
        }
        if (!Plain && lanes == nullptr) return;
        const auto touches = [&](const geometry::AABB& box) __attribute__((always_inline)) {
#ifdef KS_WIDE_BOX_TEST
            return Wide ? touchesWide(*lanes, box.center, box.halfExtents)
                        : lanes->touches(box.center, box.halfExtents);
#else
            return lanes->touches(box.center, box.halfExtents);
#endif
        };
        if constexpr (Sink::PROJECTS) {
            if (sink.projection) {
                geometry::AABB projected;
                bounds->transform(*sink.projection, &projected);
                if (touches(projected)) sink.bounded(model, node, *bounds);
                return;
            }
        }
        if (touches(*bounds)) sink.bounded(model, node, *bounds);
    };
    // The hints go to models far enough ahead to exist, so the long stretch asks no bound
    // question for them.
    size_t index = 0;
    for (; index + PREFETCH_MODEL < count; ++index) {
        prefetchModelAhead(items, index, readsLayers);
        visit(items[index].get());
    }
    for (; index != count; ++index) visit(items[index].get());
    given = sink;
}

template <bool Plain, class Sink>
void walkModels(const CullWalk& walk, const IntrusivePtr<scene::Model>* items, size_t count,
                Sink& sink) {
    walkModelsBody<Plain, false>(walk, items, count, sink);
}

#ifdef KS_WIDE_BOX_TEST
template <bool Plain, class Sink>
__attribute__((target("avx2"))) void walkModelsWide(const CullWalk& walk,
                                                    const IntrusivePtr<scene::Model>* items,
                                                    size_t count, Sink& sink) {
    walkModelsBody<Plain, true>(walk, items, count, sink);
}

bool hasWideVectors() {
    static const bool has = wideVectorPathsAllowed() && __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif

template <bool Plain, class Sink>
void walkModelsOnce(const CullWalk& walk, const IntrusivePtr<scene::Model>* items, size_t count,
                    Sink& sink) {
#ifdef KS_WIDE_BOX_TEST
    if (hasWideVectors()) {
        walkModelsWide<Plain>(walk, items, count, sink);
        return;
    }
#endif
    walkModels<Plain>(walk, items, count, sink);
}

// The one linear walk of both pipelines: the camera's scene through its frustum into the sink.
// Most cameras see every layer of a scene without level-of-detail groups, through a frustum:
// that walk asks none of the three per model.
template <class Sink>
void walkScene(const scene::RenderScene& scene, const scene::Camera& camera,
               const geometry::Frustum* frustum, Sink& sink) {
    std::optional<geometry::FrustumLanes> flat;
    if (frustum) flat.emplace(*frustum);
    // Asked once: with no model under a level-of-detail group, isCulledByLod is false for all.
    const scene::LodStateCache* lodCache = scene.getLodStateCache();
    const bool lodControls = lodCache && lodCache->controlsAnyModel();
    const uint32_t visibility = camera.getVisibility();
    const CullWalk walk{&camera, &scene, flat ? &*flat : nullptr, visibility, lodControls};
    const std::vector<IntrusivePtr<scene::Model>>& models = scene.getModels();
    if (visibility == ~0U && !lodControls && flat) {
        walkModelsOnce<true>(walk, models.data(), models.size(), sink);
    } else {
        walkModelsOnce<false>(walk, models.data(), models.size(), sink);
    }
}

// The cameras one walk culls together, at most this many (a frame has one or two mostly).
constexpr size_t BATCH_CAMERAS = 4;

// What the shared walk reads besides the models: per camera what CullWalk holds.
struct BatchWalk {
    const scene::RenderScene* scene;
    std::array<const scene::Camera*, BATCH_CAMERAS> cameras;
    std::array<const geometry::FrustumLanes*, BATCH_CAMERAS> lanes; // null without a frustum
    std::array<uint32_t, BATCH_CAMERAS> visibility;
    std::array<uint32_t, BATCH_CAMERAS> head; // entries left at the front for the skybox
    bool lodControls;
    bool casters; // there are layers to take them
};

// The linear walk for N cameras of one scene: each model and its box are read once and then
// taken through each camera's steps of walkModelsBody in the same order, so that each camera
// gets the objects and casters its own walk would. Plain holds for every camera here. N is
// known, so that each camera's place in its list stays in a register. Width is the box test's
// vector: 4 (FrustumLanes::touches), 8 (touchesWide) or 16 (two cameras a step, behindPair).
template <bool Plain, int Width, size_t N>
[[gnu::always_inline]] inline void walkBatchBody(const BatchWalk& walk,
                                                 PipelineSceneData::PreparedCulling* slots,
                                                 const IntrusivePtr<scene::Model>* items,
                                                 size_t count) {
    bool readsLayers = false;
    std::array<RenderObject*, N> out{};
    // Taken out of the walk's record once: the entries written could be it for all the compiler
    // knows, so it would read each again for every model.
    const bool casters = walk.casters;
    std::array<const geometry::FrustumLanes*, N> frusta{};
    for (size_t c = 0; c != N; ++c) frusta[c] = walk.lanes[c];
    // Each camera's eye and forward axis by coordinate, a camera a lane: one box's depths for
    // all the cameras in one step, each lane the sums of depthAlong in its order.
    static_assert(N <= 4);
    using Lanes = float __attribute__((vector_size(16)));
#ifdef KS_WIDE_BOX_TEST
    // As wide as the box test's: the centre's coordinates in every lane are then the box test's
    // own, taken once (the upper lanes compute nothing read).
    using DepthLanes = std::conditional_t<Width == 8, Float8, Lanes>;
#else
    using DepthLanes = Lanes;
#endif
    DepthLanes eyeX{}, eyeY{}, eyeZ{}, forwardX{}, forwardY{}, forwardZ{};
    for (size_t c = 0; c != N; ++c) {
        slots[c].objects.resize(walk.head[c] + count);
        out[c] = slots[c].objects.data() + walk.head[c];
        const Vec3& eye = walk.cameras[c]->getPosition();
        const Vec3& forward = walk.cameras[c]->getForward();
        eyeX[c] = eye.x;
        eyeY[c] = eye.y;
        eyeZ[c] = eye.z;
        forwardX[c] = forward.x;
        forwardY[c] = forward.y;
        forwardZ[c] = forward.z;
        readsLayers = readsLayers || (!Plain && walk.visibility[c] != ~0U);
    }
#ifdef KS_PAIRED_BOX_TEST
    constexpr size_t PAIRS = Width == 16 ? (N + 1) / 2 : 0;
    std::array<PairedLanes, PAIRS> pairs;
    for (size_t c = 0; c != 2 * PAIRS; ++c) {
        fillPairHalf(pairs[c / 2], c % 2, c < N ? walk.lanes[c] : nullptr);
    }
#endif
    const auto visit = [&](scene::Model * model) __attribute__((always_inline)) {
        if (!model->isEnabled()) return;
        const Node* node = model->getNode();
        const geometry::AABB* bounds = model->getWorldBounds();
        if (casters && model->isCastShadow()) [[unlikely]] {
            for (size_t c = 0; c != N; ++c) {
                const scene::Camera* camera = walk.cameras[c];
                if (!Plain && walk.lodControls && walk.scene->isCulledByLod(camera, model))
                    continue;
                slots[c].casters.push_back({modelDepth(camera, model), model});
            }
        }
        if (Plain && !node && model->getVisFlags() == 0) return;
        if (Plain && bounds == nullptr) [[unlikely]] {
            for (size_t c = 0; c != N; ++c) *out[c]++ = {modelDepth(walk.cameras[c], model), model};
            return;
        }
        // Plain walks have returned for a model without a box by now.
        DepthLanes depths{};
        if (Plain || bounds != nullptr) {
            const Vec3& center = bounds->center;
            depths = (center.x - eyeX) * forwardX + (center.y - eyeY) * forwardY +
                     (center.z - eyeZ) * forwardZ;
            // A bounded model without a node is at depth 0 (modelDepth's rule): asked once, not
            // for each camera that sees it.
            if (node == nullptr) depths = DepthLanes{};
        }
        // Camera c's eight bits at 8 * c, from its pair's test.
        uint64_t behind = 0;
#ifdef KS_PAIRED_BOX_TEST
        if constexpr (Width == 16) {
            for (size_t p = 0; (Plain || bounds != nullptr) && p != PAIRS; ++p) {
                behind |= uint64_t{behindPair(pairs[p], bounds->center, bounds->halfExtents)}
                          << (16 * p);
            }
        }
#endif
        // Unrolled, so that each camera's place stays in a register.
#pragma GCC unroll 4
        for (size_t c = 0; c != N; ++c) {
            if (!Plain) {
                const scene::Camera* camera = walk.cameras[c];
                if (walk.lodControls && walk.scene->isCulledByLod(camera, model)) continue;
                if (!isModelVisible(model, walk.visibility[c])) continue;
                if (bounds == nullptr) {
                    *out[c]++ = {modelDepth(camera, model), model};
                    continue;
                }
                if (frusta[c] == nullptr) continue;
            }
            const geometry::FrustumLanes& lanes = *frusta[c];
            bool seen = false;
            if constexpr (Width == 16) {
                seen = ((behind >> (8 * c)) & 0xFFU) == 0;
            } else if constexpr (Width == 8) {
#ifdef KS_WIDE_BOX_TEST
                seen = touchesWide(lanes, bounds->center, bounds->halfExtents);
#endif
            } else {
                seen = lanes.touches(bounds->center, bounds->halfExtents);
            }
            if (!seen) continue;
            *out[c]++ = {depths[c], model};
        }
    };
    size_t index = 0;
    for (; index + PREFETCH_MODEL < count; ++index) {
        prefetchModelAhead(items, index, readsLayers);
        visit(items[index].get());
    }
    for (; index != count; ++index) visit(items[index].get());
    for (size_t c = 0; c != N; ++c) {
        slots[c].objects.resize(static_cast<size_t>(out[c] - slots[c].objects.data()));
    }
}

using BatchWalkFn = void (*)(const BatchWalk&, PipelineSceneData::PreparedCulling*,
                             const IntrusivePtr<scene::Model>*, size_t);

template <bool Plain, size_t N>
void walkBatch(const BatchWalk& walk, PipelineSceneData::PreparedCulling* slots,
               const IntrusivePtr<scene::Model>* items, size_t count) {
    walkBatchBody<Plain, 4, N>(walk, slots, items, count);
}

#ifdef KS_WIDE_BOX_TEST
template <bool Plain, size_t N>
__attribute__((target("avx2"))) void walkBatchWide(const BatchWalk& walk,
                                                   PipelineSceneData::PreparedCulling* slots,
                                                   const IntrusivePtr<scene::Model>* items,
                                                   size_t count) {
    walkBatchBody<Plain, 8, N>(walk, slots, items, count);
}

// Built without fused steps, so that each lane's sums are touchesWide's.
template <bool Plain, size_t N>
__attribute__((target("avx512f"), optimize("fp-contract=off"))) void walkBatchPaired(
    const BatchWalk& walk, PipelineSceneData::PreparedCulling* slots,
    const IntrusivePtr<scene::Model>* items, size_t count) {
    walkBatchBody<Plain, 16, N>(walk, slots, items, count);
}

bool hasPairedVectors() {
    static const bool has = hasWideVectors() && __builtin_cpu_supports("avx512f") != 0;
    return has;
}
#endif

template <bool Plain, size_t N>
BatchWalkFn chooseBatchWalk() {
#ifdef KS_WIDE_BOX_TEST
    if (hasPairedVectors()) return walkBatchPaired<Plain, N>;
    if (hasWideVectors()) return walkBatchWide<Plain, N>;
#endif
    return walkBatch<Plain, N>;
}

template <bool Plain>
BatchWalkFn chooseBatchWalk(size_t cameraCount) {
    static_assert(BATCH_CAMERAS == 4);
    switch (cameraCount) {
    case 2: return chooseBatchWalk<Plain, 2>();
    case 3: return chooseBatchWalk<Plain, 3>();
    default: return chooseBatchWalk<Plain, 4>();
    }
}

// Whether a camera's turn puts the skybox first (the same questions sceneCulling asks).
bool drawsSkybox(const PipelineSceneData* data, const scene::Camera* camera) {
    const scene::Skybox* skybox = data->getSkybox();
    return (camera->getClearFlag() & SKYBOX_FLAG) != 0 && skybox && skybox->isEnabled() &&
           skybox->getModel();
}

// A camera's prepared result into the lists, after what its turn put there (the skybox). The
// prepared list left room for that at its front, so the lists trade places instead of copying;
// the slot keeps the one it gets for the next frame.
void takePrepared(PipelineSceneData* data, PipelineSceneData::PreparedCulling& prepared) {
    if (CSMLayers* layers = data->getCSMLayers()) {
        for (const RenderObject& caster : prepared.casters) addCasterTo(*layers, caster);
    }
    const RenderObjectList& held = data->getRenderObjects();
    if (held.size() == prepared.head) {
        std::copy(held.begin(), held.end(), prepared.objects.begin());
        data->swapRenderObjects(prepared.objects);
        prepared.camera = nullptr; // what it holds now is no result
        return;
    }
    const size_t count = prepared.objects.size() - prepared.head;
    RenderObject* out = data->beginRenderObjects(count);
    std::copy_n(prepared.objects.begin() + static_cast<std::ptrdiff_t>(prepared.head), count, out);
    data->endRenderObjects(out + count);
}

} // namespace

void prepareSceneCulling(PipelineSceneData* data, const std::vector<scene::Camera*>& cameras) {
    if (!data) return;
    data->setPreparedCullingCount(0);
    // The cameras that cull the scene of the first one that culls, each once.
    std::array<const scene::Camera*, BATCH_CAMERAS> chosen{};
    size_t chosenCount = 0;
    scene::RenderScene* scene = nullptr;
    for (const scene::Camera* camera : cameras) {
        if (!camera || !camera->isCullingEnabled() || !camera->getScene()) continue;
        if (!scene) scene = camera->getScene();
        if (camera->getScene() != scene) continue;
        const auto end = chosen.begin() + static_cast<std::ptrdiff_t>(chosenCount);
        if (std::find(chosen.begin(), end, camera) != end) continue;
        chosen[chosenCount++] = camera;
        if (chosenCount == BATCH_CAMERAS) break;
    }
    // A lone camera walks on its turn; the octree's query is a camera's own.
    const scene::Octree* octree = scene ? scene->getOctree() : nullptr;
    if (chosenCount < 2 || (octree && octree->isEnabled())) return;

    std::vector<PipelineSceneData::PreparedCulling>& slots = data->getPreparedCulling();
    if (slots.size() < chosenCount) slots.resize(chosenCount);
    std::array<std::optional<geometry::FrustumLanes>, BATCH_CAMERAS> flats;
    const scene::LodStateCache* lodCache = scene->getLodStateCache();
    BatchWalk walk{scene,
                   {},
                   {},
                   {},
                   {},
                   lodCache && lodCache->controlsAnyModel(),
                   data->getCSMLayers() != nullptr};
    bool plain = !walk.lodControls;
    for (size_t c = 0; c != chosenCount; ++c) {
        const scene::Camera* camera = chosen[c];
        slots[c].camera = camera;
        slots[c].head = drawsSkybox(data, camera) ? 1 : 0;
        slots[c].casters.clear();
        if (const geometry::Frustum* frustum = camera->getFrustum()) flats[c].emplace(*frustum);
        walk.cameras[c] = camera;
        walk.lanes[c] = flats[c] ? &*flats[c] : nullptr;
        walk.visibility[c] = camera->getVisibility();
        walk.head[c] = slots[c].head;
        plain = plain && walk.lanes[c] && walk.visibility[c] == ~0U;
    }
    const std::vector<IntrusivePtr<scene::Model>>& models = scene->getModels();
    // The lists trade storage on each turn, so each must hold a whole walk and a skybox: the
    // one held now grows here, with the slots', rather than on a later frame.
    data->reserveRenderObjects(models.size() + 1);
    for (size_t c = 0; c != chosenCount; ++c) slots[c].objects.reserve(models.size() + 1);
    const BatchWalkFn walkAll =
        plain ? chooseBatchWalk<true>(chosenCount) : chooseBatchWalk<false>(chosenCount);
    walkAll(walk, slots.data(), models.data(), models.size());
    data->setPreparedCullingCount(chosenCount);
}

void forgetPreparedCulling(PipelineSceneData* data) {
    if (data) data->setPreparedCullingCount(0);
}

void sceneCulling(PipelineSceneData* data, scene::Camera* camera) {
    scene::RenderScene* scene = nullptr;
    if (!cullingInputs(data, camera, "sceneCulling", scene)) {
        if (data) clearSceneLists(data);
        return;
    }
    const scene::Shadows* shadows = data->getShadows();
    const scene::DirectionalLight* mainLight = scene->getMainLight();
    CSMLayers* csmLayers = data->getCSMLayers();
    if (shadows && shadows->isEnabled() && shadows->getType() == SHADOW_TYPE_SHADOW_MAP &&
        mainLight && mainLight->getNode() && csmLayers) {
        csmLayers->update(data, camera);
    }

    clearSceneLists(data);

    const uint32_t visibility = camera->getVisibility();
    const scene::Skybox* skybox = data->getSkybox();
    scene::Model* skyboxModel = skybox ? skybox->getModel() : nullptr;
    if ((camera->getClearFlag() & SKYBOX_FLAG) != 0) {
        if (skybox && skybox->isEnabled() && skyboxModel) {
            data->addRenderObject({modelDepth(camera, skyboxModel), skyboxModel});
        } else if (camera->getClearFlag() == SKYBOX_FLAG) {
            debug::warnID(15100, camera->getName());
        }
    }

    const geometry::Frustum* frustum = camera->getFrustum();
    const scene::Octree* octree = scene->getOctree();
    if (!octree || !octree->isEnabled()) {
        if (PipelineSceneData::PreparedCulling* prepared = data->findPreparedCulling(camera)) {
            takePrepared(data, *prepared);
            return;
        }
    }
    // Asked once: with no model under a level-of-detail group, isCulledByLod is false for all.
    const scene::LodStateCache* lodCache = scene->getLodStateCache();
    const bool lodControls = lodCache && lodCache->controlsAnyModel();
    const std::vector<IntrusivePtr<scene::Model>>& models = scene->getModels();
    const size_t count = models.size();
    const bool readsLayers = visibility != ~0U;
    if (octree && octree->isEnabled()) {
        // The walk only adds casters (when there are layers to take them) and models without
        // bounds; the scene knows when it has neither, and the octree finds the rest.
        const bool walk = scene->getUnboundedModelCount() != 0 ||
                          (csmLayers && scene->getShadowCasterCount() != 0);
        for (size_t index = 0; walk && index != count; ++index) {
            if (index + PREFETCH_MODEL < count)
                prefetchModelAhead(models.data(), index, readsLayers);
            scene::Model* model = models[index].get();
            if (!model->isEnabled() || (lodControls && scene->isCulledByLod(camera, model))) {
                continue;
            }
            if (model->isCastShadow()) addCaster(data, camera, model);
            // Bounded models come from the octree query below.
            if (!model->getWorldBounds() && model != skyboxModel &&
                isModelVisible(model, visibility)) {
                data->addRenderObject({modelDepth(camera, model), model});
            }
        }
        if (frustum) {
            // Kept from frame to frame: a steady frame's query asks the heap for nothing.
            thread_local std::vector<scene::Model*> found;
            found.clear();
            octree->queryVisibility(*camera, *frustum, false, found);
            for (scene::Model* model : found) {
                if (lodControls && scene->isCulledByLod(camera, model)) continue;
                data->addRenderObject({modelDepth(camera, model), model});
            }
        }
        return;
    }

    // Room for every model, written in place.
    SceneDataSink sink{data, camera, data->beginRenderObjects(count), camera->getPosition(),
                       camera->getForward()};
    walkScene(*scene, *camera, frustum, sink);
    data->endRenderObjects(sink.out);
}

const void** cullVisibleModels(const scene::RenderScene& scene, const scene::Camera& camera,
                               const geometry::Frustum& frustum, bool castersOnly,
                               const Mat4* boundsProjection, const void** out) {
    ModelListSink sink{out, boundsProjection, castersOnly};
    walkScene(scene, camera, &frustum, sink);
    return sink.out;
}

void validPunctualLightsCulling(PipelineSceneData* data, scene::Camera* camera) {
    scene::RenderScene* scene = nullptr;
    if (!cullingInputs(data, camera, "validPunctualLightsCulling", scene)) {
        if (data) data->clearValidPunctualLights();
        return;
    }
    data->clearValidPunctualLights();
    const geometry::Frustum* frustum = camera->getFrustum();
    if (!frustum) return;

    for (const auto& light : scene->getSpotLights()) {
        if (light->isBaked()) continue;
        if (sphereTouches(light->getPosition(), light->getRange(), *frustum)) {
            data->addValidPunctualLight(light.get());
        }
    }
    for (const auto& light : scene->getSphereLights()) {
        if (light->isBaked()) continue;
        if (sphereTouches(light->getPosition(), light->getRange(), *frustum)) {
            data->addValidPunctualLight(light.get());
        }
    }
    for (const auto& light : scene->getPointLights()) {
        if (light->isBaked()) continue;
        if (sphereTouches(light->getPosition(), light->getRange(), *frustum)) {
            data->addValidPunctualLight(light.get());
        }
    }
    for (const auto& light : scene->getRangedDirLights()) {
        if (light->isBaked() || !light->getNode()) continue;
        const geometry::AABB unit(0.0F, 0.0F, 0.0F, 0.5F, 0.5F, 0.5F);
        geometry::AABB box;
        unit.transform(light->getNode()->getWorldMatrix(), &box);
        if (geometry::intersectsAabbFrustum(box, *frustum)) {
            data->addValidPunctualLight(light.get());
        }
    }
}

void shadowCulling(PipelineSceneData* data, scene::Camera* camera, ShadowTransformInfo* layer) {
    if (!layer) return;
    layer->clearShadowObjects();
    scene::RenderScene* scene = nullptr;
    if (!cullingInputs(data, camera, "shadowCulling", scene)) return;
    const scene::DirectionalLight* mainLight = scene->getMainLight();
    CSMLayers* layers = data->getCSMLayers();
    if (!mainLight || !layers) {
        KS_LOG_WARNING("shadowCulling: %s, nothing is culled in",
                       mainLight ? "the pipeline has no cascaded-shadow layers"
                                 : "the scene has no main light");
        return;
    }

    const uint32_t visibility = camera->getVisibility();
    const geometry::Frustum& validFrustum = layer->getValidFrustum();
    const bool dropDuplicates =
        static_cast<int32_t>(layer->getLevel()) < mainLight->getCSMLevel() &&
        mainLight->getCSMOptimizationMode() == CSM_OPTIMIZATION_REMOVE_DUPLICATES;
    // The kept objects slide down in order as the walk goes: erasing one at a time moved the
    // rest of the list for every model dropped.
    std::vector<RenderObject>& objects = layers->getLayerObjects();
    auto kept = objects.begin();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        scene::Model* model = it->model;
        const geometry::AABB* bounds = model ? model->getWorldBounds() : nullptr;
        if (!model || !model->isEnabled() || !model->getNode() ||
            !isModelVisible(model, visibility) || !bounds || !model->isCastShadow()) {
            continue;
        }
        if (geometry::intersectsAabbFrustum(*bounds, validFrustum)) {
            layer->addShadowObject({modelDepth(camera, model), model});
            if (dropDuplicates && geometry::aabbInsideFrustum(*bounds, validFrustum)) continue;
        }
        if (kept != it) *kept = *it;
        ++kept;
    }
    objects.erase(kept, objects.end());
}

} // namespace ks::pipeline
