#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseApplication.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/Hash.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/render-2d/MaskStencilTracker.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "kestrel/render-2d/UIMeshBuffer.h"
#include "kestrel/render-runtime/RenderRoot.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/DrawBatch2D.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace ks {

namespace {

constexpr uint32_t SPRITE_TEXTURE_BINDING = 12;

} // namespace

void Batcher2d::hashCombine32(uint32_t& h, uint32_t k) { ks::hashCombine(h, k); }

namespace {

bool isMask(const RenderEntity& entity) {
    const MaskKind kind = entity.getMaskMode();
    return kind == MaskKind::MASK || kind == MaskKind::MASK_INVERTED;
}

// Within 1e-6 of zero, relative to the value once it is past 1: past 1 that never holds, so it
// is the plain bound (false for an infinity or NaN as well). Compared as bits: the magnitudes of
// floats order as their bit patterns do, and an infinity's or NaN's lie above the bound.
bool isNearlyZero(float value) {
    return (std::bit_cast<uint32_t>(value) & 0x7FFFFFFFU) <= std::bit_cast<uint32_t>(1e-6F);
}

[[gnu::always_inline]] inline RenderEntity* entityOf(const Node* node) {
    return RenderEntity::ofUserData(node->getUserData());
}

// Whether a geometry draw's world positions are baked again this frame: its node moved (this
// frame's changed flags or a dirty transform) or scripts marked its vertices.
bool positionsDirty(const Node* node, const RenderDrawInfo* drawInfo) {
    return node->getChangedFlags() != 0 || node->getDirtyFlag() != 0 || drawInfo->getVertDirty();
}

// The prefetch helpers are always inlined into the walk: to the compiler a function that only
// reads and prefetches is pure, and a call to a pure function whose result goes unused is
// dropped, prefetches and all.

// Asks for the cache lines of up to 128 bytes (three lines at most, whatever the alignment)
// without a loop; a prefetch never faults, whatever the address.
[[gnu::always_inline]] inline void prefetchUpTo128(const void* p, size_t bytes) {
    const auto* c = static_cast<const char*>(p);
    __builtin_prefetch(c);
    __builtin_prefetch(c + (bytes > 64 ? 64 : 0));
    __builtin_prefetch(c + bytes - 1);
}

// The node fields every visit reads: the shared block with the changed flags, the user data and
// the child list, side by side on one line (a node is seven lines and the walk is bound by how
// many it waits on). The world matrix before them is asked for with the positions, only when
// they are baked: a node that did not move never reads it.
[[gnu::always_inline]] inline void prefetchNode(const Node* node) {
    const char* first = reinterpret_cast<const char*>(&node->getSharedBlock());
    const char* end = reinterpret_cast<const char*>(&node->getChildren() + 1);
    __builtin_prefetch(first);
    __builtin_prefetch(end - 1);
}

// The line of the world matrix before the one prefetchNode asks for (the matrix's last float
// shares that one).
[[gnu::always_inline]] inline void prefetchWorldMatrix(const Node* node) {
    __builtin_prefetch(reinterpret_cast<const char*>(&node->getSharedBlock()) - sizeof(Mat4));
}

// An entity's own fields and the part of its first inline draw info the walk reads: two lines
// from the entity's (aligned) start.
constexpr size_t ENTITY_WALK_BYTES = 128;

// A sprite is a chain of separate heap objects: its node, the node's entity (its draw infos
// inside it) and the vertices and indices they point at. A walk that waits for each link in turn
// spends most of a sprite waiting on memory, so it asks for them a few children ahead, one link
// further along the chain at each step (the earlier step brought in what the next one reads).
[[gnu::always_inline]] inline void prefetchAhead(const IntrusivePtr<Node>* children, size_t n,
                                                 size_t i) {
    constexpr size_t NODE_AHEAD = 10;
    constexpr size_t ENTITY_AHEAD = 6;
    constexpr size_t SOURCE_AHEAD = 3;
    const auto entityAt = [&](size_t at) __attribute__((always_inline)) {
        if (const Node::UserData* data = children[at]->getUserData()) {
            prefetchUpTo128(data, ENTITY_WALK_BYTES);
        }
    };
    const auto sourceAt = [&](size_t at) __attribute__((always_inline)) {
        const Node* node = children[at].get();
        RenderEntity* entity = entityOf(node);
        if (entity == nullptr) return;
        // The first draw whatever the count: a fixed entity always has it, and a prefetch for
        // one not drawn is only a prefetch.
        const RenderDrawInfo* info = entity->getStaticRenderDrawInfos();
        if (info == nullptr && entity->getRenderDrawInfosSize() != 0) {
            info = entity->getRenderDrawInfoAt(0);
        }
        if (info == nullptr) return;
        // Whatever the slot holds: a model or node there is only prefetched too.
        const void* source = info->getSlotForPrefetch();
        if (source != nullptr && positionsDirty(node, info)) {
            // The positions of a quad of the default layout and the matrix that moves them, only
            // when they are baked (the bake reads nothing else of the source). Other counts,
            // strides and shorter arrays are not worth working out for every sprite: a line too
            // many or too few is only a prefetch.
            constexpr size_t QUAD_POSITION_BYTES = (3 * 9 + 3) * sizeof(float);
            prefetchUpTo128(source, QUAD_POSITION_BYTES);
            prefetchWorldMatrix(node);
        }
        if (const uint16_t* ib = info->getIbBuffer()) __builtin_prefetch(ib);
    };
    if (i + NODE_AHEAD < n) { // all three ahead: one bound test
        prefetchNode(children[i + NODE_AHEAD].get());
        entityAt(i + ENTITY_AHEAD);
        sourceAt(i + SOURCE_AHEAD);
        return;
    }
    if (i + ENTITY_AHEAD < n) entityAt(i + ENTITY_AHEAD);
    if (i + SOURCE_AHEAD < n) sourceAt(i + SOURCE_AHEAD);
}

// Moves each vertex's position by the world matrix as Vec3::transformMat4 moves a point. A
// node's world matrix is affine (last row 0, 0, 0, 1): w is then exactly 1, or NaN for a
// non-finite position, and the divide leaves the point as it is in both cases, so it is skipped
// and the result is the same to the bit. `wide`: each position may be read with the float after
// it (the source holds it). Inlined into the bake, whose values it then shares.
[[gnu::always_inline]] inline void movePositions(const float* src, float* dst, uint32_t count,
                                                 size_t stride, const Mat4& world, bool wide) {
    const float* e = world.m;
    // Compared as bits, a handful of integer operations: a -0.0 or NaN there takes the general
    // path, which gives the same points.
    const auto bits = [e](int i) { return std::bit_cast<uint32_t>(e[i]); };
    if ((bits(3) | bits(7) | bits(11)) != 0 || bits(15) != std::bit_cast<uint32_t>(1.0F)) {
        for (uint32_t i = 0; i < count; ++i, src += stride, dst += stride) {
            Vec3 out;
            Vec3::transformMat4(Vec3(src[0], src[1], src[2]), world, out);
            dst[0] = out.x, dst[1] = out.y, dst[2] = out.z;
        }
        return;
    }
    // The matrix columns as vectors: lane r computes m[r] * x + m[4 + r] * y + m[8 + r] * z +
    // m[12 + r] in that order, the scalar sum's order, so the points are the same to the bit
    // with a third of the operations and none of the twelve values spilled to the stack (the
    // fourth lane is dropped). Copies: the vertex stores may alias the matrix as far as the
    // compiler knows.
    using Float4 = float __attribute__((vector_size(16)));
    using Lanes = int32_t __attribute__((vector_size(16)));
    Float4 cx, cy, cz, ct;
    std::memcpy(&cx, e, sizeof cx);
    std::memcpy(&cy, e + 4, sizeof cy);
    std::memcpy(&cz, e + 8, sizeof cz);
    std::memcpy(&ct, e + 12, sizeof ct);
    const auto store = [](float* to, Float4 p) __attribute__((always_inline)) {
        std::memcpy(to, &p, 2 * sizeof(float)); // three floats: the uv after them stays
        to[2] = p[2];
    };
    // Wide: one load a vertex, each coordinate then spread over the lanes from it. Spread as
    // integer lanes: one shuffle that writes a new register each, where a float shuffle first
    // needs a copy of its source (the bits are the same).
    const auto moveWide = [&](size_t at) __attribute__((always_inline)) {
        Lanes p;
        std::memcpy(&p, src + at, sizeof p);
        const auto spread = [p](int lane) __attribute__((always_inline)) {
            return std::bit_cast<Float4>(__builtin_shuffle(p, Lanes{lane, lane, lane, lane}));
        };
        store(dst + at, cx * spread(0) + cy * spread(1) + cz * spread(2) + ct);
    };
    const auto move = [&](size_t at) __attribute__((always_inline)) {
        store(dst + at, cx * src[at] + cy * src[at + 1] + cz * src[at + 2] + ct);
    };
    if (count == 4) { // a quad, most draws: no loop to count
        if (wide) {
            moveWide(0), moveWide(stride), moveWide(2 * stride), moveWide(3 * stride);
        } else {
            move(0), move(stride), move(2 * stride), move(3 * stride);
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i, src += stride, dst += stride) move(0);
}

// A draw's vertices: positions when they moved, colours when they changed. Called with the
// counts as constants for the default quad, whose offsets and bounds then fold; only for a
// geometry draw (its type byte read as such before the call).
[[gnu::always_inline]] inline void bakeVertices(RenderEntity* entity, RenderDrawInfo* drawInfo,
                                                Node* node, float* vb, uint32_t vbCount,
                                                uint32_t stride, bool colours) {
    // Stay inside the script arrays whatever the counts say.
    if (uint64_t{vbCount} * stride > drawInfo->getVbBufferLength()) {
        KS_LOG_ERROR("Batcher2d: %u vertices of stride %u exceed the vertex array (%u floats)",
                     vbCount, stride, drawInfo->getVbBufferLength());
        return;
    }
    const Render2dLayout* source = drawInfo->getRender2dLayoutOfGeometry();
    if (source != nullptr && positionsDirty(node, drawInfo)) {
        const uint64_t sourceFloats = drawInfo->getRender2dByteLength() / sizeof(float);
        const uint64_t last = vbCount == 0 ? 0 : uint64_t{vbCount - 1} * stride;
        if (vbCount == 0 || last + 3 <= sourceFloats) {
            movePositions(reinterpret_cast<const float*>(source), vb, vbCount, stride,
                          node->getWorldMatrix(), last + 4 <= sourceFloats);
            if (drawInfo->getVertDirty()) drawInfo->setVertDirty(false);
        }
    }
    if (colours) {
        const EntityAttrLayout& attr = entity->attributes();
        for (uint32_t i = 0; i < vbCount; ++i) {
            float* dst = vb + static_cast<size_t>(i) * stride;
            dst[5] = static_cast<float>(attr.colorR) / 255.0F;
            dst[6] = static_cast<float>(attr.colorG) / 255.0F;
            dst[7] = static_cast<float>(attr.colorB) / 255.0F;
            dst[8] = entity->getOpacity();
        }
    }
}

// A draw's indices appended to its mesh buffer's index array; ibCount a constant for a quad.
// `quadFits`: a quad whose arrays quadArraysFit() vouches for, so only the mesh buffer's side is
// tested.
[[gnu::always_inline]] inline void copyIndices(RenderDrawInfo* drawInfo, uint32_t ibCount,
                                               bool quadFits = false) {
    UIMeshBuffer* meshBuffer = drawInfo->getMeshBuffer();
    const uint16_t* ib = drawInfo->getIbBuffer();
    uint16_t* iData = drawInfo->getIDataBuffer();
    if (meshBuffer == nullptr || ibCount == 0) return;
    if (!quadFits && (ib == nullptr || iData == nullptr)) return;
    // The buffer's layout block read once (the getter and setter each test it for null); the
    // copy at `at`, then whether the block moves on.
    const auto copyAt = [&](uint32_t at) __attribute__((always_inline)) {
        if ((!quadFits && ibCount > drawInfo->getIbBufferLength()) ||
            uint64_t{at} + ibCount > drawInfo->getIDataBufferLength()) {
            KS_LOG_ERROR("Batcher2d: %u indices at %u exceed the index arrays", ibCount, at);
            return false;
        }
        std::memcpy(iData + at, ib, ibCount * sizeof(uint16_t));
        return true;
    };
    MeshBufferLayout* const layout = meshBuffer->getLayout();
    if (layout == nullptr) {
        copyAt(0);
        return;
    }
    const uint32_t at = layout->indexOffset;
    if (copyAt(at)) layout->indexOffset = at + ibCount;
}

// Every batcher that exists (main thread): a UI mesh buffer that goes leaves all their lists.
// Never destroyed: a buffer may go during the process's own teardown.
std::vector<Batcher2d*>& liveBatchers() {
    static auto* batchers = new std::vector<Batcher2d*>();
    return *batchers;
}

} // namespace

void Batcher2d::meshBufferGone(const UIMeshBuffer* meshBuffer) {
    KS_CHECK_MAIN_THREAD("Batcher2d::meshBufferGone");
    for (Batcher2d* batcher : liveBatchers()) {
        for (auto& entry : batcher->_meshBuffers) {
            for (UIMeshBuffer*& registered : entry.second) {
                if (registered == meshBuffer) registered = nullptr;
            }
        }
        if (batcher->_runMeshBuffer == meshBuffer) batcher->_runMeshBuffer = nullptr;
    }
}

Batcher2d::Batcher2d(render::RenderRoot* root) : _stencil(MaskStencilTracker::getInstance()) {
    _root.set(root ? root : render::RenderRoot::current());
    liveBatchers().push_back(this);
    _device = _root ? _root->getDevice() : nullptr;
    _freeBatches.reserve(POOL_BLOCK);
    for (uint32_t i = 0; i < POOL_BLOCK; ++i) {
        _freeBatches.push_back(new scene::DrawBatch2D());
        ++_allocatedBatches;
    }
    _freeTop = static_cast<int32_t>(POOL_BLOCK) - 1;
}

Batcher2d::~Batcher2d() {
    std::vector<Batcher2d*>& live = liveBatchers();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    for (int32_t i = 0; i <= _freeTop; ++i) delete _freeBatches[i];
    _freeBatches.clear();
    for (auto& entry : _descriptorSets) {
        if (entry.second) entry.second->release();
    }
    _descriptorSets.clear();
    for (scene::DrawBatch2D* batch : _batches) delete batch;
    if (_clearModel) _clearModel->destroy();
    _batches.clear();
}

bool Batcher2d::initialize() {
    _initialized = true;
    return true;
}

gfx::Device* Batcher2d::device() {
    if (_device != nullptr) return _device;
    // Its own root first: the process-wide one may be another root, without a device.
    if (_root) _device = _root->getDevice();
    const render::RenderSettings* settings = render::RenderSettings::current();
    if (_device == nullptr && settings != nullptr) _device = settings->getDevice();
    return _device;
}

scene::DrawBatch2D* Batcher2d::takeBatch() {
    if (_freeTop < 0) {
        // Grow a block at a time; batches are recycled, never freed per frame.
        if (_freeBatches.size() < POOL_BLOCK) _freeBatches.resize(POOL_BLOCK, nullptr);
        for (uint32_t i = 0; i < POOL_BLOCK; ++i) _freeBatches[i] = new scene::DrawBatch2D();
        _allocatedBatches += POOL_BLOCK;
        _freeTop = static_cast<int32_t>(POOL_BLOCK) - 1;
    }
    return _freeBatches[_freeTop--];
}

Batcher2d::PassFill* Batcher2d::fillPasses(scene::DrawBatch2D* batch, Material* material,
                                           const gfx::DepthStencilState* dss, uint32_t hashFactor,
                                           const std::vector<scene::IMacroPatch>* patches) {
    if (material == nullptr || !material->getPasses()) return nullptr;
    const Material::PassList& targets = *material->getPasses();
    for (PassFill& fill : _passFills) {
        if (fill.batch != nullptr && fill.material == material && fill.dss == dss &&
            fill.hashFactor == hashFactor && fill.patches == patches) {
            batch->sharePassesOf(*fill.batch);
            return &fill;
        }
    }
    batch->fillPass(material, dss, hashFactor, patches);
    // Lent only when whole: a pass whose update or look-ups fail logs each time it is filled,
    // as before.
    const auto& passes = batch->getPasses();
    const auto& shaders = batch->getShaders();
    if (targets.empty() || passes.size() != targets.size() || shaders.size() != targets.size()) {
        return nullptr;
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        const scene::Pass* target = targets[i].get();
        if (target == nullptr || target->getDescriptorSet() == nullptr || shaders[i] == nullptr ||
            !passes[i]->copiedWholeFrom(*target)) {
            return nullptr;
        }
    }
    PassFill& fill = _passFills[_nextPassFill];
    fill = {material, dss, hashFactor, patches, batch, nullptr};
    _nextPassFill = (_nextPassFill + 1) % PASS_FILLS;
    return &fill;
}

void Batcher2d::returnBatch(scene::DrawBatch2D* batch) {
    // A batch comes back at the frame's end, or at once when its draw failed (it lent nothing
    // then): the fills name this frame's batches only.
    for (PassFill& fill : _passFills) fill = {};
    ++_freeTop;
    if (static_cast<size_t>(_freeTop) < _freeBatches.size()) {
        _freeBatches[_freeTop] = batch;
    } else {
        _freeBatches.push_back(batch);
    }
}

void Batcher2d::syncRootNodesToNative(std::vector<Node*> nodes, ScriptKeep keep) {
    _rootNodes = std::move(nodes);
    _rootNodeKeep = std::move(keep);
}

void Batcher2d::syncMeshBuffersToNative(uint16_t accId, std::vector<UIMeshBuffer*> buffers,
                                        ScriptKeep keep) {
    _meshBuffers[accId] = std::move(buffers);
    _meshBufferKeeps[accId] = std::move(keep);
}

void Batcher2d::copyMeshBuffersToNative(uint16_t accId, const std::vector<UIMeshBuffer*>& buffers) {
    _meshBuffers[accId] = buffers; // keeps the list's storage when it is large enough
    _meshBufferKeeps[accId].reset();
}

UIMeshBuffer* Batcher2d::findMeshBuffer(uint16_t accId, uint16_t bufferId) const {
    auto it = _meshBuffers.find(accId);
    if (it == _meshBuffers.end() || bufferId >= it->second.size()) return nullptr;
    return it->second[bufferId];
}

const std::vector<gfx::Attribute>& Batcher2d::getDefaultAttribute() {
    static const std::vector<gfx::Attribute> attributes = {
        {"a_position", gfx::Format::RGB32F, false, 0, false, 0},
        {"a_texCoord", gfx::Format::RG32F, false, 0, false, 0},
        {"a_color", gfx::Format::RGBA32F, false, 0, false, 0},
    };
    return attributes;
}

uint32_t Batcher2d::descriptorSetKey(const gfx::Texture* texture, const gfx::Sampler* sampler) {
    uint32_t key = 2;
    if (texture != nullptr) hashCombine32(key, hashPointer(texture));
    if (sampler != nullptr) hashCombine32(key, sampler->getHash());
    return key;
}

gfx::DescriptorSet* Batcher2d::acquireDescriptorSet(gfx::Texture* texture, gfx::Sampler* sampler,
                                                    gfx::DescriptorSetLayout* layout) {
    const uint32_t key = descriptorSetKey(texture, sampler);
    // Most batches of a frame draw with the set the one before drew with.
    gfx::DescriptorSet* known = _lastSet != nullptr && _lastSetKey == key ? _lastSet : nullptr;
    if (known == nullptr) {
        auto it = _descriptorSets.find(key);
        if (it != _descriptorSets.end()) known = it->second;
    }
    if (gfx::DescriptorSet* ds = known) {
        _lastSetKey = key;
        _lastSet = ds;
        if (texture != nullptr && sampler != nullptr) {
            ds->bindTexture(SPRITE_TEXTURE_BINDING, texture, 0);
            ds->bindSampler(SPRITE_TEXTURE_BINDING, sampler, 0);
        }
        ds->forceUpdate();
        return ds;
    }
    gfx::Device* dev = device();
    if (dev == nullptr) return nullptr;
    gfx::DescriptorSet* ds = dev->createDescriptorSet({layout});
    if (ds == nullptr) return nullptr;
    ds->addRef();
    if (texture != nullptr && sampler != nullptr) {
        ds->bindTexture(SPRITE_TEXTURE_BINDING, texture, 0);
        ds->bindSampler(SPRITE_TEXTURE_BINDING, sampler, 0);
    }
    ds->update();
    _descriptorSets.emplace(key, ds);
    _lastSetKey = key;
    _lastSet = ds;
    return ds;
}

void Batcher2d::releaseDescriptorSetCache(gfx::Texture* texture, gfx::Sampler* sampler) {
    auto it = _descriptorSets.find(descriptorSetKey(texture, sampler));
    if (it == _descriptorSets.end()) return;
    if (it->second == _lastSet) _lastSet = nullptr;
    if (it->second) it->second->release();
    _descriptorSets.erase(it);
}

void Batcher2d::update() {
    KS_CHECK_MAIN_THREAD("Batcher2d::update");
    _rangeRefusedThisFrame = false;
    _unregisteredBufferThisFrame = false;
    _stampRead = false;
    size_t index = 0;
    for (Node* node : _rootNodes) {
        if (node == nullptr) continue;
        visitNode(node, false, 1.0F);
        flushRun();
        Scene* scene = node->getScene();
        scene::RenderScene* renderScene = scene ? scene->getRenderScene() : nullptr;
        if (renderScene != nullptr) {
            for (size_t i = index; i < _batches.size(); ++i)
                renderScene->appendBatch2D(_batches[i]);
        }
        index = _batches.size();
    }
    clearRunState();
}

uint32_t Batcher2d::frameStamp() {
    // Read once a frame: the engine counts frames between walks, never during one.
    if (_stampRead) return _stamp;
    ApplicationRegistry* registry = ApplicationRegistry::getInstance();
    std::shared_ptr<BaseApplication> app = registry ? registry->getCurrentApplication() : nullptr;
    std::shared_ptr<BaseEngine> engine = app ? app->getEngine() : nullptr;
    _stamp = engine ? engine->getTotalFrames() : 0;
    _stampRead = true;
    return _stamp;
}

void Batcher2d::clearRunState() {
    _runHash = 0;
    _runLayer = 0;
    _runEntity = nullptr;
    _runDrawInfo = nullptr;
    _runMaterial = nullptr;
    _runTexture = nullptr;
    _runSampler = nullptr;
    _runSamplerHash = 0;
}

void Batcher2d::visitNode(Node* root, bool parentColorDirty, float parentOpacity) {
    // Depth first with a stack of its own, so a tree of any depth is batched. A frame is a node
    // whose children are being visited; an entity's frame closes its mask after them.
    // One stack per nesting depth (a sub-tree draw walks inside the walk), kept over frames.
    // Each its own allocation: a nested walk may grow the list under this one's reference.
    if (_visitStacks.size() <= _visitDepth) {
        _visitStacks.push_back(std::make_unique<std::vector<VisitFrame>>());
    }
    std::vector<VisitFrame>& stack = *_visitStacks[_visitDepth];
    stack.clear();
    ++_visitDepth;
    // Visits a node; true when it pushed a frame (its children come next). A node with no
    // children to visit is done at once, with no frame pushed and popped for it: a mask
    // entity's level is closed here, as popping its frame would. Inlined: it runs for every
    // node, and a call a sprite is a sizeable share of a sprite's time (clang-format cannot
    // read an attribute on a lambda). The opacity a node inherits is its parent entity's as it
    // is now, else the frame's: worked out only where it is used, which the usual sprite is not.
    // clang-format off
    const auto enter = [this, &stack](Node* node, bool inheritedDirty, const RenderEntity* parent,
                                      float frameOpacity) __attribute__((always_inline)) -> bool {
        // clang-format on
        if (node == nullptr || !node->isActiveInHierarchy()) return false;
        RenderEntity* entity = entityOf(node);
        if (entity == nullptr) {
            if (node->getChildren().empty()) return false;
            const float opacity = parent != nullptr ? parent->getOpacity() : frameOpacity;
            stack.push_back({node, nullptr, inheritedDirty, opacity, true, 0});
            return true;
        }
        // The usual sprite first, with one test of what the general steps below would check
        // one field at a time; it takes the same steps with those answers known.
        if (!inheritedDirty) {
            const auto stage = static_cast<uint8_t>(_stencil->currentStage());
            if (entity->drawsFirstOnlyAt(stage) && entity->getEnabled() &&
                !isNearlyZero(entity->getOpacity())) {
                RenderDrawInfo& first = entity->firstDrawInfo();
                if (first.isSharedGeometryQuad() && first.quadArraysFit()) {
                    drawPlainQuad(entity, &first, node, stage);
                    if (node->getChildren().empty()) return false;
                    stack.push_back({node, entity, false, 0.0F, true, 0});
                    return true;
                }
            }
        }
        EntityAttrLayout& attr = entity->attributes();
        const bool colorDirty = attr.colorDirtyBit != 0 || inheritedDirty;
        if (colorDirty) {
            const float inherited = parent != nullptr ? parent->getOpacity() : frameOpacity;
            entity->setOpacity(attr.localOpacity * inherited * static_cast<float>(attr.colorA) /
                               255.0F);
            attr.colorDirtyBit = 0;
            entity->setVBColorDirty(true);
        }
        bool visitChildren = false;
        if (!isNearlyZero(entity->getOpacity())) {
            if (entity->getEnabled()) {
                // clang-format off
                const auto draw = [&](RenderDrawInfo* drawInfo) __attribute__((always_inline)) {
                    // clang-format on
                    // The usual draw without the switch's call.
                    if (drawInfo->getDrawInfoType() == DrawInfoKind::GEOMETRY) {
                        handleGeometryDraw(entity, drawInfo, node);
                    } else {
                        handleDraw(entity, drawInfo, node);
                    }
                };
                const uint32_t count = entity->getRenderDrawInfosSize();
                RenderDrawInfo* first = entity->getStaticRenderDrawInfos();
                if (count == 1 && first != nullptr) { // most entities: one inline draw
                    draw(first);
                } else {
                    for (uint32_t i = 0; i < count; ++i) {
                        RenderDrawInfo* drawInfo = entity->getRenderDrawInfoAt(i);
                        if (drawInfo != nullptr) draw(drawInfo);
                    }
                }
                if (entity->getVBColorDirty()) entity->setVBColorDirty(false);
            }
            visitChildren = entity->getStorage() != EntityStorage::LISTED_LEAF;
        }
        // The children are looked at after the draws, as a pushed frame would look at them.
        if (!visitChildren || node->getChildren().empty()) {
            if (_stencil->levelCount() != 0 && entity->getEnabled() && isMask(*entity)) {
                closeMask();
            }
            return false;
        }
        stack.push_back({node, entity, colorDirty, 0.0F, visitChildren, 0});
        return true;
    };
    if (!enter(root, parentColorDirty, nullptr, parentOpacity)) {
        --_visitDepth;
        return;
    }
    while (!stack.empty()) {
        VisitFrame& top = stack.back();
        if (top.visitChildren) {
            // The children one after another until one pushes a frame of its own, which is
            // then walked first; `top` is not used after such a push (the stack may move).
            // The list is read once: nothing a visit does adds or removes children.
            const std::vector<IntrusivePtr<Node>>& list = top.node->getChildren();
            const IntrusivePtr<Node>* const children = list.data();
            const size_t count = list.size();
            RenderEntity* const parent = top.entity;
            const bool dirty = top.colorDirty;
            const float frameOpacity = top.opacity;
            bool pushed = false;
            for (size_t next = top.next; !pushed && next < count;) {
                const size_t i = next++;
                top.next = next; // before the visit, which may move the stack and `top` with it
                prefetchAhead(children, count, i);
                pushed = enter(children[i].get(), dirty, parent, frameOpacity);
            }
            if (pushed) continue;
        }
        RenderEntity* entity = top.entity;
        stack.pop_back();
        if (entity != nullptr && _stencil->levelCount() != 0 && entity->getEnabled() &&
            isMask(*entity)) {
            closeMask();
        }
    }
    --_visitDepth;
}

void Batcher2d::closeMask() {
    flushRun();
    clearRunState();
    _stencil->closeLevel();
}

void Batcher2d::handlePostRender(RenderEntity* entity) {
    if (entity != nullptr && isMask(*entity)) closeMask();
}

void Batcher2d::handleDraw(RenderEntity* entity, RenderDrawInfo* drawInfo, Node* node) {
    switch (drawInfo->getDrawInfoType()) {
    case DrawInfoKind::GEOMETRY: handleGeometryDraw(entity, drawInfo, node); break;
    case DrawInfoKind::MIDDLEWARE_RANGE: handleMiddlewareDraw(entity, drawInfo, node); break;
    case DrawInfoKind::NODE_TREE:
        if (drawInfo->getSubNode() == nullptr) break;
        // A sub-tree drawn inside a sub-tree nests a walk: bounded, so that a sub-tree that
        // draws its own ancestor cannot recurse without end.
        if (_subTreeDepth >= MAX_SUB_TREE_DEPTH) {
            KS_LOG_ERROR("Batcher2d: sub-trees nested deeper than %u, the deeper one is skipped",
                         MAX_SUB_TREE_DEPTH);
            break;
        }
        ++_subTreeDepth;
        visitNode(drawInfo->getSubNode(), false, entity->getOpacity());
        --_subTreeDepth;
        break;
    case DrawInfoKind::SCENE_MODEL: handleModelDraw(entity, drawInfo, node); break;
    }
}

// Inlined into the walk, as is the bake: the steps of every sprite.
[[gnu::always_inline]] inline void Batcher2d::handleGeometryDraw(RenderEntity* entity,
                                                                 RenderDrawInfo* drawInfo,
                                                                 Node* node) {
    const bool ownBuffers = drawInfo->getIsMeshBuffer();
    const uint32_t hash = ownBuffers ? 0 : drawInfo->getDataHash();
    // Read once: nothing the draw does writes it.
    const bool mask = isMask(*entity);
    uint8_t stage = 0;
    if (mask) {
        emitMaskClear(entity);
        stage = entity->getStencilStage();
    } else {
        stage = static_cast<uint8_t>(_stencil->currentStage());
        // Stores only of a change: a sprite's lines stay clean from frame to frame, and memory
        // is not asked to take them back.
        if (entity->getStencilStage() != stage) entity->setStencilStage(stage);
    }
    joinRun(entity, drawInfo, node, hash, stage, ownBuffers);
    if (!ownBuffers) bake(entity, drawInfo, node);
    if (mask) _stencil->useLevelTest();
}

[[gnu::always_inline]] inline void Batcher2d::joinRun(RenderEntity* entity,
                                                      RenderDrawInfo* drawInfo, Node* node,
                                                      uint32_t hash, uint8_t stage,
                                                      bool ownBuffers) {
    // A draw from another mesh buffer or layer cannot share the run's draw call even with an
    // equal hash: its indices live elsewhere and its visibility differs. A non-zero run hash
    // means a run is open (only a run's start sets one, and clearing the run zeroes it).
    const bool joins = hash != 0 && hash == _runHash && drawInfo->getMaterial() == _runMaterial &&
                       stage == _runStage && drawInfo->getMeshBuffer() == _runMeshBuffer &&
                       node->getLayer() == _runLayer;
    if (joins) return;
    flushRun();
    if (!ownBuffers) {
        _runMeshBuffer = drawInfo->getMeshBuffer();
        _runStart = _runMeshBuffer ? _runMeshBuffer->getIndexOffset() : 0;
    }
    _runHash = hash;
    _runMaterial = drawInfo->getMaterial();
    _runStage = stage;
    _runLayer = node->getLayer();
    _runEntity = entity;
    _runDrawInfo = drawInfo;
    _runTexture = drawInfo->getTexture();
    _runSampler = drawInfo->getSampler();
    _runSamplerHash = _runSampler ? _runSampler->getHash() : 0;
}

// The general draw with what the usual sprite's test established: shared buffers, no mask, the
// entity at the frame's stage, a quad of the default layout whose arrays hold it (the vertices,
// the indices and a source read wide), colours clean.
[[gnu::always_inline]] inline void Batcher2d::drawPlainQuad(RenderEntity* entity,
                                                            RenderDrawInfo* drawInfo, Node* node,
                                                            uint8_t stage) {
    joinRun(entity, drawInfo, node, drawInfo->getDataHash(), stage, false);
    if (positionsDirty(node, drawInfo)) {
        movePositions(drawInfo->quadSource(), drawInfo->getVbBuffer(), 4, 9, node->getWorldMatrix(),
                      true);
        if (drawInfo->getVertDirty()) drawInfo->setVertDirty(false);
    }
    copyIndices(drawInfo, 6, true);
}

[[gnu::always_inline]] inline void Batcher2d::bake(RenderEntity* entity, RenderDrawInfo* drawInfo,
                                                   Node* node) {
    const uint32_t vbCount = drawInfo->getVbCount();
    const uint32_t stride = drawInfo->getStride();
    float* vb = drawInfo->getVbBuffer();
    if (vb != nullptr && stride >= 9) {
        const bool colours = entity->getVBColorDirty();
        if (vbCount == 4 && stride == 9) {
            bakeVertices(entity, drawInfo, node, vb, 4, 9, colours);
        } else {
            bakeVertices(entity, drawInfo, node, vb, vbCount, stride, colours);
        }
    }
    const uint32_t ibCount = drawInfo->getIbCount();
    if (ibCount == 6) {
        copyIndices(drawInfo, 6);
    } else {
        copyIndices(drawInfo, ibCount);
    }
}

void Batcher2d::handleMiddlewareDraw(RenderEntity* entity, RenderDrawInfo* drawInfo, Node* node) {
    Material* material = drawInfo->getMaterial();
    const bool extends =
        !entity->getUseLocal() && _runDrawInfo != nullptr && _runEntity != nullptr &&
        !_runEntity->getUseLocal() && drawInfo->getTexture() == _runTexture &&
        drawInfo->getMeshBuffer() == _runMeshBuffer && material != nullptr &&
        _runMaterial != nullptr && material->getHash() == _runMaterial->getHash() &&
        uint64_t{drawInfo->getIndexOffset()} ==
            uint64_t{_runDrawInfo->getIndexOffset()} + _runDrawInfo->getIbCount() &&
        uint64_t{_runDrawInfo->getIbCount()} + drawInfo->getIbCount() <= UINT32_MAX &&
        node->getLayer() == _runLayer;
    if (extends) {
        _runDrawInfo->setIbCount(_runDrawInfo->getIbCount() + drawInfo->getIbCount());
        return;
    }
    flushRun();
    _runMaterial = material;
    _runTexture = drawInfo->getTexture();
    _runDrawInfo = drawInfo;
    _runMeshBuffer = drawInfo->getMeshBuffer();
    _runEntity = entity;
    _runHash = 0;
    _runLayer = node->getLayer();
}

bool Batcher2d::finishBatch(scene::DrawBatch2D* batch, Material* material, RenderEntity* entity,
                            RenderDrawInfo* drawInfo, Node* localTransform, gfx::Texture* texture,
                            gfx::Sampler* sampler) {
    const auto stage =
        static_cast<MaskStencilStage>(drawInfo->getDrawInfoType() == DrawInfoKind::MIDDLEWARE_RANGE
                                          ? static_cast<uint8_t>(_stencil->currentStage())
                                          : entity->getStencilStage());
    gfx::DepthStencilState* dss = _stencil->stateFor(stage, material);
    PassFill* fill = fillPasses(batch, material, dss, _stencil->stateHash(stage), nullptr);
    if (batch->getPasses().empty() || material->getPasses()->empty()) {
        KS_LOG_WARNING("Batcher2d: a material without passes is not drawn");
        return false;
    }
    // Batches that draw with one fill's passes draw with one layout: it is looked up once.
    // A failed look-up is not kept, so each one still logs.
    gfx::DescriptorSetLayout* layout = fill != nullptr ? fill->localLayout : nullptr;
    if (layout == nullptr) {
        layout = batch->getPasses()[0]->getLocalSetLayout();
        if (fill != nullptr) fill->localLayout = layout;
    }
    if (entity->getUseLocal()) {
        drawInfo->updateLocalDescriptorSet(localTransform, layout);
        batch->setDescriptorSet(drawInfo->getLocalDes());
    } else {
        batch->setDescriptorSet(acquireDescriptorSet(texture, sampler, layout));
    }
    return true;
}

void Batcher2d::flushRun() {
    RenderDrawInfo* drawInfo = _runDrawInfo;
    RenderEntity* entity = _runEntity;
    if (drawInfo == nullptr || entity == nullptr) return;
    if (drawInfo->getDrawInfoType() == DrawInfoKind::MIDDLEWARE_RANGE) {
        emitMiddlewareBatch(entity, drawInfo);
        return;
    }
    if (_runMaterial == nullptr) return;
    gfx::InputAssembler* ia = nullptr;
    uint32_t first = 0;
    uint32_t count = 0;
    if (drawInfo->getIsMeshBuffer()) {
        ia = drawInfo->requestIA(device());
        first = drawInfo->getIndexOffset();
        count = drawInfo->getIbCount();
        _ownBufferDrawInfos.push_back(drawInfo);
        // The own index buffer holds the ibCount indices the upload sends, or nothing when the
        // upload is refused.
        const bool uploads = drawInfo->getVbCount() != 0 && drawInfo->buffersFitTheirData();
        const uint32_t uploaded = uploads ? count : 0;
        if (!indexRangeFits("own-buffer", first, count, uploaded)) ia = nullptr;
    } else {
        UIMeshBuffer* meshBuffer = _runMeshBuffer;
        if (meshBuffer == nullptr) return;
        meshBuffer->setDirtyMark(1);
        ia = meshBuffer->acquireInputAssembler(device());
        if (ia == nullptr) return;
        const uint32_t end = meshBuffer->getIndexOffset();
        first = _runStart;
        _runStart = end;
        // The offset sits in a block scripts share: it may lie before the run (then the run is
        // outside what the frame wrote) or past the array.
        const bool ordered = end >= first;
        count = ordered ? end - first : 0;
        if (!indexRangeFits("mesh-buffer", first, count,
                            ordered ? meshBuffer->getIDataLength() : end)) {
            ia = nullptr;
        }
    }
    _runMeshBuffer = nullptr;
    if (ia == nullptr) return;
    scene::DrawBatch2D* batch = takeBatch();
    batch->setVisFlags(_runLayer);
    batch->setInputAssembler(ia);
    batch->setFirstIndex(first);
    batch->setIndexCount(count);
    if (!finishBatch(batch, _runMaterial, entity, drawInfo, entity->getRenderTransform(),
                     _runTexture, _runSampler)) {
        batch->clear();
        returnBatch(batch);
        return;
    }
    _batches.push_back(batch);
}

bool Batcher2d::indexRangeFits(const char* what, uint64_t first, uint64_t count, uint64_t length) {
    if (first <= length && count <= length - first) return true;
    if (!_rangeRefusedThisFrame) {
        _rangeRefusedThisFrame = true;
        KS_LOG_ERROR(
            "Batcher2d: a %s draw of indices %llu..%llu lies outside its index array "
            "(%llu indices), not drawn",
            what, static_cast<unsigned long long>(first),
            static_cast<unsigned long long>(first + count),
            static_cast<unsigned long long>(length));
    }
    return false;
}

bool Batcher2d::meshBufferRegistered(const UIMeshBuffer* meshBuffer) {
    // A handful of buffers: one per vertex format a middleware uses.
    for (const auto& entry : _meshBuffers) {
        for (const UIMeshBuffer* registered : entry.second) {
            if (registered == meshBuffer) return true;
        }
    }
    // A middleware manager destroyed since takes its buffers with it, while the draw records of
    // its renderers still name them.
    if (!_unregisteredBufferThisFrame) {
        _unregisteredBufferThisFrame = true;
        KS_LOG_ERROR(
            "Batcher2d: a middleware draw names a mesh buffer no middleware registered, "
            "not drawn");
    }
    return false;
}

void Batcher2d::emitMiddlewareBatch(RenderEntity* entity, RenderDrawInfo* drawInfo) {
    UIMeshBuffer* meshBuffer = drawInfo->getMeshBuffer();
    gfx::InputAssembler* ia = nullptr;
    if (meshBuffer != nullptr && meshBufferRegistered(meshBuffer) &&
        indexRangeFits("middleware", drawInfo->getIndexOffset(), drawInfo->getIbCount(),
                       meshBuffer->getIDataLength())) {
        const uint32_t end = drawInfo->getIndexOffset() + drawInfo->getIbCount();
        if (meshBuffer->getIndexOffset() < end) meshBuffer->setIndexOffset(end);
        meshBuffer->setDirtyMark(1);
        ia = meshBuffer->acquireInputAssembler(device());
    }
    Material* material = drawInfo->getMaterial();
    if (ia != nullptr && material != nullptr) {
        scene::DrawBatch2D* batch = takeBatch();
        batch->setVisFlags(_runLayer);
        batch->setInputAssembler(ia);
        batch->setFirstIndex(drawInfo->getIndexOffset());
        batch->setIndexCount(drawInfo->getIbCount());
        if (finishBatch(batch, material, entity, drawInfo, entity->getNode(),
                        drawInfo->getTexture(), drawInfo->getSampler())) {
            _batches.push_back(batch);
        } else {
            batch->clear();
            returnBatch(batch);
        }
    }
    clearRunState();
    _runMeshBuffer = nullptr;
}

void Batcher2d::handleModelDraw(RenderEntity* entity, RenderDrawInfo* drawInfo, Node* node) {
    flushRun();
    clearRunState();
    uint8_t stage = 0;
    if (isMask(*entity)) {
        emitMaskClear(entity);
        stage = entity->getStencilStage();
    } else {
        stage = static_cast<uint8_t>(_stencil->currentStage());
        entity->setStencilStage(stage);
    }
    scene::Model* model = drawInfo->getModel();
    if (model == nullptr) return;
    const uint32_t stamp = frameStamp();
    model->updateTransform(stamp);
    model->updateUBOs(stamp);
    emitModelBatches(model, drawInfo->getMaterial(), stage, node->getLayer());
    if (isMask(*entity)) _stencil->useLevelTest();
}

void Batcher2d::emitModelBatches(scene::Model* model, Material* material, uint8_t stage,
                                 uint32_t layer) {
    if (material == nullptr) return;
    const auto stencilStage = static_cast<MaskStencilStage>(stage);
    gfx::DepthStencilState* dss = _stencil->stateFor(stencilStage, material);
    const uint32_t hash = _stencil->stateHash(stencilStage);
    for (const IntrusivePtr<scene::SubModel>& subModel : model->getSubModels()) {
        if (!subModel) continue;
        scene::DrawBatch2D* batch = takeBatch();
        batch->setVisFlags(layer);
        batch->setModel(model);
        batch->setInputAssembler(subModel->getInputAssembler());
        batch->setDescriptorSet(subModel->getDescriptorSet());
        fillPasses(batch, material, dss, hash, &subModel->getPatches());
        _batches.push_back(batch);
    }
}

void Batcher2d::ensureClearQuad() {
    if (_clearModel) return;
    if (BuiltinResMgr* builtins = BuiltinResMgr::getInstance()) {
        _clearMaterial = dynamic_cast<Material*>(builtins->getAsset("default-clear-stencil"));
    }
    _clearModel = new scene::Model();
    _clearModel->initialize();
    gfx::Device* dev = device();
    if (dev == nullptr) return;
    static constexpr float corners[] = {-1.0F, -1.0F, 0.0F, 1.0F, -1.0F, 0.0F,
                                        -1.0F, 1.0F,  0.0F, 1.0F, 1.0F,  0.0F};
    static constexpr uint16_t indices[] = {0, 2, 1, 2, 1, 3};
    IntrusivePtr<gfx::Buffer> vb =
        dev->createBuffer({gfx::BufferUsageBit::VERTEX | gfx::BufferUsageBit::TRANSFER_DST,
                           gfx::MemoryUsageBit::DEVICE, sizeof(corners), 3 * sizeof(float)});
    IntrusivePtr<gfx::Buffer> ib =
        dev->createBuffer({gfx::BufferUsageBit::INDEX | gfx::BufferUsageBit::TRANSFER_DST,
                           gfx::MemoryUsageBit::DEVICE, sizeof(indices), sizeof(uint16_t)});
    if (!vb || !ib) return;
    vb->update(corners, sizeof(corners));
    ib->update(indices, sizeof(indices));
    static const std::vector<gfx::Attribute> clearAttributes = {
        {"a_position", gfx::Format::RGB32F, false, 0, false, 0}};
    _clearSubMesh =
        new RenderingSubMesh({vb}, clearAttributes, gfx::PrimitiveMode::TRIANGLE_LIST, ib.get());
    _clearSubMesh->setSubMeshIdx(0);
    _clearModel->initSubModel(0, _clearSubMesh.get(), _clearMaterial.get());
}

void Batcher2d::emitMaskClear(RenderEntity* entity) {
    flushRun();
    clearRunState();
    ensureClearQuad();
    Node* node = entity->getNode();
    _clearModel->setNode(node);
    _clearModel->setTransform(node);
    _stencil->openLevel();
    const auto stage = static_cast<uint8_t>(_stencil->clearStageFor(*entity));
    if (_clearMaterial) {
        const uint32_t stamp = frameStamp();
        _clearModel->updateTransform(stamp);
        _clearModel->updateUBOs(stamp);
        emitModelBatches(_clearModel.get(), _clearMaterial.get(), stage,
                         node ? node->getLayer() : 0);
    }
    _stencil->markWriteStage(*entity);
}

void Batcher2d::uploadBuffers() {
    if (_batches.empty()) return;
    for (RenderDrawInfo* drawInfo : _ownBufferDrawInfos) drawInfo->uploadBuffers();
    for (auto& entry : _meshBuffers) {
        for (UIMeshBuffer* meshBuffer : entry.second) {
            if (meshBuffer == nullptr) continue;
            meshBuffer->uploadBuffers();
            meshBuffer->reset();
        }
    }
}

void Batcher2d::reset() {
    // Last first, so the next frame takes each batch for the draw it made this frame: its
    // passes then still hold what that draw's material gave them.
    for (auto it = _batches.rbegin(); it != _batches.rend(); ++it) {
        (*it)->clear();
        returnBatch(*it);
    }
    _batches.clear();
    for (RenderDrawInfo* drawInfo : _ownBufferDrawInfos) drawInfo->resetMeshIA();
    _ownBufferDrawInfos.clear();
    for (auto& entry : _meshBuffers) {
        for (UIMeshBuffer* meshBuffer : entry.second) {
            if (meshBuffer != nullptr) meshBuffer->resetInputAssembler();
        }
    }
    _runMeshBuffer = nullptr;
    _runStart = 0;
    _runHash = 0;
    _runLayer = 0;
    _runTexture = nullptr;
    _runSampler = nullptr;
    _runMaterial = nullptr;
}

} // namespace ks
