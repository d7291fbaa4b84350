/*
 * Builds what a material pass needs to draw (layout IDs, pipeline states, a descriptor set,
 * uniform blocks and a shader variant) and keeps it current. Initialisation makes the blocks and
 * the name-to-handle map, writes default uniforms and textures through them, then compiles.
 * Uniform setters decode a handle into type, binding and offset, write into one CPU block shared
 * by the bindings and mark it dirty; update() uploads that block and then updates the descriptor
 * set. The version that touch() moves tells the variant memo, and passes copied from this one,
 * that their results are out of date.
 */
#include "kestrel/scene/Pass.h"

#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/TextureBase.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/Hash.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXPipelineLayout.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/render-runtime/ProgramLibrary.h"
#include "kestrel/render-runtime/RenderRoot.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/core/PassUtils.h"
#include "kestrel/renderer/core/ProgramUtils.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"

#include <algorithm>
#include <bit>
#include <exception>

namespace ks::scene {

namespace {

constexpr const char* UNIT = "kestrel/scene/Pass";
constexpr uint32_t MAX_BINDING = 63; // bits 20-25 of a handle

// The render graph's library may throw for an unknown phase or program: the pass is where
// scripts and materials meet it, so failures stop here as a log line and a failed result.
template <typename F>
bool guarded(const char* what, F&& call) {
    // True means only that nothing was thrown: a look-up that finds nothing still counts as
    // success, so callers test their result separately. Whatever the call assigned before it threw
    // stays assigned.
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        KS_LOG_ERROR("Pass: %s failed: %s", what, e.what());
    } catch (...) {
        KS_LOG_ERROR("Pass: %s failed", what);
    }
    return false;
}

// Rounds up to a multiple by integer division, so the alignment need not be a power of two but
// must not be 0. For size 260 and alignment 256 this is 256 * (515 / 256) = 512; size 0 stays 0.
uint32_t align(uint32_t size, uint32_t alignment) {
    return alignment * ((size + alignment - 1) / alignment);
}

// The block step the pipeline-state caches use.
struct Hasher {
    // The running value, seeded where the hasher is made: 666 for the whole pass, 2 for each state
    // group. The order of the steps is part of the result.
    uint32_t h;
    void step(uint32_t x) { hashCombine(h, x); }
};

// A plain conversion to an integer would make depth biases such as 0.25 and 0.5 both count as 0.
uint32_t floatBits(float value) { return hashFloat(value); }

// The library that serves passes: the render graph's while it has one, else the classic one.
render::ProgramLibrary* activeLibrary() { return render::getActiveProgramLibrary(); }

} // namespace

// _madeForRoot outlives the root itself, so tryCompile() can tell a root that has gone, which it
// logs, from a pass that was made without one, where it fails silently. The device is taken from
// the root here, once.
Pass::Pass(render::RenderRoot* root)
    : _madeForRoot(root != nullptr), _device(root ? root->getDevice() : nullptr) {
    _root.set(root);
    _phase = pipeline::getPhaseBit(_phaseString);
    touch();
}

Pass::Pass() : Pass(render::RenderRoot::current()) {}

Pass::~Pass() { destroy(); }

// ---------------------------------------------------------------------------------------------
// Initialisation and compilation

void Pass::initialize(const IPassInfoFull& info) {
    // The order matters: doInit() makes the blocks, the descriptor set and the handle map that
    // both resets write through. The result of tryCompile() is not passed on, so a pass may come
    // out of here without a shader; getShaderVariant() then tries to compile again.
    if (!doInit(info)) return;
    resetUBOs();
    resetTextures();
    tryCompile();
}

