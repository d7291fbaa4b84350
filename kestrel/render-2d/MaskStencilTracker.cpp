/*
 * Hands out the depth-stencil states that draw nested masks, one stencil bit per open level. A
 * request packs the stage, the current level count and any depth settings into a key, tries a
 * one-entry slot, then a cache, and only on a miss fills the shared pattern and copies it into a
 * new state. Since the level count is part of each lookup, the same stage yields different states
 * at different depths, and callers must ask while the level they mean is open.
 */
#include "kestrel/render-2d/MaskStencilTracker.h"

#include "kestrel/assets/Material.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "kestrel/scene/Pass.h"

namespace ks {

MaskStencilTracker* MaskStencilTracker::getInstance() {
    static MaskStencilTracker* instance = new MaskStencilTracker(); // lives for the process
    return instance;
}

// Closing with no level open does nothing, which keeps the unsigned count from wrapping. Going
// from 2 levels to 1 returns to testing, because what follows is still inside the outer mask;
// going from 1 to 0 turns the stencil off.
void MaskStencilTracker::closeLevel() {
    if (_levels == 0) return;
    --_levels;
    _stage = _levels == 0 ? MaskStencilStage::OFF : MaskStencilStage::TEST_LEVELS;
}

namespace {
bool isInverted(const RenderEntity& entity) {
    const MaskKind kind = entity.getMaskMode();
    return kind == MaskKind::MASK_INVERTED || kind == MaskKind::SUB_MASK_INVERTED;
}
} // namespace

// Pairs with markWriteStage: a normal mask clears its bit everywhere and its shape then sets it,
// while an inverted mask sets the bit first and its shape erases it. Both must agree on
// isInverted.
MaskStencilStage MaskStencilTracker::clearStageFor(const RenderEntity& entity) const {
    return isInverted(entity) ? MaskStencilStage::FILL_LEVEL : MaskStencilStage::CLEAR_LEVEL;
}

void MaskStencilTracker::markWriteStage(RenderEntity& entity) const {
    entity.setStencilStage(static_cast<uint8_t>(
        isInverted(entity) ? MaskStencilStage::ERASE_LEVEL : MaskStencilStage::WRITE_LEVEL));
}

// The bit of the innermost level: 3 open levels give 1 << 2 = 4, and none gives 0. The modulo
// keeps the shift below 32, as the language requires.
uint32_t MaskStencilTracker::levelBit() const {
    return _levels == 0 ? 0 : 1U << ((_levels - 1) % 32);
}

// The bits of the open levels together: 3 levels give 1 + 2 + 4 = 7.
uint32_t MaskStencilTracker::levelBits() const {
    uint32_t bits = 0;
    for (uint32_t i = 0; i < _levels; ++i) bits += 1U << (i % 32);
    return bits;
}

void MaskStencilTracker::applyStagePattern(MaskStencilStage stage) {
    using gfx::ComparisonFunc;
    using gfx::StencilOp;
    Pattern& p = _pattern;
    // The pattern is reused between calls, so even with the test off these fields are reset; they
    // are copied into the state regardless.
    if (stage == MaskStencilStage::OFF) {
        p.testEnabled = false;
        p.func = ComparisonFunc::ALWAYS;
        p.failOp = StencilOp::KEEP;
        p.readMask = p.writeMask = 0xFFFF;
        p.ref = 1;
        return;
    }
    p.testEnabled = true;
    switch (stage) {
    case MaskStencilStage::CLEAR_LEVEL:
    case MaskStencilStage::ERASE_LEVEL:
        // NEVER makes each fragment fail, so the fail operation does the stencil write and no
        // colour is drawn. The write mask limits it to this level's bit, leaving the outer levels
        // intact.
        p.func = ComparisonFunc::NEVER;
        p.failOp = StencilOp::ZERO;
        p.writeMask = p.readMask = p.ref = levelBit();
        break;
    case MaskStencilStage::WRITE_LEVEL:
    case MaskStencilStage::FILL_LEVEL:
        p.func = ComparisonFunc::NEVER;
        p.failOp = StencilOp::REPLACE;
        p.writeMask = p.readMask = p.ref = levelBit();
        break;
    case MaskStencilStage::TEST_LEVELS:
        // Content passes only where the bits of all open levels are set: with 2 levels, the
        // stencil value masked by 3 must equal 3.
        p.func = ComparisonFunc::EQUAL;
        p.failOp = StencilOp::KEEP;
        p.readMask = p.ref = levelBits();
        p.writeMask = levelBit();
        break;
    default: break;
    }
}

// Only the first pass supplies depth settings. The cast in the fallback picks the other overload,
// as a bare nullptr would be ambiguous.
gfx::DepthStencilState* MaskStencilTracker::stateFor(MaskStencilStage stage,
                                                     const Material* material) {
    if (material != nullptr && material->getPasses() && !material->getPasses()->empty()) {
        const scene::Pass* pass = material->getPasses()->front().get();
        if (pass != nullptr) return stateFor(stage, &pass->getDepthStencilState());
    }
    return stateFor(stage, static_cast<const gfx::DepthStencilState*>(nullptr));
}

gfx::DepthStencilState* MaskStencilTracker::stateFor(MaskStencilStage stage,
                                                     const gfx::DepthStencilState* depth) {
    const auto stageBits = static_cast<uint32_t>(stage);
    uint32_t key = 0;
    if (depth != nullptr) {
        const uint32_t depthTest = depth->depthTest != 0 ? 1 : 0;
        const uint32_t depthWrite = depth->depthWrite != 0 ? 1 : 0;
        // The fields must not overlap: the stage has 3 bits and the depth function 4. With 2
        // levels the count adds 2 << 9 = 1024.
        key = (_levels << 9) | (stageBits << 6) | (static_cast<uint32_t>(depth->depthFunc) << 2) |
              (depthWrite << 1) | depthTest;
    } else {
        key = (stageBits << 16) | _levels;
    }
    // The key holds the stage whatever its value: the slot only narrows where to look.
    const RecentState& recent = _recent[depth != nullptr ? 1 : 0][stageBits % RECENT_STAGES];
    if (recent.state != nullptr && recent.key == key) return recent.state;
    return findOrMakeState(stage, depth, key);
}

gfx::DepthStencilState* MaskStencilTracker::findOrMakeState(MaskStencilStage stage,
                                                            const gfx::DepthStencilState* depth,
                                                            uint32_t key) {
    RecentState& recent =
        _recent[depth != nullptr ? 1 : 0][static_cast<uint32_t>(stage) % RECENT_STAGES];
    // The two key layouts could yield equal numbers, so each has its own cache.
    auto& cache = depth != nullptr ? _depthCache : _cache;
    auto it = cache.find(key);
    if (it != cache.end()) {
        recent = {key, it->second.get()};
        return it->second.get();
    }

    // Must run before the copy below, since the pattern still holds the last stage built.
    applyStagePattern(stage);
    auto state = std::make_unique<gfx::DepthStencilState>();
    state->depthTest = depth != nullptr && depth->depthTest != 0 ? 1 : 0;
    state->depthWrite = depth != nullptr && depth->depthWrite != 0 ? 1 : 0;
    state->depthFunc = depth != nullptr ? depth->depthFunc : gfx::ComparisonFunc::LESS;
    const Pattern& p = _pattern;
    state->stencilTestFront = state->stencilTestBack = p.testEnabled ? 1 : 0;
    state->stencilFuncFront = state->stencilFuncBack = p.func;
    state->stencilReadMaskFront = state->stencilReadMaskBack = p.readMask;
    state->stencilWriteMaskFront = state->stencilWriteMaskBack = p.writeMask;
    state->stencilFailOpFront = state->stencilFailOpBack = p.failOp;
    state->stencilZFailOpFront = state->stencilZFailOpBack = p.zFailOp;
    state->stencilPassOpFront = state->stencilPassOpBack = p.passOp;
    state->stencilRefFront = state->stencilRefBack = p.ref;
    // Taken before the move, which leaves the unique_ptr null. The cache owns the state, and its
    // address survives a rehash, so equal requests get the same pointer while the entry stays.
    gfx::DepthStencilState* result = state.get();
    cache.emplace(key, std::move(state));
    recent = {key, result};
    return result;
}

} // namespace ks
