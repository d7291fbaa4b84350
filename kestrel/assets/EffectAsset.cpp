#include "kestrel/assets/EffectAsset.h"

#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseApplication.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/render-runtime/ProgramLibrary.h"
#include "kestrel/render-runtime/RenderSettings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace ks {

// ---------------------------------------------------------------------------------------------
// Record operations

void RasterizerStateInfo::fromGFXRasterizerState(const gfx::RasterizerState& rs) {
    isDiscard = rs.isDiscard != 0;
    isFrontFaceCCW = rs.isFrontFaceCCW != 0;
    depthBiasEnabled = rs.depthBiasEnabled != 0;
    isDepthClip = rs.isDepthClip != 0;
    isMultisample = rs.isMultisample != 0;
    polygonMode = rs.polygonMode;
    shadeModel = rs.shadeModel;
    cullMode = rs.cullMode;
    depthBias = rs.depthBias;
    depthBiasClamp = rs.depthBiasClamp;
    depthBiasSlop = rs.depthBiasSlop;
    lineWidth = rs.lineWidth;
}

void RasterizerStateInfo::assignToGFXRasterizerState(gfx::RasterizerState& rs) const {
    if (isDiscard) rs.isDiscard = *isDiscard;
    if (isFrontFaceCCW) rs.isFrontFaceCCW = *isFrontFaceCCW;
    if (depthBiasEnabled) rs.depthBiasEnabled = *depthBiasEnabled;
    if (isDepthClip) rs.isDepthClip = *isDepthClip;
    if (isMultisample) rs.isMultisample = *isMultisample;
    if (polygonMode) rs.polygonMode = *polygonMode;
    if (shadeModel) rs.shadeModel = *shadeModel;
    if (cullMode) rs.cullMode = *cullMode;
    if (depthBias) rs.depthBias = *depthBias;
    if (depthBiasClamp) rs.depthBiasClamp = *depthBiasClamp;
    if (depthBiasSlop) rs.depthBiasSlop = *depthBiasSlop;
    if (lineWidth) rs.lineWidth = *lineWidth;
}

void DepthStencilStateInfo::fromGFXDepthStencilState(const gfx::DepthStencilState& ds) {
    depthTest = ds.depthTest != 0;
    depthWrite = ds.depthWrite != 0;
    stencilTestFront = ds.stencilTestFront != 0;
    stencilTestBack = ds.stencilTestBack != 0;
    depthFunc = ds.depthFunc;
    stencilFuncFront = ds.stencilFuncFront;
    stencilReadMaskFront = ds.stencilReadMaskFront;
    stencilWriteMaskFront = ds.stencilWriteMaskFront;
    stencilFailOpFront = ds.stencilFailOpFront;
    stencilZFailOpFront = ds.stencilZFailOpFront;
    stencilPassOpFront = ds.stencilPassOpFront;
    stencilRefFront = ds.stencilRefFront;
    stencilFuncBack = ds.stencilFuncBack;
    stencilReadMaskBack = ds.stencilReadMaskBack;
    stencilWriteMaskBack = ds.stencilWriteMaskBack;
    stencilFailOpBack = ds.stencilFailOpBack;
    stencilZFailOpBack = ds.stencilZFailOpBack;
    stencilPassOpBack = ds.stencilPassOpBack;
    stencilRefBack = ds.stencilRefBack;
}