bool Pass::doInit(const IPassInfoFull& info) {
    touch();
    // fillPipelineInfo() writes only the values an info holds, so these two stand when neither the
    // info nor its overrides give a priority or stage.
    _priority = 128;
    _stage = 100;
    render::ProgramLibrary* library = activeLibrary();
    const render::PassLayoutRequest request{info.pass ? &*info.pass : nullptr,
                                            info.subpass ? &*info.subpass : nullptr,
                                            info.phase ? &*info.phase : nullptr,
                                            info.passID,
                                            info.subpassID,
                                            info.phaseID};
    // The look-up starts from the IDs the pass holds now, and they are copied back before the
    // result is checked. After a failure the pass therefore already has whatever IDs the look-up
    // left.
    render::PassLayoutIDs ids{_passID, _subpassID, _phaseID};
    const render::PassLayoutResult located =
        library ? library->locatePass(request, ids) : render::locateWithoutLayouts(request, ids);
    _passID = ids.passID;
    _subpassID = ids.subpassID;
    _phaseID = ids.phaseID;
    switch (located) {
    case render::PassLayoutResult::NO_PASS: KS_FAIL_AT(UNIT, 610, "Invalid pass ID"); return false;
    case render::PassLayoutResult::NO_SUBPASS:
        KS_FAIL_AT(UNIT, 614, "Invalid subpass ID");
        return false;
    case render::PassLayoutResult::NO_PHASE:
        KS_FAIL_AT(UNIT, 618, "Invalid phase ID");
        return false;
    case render::PassLayoutResult::FOUND: break;
    }

    _phaseString = "default";
    _phase = pipeline::getPhaseBit(_phaseString);
    _primitive = gfx::PrimitiveMode::TRIANGLE_LIST;
    _passIndex = static_cast<uint32_t>(info.passIndex);
    // A pass without a property index of its own uses its pass index.
    _propertyIndex = static_cast<uint32_t>(info.propertyIndex.value_or(info.passIndex));
    _programName = info.program;
    _defines = info.defines;

    // Cleared first so that no info of an earlier program survives. Without a library it stays
    // null and initialisation still goes on: there is then no descriptor set, no uniform block and
    // no library handle, and the resets find nothing to fill.
    _shaderInfo = nullptr;
    if (library && !guarded("getProgramInfo", [&] {
            _shaderInfo = library->findProgramInfo(_phaseID, _programName);
        })) {
        return false;
    }
    if (info.properties) _properties = *info.properties;

    // The overrides go second so that they win: priority 128 in the info and 200 in the overrides
    // gives 200. A field the overrides leave out keeps the info's value.
    fillPipelineInfo(this, info);
    if (info.stateOverrides) fillPipelineInfo(this, IPassInfoFull(*info.stateOverrides));

    gfx::DescriptorSetLayout* layout = nullptr;
    if (library && !guarded("getMaterialDescriptorSetLayout", [&] {
            layout = library->getMaterialDescriptorSetLayout(_device, _phaseID, _programName);
        })) {
        return false;
    }
    // The new set has to exist before buildUniformBlocks() runs, because each block binds its
    // buffer to it as it is built.
    _descriptorSet = nullptr;
    if (layout && _device)
        _descriptorSet = _device->createDescriptorSet(gfx::DescriptorSetInfo{layout});

    std::unordered_map<std::string, uint32_t> handles;
    if (library && !guarded("material uniform blocks", [&] {
            buildUniformBlocks(library->getMaterialBlocks(_phaseID, _programName));
            handles = library->getHandleMap(_phaseID, _programName);
        })) {
        return false;
    }

    _propertyHandleMap = handles;
    // Aliases are gathered first and added after the loop, so they resolve against the library's
    // names alone and the order of _properties cannot matter. A missing target gives handle 0,
    // which getBinding() and resetUniform() take as no handle. emplace() leaves a name the library
    // already has as it is.
    std::vector<std::pair<std::string, uint32_t>> aliases;
    for (const auto& [name, property] : _properties) {
        if (!property.handleInfo) continue;
        const auto& [target, offset, type] = *property.handleInfo;
        const auto it = _propertyHandleMap.find(target);
        aliases.emplace_back(
            name, it == _propertyHandleMap.end() ? 0U : customizeHandle(it->second, offset, type));
    }
    for (const auto& [name, handle] : aliases) _propertyHandleMap.emplace(name, handle);
    return true;
}

bool Pass::tryCompile() {
    // A pass whose root has gone says so in the log; one that never had a root, or whose root has
    // no pipeline yet, just reports false.
    if (!_root && _madeForRoot) {
        KS_LOG_WARNING("Pass: the root it was made for has gone; program '%s' not compiled",
                       _programName.c_str());
        return false;
    }
    if (!_root || !_root->getPipeline()) return false;
    // Must come before the look-up: it may switch USE_INSTANCING off in _defines, and those
    // defines choose the variant.
    syncBatchingScheme();
    touch(); // the batching scheme may rewrite a define; a success replaces the shader
    if (render::ProgramLibrary* library = activeLibrary()) {
        bool found = false;
        if (!guarded("getProgramVariant", [&] {
                gfx::Shader* shader = nullptr;
                found = library->getShaderVariant(_device, _root->getPipeline(), _phaseID,
                                                  _programName, _defines, shader);
                // Shader and pipeline layout are replaced only when a variant was found, so an
                // unsuccessful look-up leaves the previous ones in place.
                if (found) {
                    _shader = shader;
                    _pipelineLayout = library->getPipelineLayout(_device, _phaseID, _programName);
                }
            })) {
            return false;
        }
        if (found) {
            // Taken after the batching scheme has settled the defines, since the hash includes the
            // library's key for them.
            _hash = getPassHash(this);
            return true;
        }
    }
    KS_LOG_WARNING("create shader %s failed", _programName.c_str());
    return false;
}

bool Pass::tryCompile(const std::optional<MacroRecord>& /*defineOverrides*/) {
    return tryCompile();
}

