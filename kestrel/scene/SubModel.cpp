/*
 * Ties a sub-mesh to its passes for drawing, with one shader variant per pass, an input assembler,
 * local descriptor sets and a CPU-side block of per-instance attributes. initialize() builds these
 * from the pass list and destroy() lets the drawing resources go. Macro changes, whether from the
 * pipeline or from the patches, end in recompilePasses(), which fetches the shaders again through
 * flushPassInfo(). A change to the passes or shaders calls Pass::listsChanged(), since the cached
 * draw passes are stamped with an epoch built from it. updateInstancedAttributes() lays out the
 * instance block that the matrix, SH and by-name writers then fill.
 */
#include "kestrel/scene/SubModel.h"

#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/render-runtime/PipelineRuntime.h"
#include "kestrel/render-runtime/RenderRoot.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderWindow.h"

#include <algorithm>
#include <type_traits>

namespace ks::scene {

namespace {

// Ids start at 0 and are handed out in construction order; destroying a sub-model does not give
// its id back. The increment is not atomic.
uint32_t gSubModelIdCounter = 0;

constexpr uint32_t REFLECTION_BINDING = 13;
constexpr uint32_t REFLECTION_STORAGE_BINDING = 14;
constexpr uint32_t REFLECTION_SHORT_SIDE = 512;

// Works on its own copy, so the caller's list keeps its order. Sorted lists can be compared with
// == however the patches arrived.
std::vector<IMacroPatch> sortedPatches(std::vector<IMacroPatch> patches) {
    std::sort(patches.begin(), patches.end(), IMacroPatch::compare);
    return patches;
}

// Sorting makes two records with the same macros compare equal even if they iterate in a different
// order.
std::vector<IMacroPatch> patchesOf(const MacroRecord& record) {
    std::vector<IMacroPatch> patches;
    patches.reserve(record.size());
    for (const auto& [name, value] : record) patches.push_back({name, value});
    return sortedPatches(std::move(patches));
}

render::PipelineRuntime* pipelineRuntime() {
    render::RenderSettings* settings = render::RenderSettings::current();
    return settings ? settings->getPipeline() : nullptr;
}

// count is in elements, but the view is given a length in bytes: four floats become 16.
template <typename T>
TypedArray viewOf(ArrayBuffer* buffer, uint32_t offset, uint32_t count) {
    return TypedArrayTemp<T>(buffer, offset, count * static_cast<uint32_t>(sizeof(T)));
}

// A float view of three or more elements at each of index, index + 1 and index + 2.
bool threeFloatViewsAt(const std::vector<TypedArray>& views, int32_t index) {
    // The -1 that getInstancedAttributeIndex() returns for a missing name is turned away here.
    // With four views, index 1 is the last one accepted, since 1 + 3 = 4.
    if (index < 0 || static_cast<size_t>(index) + 3 > views.size()) return false;
    for (int32_t k = 0; k < 3; ++k) {
        if (!std::holds_alternative<Float32Array>(views[static_cast<size_t>(index + k)])) {
            return false;
        }
    }
    return true;
}

// std::get throws if the view is not a Float32Array, so callers check with threeFloatViewsAt()
// first. A shorter view receives only as many values as it holds.
void writeFloats(TypedArray& view, const float* values, uint32_t count) {
    auto& floats = std::get<Float32Array>(view);
    auto* target = reinterpret_cast<float*>(floats.data());
    if (!target) return;
    const uint32_t n = std::min(count, floats.length());
    std::copy(values, values + n, target);
}

} // namespace

// Picks the view's element type from the bytes per component and the signedness of the format.
// RGBA8 has 4 bytes over 4 components, so a stride of 1 and a uint8_t view; RGBA32F is neither
// integer nor normalised and falls through to float. A format with no components gets stride -1,
// which matches no integer width and also ends as a float view.
TypedArray getTypedArrayConstructor(const gfx::FormatInfo& info, ArrayBuffer* buffer,
                                    uint32_t offset, uint32_t count) {
    const int32_t stride = info.count == 0 ? -1 : static_cast<int32_t>(info.size / info.count);
    switch (info.type) {
    case gfx::FormatType::UNORM:
    case gfx::FormatType::UINT:
        if (stride == 4) return viewOf<uint32_t>(buffer, offset, count);
        if (stride == 2) return viewOf<uint16_t>(buffer, offset, count);
        if (stride == 1) return viewOf<uint8_t>(buffer, offset, count);
        break;
    case gfx::FormatType::SNORM:
    case gfx::FormatType::INT:
        if (stride == 4) return viewOf<int32_t>(buffer, offset, count);
        if (stride == 2) return viewOf<int16_t>(buffer, offset, count);
        if (stride == 1) return viewOf<int8_t>(buffer, offset, count);
        break;
    default: break;
    }
    return viewOf<float>(buffer, offset, count);
}

SubModel::SubModel() : _id(gSubModelIdCounter++) {}

SubModel::~SubModel() = default;

void SubModel::setOwner(Model* owner) { _owner.set(owner); }

void SubModel::initialize(RenderingSubMesh* subMesh, const std::shared_ptr<PassList>& passes,
                          const std::vector<IMacroPatch>& patches) {
    // The local set's layout comes from the first pass: without one there is nothing to draw.
    if (!passes || passes->empty() || passes->size() > MAX_PASS_COUNT || !passes->front()) {
        // Rejected before any member is written, so a failed call leaves the earlier state as it
        // was.
        debug::errorID(12004, MAX_PASS_COUNT);
        return;
    }
    render::RenderSettings* settings = render::RenderSettings::current();
    _device = settings ? settings->getDevice() : nullptr;
    if (_device && subMesh) {
        _inputAssembler = _device->createInputAssembler(subMesh->getIaInfo());
        forgetDrawPasses();
    }
    Pass* first = passes->front().get();
    if (_device) {
        _descriptorSet = _device->createDescriptorSet({first->getLocalSetLayout()});
        render::PipelineRuntime* runtime = pipelineRuntime();
        pipeline::PipelineSceneData* sceneData =
            runtime ? runtime->getPipelineSceneData() : nullptr;
        Pass* occlusionPass = sceneData ? sceneData->getOcclusionQueryPass() : nullptr;
        if (occlusionPass) {
            _worldBoundDescriptorSet =
                _device->createDescriptorSet({occlusionPass->getLocalSetLayout()});
        }
    }
    _subMesh = subMesh;
    // flushPassInfo() below reads both _patches and _passes, so they must be stored first. Keeping
    // _patches sorted is also what lets onMacroPatchesStateChanged() detect an unchanged set by
    // plain comparison.
    _patches = sortedPatches(patches);
    _passes = passes;
    Pass::listsChanged();
    flushPassInfo();
    _priority = 128;
    Model::queueInputsChanged();
    // Comes last because the reflection texture is bound into the descriptor set created above.
    if (first->getPhase() == pipeline::getPhaseBit("reflection")) createReflectionTexture();
}

void SubModel::createReflectionTexture() {
    render::RenderRoot* root = render::RenderRoot::current();
    RenderWindow* window = root ? root->getMainWindow() : nullptr;
    // A window with a zero side is refused, which also keeps the divisions below from dividing by
    // zero.
    if (!_device || !window || window->getWidth() == 0 || window->getHeight() == 0) return;
    const uint32_t w = window->getWidth();
    const uint32_t h = window->getHeight();
    gfx::TextureInfo info;
    info.type = gfx::TextureType::TEX2D;
    info.usage = gfx::TextureUsageBit::TRANSFER_SRC | gfx::TextureUsageBit::SAMPLED |
                 gfx::TextureUsageBit::STORAGE;
    info.format = gfx::Format::RGBA8;
    // The shorter side becomes 512 and the longer one follows the window's aspect. A 1920 x 1080
    // window gives 512 * 1920 / 1080 = 910 by 512. Multiplying before dividing matters in
    // integers: 1920 / 1080 alone would be 1.
    if (h < w) {
        info.height = REFLECTION_SHORT_SIDE;
        info.width = REFLECTION_SHORT_SIDE * w / h;
    } else {
        info.width = REFLECTION_SHORT_SIDE;
        info.height = REFLECTION_SHORT_SIDE * h / w;
    }
    _reflectionTex = _device->createTexture(info);
    if (!_descriptorSet) return;
    // The same texture is bound twice, once to be sampled and once as a storage image; only the
    // sampled binding needs a sampler.
    _descriptorSet->bindTexture(REFLECTION_BINDING, _reflectionTex.get(), 0);
    _reflectionSampler = _device->getSampler(gfx::clampedSamplerInfo(gfx::Filter::LINEAR));
    _descriptorSet->bindSampler(REFLECTION_BINDING, _reflectionSampler, 0);
    _descriptorSet->bindTexture(REFLECTION_STORAGE_BINDING, _reflectionTex.get(), 0);
}

// GPU objects are destroyed explicitly before their references are dropped, so they go now even if
// someone else still holds a pointer. The sampler came from getSampler() rather than a create call
// and is only let go. Null checks make a second call harmless for these objects.
void SubModel::destroy() {
    if (_descriptorSet) _descriptorSet->destroy();
    _descriptorSet = nullptr;
    if (_inputAssembler) _inputAssembler->destroy();
    _inputAssembler = nullptr;
    forgetDrawPasses();
    if (_worldBoundDescriptorSet) _worldBoundDescriptorSet->destroy();
    _worldBoundDescriptorSet = nullptr;
    _priority = 128;
    Model::queueInputsChanged();
    _patches.clear();
    _globalPatchCache.clear();
    _subMesh = nullptr;
    _passes.reset();
    _shaders.clear();
    Pass::listsChanged();
    if (_reflectionTex) _reflectionTex->destroy();
    _reflectionTex = nullptr;
    _reflectionSampler = nullptr;
}

void SubModel::update() {
    if (_passes) {
        for (const IntrusivePtr<Pass>& pass : *_passes) {
            if (pass) pass->update();
        }
    }
    if (_descriptorSet) _descriptorSet->update();
    if (_worldBoundDescriptorSet) _worldBoundDescriptorSet->update();
}

void SubModel::setPriority(uint32_t priority) {
    _priority = priority;
    Model::queueInputsChanged();
}

void SubModel::setPasses(const std::shared_ptr<PassList>& passes) {
    if (!passes || passes->empty() || passes->size() > MAX_PASS_COUNT || !passes->front()) {
        debug::errorID(12004, MAX_PASS_COUNT);
        return;
    }
    // The shaders are fetched for the new list before the local set is rebuilt, because the set's
    // layout belongs to the first pass. If there was no local set before, none is created here.
    _passes = passes;
    Pass::listsChanged();
    flushPassInfo();
    if (_descriptorSet) {
        _descriptorSet->destroy();
        _descriptorSet = nullptr;
        if (_device) {
            _descriptorSet = _device->createDescriptorSet({passes->front()->getLocalSetLayout()});
        }
    }
}

void SubModel::setSubMesh(RenderingSubMesh* subMesh) {
    if (!subMesh) return;
    if (_inputAssembler) {
        // The assembler is torn down and set up again in place, so pointers to it held elsewhere
        // still name the same object. Without an assembler only the sub-mesh is recorded.
        _inputAssembler->destroy();
        _inputAssembler->initialize(subMesh->getIaInfo());
    }
    _subMesh = subMesh;
}

gfx::Shader* SubModel::getShader(uint32_t index) const {
    return index < _shaders.size() ? _shaders[index].get() : nullptr;
}

Pass* SubModel::getPass(uint32_t index) const {
    return _passes && index < _passes->size() ? (*_passes)[index].get() : nullptr;
}

// Keeps _shaders parallel to the pass list: entry i is the variant of pass i under the current
// patches, or null for a null pass. It must run again whenever the passes, their compiled state or
// _patches change.
void SubModel::flushPassInfo() {
    if (!_passes || _passes->empty()) return;
    _shaders.resize(_passes->size());
    for (size_t i = 0; i < _passes->size(); ++i) {
        Pass* pass = (*_passes)[i].get();
        _shaders[i] = pass ? pass->getShaderVariant(_patches) : nullptr;
    }
    Pass::listsChanged();
}

// Adding the two counters lets one comparison notice a step in either of them.
uint64_t SubModel::getDrawPassesEpoch() {
    return Pass::getListsEpoch() + gfx::InputAssembler::getAttributesEpoch();
}

// Stamps the cache with the current epoch first, then rebuilds it from the passes, the shaders and
// the assembler's attribute hash.
void SubModel::refreshDrawPasses() const {
    _drawPassesEpoch = getDrawPassesEpoch();
    _drawPasses = DrawPasses();
    if (_inputAssembler) _drawPasses.attributesHash = _inputAssembler->getAttributesHash();
    if (!_passes) return;
    // The count is capped at one more than the inline slots. That extra value tells a reader that
    // the list did not fit, while only the slots that exist are filled below.
    const auto count =
        static_cast<uint32_t>(std::min<size_t>(_passes->size(), DrawPasses::INLINE + 1));
    _drawPasses.count = static_cast<uint16_t>(count);
    const uint32_t copied = std::min(count, DrawPasses::INLINE);
    bool nullPass = false;
    for (uint32_t i = 0; i != copied; ++i) {
        _drawPasses.slots[i].pass = (*_passes)[i].get();
        _drawPasses.slots[i].shader = i < _shaders.size() ? _shaders[i].get() : nullptr;
        nullPass = nullPass || !_drawPasses.slots[i].pass;
    }
    // A held pass draws without asking for the input assembler: every change of it forgets this.
    if (count <= DrawPasses::INLINE && !nullPass && _inputAssembler) {
        _drawPasses.held = static_cast<uint16_t>(count);
    }
}

void SubModel::forgetDrawPasses() {
    // No epoch reaches this one (frame caches off ask with it, and find nothing held).
    _drawPassesEpoch = ~uint64_t{0};
    _drawPasses = DrawPasses();
}

// Compiles each pass again, then refreshes the shader list, which would otherwise keep the
// variants chosen before the compile.
void SubModel::recompilePasses() {
    if (!_passes || _passes->empty()) return;
    for (const IntrusivePtr<Pass>& pass : *_passes) {
        if (!pass) continue;
        pass->beginChangeStatesSilently();
        pass->tryCompile();
        pass->endChangeStatesSilently();
    }
    flushPassInfo();
}

void SubModel::onPipelineStateChanged() {
    render::PipelineRuntime* runtime = pipelineRuntime();
    if (!runtime) return;
    const MacroRecord& macros = runtime->getMacros();
    const std::vector<IMacroPatch> global = patchesOf(macros);
    // Compares the pipeline's macros with those seen at the last recompile, so a notification that
    // changes nothing costs no compile. The cache is updated before recompiling.
    const std::vector<IMacroPatch> cached = patchesOf(_globalPatchCache);
    if (global.empty() && cached.empty()) return;
    if (global == cached) return;
    _globalPatchCache = macros;
    recompilePasses();
}

void SubModel::onMacroPatchesStateChanged(const std::vector<IMacroPatch>& patches) {
    if (patches.empty() && _patches.empty()) return;
    std::vector<IMacroPatch> sorted = sortedPatches(patches);
    // Receiving {B, A} when {A, B} is already stored counts as no change, since both are in sorted
    // order.
    if (sorted == _patches) return;
    _patches = std::move(sorted);
    recompilePasses();
}

void SubModel::onGeometryChanged() {
    if (!_subMesh || !_inputAssembler) return;
    const std::optional<gfx::DrawInfo>& drawInfo = _subMesh->getDrawInfo();
    // A sub-mesh without draw info leaves the assembler's current values in place.
    if (drawInfo) _inputAssembler->setDrawInfo(*drawInfo);
}

void SubModel::updateInstancedAttributes(const std::vector<gfx::Attribute>& attributes) {
    // Reset before the early return, so that without instancing support both indices say the
    // attribute is absent.
    _instancedWorldMatrixIndex = -1;
    _instancedSHIndex = -1;
    Pass* first = getPass(0);
    if (!first || !first->getDevice() ||
        !first->getDevice()->hasFeature(gfx::Feature::INSTANCED_ARRAYS)) {
        return;
    }
    // A first pass over the attributes adds up the instanced sizes, so one buffer can hold them
    // all; the second pass gives each its own view at a running offset. Three RGBA32F attributes
    // need 48 bytes and start at 0, 16 and 32. Views and attributes are pushed together, so an
    // index into one fits the other.
    uint32_t size = 0;
    for (const gfx::Attribute& attribute : attributes) {
        if (attribute.isInstanced) size += gfx::getFormatInfo(attribute.format).size;
    }
    InstancedAttributeBlock& block = _instancedAttributeBlock;
    IntrusivePtr<ArrayBuffer> storage = new ArrayBuffer(size);
    block.buffer = Uint8Array(storage.get(), 0, size);
    block.views.clear();
    block.attributes.clear();
    uint32_t offset = 0;
    for (const gfx::Attribute& attribute : attributes) {
        if (!attribute.isInstanced) continue;
        gfx::Attribute copy;
        copy.name = attribute.name;
        copy.format = attribute.format;
        copy.isNormalized = attribute.isNormalized;
        copy.location = attribute.location;
        block.attributes.push_back(copy);
        const gfx::FormatInfo& info = gfx::getFormatInfo(attribute.format);
        block.views.push_back(getTypedArrayConstructor(info, storage.get(), offset, info.count));
        offset += info.size;
    }
    if (first->getBatchingScheme() == 1) {
        // The block has just been laid out anew, so the instanced buffer the first pass kept is
        // destroyed rather than reused.
        if (pipeline::InstancedBuffer* instanced = first->getInstancedBuffer(0)) {
            instanced->destroy();
        }
    }
    _instancedWorldMatrixIndex = getInstancedAttributeIndex("a_matWorld0");
    _instancedSHIndex = getInstancedAttributeIndex("a_sh_linear_const_r");
}

// Returns the position of the first match within the instanced attributes alone, not within the
// full list given to updateInstancedAttributes(), or -1 if there is none.
int32_t SubModel::getInstancedAttributeIndex(const std::string& name) const {
    const auto& attributes = _instancedAttributeBlock.attributes;
    for (size_t i = 0; i < attributes.size(); ++i) {
        if (attributes[i].name == name) return static_cast<int32_t>(i);
    }
    return -1;
}

void SubModel::updateInstancedWorldMatrix(const Mat4& matrix, int32_t index) {
    auto& views = _instancedAttributeBlock.views;
    if (!threeFloatViewsAt(views, index)) return;
    // Each view takes three elements of one matrix column and one part of the translation as its
    // fourth value; the constant bottom row of an affine matrix is not sent. A translation of (5,
    // 6, 7) puts 5, 6 and 7 in the last element of the three views.
    for (int32_t k = 0; k < 3; ++k) {
        const float column[4] = {matrix.m[4 * k], matrix.m[4 * k + 1], matrix.m[4 * k + 2],
                                 matrix.m[12 + k]};
        writeFloats(views[static_cast<size_t>(index + k)], column, 4);
    }
}

void SubModel::updateInstancedSH(const Float32Array& data, int32_t index) {
    auto& views = _instancedAttributeBlock.views;
    if (!threeFloatViewsAt(views, index)) return;
    const auto* source = reinterpret_cast<const float*>(data.data());
    // Three groups of four floats are read, so fewer than 12 would run past the end; such input is
    // ignored and the old values stay.
    if (!source || data.length() < 12) return;
    for (int32_t k = 0; k < 3; ++k) {
        writeFloats(views[static_cast<size_t>(index + k)], source + 4 * k, 4);
    }
}

void SubModel::setInstancedAttribute(const std::string& name, const TypedArray& value) {
    auto& block = _instancedAttributeBlock;
    for (size_t i = 0; i < block.attributes.size() && i < block.views.size(); ++i) {
        const gfx::Attribute& attribute = block.attributes[i];
        // The loop does not stop at a match, so every attribute with this name is written.
        if (attribute.name != name) continue;
        const gfx::FormatType type = gfx::getFormatInfo(attribute.format).type;
        // This range test relies on the order in which FormatType declares its values.
        if (type < gfx::FormatType::UNORM || type > gfx::FormatType::FLOAT) continue;
        // Copy no more than the view holds: a longer script value would run past it.
        TypedArray& view = block.views[i];
        const uint32_t room = getTypedArrayLength(view);
        const uint32_t count = std::min(room, getTypedArrayLength(value));
        for (uint32_t e = 0; e < count; ++e) {
            std::visit(
                [&](const auto& source) {
                    using Source = std::decay_t<decltype(source)>;
                    if constexpr (!std::is_same_v<Source, std::monostate>) {
                        using Element = typename Source::value_type;
                        // Elements go over one at a time because the source and the view may
                        // differ in type: each is read as the source's type and stored through the
                        // view's. A shorter source leaves the rest of the view unchanged.
                        writeTypedArrayElement(view, e, readTypedArrayElement<Element>(value, e));
                    }
                },
                value);
        }
    }
}

// Entries must follow the pass order, because refreshDrawPasses() pairs them by index. The next
// flushPassInfo() replaces them.
void SubModel::setShaders(const std::vector<IntrusivePtr<gfx::Shader>>& shaders) {
    _shaders = shaders;
    Pass::listsChanged();
}

void SubModel::setInputAssembler(gfx::InputAssembler* ia) {
    _inputAssembler = ia;
    // Held draw passes are used without looking at the assembler, so swapping it has to drop them
    // here.
    forgetDrawPasses();
}

void SubModel::setDescriptorSet(gfx::DescriptorSet* set) { _descriptorSet = set; }

void SubModel::setWorldBoundDescriptorSet(gfx::DescriptorSet* set) {
    _worldBoundDescriptorSet = set;
}

} // namespace ks::scene