void DepthStencilStateInfo::assignToGFXDepthStencilState(gfx::DepthStencilState& ds) const {
    if (depthTest) ds.depthTest = *depthTest;
    if (depthWrite) ds.depthWrite = *depthWrite;
    if (stencilTestFront) ds.stencilTestFront = *stencilTestFront;
    if (stencilTestBack) ds.stencilTestBack = *stencilTestBack;
    if (depthFunc) ds.depthFunc = *depthFunc;
    if (stencilFuncFront) ds.stencilFuncFront = *stencilFuncFront;
    if (stencilReadMaskFront) ds.stencilReadMaskFront = *stencilReadMaskFront;
    if (stencilWriteMaskFront) ds.stencilWriteMaskFront = *stencilWriteMaskFront;
    if (stencilFailOpFront) ds.stencilFailOpFront = *stencilFailOpFront;
    if (stencilZFailOpFront) ds.stencilZFailOpFront = *stencilZFailOpFront;
    if (stencilPassOpFront) ds.stencilPassOpFront = *stencilPassOpFront;
    if (stencilRefFront) ds.stencilRefFront = *stencilRefFront;
    if (stencilFuncBack) ds.stencilFuncBack = *stencilFuncBack;
    if (stencilReadMaskBack) ds.stencilReadMaskBack = *stencilReadMaskBack;
    if (stencilWriteMaskBack) ds.stencilWriteMaskBack = *stencilWriteMaskBack;
    if (stencilFailOpBack) ds.stencilFailOpBack = *stencilFailOpBack;
    if (stencilZFailOpBack) ds.stencilZFailOpBack = *stencilZFailOpBack;
    if (stencilPassOpBack) ds.stencilPassOpBack = *stencilPassOpBack;
    if (stencilRefBack) ds.stencilRefBack = *stencilRefBack;
}

void BlendTargetInfo::fromGFXBlendTarget(const gfx::BlendTarget& target) {
    blend = target.blend != 0;
    blendSrc = target.blendSrc;
    blendDst = target.blendDst;
    blendEq = target.blendEq;
    blendSrcAlpha = target.blendSrcAlpha;
    blendDstAlpha = target.blendDstAlpha;
    blendAlphaEq = target.blendAlphaEq;
    blendColorMask = target.blendColorMask;
}

void BlendTargetInfo::assignToGFXBlendTarget(gfx::BlendTarget& target) const {
    if (blend) target.blend = *blend;
    if (blendSrc) target.blendSrc = *blendSrc;
    if (blendDst) target.blendDst = *blendDst;
    if (blendEq) target.blendEq = *blendEq;
    if (blendSrcAlpha) target.blendSrcAlpha = *blendSrcAlpha;
    if (blendDstAlpha) target.blendDstAlpha = *blendDstAlpha;
    if (blendAlphaEq) target.blendAlphaEq = *blendAlphaEq;
    if (blendColorMask) target.blendColorMask = *blendColorMask;
}

void BlendStateInfo::fromGFXBlendState(const gfx::BlendState& bs) {
    isA2C = bs.isA2C != 0;
    isIndepend = bs.isIndepend != 0;
    blendColor = bs.blendColor;
    // A state without targets leaves the record's targets as they are.
    if (bs.targets.empty()) return;
    std::vector<BlendTargetInfo> infos(bs.targets.size());
    for (size_t i = 0; i < infos.size(); ++i) infos[i].fromGFXBlendTarget(bs.targets[i]);
    targets = std::move(infos);
}

void BlendStateInfo::assignToGFXBlendState(gfx::BlendState& bs) const {
    if (targets) {
        bs.targets.resize(targets->size());
        for (size_t i = 0; i < targets->size(); ++i)
            (*targets)[i].assignToGFXBlendTarget(bs.targets[i]);
    }
    if (isA2C) bs.isA2C = *isA2C;
    if (isIndepend) bs.isIndepend = *isIndepend;
    if (blendColor) bs.blendColor = *blendColor;
}

IPassStates::IPassStates(const IPassInfoFull& o) : IPassStates(static_cast<const IPassStates&>(o)) {
    pass.reset();
}

void IPassStates::overrides(const IPassInfoFull& o) {
    if (o.priority) priority = o.priority;
    if (o.primitive) primitive = o.primitive;
    if (o.stage) stage = o.stage;
    if (o.rasterizerState) rasterizerState = o.rasterizerState;
    if (o.depthStencilState) depthStencilState = o.depthStencilState;
    if (o.blendState) blendState = o.blendState;
    if (o.dynamicStates) dynamicStates = o.dynamicStates;
    if (o.phase) phase = o.phase;
    // `pass` is deliberately not taken: a material override never moves a pass elsewhere.
    if (o.subpass) subpass = o.subpass;
}

