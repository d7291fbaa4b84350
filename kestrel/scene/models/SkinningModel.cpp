/*
 * Turns the poses of joint nodes into skinning matrices and sends them to the GPU, by uniform
 * buffer or by texture. bindSkeleton picks the mode, sizes the storage and records for each joint
 * its cached transform and its slots in the joint maps. For a given stamp updateTransform has to
 * run before updateUBOs: the first refreshes the joint matrices and derives the bounds, the second
 * combines those matrices with the bind poses, fills the CPU arrays and uploads them. The
 * transform cache and its scratch stack are shared across models, so unbinding must take a model's
 * entries out.
 */
#include "kestrel/scene/models/SkinningModel.h"
#include "kestrel/scene/models/JointTextureSampler.h"
#include "kestrel/scene/models/detail/ModelDevice.h"

#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/assets/Skeleton.h"
#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

namespace ks {

namespace {

// Process-wide, main thread only. The map holds no reference: the records of the models that
// use a transform do.
std::unordered_map<std::string, IJointTransform*>& transformCache() {
    // Allocated once and never freed, so a model destroyed during program exit can still reach the
    // map from its destructor.
    static auto* cache = new std::unordered_map<std::string, IJointTransform*>();
    return *cache;
}

std::vector<IJointTransform*>& scratchStack() {
    // Shared by getTransform and getWorldMatrix to keep the capacity between calls. Both clear it
    // before use and neither calls the other, so their entries never mix.
    static auto* stack = new std::vector<IJointTransform*>();
    return *stack;
}

const std::vector<scene::IMacroPatch>& uniformPatches() {
    static const std::vector<scene::IMacroPatch> patches{{"KS_USE_SKINNING", true},
                                                         {"KS_USE_REAL_TIME_JOINT_TEXTURE", false}};
    return patches;
}

const std::vector<scene::IMacroPatch>& texturePatches() {
    static const std::vector<scene::IMacroPatch> patches{{"KS_USE_SKINNING", true},
                                                         {"KS_USE_REAL_TIME_JOINT_TEXTURE", true}};
    return patches;
}

bool nodeChanged(const Node* node) { return node != nullptr && node->getChangedFlags() != 0; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Joint-transform cache.

IJointTransform* getTransform(Node* node, Node* root) {
    // Null stands for the root itself. getWorldMatrix answers identity for null, so a joint that
    // is the skinning root still gets a usable matrix.
    if (node == nullptr || node == root) return nullptr;
    auto& cache = transformCache();
    auto& stack = scratchStack();
    stack.clear();
    IJointTransform* found = nullptr;
    Node* current = node;
    while (current != nullptr) {
        // A cached ancestor ends the climb, because its own parents were linked when it was
        // created. For root/a/b/c with only a cached, c and b are created and b is then linked to
        // a.
        auto it = cache.find(current->getUuid());
        if (it != cache.end()) {
            found = it->second;
            break;
        }
        auto* created = new IJointTransform();
        created->node = current;
        // The entry is a raw pointer: the caller has to take a reference to the result, while each
        // parent is held by the child linked to it.
        cache[current->getUuid()] = created;
        stack.push_back(created);
        Node* parent = current->getParent();
        // The root gets no entry, so the topmost created transform keeps a null parent. If node is
        // not below root, the climb goes on until a node without a parent.
        if (parent == root) break;
        current = parent;
    }
    // Nothing was created, which means node itself was already cached.
    if (stack.empty()) return found;
    // The top of the stack is nearest the root: link each created transform to the one above.
    IJointTransform* child = found;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        (*it)->parent = child;
        child = *it;
    }
    // The first transform pushed belongs to node; the later ones are its ancestors.
    IJointTransform* result = stack.front();
    stack.clear();
    return result;
}

// Climbs to the nearest transform whose matrix can be reused, then comes back down and rebuilds
// each one passed on the way. The returned reference points into the transform, so it is valid
// only while that lives, and a later refresh overwrites its value.
const Mat4& getWorldMatrix(IJointTransform* transform, int32_t stamp) {
    static const Mat4 IDENTITY;
    if (transform == nullptr) return IDENTITY;
    auto& stack = scratchStack();
    stack.clear();
    IJointTransform* fresh = nullptr;
    for (IJointTransform* t = transform; t != nullptr; t = t->parent.get()) {
        // At stamp 8, a transform last stamped 7 or 8 is reused if its node is unchanged; one
        // stamped 6 is rebuilt whatever its node's flags say.
        const bool recent = t->stamp == stamp || t->stamp == stamp - 1;
        if (recent && !nodeChanged(t->node)) {
            t->stamp = stamp;
            fresh = t;
            break;
        }
        // Stamped before the matrix is ready, which holds because the loop below rebuilds
        // everything on the stack within this same call.
        t->stamp = stamp;
        stack.push_back(t);
    }
    // An empty stack means the climb stopped at its first step, so fresh is the requested
    // transform and cannot be null.
    if (stack.empty()) return fresh->world;
    const Mat4* parentWorld = fresh != nullptr ? &fresh->world : nullptr;
    while (!stack.empty()) {
        IJointTransform* t = stack.back();
        stack.pop_back();
        const Node* n = t->node;
        Mat4::fromRTS(n->getRotation(), n->getPosition(), n->getScale(), t->local);
        if (parentWorld != nullptr) {
            Mat4::multiply(*parentWorld, t->local, t->world);
        } else {
            // Without a parent the local matrix is already relative to the skinning root.
            t->world = t->local;
        }
        parentWorld = &t->world;
    }
    return transform->world;
}

// Erases the entries of node and of its ancestors up to the root, even if other models use them.
// Those models keep their transforms through references; a later bind simply creates new entries.
void deleteTransform(Node* node) {
    if (node == nullptr) return;
    auto& cache = transformCache();
    auto it = cache.find(node->getUuid());
    if (it == cache.end()) return;
    for (IJointTransform* t = it->second; t != nullptr; t = t->parent.get()) {
        if (t->node == nullptr) continue;
        auto entry = cache.find(t->node->getUuid());
        // The pointer is compared because an ancestor may have been erased through another joint
        // and cached again since. That newer entry belongs to another chain and has to stay.
        if (entry != cache.end() && entry->second == t) cache.erase(entry);
    }
}

bool hasCachedTransform(const Node* node) {
    return node != nullptr && transformCache().count(node->getUuid()) != 0;
}

// ---------------------------------------------------------------------------------------------
// SkinningModel.

SkinningModel::SkinningModel() { _type = 1; }

SkinningModel::~SkinningModel() {
    // A model dropped without destroy must not leave cache entries pointing at its joints.
    clearJoints();
    releaseData();
}

// With null arguments bindSkeleton drops the joints and returns before it builds anything. The
// destructor repeats both clean-ups, which then find empty containers.
void SkinningModel::destroy() {
    bindSkeleton(nullptr, nullptr, nullptr);
    releaseData();
    MorphModel::destroy();
}

void SkinningModel::clearJoints() {
    // Cache entries go first: clearing the records may free the transforms, and the map would then
    // be left with dangling pointers.
    for (const SkinningJointRecord& joint : _joints) deleteTransform(joint.target.get());
    _bufferIndices.clear();
    _joints.clear();
}

void SkinningModel::releaseData() {
    _dataArray.clear();
    if (_realTimeTextureSet) {
        for (auto& texture : _realTimeTextureSet->textures) {
            if (texture) texture->destroy();
        }
        _realTimeTextureSet.reset();
    }
    for (auto& buffer : _buffers) {
        if (buffer) buffer->destroy();
    }
    _buffers.clear();
}

void SkinningModel::bindSkeleton(Skeleton* skeleton, Node* skinningRoot, Mesh* mesh) {
    clearJoints();
    // A null argument leaves the model unbound. The buffers and arrays of the last binding stay
    // until releaseData or the next full bind.
    if (skeleton == nullptr || skinningRoot == nullptr || mesh == nullptr) return;

    const std::vector<std::string>& paths = skeleton->getJoints();
    const std::vector<Mat4>& bindposes = skeleton->getBindposes();
    const auto jointCount = static_cast<uint32_t>(paths.size());
    // A skeleton exactly at the capacity still uses uniform buffers. The mode is set first because
    // the two storage steps below branch on it.
    _jointTextureMode = jointCount > pipeline::SkinningJointCapacity::jointUniformCapacity;
    setTransform(skinningRoot);

    std::vector<IntrusivePtr<geometry::AABB>> boxes = mesh->getBoneSpaceBounds(skeleton);
    const auto& jointMaps = mesh->getStruct().jointMaps;
    const bool hasMaps = jointMaps.has_value() && !jointMaps->empty();
    _mapJointCounts.clear();
    if (hasMaps) {
        for (const auto& map : *jointMaps)
            _mapJointCounts.push_back(static_cast<uint32_t>(map.size()));
    } else {
        // A mesh without joint maps is treated as having one map that lists the joints in skeleton
        // order, hence buffer 0 and slot i further down.
        _mapJointCounts.push_back(jointCount);
    }
    // Needs the map counts from above, and has to precede initRealTimeJointTexture, which creates
    // one texture per array made here.
    ensureEnoughBuffers(static_cast<uint32_t>(_mapJointCounts.size()));
    _bufferIndices = mesh->getJointBufferIndices();
    initRealTimeJointTexture();

    for (uint32_t i = 0; i < jointCount; ++i) {
        Node* target = skinningRoot->getChildByPath(paths[i]);
        geometry::AABB* box = i < boxes.size() ? boxes[i].get() : nullptr;
        // A joint without a box or a node gets no record: it adds nothing to the bounds, and its
        // slots keep the zeros they were created with.
        if (box == nullptr || target == nullptr) continue;
        SkinningJointRecord record;
        record.bound = box;
        record.target = target;
        if (i < bindposes.size()) record.bindpose = bindposes[i];
        record.transform = ks::getTransform(target, skinningRoot);
        if (hasMaps) {
            // A joint may appear in several maps and is written to each. With maps {0, 2} and {2,
            // 5}, joint 2 gets buffers {0, 1} and indices {1, 0}.
            for (uint32_t j = 0; j < jointMaps->size(); ++j) {
                const auto& map = (*jointMaps)[j];
                auto it = std::find(map.begin(), map.end(), i);
                if (it == map.end()) continue;
                record.buffers.push_back(j);
                record.indices.push_back(static_cast<uint32_t>(it - map.begin()));
            }
        } else {
            record.buffers.push_back(0);
            record.indices.push_back(i);
        }
        _joints.push_back(std::move(record));
    }
}

void SkinningModel::ensureEnoughBuffers(uint32_t count) {
    for (auto& buffer : _buffers) {
        if (buffer) buffer->destroy();
    }
    _buffers.clear();
    _dataArray.clear();
    if (count == 0) return;
    if (_jointTextureMode) {
        for (uint32_t i = 0; i < count; ++i) {
            // Sized by the map so that every joint has its slot; only the first 256 reach the
            // texture.
            const uint32_t joints = std::max(LiveJointTextureSet::JOINTS,
                                             i < _mapJointCounts.size() ? _mapJointCounts[i] : 0U);
            if (joints > LiveJointTextureSet::JOINTS) {
                KS_LOG_WARNING(
                    "SkinningModel: joint map %u has %u joints; the joint texture holds "
                    "%u, the rest are not uploaded",
                    i, joints, LiveJointTextureSet::JOINTS);
            }
            // Never below 256 joints, since the upload reads that many from each array. A map of
            // 20 joints gets 3072 floats, one of 300 gets 3600.
            _dataArray.emplace_back(static_cast<size_t>(joints) * FLOATS_PER_JOINT, 0.0F);
        }
        return;
    }
    gfx::Device* device = scene::detail::modelDevice(*this);
    gfx::BufferInfo info;
    info.usage = gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST;
    info.memUsage = gfx::MemoryUsageBit::HOST | gfx::MemoryUsageBit::DEVICE;
    info.size = pipeline::UBOSkinning::size();
    info.stride = info.size;
    for (uint32_t i = 0; i < count; ++i) {
        // With no device the arrays are still created and filled; there are just no buffers to
        // upload to.
        if (device != nullptr) _buffers.emplace_back(device->createBuffer(info));
        _dataArray.emplace_back(pipeline::UBOSkinning::count(), 0.0F);
    }
}

void SkinningModel::initRealTimeJointTexture() {
    if (_realTimeTextureSet) {
        for (auto& texture : _realTimeTextureSet->textures) {
            if (texture) texture->destroy();
        }
        _realTimeTextureSet.reset();
    }
    // The old set is released before this test, so a rebind from texture mode to uniform mode
    // leaves no textures behind.
    if (!_jointTextureMode) return;
    gfx::Device* device = scene::detail::modelDevice(*this);
    _realTimeTextureSet = std::make_unique<LiveJointTextureSet>();
    if (device != nullptr) {
        gfx::TextureInfo info;
        info.type = gfx::TextureType::TEX2D;
        info.usage = gfx::TextureUsageBit::TRANSFER_SRC | gfx::TextureUsageBit::TRANSFER_DST |
                     gfx::TextureUsageBit::SAMPLED | gfx::TextureUsageBit::STORAGE;
        const bool floatSampling = gfx::hasFlag(device->getFormatFeatures(gfx::Format::RGBA32F),
                                                gfx::FormatFeatureBit::SAMPLED_TEXTURE);
        info.format = floatSampling ? gfx::Format::RGBA32F : gfx::Format::RGBA8;
        // Both forms have rows of 4096 bytes: 256 texels of 16 bytes, or 1024 texels of 4 bytes
        // when float textures cannot be sampled. One staging layout therefore serves either.
        info.width = floatSampling ? LiveJointTextureSet::JOINTS : LiveJointTextureSet::JOINTS * 4;
        info.height = 3;
        for (size_t i = 0; i < _dataArray.size(); ++i) {
            _realTimeTextureSet->textures.emplace_back(device->createTexture(info));
        }
    }
    _realTimeTextureSet->staging = std::make_unique<uint8_t[]>(LiveJointTextureSet::STAGING_BYTES);
    std::memset(_realTimeTextureSet->staging.get(), 0, LiveJointTextureSet::STAGING_BYTES);
}

void SkinningModel::initSubModel(int32_t index, RenderingSubMesh* subMesh, Material* material) {
    if (subMesh == nullptr) {
        MorphModel::initSubModel(index, subMesh, material);
        return;
    }
    // The sub-model builds its input assembler from the joint-mapped streams.
    gfx::InputAssemblerInfo& ia = subMesh->getIaInfo();
    const auto toRaw = [](const RenderingSubMesh::BufferList& list) {
        std::vector<gfx::Buffer*> raw;
        raw.reserve(list.size());
        for (const auto& b : list) raw.push_back(b.get());
        return raw;
    };
    // The list is swapped only for the duration of the base call.
    ia.vertexBuffers = toRaw(subMesh->getJointMappedBuffers());
    MorphModel::initSubModel(index, subMesh, material);
    // Puts the plain vertex streams back, so that later users of this sub-mesh do not pick up the
    // joint-mapped ones.
    subMesh->getIaInfo().vertexBuffers = toRaw(subMesh->getVertexBuffers());
}

std::vector<scene::IMacroPatch> SkinningModel::getMacroPatches(int32_t subModelIndex) {
    std::vector<scene::IMacroPatch> patches =
        _jointTextureMode ? texturePatches() : uniformPatches();
    std::vector<scene::IMacroPatch> base = MorphModel::getMacroPatches(subModelIndex);
    // Skinning macros come first, followed by the morph macros and then the model's own.
    patches.insert(patches.end(), base.begin(), base.end());
    return patches;
}

void SkinningModel::updateLocalDescriptors(int32_t subModelIndex,
                                           gfx::DescriptorSet* descriptorSet) {
    MorphModel::updateLocalDescriptors(subModelIndex, descriptorSet);
    // The index list is empty while no skeleton is bound, so an unbound model binds no joint data
    // here.
    if (descriptorSet == nullptr || subModelIndex < 0 ||
        static_cast<size_t>(subModelIndex) >= _bufferIndices.size()) {
        return;
    }
    // Sub-models that share a joint map resolve to the same buffer or texture.
    const uint32_t b = _bufferIndices[subModelIndex];
    if (_jointTextureMode) {
        if (!_realTimeTextureSet || b >= _realTimeTextureSet->textures.size() ||
            !_realTimeTextureSet->textures[b]) {
            return;
        }
        descriptorSet->bindTexture(7, _realTimeTextureSet->textures[b].get(), 0);
        if (gfx::Device* device = scene::detail::modelDevice(*this)) {
            descriptorSet->bindSampler(7, device->getSampler(jointTextureSampler()), 0);
        }
        return;
    }
    if (b < _buffers.size() && _buffers[b]) descriptorSet->bindBuffer(3, _buffers[b].get(), 0);
}

void SkinningModel::updateInstancedAttributes(const std::vector<gfx::Attribute>& attributes,
                                              scene::SubModel* subModel) {
    // Only the first pass is looked at, and the result is a warning: the attributes are still
    // passed on to the base.
    if (subModel != nullptr && subModel->getPasses() && !subModel->getPasses()->empty()) {
        const auto& pass = subModel->getPasses()->front();
        if (pass && pass->getBatchingScheme() != 0) {
            const std::string name = _node ? _node->getName() : std::string();
            debug::warnID(3936, name);
            KS_LOG_WARNING("pass batchingScheme is none, %s", name.c_str());
        }
    }
    MorphModel::updateInstancedAttributes(attributes, subModel);
}

void SkinningModel::updateTransform(uint32_t stamp) {
    Node* root = _transform.get();
    // The root is brought up to date first because its world matrix places the bounds at the end.
    if (root != nullptr && (root->getChangedFlags() != 0 || root->getDirtyFlag() != 0)) {
        root->updateWorldTransform();
        _localDataUpdated = true;
    }
    constexpr float INF = std::numeric_limits<float>::infinity();
    // Inverted infinite limits let the first joint's box replace them without a special case.
    Vec3 lo(INF, INF, INF);
    Vec3 hi(-INF, -INF, -INF);
    geometry::AABB scratch;
    for (const SkinningJointRecord& joint : _joints) {
        // The call also leaves the refreshed matrix in the joint's transform, where updateUBOs
        // reads it without recomputing.
        const Mat4& world = ks::getWorldMatrix(joint.transform.get(), static_cast<int32_t>(stamp));
        joint.bound->transform(world, &scratch);
        Vec3 min;
        Vec3 max;
        scratch.getMinMax(&min, &max);
        lo.set(std::min(lo.x, min.x), std::min(lo.y, min.y), std::min(lo.z, min.z));
        hi.set(std::max(hi.x, max.x), std::max(hi.y, max.y), std::max(hi.z, max.z));
    }
    if (_modelBounds && _modelBounds->valid && _worldBounds && root != nullptr) {
        // The joint boxes were merged in the space of the skinning root, so the model bounds take
        // them directly and the root's world matrix then gives the world bounds.
        geometry::AABB::fromPoints(lo, hi, _modelBounds.get());
        _modelBounds->transform(root->getWorldMatrix(), _worldBounds.get());
        _worldBoundsChanged = true;
    }
}

void SkinningModel::updateUBOs(uint32_t stamp) {
    MorphModel::updateUBOs(stamp);
    Mat4 m;
    for (const SkinningJointRecord& joint : _joints) {
        // A null transform means the joint is the skinning root, for which identity is used.
        const Mat4& world = joint.transform ? joint.transform->world : Mat4();
        // The bind pose is applied first, then the joint's current pose relative to the root.
        Mat4::multiply(world, joint.bindpose, m);
        for (size_t p = 0; p < joint.buffers.size(); ++p) {
            const uint32_t b = joint.buffers[p];
            if (b >= _dataArray.size()) continue;
            std::vector<float>& data = _dataArray[b];
            // Slot 3 covers floats 36 to 47.
            const size_t offset = static_cast<size_t>(joint.indices[p]) * FLOATS_PER_JOINT;
            // Slots beyond the end of the array are dropped, which keeps a map larger than the
            // uniform block from writing past it.
            if (offset + FLOATS_PER_JOINT > data.size()) continue;
            float* out = data.data() + offset;
            // Packs the matrix into three groups of four, each ending in one translation
            // component; m[3], m[7], m[11] and m[15] are left out. An identity whose m[12] to
            // m[14] are 5, 6, 7 becomes 1,0,0,5, 0,1,0,6, 0,0,1,7.
            const float values[FLOATS_PER_JOINT] = {m.m[0], m.m[1], m.m[2],  m.m[12],
                                                    m.m[4], m.m[5], m.m[6],  m.m[13],
                                                    m.m[8], m.m[9], m.m[10], m.m[14]};
            std::memcpy(out, values, sizeof(values));
        }
    }
    if (_jointTextureMode) {
        uploadJointTextures();
        return;
    }
    for (size_t i = 0; i < _buffers.size() && i < _dataArray.size(); ++i) {
        if (!_buffers[i]) continue;
        const auto bytes = static_cast<uint32_t>(_dataArray[i].size() * sizeof(float));
        // The size is capped by the buffer, so the update cannot run past its end.
        _buffers[i]->update(_dataArray[i].data(), std::min(bytes, _buffers[i]->getSize()));
    }
}

void SkinningModel::uploadJointTextures() {
    gfx::Device* device = scene::detail::modelDevice(*this);
    if (!_realTimeTextureSet || !_realTimeTextureSet->staging || device == nullptr) return;
    constexpr uint32_t JOINTS = LiveJointTextureSet::JOINTS;
    constexpr uint32_t ROW_BYTES = JOINTS * 16;
    uint8_t* staging = _realTimeTextureSet->staging.get();
    // One staging block serves the textures in turn and is completely overwritten each time, so
    // nothing of the previous map remains in it.
    for (size_t i = 0; i < _realTimeTextureSet->textures.size() && i < _dataArray.size(); ++i) {
        gfx::Texture* texture = _realTimeTextureSet->textures[i].get();
        if (texture == nullptr) continue;
        const float* data = _dataArray[i].data();
        for (uint32_t j = 0; j < JOINTS; ++j) {
            for (uint32_t row = 0; row < 3; ++row) {
                // Turns joint-by-joint data into three rows, with each joint as a column. For
                // joint 2, row 1, the four floats from index 28 go to byte 4096 + 32 = 4128.
                std::memcpy(staging + row * ROW_BYTES + j * 16,
                            data + j * FLOATS_PER_JOINT + row * 4, 16);
            }
        }
        // The RGBA8 form holds the same bytes, one float per texel, 1024 texels a row.
        const uint32_t width = texture->getWidth();
        gfx::BufferTextureCopy region;
        region.buffOffset = 0;
        // Taken from the texture, so the region matches whichever of the two widths was created.
        region.buffStride = width;
        region.buffTexHeight = 3;
        region.texOffset = {0, 0, 0};
        region.texExtent = {width, 3, 1};
        region.texSubres = {0, 0, 1};
        const uint8_t* buffers[] = {staging};
        const uint32_t sizes[] = {LiveJointTextureSet::STAGING_BYTES};
        device->copyBuffersToTexture(buffers, sizes, 1, texture, &region, 1);
    }
}

} // namespace ks
