/*
 * Forwards texture operations from the main thread to a backend texture by recording messages on
 * agent::mainQueue(). The lambdas capture the backend pointer and copies of the arguments, not the
 * agent, so a recorded message does not depend on the agent still being alive.
 */
#include "kestrel/gfx/proxy/TextureAgent.h"

#include "kestrel/gfx/proxy/AgentMessage.h"

namespace ks::gfx {

using agent::record;

TextureAgent::TextureAgent(Texture* actor, bool ownsActor) : _actor(actor), _ownsActor(ownsActor) {
    if (ownsActor) agent::adopt(actor);
    if (actor != nullptr) _typedID = actor->getTypedID();
}

TextureAgent::~TextureAgent() {
    if (_ownsActor) {
        agent::destructActor("TextureDestruct", _actor);
    }
}

// Calls the backend directly instead of recording a message, so _actor must not be null here,
// although the constructor accepts null.
uint32_t TextureAgent::getGLTextureHandle() const { return _actor->getGLTextureHandle(); }

void TextureAgent::doInit(const TextureInfo& info) {
    Texture* actor = _actor;
    record(agent::mainQueue(), "TextureInit", [actor, info] { actor->initialize(info); });
}

void TextureAgent::doInit(const TextureViewInfo& info) {
    Texture* actor = _actor;
    TextureViewInfo actorInfo = info;
    // The backend must be given its own kind of texture, so the agent named in the copied info is
    // swapped for its actor.
    actorInfo.texture = agent::actorOf<TextureAgent>(info.texture);
    record(agent::mainQueue(), "TextureViewInit",
           [actor, actorInfo] { actor->initialize(actorInfo); });
}

void TextureAgent::doDestroy() {
    Texture* actor = _actor;
    record(agent::mainQueue(), "TextureDestroy", [actor] { actor->destroy(); });
}

void TextureAgent::doResize(uint32_t width, uint32_t height, uint32_t /*size*/) {
    Texture* actor = _actor;
    record(agent::mainQueue(), "TextureResize",
           [actor, width, height] { actor->resize(width, height); });
}

// The backend swapchain set up its own texture; the agent only mirrors its description.
void TextureAgent::doInit(const SwapchainTextureInfo& /*info*/) {}

} // namespace ks::gfx