const IShaderSource* pickShaderSource(const std::string& version, const IShaderSource& glsl1,
                                      const IShaderSource& glsl3, const IShaderSource& glsl4) {
    if (version == "glsl1") return &glsl1;
    if (version == "glsl3") return &glsl3;
    if (version == "glsl4") return &glsl4;
    return nullptr;
}

const IShaderSource* IShaderInfo::getSource(const std::string& version) const {
    return pickShaderSource(version, glsl1, glsl3, glsl4);
}

namespace {

std::vector<MacroValue> candidatesOf(const IPreCompileInfoValueType& values) {
    std::vector<MacroValue> result;
    std::visit(
        [&result](const auto& list) {
            using List = std::decay_t<decltype(list)>;
            if constexpr (!std::is_same_v<List, std::monostate>) {
                for (const auto& value : list) {
                    using Item = std::decay_t<decltype(value)>;
                    // vector<bool> hands out proxies: name the stored kind.
                    if constexpr (std::is_same_v<List, std::vector<bool>>) {
                        result.emplace_back(std::in_place_type<bool>, static_cast<bool>(value));
                    } else {
                        result.emplace_back(std::in_place_type<Item>, value);
                    }
                }
            }
        },
        values);
    return result;
}

} // namespace

std::vector<MacroRecord> generateMacroCombinations(const IPreCompileInfo& combination) {
    return generateMacroCombinations(combination, SIZE_MAX);
}

std::vector<MacroRecord> generateMacroCombinations(const IPreCompileInfo& combination,
                                                   size_t limit) {
    // Each record yields at least one of the next list, so the first `limit` records come
    // from the first `limit` of every earlier list: cutting each list there keeps the order.
    std::vector<MacroRecord> records;
    for (const auto& [name, values] : combination) {
        const std::vector<MacroValue> candidates = candidatesOf(values);
        if (records.empty()) {
            for (const MacroValue& candidate : candidates) {
                if (records.size() == limit) break;
                records.push_back(MacroRecord{{name, candidate}});
            }
            continue;
        }
        std::vector<MacroRecord> expanded;
        expanded.reserve(std::min(limit, records.size() * candidates.size()));
        for (const MacroRecord& record : records) {
            for (const MacroValue& candidate : candidates) {
                if (expanded.size() == limit) break;
                MacroRecord copy = record;
                copy[name] = candidate;
                expanded.push_back(std::move(copy));
            }
        }
        records = std::move(expanded);
    }
    return records;
}

