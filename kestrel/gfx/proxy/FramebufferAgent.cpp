#include "kestrel/gfx/proxy/FramebufferAgent.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/proxy/AgentMessage.h"
#include "kestrel/gfx/proxy/RenderPassAgent.h"
#include "kestrel/gfx/proxy/TextureAgent.h"

#include <utility>

namespace ks::gfx {

FramebufferAgent::FramebufferAgent(Framebuffer* actor) : _actor(actor) {
    agent::adopt(actor);
    if (actor != nullptr) _typedID = actor->getTypedID();
}

FramebufferAgent::~FramebufferAgent() { agent::destructActor("FramebufferDestruct", _actor); }

void FramebufferAgent::doInit(const FramebufferInfo& info) {
    KS_FAIL_IF(info.renderPass == nullptr, ,
               "FramebufferAgent %u: initialize refused, no render pass", _objectID);
    FramebufferInfo copy;
    copy.renderPass = agent::actorOf<RenderPassAgent>(info.renderPass);
    copy.colorTextures.reserve(info.colorTextures.size());
    for (Texture* texture : info.colorTextures) {
        copy.colorTextures.push_back(agent::actorOf<TextureAgent>(texture));
    }
    copy.depthStencilTexture = agent::actorOf<TextureAgent>(info.depthStencilTexture);
    copy.depthStencilResolveTexture = agent::actorOf<TextureAgent>(info.depthStencilResolveTexture);
    Framebuffer* actor = _actor;
    agent::record(agent::mainQueue(), "FramebufferInit",
                  [actor, copy = std::move(copy)] { actor->initialize(copy); });
}

void FramebufferAgent::doDestroy() {
    Framebuffer* actor = _actor;
    agent::record(agent::mainQueue(), "FramebufferDestroy", [actor] { actor->destroy(); });
}

} // namespace ks::gfx
