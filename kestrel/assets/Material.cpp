/*
 * Builds render passes from one technique of an effect and drives them from per-pass tables of
 * defines, states and property values. Setup goes through initialize or copy, which fill the
 * tables with fillInfo and end in update; update gets new passes from createPasses, puts them into
 * the shared list, replays the stored values and recomputes the hash. Later property calls act on
 * the live passes first and store a value only where a pass declares its name, so the passes must
 * exist before setProperty can keep anything.
 */
#include "kestrel/assets/Material.h"

#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/scene/Pass.h"

namespace ks {

namespace {

// Handles whose type number is below this one are plain uniforms; from here on applyProperty
// treats them as textures.
constexpr uint32_t FIRST_TEXTURE_TYPE = gfx::toNumber(gfx::Type::SAMPLER1D);

// Here the source wins over values already in the target, the reverse of addMissing.
void mergeDefines(MacroRecord& target, const MacroRecord& source) {
    for (const auto& [name, value] : source) target[name] = value;
}

// Adds the entries whose names the target lacks.
void addMissing(MacroRecord& target, const MacroRecord& source) {
    for (const auto& entry : source) target.insert(entry);
}

} // namespace

// The list is created empty here, so the methods can dereference _passes without a null check.
Material::Material()
    : _passesUpdatedListeners(std::make_unique<event::TargetEventListenerList<PassesUpdated>>()),
      _passes(std::make_shared<PassList>()) {}

Material::~Material() = default;

bool Material::destroy() {
    KS_CHECK_MAIN_THREAD("Material::destroy");
    releasePasses();
    return Asset::destroy();
}

// The colour comes after initialize because setProperty needs passes that declare "mainColor".
void Material::initDefault(const std::optional<std::string>& uuid) {
    Asset::initDefault(uuid);
    IMaterialInfo info;
    info.effectName = "builtin-unlit";
    info.defines = MacroRecord{{"USE_COLOR", true}};
    initialize(info);
    setPropertyColor("mainColor", Color{255, 0, 255, 255});
}

// Also false when the effect is set but the list is empty, for example when every pass was left
// out by its switch.
bool Material::validate() const {
    return _effectAsset && !_effectAsset->isDefault() && !_passes->empty();
}

void Material::recompileShaders(const MacroRecord& overrides) { recompileShaders(overrides, -1); }

void Material::recompileShaders(const MacroRecord& /*overrides*/, int32_t /*passIdx*/) {
    KS_LOG_WARNING(
        "Shaders in material asset '%s' cannot be modified at runtime, please "
        "instantiate the material first.",
        _name.c_str());
}

void Material::overridePipelineStates(const IPassStates& overrides) {
    overridePipelineStates(overrides, -1);
}

void Material::overridePipelineStates(const IPassStates& /*overrides*/, int32_t /*passIdx*/) {
    KS_LOG_WARNING(
        "Pipeline states in material asset '%s' cannot be modified at runtime, please "
        "instantiate the material first.",
        _name.c_str());
}

// Popping the entries leaves the vector object in place, so those who share the pointer see an
// empty list, not a stale one. Defines, states and property values are untouched, which lets a
// later update rebuild the passes.
void Material::releasePasses() {
    for (const IntrusivePtr<scene::Pass>& pass : *_passes) {
        if (pass) pass->destroy();
    }
    while (!_passes->empty()) _passes->pop_back();
    scene::Pass::listsChanged(); // the sub-models sharing the list hold copies
    _passesUpdatedListeners->emit(this);
}

// Without an effect the answer is 1, so a single define or state record given before the effect
// still lands in slot 0. This counts the technique's declared passes; createPasses can return
// fewer.
size_t Material::passCountOfTechnique() const {
    if (!_effectAsset) return 1;
    if (_techIdx >= _effectAsset->techniques.size()) return 0;
    return _effectAsset->techniques[_techIdx].passes.size();
}

Material::PassList Material::createPasses() {
    PassList passes;
    if (!_effectAsset) return passes;
    if (_techIdx >= _effectAsset->techniques.size()) {
        KS_LOG_WARNING("Material '%s': technique %u is not in effect '%s'", _name.c_str(), _techIdx,
                       _effectAsset->getName().c_str());
        return passes;
    }
    std::vector<IPassInfoFull>& infos = _effectAsset->techniques[_techIdx].passes;
    for (size_t k = 0; k < infos.size(); ++k) {
        // A reference into the effect's own table: the index, defines and overrides written below
        // replace those of the previous build, and must be complete before pass->initialize reads
        // them.
        IPassInfoFull& info = infos[k];
        info.passIndex = static_cast<int32_t>(k);
        if (_defines.size() < k + 1) _defines.resize(k + 1);
        info.defines = _defines[k];
        if (_states.size() < k + 1) _states.resize(k + 1);
        info.stateOverrides = _states[k];
        if (info.propertyIndex) {
            const int32_t p = *info.propertyIndex;
            // The table has at least k + 1 entries at this point, so an index from 0 to k is found
            // in any case; a later one is found only if the table was already longer.
            if (p >= 0 && static_cast<size_t>(p) < _defines.size()) {
                addMissing(info.defines, _defines[static_cast<size_t>(p)]);
            } else {
                KS_LOG_WARNING(
                    "Material '%s': pass %zu names property index %d, which has no "
                    "defines",
                    _name.c_str(), k, p);
            }
        }
        // Embedded macros come last and so rank lowest. With A=1 in the pass's own defines, A=2
        // and B=3 in those of the property index, and B=4 and C=5 embedded, the pass gets A=1,
        // B=3, C=5.
        if (info.embeddedMacros) addMissing(info.defines, *info.embeddedMacros);
        // A pass is left out when its switch is in none of the three define sources. Positions in
        // the list then differ from the technique's: if pass 1 of three is skipped, list entry 1
        // carries passIndex 2.
        if (info.switch_ && info.defines.count(*info.switch_) == 0) continue;
        IntrusivePtr<scene::Pass> pass(new scene::Pass());
        pass->initialize(info);
        passes.push_back(pass);
    }
    return passes;
}

void Material::initialize(const IMaterialInfo& info) {
    KS_CHECK_MAIN_THREAD("Material::initialize");
    if (!_passes->empty()) {
        debug::warnID(12005);
        return;
    }
    // The tables are emptied because fillInfo merges into what it finds. Technique index and
    // effect are not cleared, so an info that lacks them keeps the current ones.
    _defines.clear();
    _states.clear();
    _props.clear();
    fillInfo(info);
    update(true);
}

// Technique and effect are settled first, since the pass count used for single records depends on
// both. An effect asset takes precedence over an effect name.
void Material::fillInfo(const IMaterialInfo& info) {
    if (info.technique) _techIdx = *info.technique;
    if (info.effectAsset) {
        _effectAsset = info.effectAsset;
    } else if (info.effectName) {
        _effectAsset = EffectAsset::get(*info.effectName);
    }
    const size_t passCount = passCountOfTechnique();
    if (info.defines) {
        // One record is merged into a slot for each declared pass, a list by position. With two
        // passes, {X: true} sets X in both slots; a following list holding just {X: false} changes
        // slot 0 and leaves slot 1 true.
        if (const auto* one = std::get_if<MacroRecord>(&*info.defines)) {
            if (_defines.size() < passCount) _defines.resize(passCount);
            for (size_t i = 0; i < passCount; ++i) mergeDefines(_defines[i], *one);
        } else if (const auto* list = std::get_if<std::vector<MacroRecord>>(&*info.defines)) {
            if (_defines.size() < list->size()) _defines.resize(list->size());
            for (size_t i = 0; i < list->size(); ++i) mergeDefines(_defines[i], (*list)[i]);
        }
    }
    if (info.states) {
        if (const auto* one = std::get_if<IPassStates>(&*info.states)) {
            if (_states.size() < passCount) _states.resize(passCount);
            for (size_t i = 0; i < passCount; ++i) _states[i].overrides(IPassInfoFull(*one));
        } else if (const auto* list = std::get_if<std::vector<IPassStates>>(&*info.states)) {
            if (_states.size() < list->size()) _states.resize(list->size());
            for (size_t i = 0; i < list->size(); ++i) {
                _states[i].overrides(IPassInfoFull((*list)[i]));
            }
        }
    }
}

// Without an effect the pass list stays as it is and only the hash is recomputed. keepProps
// decides whether stored values are replayed onto the new passes.
void Material::update(bool keepProps) {
    if (_effectAsset) {
        PassList created = createPasses();
        while (!_passes->empty()) _passes->pop_back();
        *_passes = std::move(created);
        // Must follow the swap and come before the listeners run, so that they don't work with
        // copies of the old passes.
        scene::Pass::listsChanged(); // the sub-models sharing the list hold copies
        _props.resize(passCountOfTechnique());
        if (keepProps) {
            for (size_t i = 0; i < _passes->size(); ++i) {
                scene::Pass& pass = *(*_passes)[i];
                if (_props.size() < i + 1) _props.resize(i + 1);
                const uint32_t p = pass.getPropertyIndex();
                // A pass that uses another slot's values gets a copy of them first: for list entry
                // 2 with property index 0, slot 0 is copied over slot 2 and then replayed.
                if (p != i) {
                    if (p < _props.size()) {
                        _props[i] = _props[p];
                    } else {
                        KS_LOG_WARNING(
                            "Material '%s': pass %zu names property index %u, which "
                            "has no values",
                            _name.c_str(), i, p);
                    }
                }
                for (const auto& [name, value] : _props[i]) applyProperty(&pass, name, value);
            }
        }
        _passesUpdatedListeners->emit(this);
    }
    _hash = getHashForMaterial(this);
}

// The source's tables are taken over first, so the overrides merge on top of them, and
// update(true) then replays the copied values onto this material's own new passes. A null source
// changes nothing.
void Material::copy(const Material* source, const IMaterialInfo& overrides) {
    KS_CHECK_MAIN_THREAD("Material::copy");
    if (!source) return;
    _techIdx = source->_techIdx;
    _props = source->_props;
    _defines = source->_defines;
    _states = source->_states;
    _effectAsset = source->_effectAsset;
    if (!overrides.isEmpty()) fillInfo(overrides);
    update(true);
}

// XOR ignores the order of the passes: hashes 5 and 3 give 6 either way. An empty list gives 0.
uint32_t Material::getHashForMaterial(const Material* material) {
    if (!material) return 0;
    uint32_t hash = 0;
    for (const IntrusivePtr<scene::Pass>& pass : *material->_passes) {
        if (pass) hash ^= pass->getHash();
    }
    return hash;
}

// ---------------------------------------------------------------------------------------------
// Properties

std::unordered_map<std::string, MaterialPropertyVariant>* Material::propsFor(
    const scene::Pass& pass) {
    const uint32_t p = pass.getPropertyIndex();
    if (p >= _props.size()) {
        // Grows the table only for an index that a pass in the list or in the technique can have.
        // The resize may move the maps, so the returned pointer is good only until _props changes
        // again.
        if (p < _passes->size() || p < passCountOfTechnique()) {
            _props.resize(p + 1);
        } else {
            KS_LOG_WARNING("Material '%s': property index %u has no values", _name.c_str(), p);
            return nullptr;
        }
    }
    return &_props[p];
}

void Material::setProperty(const std::string& name, const MaterialPropertyVariant& value,
                           int32_t passIdx) {
    KS_CHECK_MAIN_THREAD("Material::setProperty");
    // Passes that don't declare the name are passed over silently; the warning comes only if none
    // does, and then nothing is stored.
    if (passIdx == -1) {
        bool declared = false;
        for (const IntrusivePtr<scene::Pass>& pass : *_passes) {
            if (!applyProperty(pass, name, value)) continue;
            declared = true;
            if (auto* props = propsFor(*pass)) (*props)[name] = value;
        }
        if (!declared) KS_LOG_WARNING("illegal property name: %s.", name.c_str());
        return;
    }
    // The index is a position in the built list, not in the technique. Negative values other than
    // -1 end here.
    if (passIdx < 0 || static_cast<size_t>(passIdx) >= _passes->size()) {
        KS_LOG_WARNING("illegal pass index: %d.", passIdx);
        return;
    }
    scene::Pass* pass = (*_passes)[static_cast<size_t>(passIdx)];
    if (!applyProperty(pass, name, value)) {
        KS_LOG_WARNING("illegal property name: %s.", name.c_str());
        return;
    }
    if (auto* props = propsFor(*pass)) (*props)[name] = value;
}

bool Material::applyProperty(scene::Pass* pass, const std::string& name,
                             const MaterialPropertyVariant& value) {
    if (!pass) return false;
    const uint32_t handle = pass->getHandle(name);
    // Handle 0 means the pass doesn't declare the name. Past this point the result is true even if
    // bindTexture rejects the texture, so setProperty still stores the value and the next replay
    // tries it again.
    if (handle == 0) return false;
    const MaterialProperty* one = std::get_if<MaterialProperty>(&value);
    const MaterialPropertyList* list = std::get_if<MaterialPropertyList>(&value);
    if (scene::Pass::getTypeFromHandle(handle) < FIRST_TEXTURE_TYPE) {
        if (one) {
            const auto property = pass->getProperties().find(name);
            if (property != pass->getProperties().end() && property->second.linear) {
                // The value is a colour in sRGB space: the shader wants it linear.
                Vec4 v;
                if (const Vec4* vec = std::get_if<Vec4>(one)) {
                    v = *vec;
                } else if (const Color* c = std::get_if<Color>(one)) {
                    v = Vec4{c->r / 255.0F, c->g / 255.0F, c->b / 255.0F, c->a / 255.0F};
                }
                // Squaring approximates the sRGB curve: a Color channel of 128 becomes 0.502 and
                // then about 0.252. Alpha is not colour-encoded and stays unchanged.
                pass->setUniform(handle, Vec4{v.x * v.x, v.y * v.y, v.z * v.z, v.w});
            } else {
                pass->setUniform(handle, *one);
            }
        } else if (list) {
            pass->setUniformArray(handle, *list);
        } else {
            // Reached with an empty variant, as setPropertyNull passes.
            pass->resetUniform(name);
        }
        return true;
    }
    if (one) {
        bindTexture(pass, handle, *one, 0);
    } else if (list) {
        for (size_t i = 0; i < list->size(); ++i) {
            bindTexture(pass, handle, (*list)[i], static_cast<uint32_t>(i));
        }
    } else {
        pass->resetTexture(name, 0);
    }
    return true;
}

// A rejected texture leaves the pass's earlier binding in place. A TextureBase brings its own
// sampler, while a raw gfx::Texture sets the texture alone.
void Material::bindTexture(scene::Pass* pass, uint32_t handle, const MaterialProperty& value,
                           uint32_t index) {
    if (!pass) return;
    const uint32_t binding = scene::Pass::getBindingFromHandle(handle);
    if (const auto* asset = std::get_if<IntrusivePtr<TextureBase>>(&value)) {
        gfx::Texture* texture = *asset ? (*asset)->getGFXTexture() : nullptr;
        if (!texture) {
            KS_LOG_WARNING("Material(%p, %s)::bindTexture failed, texture is nullptr",
                           static_cast<void*>(this), _uuid.c_str());
            return;
        }
        if (texture->getWidth() == 0 || texture->getHeight() == 0) {
            KS_LOG_WARNING("Material(%p, %s)::bindTexture failed, texture size is 0",
                           static_cast<void*>(this), _uuid.c_str());
            return;
        }
        pass->bindTexture(binding, texture, index);
        pass->bindSampler(binding, (*asset)->getGFXSampler(), index);
    } else if (const auto* texture = std::get_if<IntrusivePtr<gfx::Texture>>(&value)) {
        pass->bindTexture(binding, *texture, index);
    }
}

// With -1 the first slot holding the name answers, even if later slots hold other values. The
// pointer leads into _props and must not be kept across a change to the properties or a rebuild.
const MaterialPropertyVariant* Material::getProperty(const std::string& name,
                                                     int32_t passIdx) const {
    if (passIdx == -1) {
        for (const auto& props : _props) {
            const auto it = props.find(name);
            if (it != props.end()) return &it->second;
        }
        return nullptr;
    }
    if (passIdx < 0 || static_cast<size_t>(passIdx) >= _passes->size()) {
        KS_LOG_WARNING("illegal pass index: %d.", passIdx);
        return nullptr;
    }
    // Reads through the property index, as propsFor does for writing, so passes that share an
    // index see the same value.
    const uint32_t p = (*_passes)[static_cast<size_t>(passIdx)]->getPropertyIndex();
    if (p >= _props.size()) return nullptr;
    const auto it = _props[p].find(name);
    return it == _props[p].end() ? nullptr : &it->second;
}

void Material::resetUniforms(bool clearPasses) {
    KS_CHECK_MAIN_THREAD("Material::resetUniforms");
    _props.resize(_passes->size());
    if (!clearPasses) return;
    for (const IntrusivePtr<scene::Pass>& pass : *_passes) {
        pass->resetUBOs();
        pass->resetTextures();
    }
}

} // namespace ks