gfx::Shader* Pass::getShaderVariant(const std::vector<IMacroPatch>& patches) {
    // A pass that could not compile during initialisation gets another try at each request, for
    // instance once its root has a pipeline.
    if (!_shader && !tryCompile()) {
        KS_LOG_WARNING("pass resources incomplete");
        return nullptr;
    }
    // Without patches the base shader is returned as it is; the transparency define below is added
    // for patched variants only.
    if (patches.empty()) return _shader.get();

    // One blending target is enough to make the whole pass count as transparent.
    bool transparent = false;
    for (const gfx::BlendTarget& target : _blendState.targets) {
        if (target.blend) {
            transparent = true;
            break;
        }
    }
    render::ProgramLibrary* library = activeLibrary();
    const void* libraryId = library;
    render::PipelineRuntime* pipeline = _root ? _root->getPipeline() : nullptr;
    // A draw batch asks the same every frame: the macro map is patched and keyed only when
    // something it depends on moved.
    VariantMemo& memo = _variantMemo;
    // Each input of the look-up is compared, so a new one added below must be added here and to
    // the memo too. A null shader never matches, which makes a failed look-up run again on the
    // next call.
    if (memo.shader && memo.version == _version && memo.phaseID == _phaseID &&
        memo.transparent == transparent && memo.library == libraryId && memo.patches == patches &&
        memo.pipeline == pipeline) {
        return memo.shader.get();
    }

    // Every name the variant touches gets its value back afterwards: a patch must not change
    // later compiles or the pass hash.
    std::vector<std::pair<std::string, std::optional<MacroValue>>> saved;
    // Only the first sight of a name is saved. With A = 0 and patches A = 1, A = 2, saving at the
    // second patch would record 1 and restore the wrong value; this way A returns to 0.
    const auto remember = [this, &saved](const std::string& name) {
        for (const auto& entry : saved) {
            if (entry.first == name) return;
        }
        const auto it = _defines.find(name);
        saved.emplace_back(
            name, it == _defines.end() ? std::nullopt : std::optional<MacroValue>(it->second));
    };
    for (const IMacroPatch& patch : patches) {
        remember(patch.name);
        _defines[patch.name] = patch.value;
    }
    // Set after the patches, so it overrides a patch that uses the same name.
    if (transparent) {
        remember("KS_IS_TRANSPARENCY_PASS");
        _defines["KS_IS_TRANSPARENCY_PASS"] = true;
    }

    gfx::Shader* variant = nullptr;
    if (library) {
        // The result of guarded() is deliberately not acted on here: a throw leaves the variant
        // null and control still reaches the loop that restores the defines. An early return would
        // leave the patches in _defines.
        guarded("getProgramVariant", [&] {
            library->getShaderVariant(_device, pipeline, _phaseID, _programName, _defines, variant);
        });
    }
    for (const auto& [name, value] : saved) {
        if (value) {
            _defines[name] = *value;
        } else {
            // A name that was absent has to be absent again, not merely false, because the map's
            // content feeds the program key.
            _defines.erase(name);
        }
    }
    // No touch() follows the patching, since _defines is back to what it was; moving the version
    // here would make the memo miss on every call. On failure the other memo fields may stay old,
    // as the null shader alone rules out a match.
    memo.shader = variant;
    if (variant) {
        memo.version = _version;
        memo.phaseID = _phaseID;
        memo.transparent = transparent;
        memo.library = libraryId;
        memo.pipeline = pipeline;
        memo.patches = patches;
    }
    return variant;
}

void Pass::syncBatchingScheme() {
    const auto it = _defines.find("USE_INSTANCING");
    if (it == _defines.end()) {
        _batchingScheme = 0;
        return;
    }
    // Instancing needs both the device feature and a define that reads as true.
    if (_device && _device->hasFeature(gfx::Feature::INSTANCED_ARRAYS) &&
        macroRecordAsBool(it->second)) {
        _batchingScheme = 1;
        return;
    }
    // The define is turned off along with the scheme, so the shader compiled next does not expect
    // instanced input that this pass will not supply.
    it->second = false;
    touch();
    _batchingScheme = 0;
}

void Pass::update() {
    if (!_descriptorSet) {
        debug::errorID(12006);
        return;
    }
    // However many uniforms were set since the last call, the whole block goes up once. A pass
    // filled by initPassFromTarget() gets no root buffer from it and skips this step; the target
    // uploads the shared data.
    if (_rootBufferDirty && _rootBuffer) {
        if (_rootBlock && _rootBlock->getData()) {
            _rootBuffer->update(_rootBlock->getData(), _rootBlock->byteLength());
        }
        _rootBufferDirty = false;
    }
    // Runs even when no uniform changed, because textures or samplers may have been bound since
    // the last call.
    _descriptorSet->update();
}

void Pass::destroy() {
    if (!_buffers.empty()) {
        // The buffers here are views made from the root buffer, so they are destroyed before it.
        // They are found by binding through the shader info; with none, just the references are
        // dropped.
        if (_shaderInfo) {
            for (const IBlockInfo& block : _shaderInfo->blocks) {
                if (block.binding < _buffers.size() && _buffers[block.binding]) {
                    _buffers[block.binding]->destroy();
                }
            }
        }
        _buffers.clear();
    }
    if (_rootBuffer) {
        _rootBuffer->destroy();
        _rootBuffer = nullptr;
    }
    for (auto& [key, buffer] : _instancedBuffers) {
        if (buffer) buffer->destroy();
    }
    _instancedBuffers.clear();
    // The set is released, not destroyed, as passes filled from this one may hold it too.
    // _rootBlock and the block views are left alone, so uniform values in CPU memory outlive this
    // call.
    _descriptorSet = nullptr;
}

