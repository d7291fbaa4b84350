/*
 * Finds or creates the graphics pipeline state for a combination of pass, render pass, vertex
 * attributes, shader and subpass. The static PipelineStateManager functions forward to the cache
 * that belongs to the RenderCore. A request is compared with the previous one, then looked up by a
 * 32-bit key, then searched among the colliding entries, and only after that created on the
 * device. The cache holds the states and callers get plain pointers, which must not be used after
 * destroyAll.
 */
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/scene/Pass.h"

#include <unordered_map>
#include <vector>

namespace ks::pipeline {

namespace {

// What made a state: the key alone can collide, these cannot for different combinations.
struct Inputs {
    uint32_t passHash{0};
    uint32_t renderPassHash{0};
    uint32_t attributesHash{0};
    uint32_t shaderID{0};
    uint32_t subpass{0};

    bool operator==(const Inputs&) const = default;
};

// Keeps the full inputs beside the state, so that a key hit can be checked before the state is
// handed out.
struct Entry {
    Inputs inputs;
    IntrusivePtr<gfx::PipelineState> state;
};

// The vertex layout comes from the input assembler, but its vertex and index buffers play no part,
// so meshes with the same attributes can share a state.
gfx::PipelineStateInfo describe(const scene::Pass& pass, gfx::Shader* shader,
                                const gfx::InputAssembler& inputAssembler,
                                gfx::RenderPass* renderPass, uint32_t subpass) {
    gfx::PipelineStateInfo info;
    info.shader = shader;
    info.pipelineLayout = pass.getPipelineLayout();
    info.renderPass = renderPass;
    info.inputState.attributes = inputAssembler.getAttributes();
    info.rasterizerState = pass.getRasterizerState();
    info.depthStencilState = pass.getDepthStencilState();
    info.blendState = pass.getBlendState();
    info.primitive = pass.getPrimitive();
    info.dynamicStates = pass.getDynamicStates();
    info.bindPoint = gfx::PipelineBindPoint::GRAPHICS;
    info.subpass = subpass;
    return info;
}

} // namespace

// One state per key; states of other inputs whose key collides wait in a side list, so a hit
// costs one lookup and one comparison.
struct PipelineStateCache::Storage {
    // The first combination to arrive under a key lives here; later ones with the same key go to
    // `collisions`. A key in `collisions` is therefore also in `states`.
    std::unordered_map<uint32_t, Entry> states;
    std::unordered_map<uint32_t, std::vector<Entry>> collisions;
    // The last state handed out: a queue's draws mostly come in runs of the same material,
    // shader and geometry layout, which then cost one comparison. States stay until destroyAll.
    Inputs lastInputs;
    // Not held: the entries own the state, so this must be cleared whenever they are released.
    gfx::PipelineState* lastState{nullptr};

    Storage() { states.max_load_factor(1.0F); }
};

PipelineStateCache::PipelineStateCache(gfx::Device* device)
    : _device(device), _storage(std::make_unique<Storage>()) {}

PipelineStateCache::~PipelineStateCache() { destroyAll(); }

gfx::PipelineState* PipelineStateCache::getOrCreate(const scene::Pass* pass, gfx::Shader* shader,
                                                    gfx::InputAssembler* inputAssembler,
                                                    gfx::RenderPass* renderPass, uint32_t subpass) {
    KS_CHECK_MAIN_THREAD("PipelineStateManager::getOrCreatePipelineState");
    KS_FAIL_IF(!pass || !shader || !inputAssembler || !renderPass, nullptr,
               "PipelineStateManager: a pipeline state needs a pass, a shader, an input "
               "assembler and a render pass");
    // The order must follow the fields of Inputs. All are uint32_t, so swapped values would still
    // compile and would match the wrong states.
    const Inputs inputs{pass->getHash(), renderPass->getHash(), inputAssembler->getAttributesHash(),
                        shader->getTypedID(), subpass};
    Storage& states = *_storage;
    // The null test matters before the first request, when lastInputs is all zeros and holds no
    // real combination.
    if (states.lastState != nullptr && states.lastInputs == inputs) return states.lastState;
    const uint32_t key = PipelineStateManager::computeKey(
        inputs.passHash, inputs.renderPassHash, inputs.attributesHash, inputs.shaderID, subpass);
    const auto remember = [&states, &inputs](gfx::PipelineState* state) {
        states.lastInputs = inputs;
        states.lastState = state;
        return state;
    };
    // The iterator is used again after the state is created; it stays valid because nothing is
    // inserted into this map in between.
    const auto found = states.states.find(key);
    if (found != states.states.end()) {
        // Say A and B share a key and A came first: a request for B finds A here, sees different
        // inputs, and goes on to the side list. The first time it finds nothing there, and B is
        // created and appended; later requests for B end in that list.
        if (found->second.inputs == inputs) return remember(found->second.state.get());
        const auto others = states.collisions.find(key);
        if (others != states.collisions.end()) {
            for (const Entry& entry : others->second) {
                if (entry.inputs == inputs) return remember(entry.state.get());
            }
        }
    }

    gfx::Device* device = _device;
    KS_FAIL_IF(!device, nullptr, "PipelineStateManager: no device to create a pipeline state");
    IntrusivePtr<gfx::PipelineState> state =
        device->createPipelineState(describe(*pass, shader, *inputAssembler, renderPass, subpass));
    if (found == states.states.end()) {
        states.states.emplace(key, Entry{inputs, state});
    } else {
        states.collisions[key].push_back({inputs, state});
    }
    ++_count;
    // The plain pointer stays valid after the local reference goes, because the stored entry holds
    // its own.
    return remember(state.get());
}

void PipelineStateCache::destroyAll() {
    Storage& states = *_storage;
    // Must be forgotten along with the entries, or a repeat of the last request would return a
    // destroyed state without reaching the maps.
    states.lastState = nullptr;
    const auto release = [](Entry& entry) {
        // Destroyed explicitly, not just released: another holder's reference could otherwise keep
        // the device's state alive past this call.
        if (entry.state) entry.state->destroy();
        entry.state = nullptr;
    };
    for (auto& [key, entry] : states.states) release(entry);
    for (auto& [key, entries] : states.collisions) {
        for (Entry& entry : entries) release(entry);
    }
    if (!states.states.empty()) states.states.clear();
    states.collisions.clear();
    _count = 0;
}

gfx::PipelineState* PipelineStateManager::getOrCreatePipelineState(
    const scene::Pass* pass, gfx::Shader* shader, gfx::InputAssembler* inputAssembler,
    gfx::RenderPass* renderPass, uint32_t subpass) {
    // Looked up on each call, so the states used are those of the current core; with no core the
    // caller gets null.
    RenderCore* core = RenderCore::getInstance();
    KS_FAIL_IF(!core, nullptr, "PipelineStateManager: no render core to cache a pipeline state");
    return core->getPipelineStates().getOrCreate(pass, shader, inputAssembler, renderPass, subpass);
}

void PipelineStateManager::destroyAll() {
    // Without a core there is no cache to empty, so this does nothing and reports no error.
    if (RenderCore* core = RenderCore::getInstance()) core->getPipelineStates().destroyAll();
}

size_t PipelineStateManager::size() {
    const RenderCore* core = RenderCore::getInstance();
    return core ? core->getPipelineStates().size() : 0;
}

} // namespace ks::pipeline
