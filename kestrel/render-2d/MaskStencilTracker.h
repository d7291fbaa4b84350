#pragma once

#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace ks {

class Material;
class RenderEntity;

enum class MaskStencilStage : uint8_t {
    OFF = 0,
    CLEAR_LEVEL = 1,
    WRITE_LEVEL = 2,
    TEST_LEVELS = 3,
    FILL_LEVEL = 5,
    ERASE_LEVEL = 6,
};

// The stencil stage of 2D masks and the depth-stencil states each stage implies, each distinct
// state made once and kept for the life of the process. Main thread only.
class MaskStencilTracker final {
public:
    static MaskStencilTracker* getInstance();

    MaskStencilTracker() = default;
    MaskStencilTracker(const MaskStencilTracker&) = delete;
    MaskStencilTracker& operator=(const MaskStencilTracker&) = delete;

    MaskStencilStage currentStage() const { return _stage; }
    uint32_t levelCount() const { return _levels; }

    void openLevel() { ++_levels; }
    void useLevelTest() { _stage = MaskStencilStage::TEST_LEVELS; }
    void closeLevel();

    MaskStencilStage clearStageFor(const RenderEntity& entity) const;
    void markWriteStage(RenderEntity& entity) const;

    uint32_t stateHash(MaskStencilStage stage) const {
        return (static_cast<uint32_t>(stage) << 8) | _levels;
    }
    // Depth settings from the material's first pass; without one, depth off.
    gfx::DepthStencilState* stateFor(MaskStencilStage stage, const Material* material);
    // The same with the depth settings given (null: depth off).
    gfx::DepthStencilState* stateFor(MaskStencilStage stage, const gfx::DepthStencilState* depth);
    void applyStagePattern(MaskStencilStage stage);

    // The pattern the last applied stage set.
    struct Pattern {
        bool testEnabled{false};
        gfx::ComparisonFunc func{gfx::ComparisonFunc::ALWAYS};
        uint32_t readMask{0};
        uint32_t writeMask{0};
        gfx::StencilOp failOp{gfx::StencilOp::KEEP};
        gfx::StencilOp zFailOp{gfx::StencilOp::KEEP};
        gfx::StencilOp passOp{gfx::StencilOp::KEEP};
        uint32_t ref{0};
    };
    const Pattern& pattern() const { return _pattern; }
    size_t cachedStateCount() const { return _cache.size() + _depthCache.size(); }

private:
    uint32_t levelBit() const;
    uint32_t levelBits() const;
    // The map's state for key, made on first use; kept as the stage's recent one.
    gfx::DepthStencilState* findOrMakeState(MaskStencilStage stage,
                                            const gfx::DepthStencilState* depth, uint32_t key);

    // The last state each map handed out for each stage, ahead of the maps: panel after panel
    // asks for the same clear, shape and content states.
    struct RecentState {
        uint32_t key{0};
        gfx::DepthStencilState* state{nullptr};
    };
    static constexpr uint32_t RECENT_STAGES = 8;

    Pattern _pattern;
    MaskStencilStage _stage{MaskStencilStage::OFF};
    uint32_t _levels{0};
    RecentState _recent[2][RECENT_STAGES]; // [with depth settings][stage]
    std::unordered_map<uint32_t, std::unique_ptr<gfx::DepthStencilState>> _cache;
    std::unordered_map<uint32_t, std::unique_ptr<gfx::DepthStencilState>> _depthCache;
};

} // namespace ks