pipeline::InstancedBuffer* Pass::getInstancedBuffer(int32_t extraKey) {
    // operator[] adds an empty entry for a new key and the reference lets the next line fill it in
    // place. The map keeps the buffer until destroy(), so the caller gets a borrowed pointer.
    IntrusivePtr<pipeline::InstancedBuffer>& buffer = _instancedBuffers[extraKey];
    if (!buffer) buffer = new pipeline::InstancedBuffer(this);
    return buffer.get();
}

gfx::DescriptorSetLayout* Pass::getLocalSetLayout() const {
    // Null comes back both when there is no library and when the look-up throws; the latter is
    // also logged.
    render::ProgramLibrary* library = activeLibrary();
    gfx::DescriptorSetLayout* layout = nullptr;
    if (library) {
        guarded("getLocalDescriptorSetLayout", [&] {
            layout = library->getLocalDescriptorSetLayout(_device, _phaseID, _programName);
        });
    }
    return layout;
}

// ---------------------------------------------------------------------------------------------
// States and hash

void Pass::fillPipelineInfo(Pass* pass, const IPassInfoFull& info) {
    if (info.priority) pass->_priority = static_cast<uint32_t>(*info.priority);
    if (info.primitive) pass->_primitive = *info.primitive;
    if (info.stage) pass->_stage = static_cast<uint32_t>(*info.stage);
    if (info.dynamicStates) pass->_dynamicStates = *info.dynamicStates;
    // Name and phase bit have to change together. _phaseID is a separate value from the layout
    // look-up in doInit() and is not affected.
    if (info.phase) {
        pass->_phaseString = *info.phase;
        pass->_phase = pipeline::getPhaseBit(pass->_phaseString);
    }
    if (info.blendState) info.blendState->assignToGFXBlendState(pass->_blendState);
    if (info.rasterizerState) info.rasterizerState->assignToGFXRasterizerState(pass->_rs);
    if (info.depthStencilState) {
        info.depthStencilState->assignToGFXDepthStencilState(pass->_depthStencilState);
    }
}

uint32_t Pass::getPassHash(Pass* pass) {
    Hasher hash{666};
    hash.step(gfx::toNumber(pass->_primitive));
    hash.step(gfx::toNumber(pass->_dynamicStates));

    // Each state group is hashed on its own and enters the pass hash as one step. Adding, removing
    // or reordering steps changes the hash of every pass.
    Hasher blend{2};
    const gfx::BlendState& bs = pass->_blendState;
    blend.step(bs.isA2C);
    for (const gfx::BlendTarget& t : bs.targets) {
        blend.step(t.blend);
        blend.step(gfx::toNumber(t.blendEq));
        blend.step(gfx::toNumber(t.blendAlphaEq));
        blend.step(gfx::toNumber(t.blendColorMask));
        blend.step(gfx::toNumber(t.blendSrc));
        blend.step(gfx::toNumber(t.blendDst));
        blend.step(gfx::toNumber(t.blendSrcAlpha));
        blend.step(gfx::toNumber(t.blendDstAlpha));
    }
    hash.step(blend.h);

    Hasher depth{2};
    const gfx::DepthStencilState& ds = pass->_depthStencilState;
    for (const uint32_t value :
         {ds.depthTest, ds.depthWrite, gfx::toNumber(ds.depthFunc), ds.stencilTestFront,
          gfx::toNumber(ds.stencilFuncFront), ds.stencilRefFront, ds.stencilReadMaskFront,
          gfx::toNumber(ds.stencilFailOpFront), gfx::toNumber(ds.stencilZFailOpFront),
          gfx::toNumber(ds.stencilPassOpFront), ds.stencilWriteMaskFront, ds.stencilTestBack,
          gfx::toNumber(ds.stencilFuncBack), ds.stencilRefBack, ds.stencilReadMaskBack,
          gfx::toNumber(ds.stencilFailOpBack), gfx::toNumber(ds.stencilZFailOpBack),
          gfx::toNumber(ds.stencilPassOpBack), ds.stencilWriteMaskBack}) {
        depth.step(value);
    }
    hash.step(depth.h);

    Hasher raster{2};
    raster.step(gfx::toNumber(pass->_rs.cullMode));
    raster.step(floatBits(pass->_rs.depthBias));
    raster.step(pass->_rs.isFrontFaceCCW);
    hash.step(raster.h);

    // If getKey() throws, the key stays empty and the hash covers the states, plus the phase ID
    // where the library asks for it.
    std::string key;
    if (render::ProgramLibrary* library = activeLibrary()) {
        guarded("getKey",
                [&] { key = library->getKey(pass->_phaseID, pass->_programName, pass->_defines); });
        if (library->keysPerPhase()) hash.step(pass->_phaseID);
    }
    for (const char c : key) {
        // Going through signed char gives the same value whether plain char is signed or not: byte
        // 0xE9 becomes -23 and enters as 0xFFFFFFE9 on each platform, where an unsigned char would
        // enter as 233.
        hash.step(static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))));
    }
    return hash.h;
}

