/*
 * Gives one owner its own passes, built from a parent material's passes, and applies macro and
 * pipeline state overrides to them. Each PassInstance is created with this instance as its owner.
 * onPassStateChange refreshes the material hash and then tells the owner through the callback.
 */
#include "kestrel/renderer/core/MaterialInstance.h"

#include "kestrel/renderer/core/PassInstance.h"
#include "kestrel/scene/Pass.h"

namespace ks {

MaterialInstance::MaterialInstance(const IMaterialInstanceInfo& info)
    : _parent(info.parent), _subModelIdx(info.subModelIdx) {
    copy(info.parent);
}

// Cleared before the members and the base are torn down, so a late onPassStateChange cannot reach
// the owner.
MaterialInstance::~MaterialInstance() { _rebuildPSOCallback = nullptr; }

bool MaterialInstance::destroy() {
    releasePasses();
    return true;
}

Material::PassList MaterialInstance::createPasses() {
    PassList passes;
    if (!_parent) return passes;
    for (const IntrusivePtr<scene::Pass>& parentPass : *_parent->getPasses()) {
        passes.emplace_back(new PassInstance(parentPass, this));
    }
    return passes;
}

// An index of -1 means every pass; any other index out of range is ignored.
void MaterialInstance::recompileShaders(const MacroRecord& overrides, int32_t passIdx) {
    if (_passes->empty() || !_effectAsset) return;
    if (passIdx == -1) {
        for (const IntrusivePtr<scene::Pass>& pass : *_passes) {
            pass->tryCompile(std::optional<MacroRecord>(overrides));
        }
    } else if (passIdx >= 0 && static_cast<size_t>(passIdx) < _passes->size()) {
        (*_passes)[static_cast<size_t>(passIdx)]->tryCompile(std::optional<MacroRecord>(overrides));
    }
}

void MaterialInstance::overridePipelineStates(const IPassStates& overrides, int32_t passIdx) {
    if (_passes->empty() || !_effectAsset || _techIdx >= _effectAsset->techniques.size()) return;
    const std::vector<IPassInfoFull>& infos = _effectAsset->techniques[_techIdx].passes;
    const IPassInfoFull asInfo(overrides);
    // The override is recorded in _states[i] first, and the pass receives that kept entry. If
    // infoIndex is past the technique's passes, only the record changes.
    const auto apply = [&](size_t i, size_t infoIndex) {
        if (_states.size() < i + 1) _states.resize(i + 1);
        _states[i].overrides(asInfo);
        if (infoIndex < infos.size()) {
            (*_passes)[i]->overridePipelineStates(infos[infoIndex], _states[i]);
        }
    };
    if (passIdx == -1) {
        for (size_t i = 0; i < _passes->size(); ++i) apply(i, (*_passes)[i]->getPassIndex());
    } else if (passIdx >= 0 && static_cast<size_t>(passIdx) < _passes->size()) {
        apply(static_cast<size_t>(passIdx), static_cast<size_t>(passIdx));
    }
}

void MaterialInstance::onPassStateChange(bool dontNotify) {
    // Done before the callback, so the owner reads the new hash.
    _hash = getHashForMaterial(this);
    if (!dontNotify && _rebuildPSOCallback) _rebuildPSOCallback(_subModelIdx, this);
}

} // namespace ks