size_t countMacroCombinations(const IPreCompileInfo& combination) {
    size_t count = 0;
    for (const auto& entry : combination) {
        const size_t candidates = candidatesOf(entry.second).size();
        if (count == 0) {
            count = candidates; // as the expansion: an empty list lets the next entry start anew
        } else if (candidates != 0 && count > SIZE_MAX / candidates) {
            count = SIZE_MAX;
        } else {
            count *= candidates;
        }
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Registry

namespace {

// Process-wide: made on first use and emptied at exit, releasing every registered effect.
struct EffectRegistry {
    EffectAsset::RegisteredEffectAssetMap effects;
    bool layoutValid{true};

    EffectRegistry() { effects.max_load_factor(1.0F); }
};

EffectRegistry& registry() {
    static EffectRegistry instance;
    return instance;
}

bool isLegacyBuiltinName(const std::string& name) {
    return std::any_of(std::begin(EffectAsset::LEGACY_BUILTIN_EFFECT_NAMES),
                       std::end(EffectAsset::LEGACY_BUILTIN_EFFECT_NAMES),
                       [&name](const char* legacy) { return name == legacy; });
}

std::shared_ptr<BaseEngine> currentEngine() {
    std::shared_ptr<BaseApplication> application =
        ApplicationRegistry::getInstance()->lockCurrentApplication();
    return application ? application->getEngine() : nullptr;
}

} // namespace

void EffectAsset::registerAsset(EffectAsset* asset) {
    if (!asset) return;
    EffectRegistry& reg = registry();
    // emplace keeps the effect already stored under a taken name.
    reg.effects.emplace(asset->getName(), IntrusivePtr<EffectAsset>(asset));
    reg.layoutValid = false;
}

void EffectAsset::remove(const std::string& name) {
    auto& effects = registry().effects;
    auto it = effects.find(name);
    if (it != effects.end() && it->second && it->second->getName() == name) {
        effects.erase(it);
        return;
    }
    for (it = effects.begin(); it != effects.end(); ++it) {
        if (it->second && it->second->_uuid == name) {
            effects.erase(it);
            return;
        }
    }
}

void EffectAsset::remove(EffectAsset* asset) {
    if (!asset) return;
    auto& effects = registry().effects;
    auto it = effects.find(asset->getName());
    if (it != effects.end() && it->second.get() == asset) effects.erase(it);
}

EffectAsset* EffectAsset::get(const std::string& name) {
    const auto& effects = registry().effects;
    if (auto it = effects.find(name); it != effects.end()) return it->second.get();
    for (const auto& [key, effect] : effects) {
        if (effect && effect->_uuid == name) return effect.get();
    }
    if (isLegacyBuiltinName(name)) debug::warnID(16101, name);
    return nullptr;
}

const EffectAsset::RegisteredEffectAssetMap& EffectAsset::getAll() { return registry().effects; }

bool EffectAsset::isLayoutValid() { return registry().layoutValid; }

void EffectAsset::setLayoutValid() { registry().layoutValid = true; }

// ---------------------------------------------------------------------------------------------
// The effect

EffectAsset::~EffectAsset() {
    // An effect freed without destroy() must not leave a listener that reaches it.
    removeEngineStatusListener();
}

void EffectAsset::initDefault(const std::optional<std::string>& uuid) {
    Asset::initDefault(uuid);
    EffectAsset* effect = get("builtin-unlit");
    setName("builtin-unlit");
    if (effect && effect != this) {
        shaders = effect->shaders;
        combinations = effect->combinations;
        techniques = effect->techniques;
    }
}

bool EffectAsset::destroy() {
    // Held across the removal: the registry's reference may be the last one.
    IntrusivePtr<EffectAsset> self(this);
    remove(this);
    removeEngineStatusListener();
    return Asset::destroy();
}

void EffectAsset::onLoaded() {
    if (render::ProgramLibrary* library = render::getActiveProgramLibrary()) {
        library->registerEffect(this);
    } else {
        KS_LOG_WARNING("EffectAsset: no program library yet, effect '%s' not handed over",
                       getName().c_str());
    }
    registerAsset(this);

    std::shared_ptr<BaseEngine> engine = currentEngine();
    if (!engine) {
        KS_LOG_WARNING("EffectAsset: no engine, effect '%s' not pre-compiled", getName().c_str());
        return;
    }
    if (engine->isInited()) {
        precompile();
        return;
    }
    // Loaded again before the engine started: one listener per effect.
    removeEngineStatusListener();
    const int32_t id = engine->getStatusListeners().addEventListener(
        [this](BaseEngine* /*target*/, event::Event<BaseEngine::EngineStatusChange>& event) {
            if (event.get<0>() == BaseEngine::ON_START) precompile();
        });
    engineStatusListenerId = static_cast<uint32_t>(id);
    _statusEngine = engine;
}

void EffectAsset::precompile() {
    render::ProgramLibrary* library = render::getActiveProgramLibrary();
    if (!library) {
        const size_t listed = std::min(shaders.size(), combinations.size());
        if (std::any_of(combinations.begin(),
                        combinations.begin() + static_cast<std::ptrdiff_t>(listed),
                        [](const IPreCompileInfo& combination) { return !combination.empty(); })) {
            KS_LOG_WARNING("EffectAsset: no program library, effect '%s' not pre-compiled",
                           getName().c_str());
        }
        return;
    }
    const render::RenderSettings* settings = render::RenderSettings::current();
    library->precompileEffect(settings ? settings->getDevice() : nullptr, this);
}

void EffectAsset::removeEngineStatusListener() {
    if (engineStatusListenerId == 0) return;
    if (std::shared_ptr<BaseEngine> engine = _statusEngine.lock()) {
        engine->getStatusListeners().removeEventListener(
            static_cast<int32_t>(engineStatusListenerId));
    }
    engineStatusListenerId = 0;
    _statusEngine.reset();
}

} // namespace ks