uint32_t Pass::updatePassHash() {
    _hash = getPassHash(this);
    return _hash;
}

// States are reported as they stand now, with overrides already merged in, so stateOverrides is
// left unset. Each optional state is emplaced first because its from... call needs an object to
// fill.
IPassInfoFull Pass::getPassInfoFull() const {
    IPassInfoFull info;
    info.passIndex = static_cast<int32_t>(_passIndex);
    info.defines = _defines;
    info.program = _programName;
    info.propertyIndex = static_cast<int32_t>(_propertyIndex);
    info.properties = _properties;
    info.priority = static_cast<int32_t>(_priority);
    info.primitive = _primitive;
    info.stage = static_cast<int32_t>(_stage);
    info.rasterizerState.emplace();
    info.rasterizerState->fromGFXRasterizerState(_rs);
    info.depthStencilState.emplace();
    info.depthStencilState->fromGFXDepthStencilState(_depthStencilState);
    info.blendState.emplace();
    info.blendState->fromGFXBlendState(_blendState);
    info.dynamicStates = _dynamicStates;
    info.phase = _phaseString;
    info.passID = _passID;
    info.subpassID = _subpassID;
    info.phaseID = _phaseID;
    return info;
}

void Pass::overridePipelineStates(const IPassInfoFull& /*original*/,
                                  const IPassStates& /*overrides*/) {
    KS_LOG_WARNING("base pass cannot override states, please use pass instance instead.");
}

void Pass::initPassFromTarget(Pass* target, const gfx::DepthStencilState& dss,
                              uint32_t hashFactor) {
    if (!target) return;
    // These plain values are copied on every call, before the version check. The depth-stencil
    // state is the caller's, not the target's, and the descriptor set is shared with the target
    // rather than duplicated.
    _priority = target->_priority;
    _stage = target->_stage;
    _phase = target->_phase;
    _passID = target->_passID;
    _subpassID = target->_subpassID;
    _phaseID = target->_phaseID;
    _primitive = target->_primitive;
    _dynamicStates = target->_dynamicStates;
    _blendState = target->_blendState;
    _rs = target->_rs;
    _passIndex = target->_passIndex;
    _propertyIndex = target->_propertyIndex;
    _depthStencilState = dss;
    _descriptorSet = target->_descriptorSet;
    render::ProgramLibrary* library = activeLibrary();
    const void* libraryId = library;
    // The copies below (maps, block views, the layout look-up) are kept while the target's
    // version and the libraries stay: a draw batch re-targets its passes every frame.
    const bool same = target != this && _copiedVersion != 0 && _copiedVersion == target->_version &&
                      _copiedLibrary == libraryId;
    // Refreshed even when the rest is kept, because updatePassHash() can change the target's hash
    // without moving its version. A factor of 0 gives the target's own hash; different factors
    // give different hashes for the same target.
    _shader = target->_shader;
    _hash = hashFactor ^ target->_hash;
    if (same) return;
    _programName = target->_programName;
    // A pass may target itself to change its depth state and hash. Its maps and blocks are then
    // already in place, and borrowing its own root block would serve no purpose.
    if (target != this) {
        _defines = target->_defines;
        _properties = target->_properties;
        _dynamics = target->_dynamics;
        _blocks = target->_blocks;
        // The views point into the target's block memory: keep it alive with them.
        _borrowedRootBlock = target->_rootBlock;
        _shaderInfo = target->_shaderInfo;
    }
    // With no library there is nothing to look up, so this counts as found and _pipelineLayout
    // keeps its value.
    bool found = true;
    if (library) {
        found = guarded("getPipelineLayout", [&] {
            _pipelineLayout = library->getPipelineLayout(_device, _phaseID, _programName);
        });
    }
    // The defines and program may be new, so the variant memo must not answer for the former ones.
    // It also comes before the target's version is read, which matters when the target is this
    // pass.
    touch();
    // A failed look-up is asked again next time, and logs again, as before.
    _copiedVersion = found ? target->_version : 0;
    _copiedLibrary = libraryId;
}

void Pass::setDynamicState(uint32_t state, float value) {
    PassDynamicsValue& entry = _dynamics[state];
    // Setting the value already held leaves both the dirty flag and the version alone, so repeated
    // calls do not force copies or variants to be made again.
    if (entry.value == value) return;
    entry.value = value;
    entry.dirty = true;
    touch();
}

// ---------------------------------------------------------------------------------------------
// Uniform blocks

uint32_t Pass::uniformAlignment() const {
    // Never below 1, even with no device or a reported 0, because align() divides by it.
    return std::max(1U, _device ? _device->getCapabilities().uboOffsetAlignment : 1U);
}

void Pass::createRootBlock(uint32_t length, uint32_t alignment) {
    // The CPU block has the exact length while the GPU buffer is rounded up, so that the last
    // block's view, whose size is rounded up as well, still fits. The caller has checked _device.
    _rootBlock = new ArrayBuffer(length);
    gfx::BufferInfo info;
    info.usage = gfx::BufferUsageBit::UNIFORM | gfx::BufferUsageBit::TRANSFER_DST;
    info.memUsage = gfx::MemoryUsageBit::DEVICE;
    info.size = align(length, alignment);
    info.stride = 1;
    _rootBuffer = _device->createBuffer(info);
}

