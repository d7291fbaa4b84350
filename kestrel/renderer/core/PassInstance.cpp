/*
 * Gives a material instance its own copy of a parent pass. Construction runs the base
 * initialisation from the parent's full description, copies the parent's uniform floats and
 * textures over the result, and then compiles. Later state and macro overrides both refresh the
 * pass hash before telling the owner, and hand it the silent flag so it can judge the change
 * itself.
 */
#include "kestrel/renderer/core/PassInstance.h"

#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/render-runtime/ProgramLibrary.h"
#include "kestrel/renderer/core/MaterialInstance.h"
#include "kestrel/renderer/core/PassUtils.h"
#include "kestrel/renderer/core/ProgramUtils.h"

#include <algorithm>
#include <cstring>

namespace ks {

PassInstance::PassInstance(scene::Pass* parent, MaterialInstance* owner)
    : scene::Pass(parent ? parent->getRoot() : nullptr), _parent(parent) {
    _owner.set(owner);
    if (!parent) return;
    _madeForRoot = parent->wasMadeForRoot(); // a parent whose root went refuses as it does
    doInit(parent->getPassInfoFull());
    // Start from the parent's current values, not the declared defaults.
    if (_shaderInfo) {
        const auto& parentBlocks = parent->getBlocks();
        for (const IBlockInfo& block : _shaderInfo->blocks) {
            const uint32_t b = block.binding;
            if (b >= _blocks.size() || b >= parentBlocks.size()) continue;
            if (!_blocks[b].data || !parentBlocks[b].data) continue;
            // Copies no more than both blocks hold: with 4 floats here and 8 in the parent, 4
            // floats (16 bytes) are copied.
            const uint32_t floats = std::min(_blocks[b].count, parentBlocks[b].count);
            std::memcpy(_blocks[b].data, parentBlocks[b].data, floats * sizeof(float));
        }
        _rootBufferDirty = true;
        render::ProgramLibrary* library = render::getActiveProgramLibrary();
        const std::vector<ISamplerTextureInfo>* textures =
            library ? library->getMaterialTextures(*_shaderInfo) : &_shaderInfo->samplerTextures;
        gfx::DescriptorSet* parentSet = parent->getDescriptorSet();
        if (textures && parentSet) {
            for (const ISamplerTextureInfo& texture : *textures) {
                for (uint32_t i = 0; i < texture.count; ++i) {
                    bindSampler(texture.binding, parentSet->getSampler(texture.binding, i), i);
                    bindTexture(texture.binding, parentSet->getTexture(texture.binding, i), i);
                }
            }
        }
    }
    // The qualified call runs the base compile alone, without the macro merge and owner
    // notification of the override below.
    scene::Pass::tryCompile();
}

PassInstance::~PassInstance() { _parent = nullptr; }

void PassInstance::overridePipelineStates(const IPassInfoFull& original,
                                          const IPassStates& overrides) {
    // Clearing first keeps an earlier override from surviving; the new overrides go on after the
    // original so that they win.
    _blendState.reset();
    _depthStencilState.reset();
    _rs.reset();
    fillPipelineInfo(this, original);
    fillPipelineInfo(this, IPassInfoFull(overrides));
    _hash = getPassHash(this);
    if (_owner) _owner->onPassStateChange(_dontNotify);
}

bool PassInstance::tryCompile(const std::optional<MacroRecord>& defineOverrides) {
    // False can also mean that no macro changed. Without overrides the pass is always compiled.
    if (defineOverrides && !overrideMacros(_defines, *defineOverrides)) return false;
    const bool result = scene::Pass::tryCompile();
    _hash = getPassHash(this);
    if (_owner) _owner->onPassStateChange(_dontNotify);
    return result;
}

void PassInstance::syncBatchingScheme() {
    _defines["USE_INSTANCING"] = false;
    _batchingScheme = 0;
}

} // namespace ks
