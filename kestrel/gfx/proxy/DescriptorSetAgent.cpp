/*
 * Keeps descriptor writes in the base class on the calling thread and records the matching backend
 * calls into the main queue. A bind updates the base slots first, then goes out with agents
 * replaced by their actors; update() later sends the flush if the set is dirty. Binds and updates
 * run on writeActor(), which a tap may redirect, while initialise and destroy go to _actor itself.
 * The recorded lambdas capture pointers and values, not this agent, so running them later does not
 * read its fields.
 */
#include "kestrel/gfx/proxy/DescriptorSetAgent.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/proxy/AgentMessage.h"
#include "kestrel/gfx/proxy/BufferAgent.h"
#include "kestrel/gfx/proxy/DescriptorSetLayoutAgent.h"
#include "kestrel/gfx/proxy/TextureAgent.h"

namespace ks::gfx {

using agent::record;

// A null actor is accepted here; _typedID then keeps the value the base gave it.
DescriptorSetAgent::DescriptorSetAgent(DescriptorSet* actor) : _actor(actor) {
    agent::adopt(actor);
    if (actor != nullptr) _typedID = actor->getTypedID();
}

DescriptorSetAgent::~DescriptorSetAgent() { agent::destructActor("DescriptorSetDestruct", _actor); }

void DescriptorSetAgent::update() {
    if (!_isDirty) return; // a clean set records nothing
    // Cleared at recording time, not when the backend has run it, so a second update() with no new
    // change in between records nothing.
    _isDirty = false;
    DescriptorSet* actor = writeActor();
    record(agent::mainQueue(), "DescriptorSetUpdate", [actor] { actor->update(); });
}

// Skips the dirty test but still clears the flag, so an update() straight after it records
// nothing.
void DescriptorSetAgent::forceUpdate() {
    _isDirty = false;
    DescriptorSet* actor = writeActor();
    record(agent::mainQueue(), "DescriptorSetForceUpdate", [actor] { actor->forceUpdate(); });
}

// Each bind is kept here first; one the base refused (it logged why) is not sent on.
void DescriptorSetAgent::bindBuffer(uint32_t binding, Buffer* buffer, uint32_t index,
                                    AccessFlagBit flags) {
    // A negative slot marks a binding and index pair that has no place in _buffers; the base is
    // still called, so that it can log the refusal.
    const bool accepted = slotOf(binding, index, _buffers.size()) >= 0;
    DescriptorSet::bindBuffer(binding, buffer, index, flags);
    if (!accepted) return;
    DescriptorSet* actor = writeActor();
    Buffer* bufferActor = agent::actorOf<BufferAgent>(buffer);
    record(agent::mainQueue(), "DescriptorSetBindBuffer",
           [actor, binding, bufferActor, index, flags] {
               actor->bindBuffer(binding, bufferActor, index, flags);
           });
}

// The render thread gets the sampler the slot draws with, the device's own: a script's sampler
// may go with its script object before the render thread reads it.
void DescriptorSetAgent::bindSampler(uint32_t binding, Sampler* sampler, uint32_t index) {
    const int64_t slot = slotOf(binding, index, _samplers.size());
    DescriptorSet::bindSampler(binding, sampler, index);
    if (slot < 0) return;
    DescriptorSet* actor = writeActor();
    // Read after the base call, which settles what the slot holds; read earlier, it would send the
    // slot's previous sampler.
    Sampler* drawn = _samplers[static_cast<size_t>(slot)].ptr;
    record(agent::mainQueue(), "DescriptorSetBindSampler",
           [actor, binding, drawn, index] { actor->bindSampler(binding, drawn, index); });
}

void DescriptorSetAgent::bindTexture(uint32_t binding, Texture* texture, uint32_t index,
                                     AccessFlagBit flags) {
    const bool accepted = slotOf(binding, index, _textures.size()) >= 0;
    DescriptorSet::bindTexture(binding, texture, index, flags);
    if (!accepted) return;
    DescriptorSet* actor = writeActor();
    Texture* textureActor = agent::actorOf<TextureAgent>(texture);
    record(agent::mainQueue(), "DescriptorSetBindTexture",
           [actor, binding, textureActor, index, flags] {
               actor->bindTexture(binding, textureActor, index, flags);
           });
}

void DescriptorSetAgent::doInit(const DescriptorSetInfo& info) {
    KS_FAIL_IF(info.layout == nullptr, , "DescriptorSetAgent %u: initialize refused, no layout",
               _objectID);
    DescriptorSet* actor = _actor;
    // The layout agent is swapped for its actor now, and the lambda holds this small record by
    // value, so info need not outlive the call.
    DescriptorSetInfo actorInfo{agent::actorOf<DescriptorSetLayoutAgent>(info.layout)};
    record(agent::mainQueue(), "DescriptorSetInit",
           [actor, actorInfo] { actor->initialize(actorInfo); });
}

void DescriptorSetAgent::doDestroy() {
    DescriptorSet* actor = _actor;
    record(agent::mainQueue(), "DescriptorSetDestroy", [actor] { actor->destroy(); });
}

} // namespace ks::gfx