void Pass::buildUniformBlocks(const render::MaterialBlocks& material) {
    const uint32_t alignment = uniformAlignment();
    std::vector<uint32_t> starts;
    std::vector<int32_t> sizes;
    uint32_t total = 0;
    for (const render::MaterialBlocks::Block& block : material.blocks) {
        // A negative size counts as 0; the block keeps its place in the lists but takes no room.
        const int32_t size = std::max(0, block.size);
        starts.push_back(total);
        sizes.push_back(size);
        // Padding each size keeps every start on the alignment. With alignment 256, sizes 80, 300
        // and 20 start at 0, 256 and 768.
        total += align(static_cast<uint32_t>(size), alignment);
    }
    if (!starts.empty() && _device) {
        // The last block is counted without padding: starts 0, 256, 768 and a last size of 20 give
        // 788. For sizes 80 and 0 the length is 256, so a root block is made unless the library
        // requires a non-empty last block.
        const uint32_t length = starts.back() + static_cast<uint32_t>(sizes.back());
        // Both rules are the libraries' own (MaterialBlocks): they differ only for an empty
        // last block after sized ones.
        if (material.rootNeedsLastBlock ? sizes.back() != 0 : length != 0) {
            createRootBlock(length, alignment);
        }
    }
    // Runs after the root buffer exists, since the block buffers are views of it. It also runs
    // without a device, so that _blocks still has an entry with the size of each block.
    for (size_t j = 0; j < starts.size(); ++j)
        buildUniformBlock(material.blocks[j].binding, sizes[j], starts[j]);
}

void Pass::buildUniformBlock(uint32_t binding, int32_t size, uint32_t start) {
    // A larger binding could not be expressed in a handle, and the limit also bounds the resizes
    // below.
    if (binding > MAX_BINDING) {
        KS_LOG_WARNING("Pass: block binding %u of program '%s' is out of range", binding,
                       _programName.c_str());
        return;
    }
    const uint32_t alignment = uniformAlignment();
    const auto bytes = static_cast<uint32_t>(size);
    // Indexed by binding, not by position in the list, so unused bindings leave null entries that
    // users of the vector must check.
    if (_buffers.size() < binding + 1) _buffers.resize(binding + 1);
    if (_rootBuffer && _device) {
        _buffers[binding] = _device->createBuffer(
            gfx::BufferViewInfo{_rootBuffer.get(), start, align(bytes, alignment)});
    }
    if (_blocks.size() < binding + 1) _blocks.resize(binding + 1);
    BlockView& view = _blocks[binding];
    // Views count in floats while the layout counts in bytes: a block of 80 bytes starting at 768
    // has count 20 and offset 192.
    view.count = bytes / 4;
    view.offset = start / 4;
    // The root block holds start + size bytes when it was made; without a script engine it
    // has none, and the block has no memory to write.
    const bool inside =
        _rootBlock && _rootBlock->getData() && uint64_t(start) + bytes <= _rootBlock->byteLength();
    // Null data is the mark of a block without memory; blockFor(), setUniformArray() and
    // resetUBOs() test it before they touch the floats.
    view.data = inside ? reinterpret_cast<float*>(_rootBlock->getData() + start) : nullptr;
    if (_descriptorSet && _buffers[binding])
        _descriptorSet->bindBuffer(binding, _buffers[binding], 0);
}

// ---------------------------------------------------------------------------------------------
// Handles and uniforms

uint32_t Pass::customizeHandle(uint32_t handle, uint32_t offset, gfx::Type targetType) {
    if (targetType == gfx::Type::UNKNOWN && offset == 0) return handle;
    // The offset has 12 bits, and a larger sum would carry into the bits above it. Testing the
    // offset alone first also keeps the addition from wrapping.
    if (offset > 0xFFFU || getOffsetFromHandle(handle) + offset > 0xFFFU) {
        KS_LOG_WARNING("Pass: offset %u does not fit handle 0x%x", offset, handle);
        return 0;
    }
    uint32_t type = gfx::toNumber(targetType);
    // With no type given, the type number drops by one for each float skipped: number 16 with
    // offset 1 becomes 15. The mask keeps the result within the six type bits.
    if (targetType == gfx::Type::UNKNOWN) type = (getTypeFromHandle(handle) - offset) & 0x3FU;
    // The low 26 bits are kept, the type replaces bits 26-31 and the offset adds to the one
    // already there. Handle 0x00100002 (binding 1, offset 2) with type number 13 and offset 1
    // gives 0x34100003.
    return ((handle & 0x03FFFFFFU) | (type << 26)) + offset;
}

uint32_t Pass::getHandle(const std::string& name, uint32_t offset, gfx::Type targetType) const {
    const auto it = _propertyHandleMap.find(name);
    if (it == _propertyHandleMap.end()) return 0;
    return customizeHandle(it->second, offset, targetType);
}

