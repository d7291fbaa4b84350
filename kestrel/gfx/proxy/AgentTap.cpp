#include "kestrel/gfx/proxy/AgentTap.h"

namespace ks::gfx {

namespace agent {
constinit std::atomic<AgentTap*> installedTap{nullptr};
} // namespace agent

void setAgentTap(AgentTap* tap) { agent::installedTap.store(tap, std::memory_order_release); }

} // namespace ks::gfx