uint32_t Pass::getBinding(const std::string& name) const {
    const uint32_t handle = getHandle(name);
    // Binding 0 is valid, so a missing name needs INVALID_ID rather than 0.
    return handle == 0 ? INVALID_ID : getBindingFromHandle(handle);
}

const Pass::BlockView* Pass::blockFor(uint32_t handle, uint32_t floats, const char* who) const {
    const uint32_t binding = getBindingFromHandle(handle);
    if (binding >= _blocks.size() || !_blocks[binding].data) {
        KS_LOG_WARNING("Pass::%s: no uniform block at binding %u of program '%s'", who, binding,
                       _programName.c_str());
        return nullptr;
    }
    const BlockView& block = _blocks[binding];
    // Both sides are in floats, and the 64-bit sum cannot wrap. Four floats at offset 18 of a
    // 20-float block end at 22 and are refused.
    if (uint64_t(getOffsetFromHandle(handle)) + floats > block.count) {
        KS_LOG_WARNING("Pass::%s: %u floats at %u leave block %u of %u floats", who, floats,
                       getOffsetFromHandle(handle), binding, block.count);
        return nullptr;
    }
    return &block;
}

void Pass::setUniform(uint32_t handle, const MaterialProperty& value) {
    const auto type = static_cast<gfx::Type>(getTypeFromHandle(handle));
    const auto writer = type2writer.find(type);
    if (writer != type2writer.end()) {
        // An unknown type has no size to check against a block, so it bypasses blockFor(); the
        // writer gets no memory and just logs.
        if (type == gfx::Type::UNKNOWN) {
            writer->second(nullptr, 0, value, 0); // logs the unknown type
        } else if (const BlockView* block =
                       blockFor(handle, gfx::getTypeSize(type) / 4, "setUniform")) {
            writer->second(block->data, block->count, value,
                           static_cast<int32_t>(getOffsetFromHandle(handle)));
        }
    }
    // There is no touch() here: passes copied from this one view the same memory and see the value
    // without copying again.
    _rootBufferDirty = true;
}

void Pass::setUniformArray(uint32_t handle, const MaterialPropertyList& values) {
    const auto type = static_cast<gfx::Type>(getTypeFromHandle(handle));
    // The distance between elements in floats; elements follow each other without padding.
    const uint32_t stride = gfx::getTypeSize(type) / 4;
    const auto writer = type2writer.find(type);
    const uint32_t count = getCountFromHandle(handle);
    const uint32_t binding = getBindingFromHandle(handle);
    const BlockView* block =
        binding < _blocks.size() && _blocks[binding].data ? &_blocks[binding] : nullptr;
    uint32_t offset = getOffsetFromHandle(handle);
    for (size_t i = 0; i < values.size(); ++i) {
        // The element count and the block end bound the array, whatever the caller passes.
        if (i >= count || !block || uint64_t(offset) + stride > block->count) {
            KS_LOG_WARNING("Pass::setUniformArray: %zu values for %u elements, the rest dropped",
                           values.size(), count);
            break;
        }
        // An empty value is skipped but the offset still advances, so that element keeps what it
        // had. With four-float elements from offset 8, an empty second value leaves floats 12 to
        // 15 unchanged.
        if (values[i].index() != 0 && writer != type2writer.end() && type != gfx::Type::UNKNOWN) {
            writer->second(block->data, block->count, values[i], static_cast<int32_t>(offset));
        }
        offset += stride;
    }
    _rootBufferDirty = true;
}

MaterialProperty Pass::getUniform(uint32_t handle) const {
    // Stays empty when the type has no reader or the handle leaves its block. Values come from the
    // CPU block, so a uniform just set reads back before update() has uploaded it.
    MaterialProperty result;
    const auto type = static_cast<gfx::Type>(getTypeFromHandle(handle));
    const auto reader = type2reader.find(type);
    if (reader == type2reader.end()) return result;
    if (type == gfx::Type::UNKNOWN) {
        reader->second(nullptr, 0, result, 0); // logs the unknown type
    } else if (const BlockView* block =
                   blockFor(handle, gfx::getTypeSize(type) / 4, "getUniform")) {
        reader->second(block->data, block->count, result,
                       static_cast<int32_t>(getOffsetFromHandle(handle)));
    }
    return result;
}

void Pass::resetUniform(const std::string& name) {
    const uint32_t handle = getHandle(name);
    if (handle == 0) return;
    const auto type = static_cast<gfx::Type>(getTypeFromHandle(handle));
    const auto property = _properties.find(name);
    const auto writer = type2writer.find(type);
    // Only a float list that converts to the handle's type is written; otherwise the current value
    // stays. resetUBOs() differs in falling back to the type's default.
    if (property != _properties.end() && property->second.value && writer != type2writer.end()) {
        if (const auto* list = std::get_if<std::vector<float>>(&*property->second.value)) {
            const MaterialProperty value = toMaterialProperty(type, *list);
            if (value.index() != 0) {
                if (const BlockView* block =
                        blockFor(handle, gfx::getTypeSize(type) / 4, "resetUniform")) {
                    writer->second(block->data, block->count, value,
                                   static_cast<int32_t>(getOffsetFromHandle(handle)));
                }
            }
        }
    }
    _rootBufferDirty = true;
}

void Pass::resetUBOs() {
    if (_shaderInfo) {
        for (const IBlockInfo& block : _shaderInfo->blocks) {
            if (block.binding >= _blocks.size() || !_blocks[block.binding].data) continue;
            const BlockView& view = _blocks[block.binding];
            // Position in floats from the start of the block. It advances by each member's full
            // size whether or not anything was written, so the members must be listed in memory
            // order.
            uint32_t f = 0;
            for (const gfx::Uniform& member : block.members) {
                const std::vector<float>* list = &getDefaultFloatArrayFromType(member.type);
                const auto property = _properties.find(member.name);
                if (property != _properties.end() && property->second.value) {
                    if (const auto* values =
                            std::get_if<std::vector<float>>(&*property->second.value)) {
                        list = values;
                    } else {
                        KS_LOG_WARNING(
                            "Pass: uniform '%s' of program '%s' has a texture name as "
                            "its default",
                            member.name.c_str(), _programName.c_str());
                    }
                }
                const uint32_t n = gfx::getTypeSize(member.type) / 4 * member.count;
                const auto size = static_cast<uint32_t>(list->size());
                if (size > 0) {
                    // The list is repeated to fill all elements: 4 floats for a member of 12 at f
                    // = 8 are written at 8, 12 and 16. Only whole copies that fit both the member
                    // and the block are made, so a list longer than the member writes nothing. An
                    // empty list would never advance, hence the size check.
                    for (uint32_t at = f; at + size <= f + n && at + size <= view.count;
                         at += size) {
                        std::copy(list->begin(), list->end(), view.data + at);
                    }
                }
                f += n;
            }
        }
    }
    _rootBufferDirty = true;
}

void Pass::resetTextures() {
    if (!_shaderInfo) return;
    render::ProgramLibrary* library = activeLibrary();
    // A library may supply its own list of the material's textures, or null when it has none; the
    // shader info's list serves only when there is no library.
    const std::vector<ISamplerTextureInfo>* textures =
        library ? library->getMaterialTextures(*_shaderInfo) : &_shaderInfo->samplerTextures;
    if (!textures) return;
    for (const ISamplerTextureInfo& texture : *textures) {
        for (uint32_t i = 0; i < texture.count; ++i) resetTexture(texture.name, i);
    }
}

void Pass::resetTexture(const std::string& name, uint32_t index) {
    const auto handleIt = _propertyHandleMap.find(name);
    if (handleIt == _propertyHandleMap.end() || handleIt->second == 0) return;
    const uint32_t handle = handleIt->second;
    const auto type = static_cast<gfx::Type>(getTypeFromHandle(handle));
    const uint32_t binding = getBindingFromHandle(handle);

    const auto property = _properties.find(name);
    const bool hasValue = property != _properties.end() && property->second.value;
    std::string textureName = getDefaultStringFromType(type);
    if (hasValue) {
        if (const auto* text = std::get_if<std::string>(&*property->second.value)) {
            // A texture named by the property gets a suffix for its type, so the same name can
            // lead to different built-in assets for different texture types.
            textureName = *text + getStringFromType(type);
        }
    }
    BuiltinResMgr* builtins = BuiltinResMgr::getInstance();
    // The cast gives null for a missing asset as well as for one that is not a texture, so one
    // test covers both below.
    auto* textureAsset =
        dynamic_cast<TextureBase*>(builtins ? builtins->getAsset(textureName) : nullptr);
    gfx::Texture* gfxTexture = textureAsset ? textureAsset->getGFXTexture() : nullptr;

    gfx::SamplerInfo samplerInfo;
    // A sampler stored with the property wins over the asset's own. With neither, the method
    // leaves before binding anything, and the slot keeps its previous texture and sampler.
    if (hasValue && property->second.samplerHash) {
        samplerInfo = gfx::Sampler::unpackFromHash(*property->second.samplerHash);
    } else if (textureAsset) {
        samplerInfo = textureAsset->getSamplerInfo();
    } else {
        KS_LOG_WARNING("sampler hash could not be found!");
        return;
    }
    gfx::Sampler* sampler = _device ? _device->getSampler(samplerInfo) : nullptr;
    if (!_descriptorSet) return;
    _descriptorSet->bindSampler(binding, sampler, index);
    _descriptorSet->bindTexture(binding, gfxTexture, index);
}

void Pass::bindTexture(uint32_t binding, gfx::Texture* value, uint32_t index) {
    // Takes a binding as getBinding() returns it, not a handle. A pass without a descriptor set
    // ignores the call.
    if (!_descriptorSet) return;
    _descriptorSet->bindTexture(binding, value, index); // the set holds what it takes
}

void Pass::bindSampler(uint32_t binding, gfx::Sampler* value, uint32_t index) {
    if (_descriptorSet) _descriptorSet->bindSampler(binding, value, index);
}

} // namespace ks::scene
