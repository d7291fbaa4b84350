#include "kestrel/platform/apple/modules/Network.h"

#include "kestrel/platform/apple/Reachability.h"

namespace ks {

int32_t Network::getNetworkType() const {
    // One probe for the process, kept to its end; a failed creation is tried again next time.
    static Reachability* probe = nullptr;
    if (!probe) {
        probe = Reachability::createForAnyAddress();
        if (!probe) return static_cast<int32_t>(NetworkType::NONE);
        probe->addRef();
    }
    switch (probe->getStatus()) {
    case Reachability::REACHABLE_VIA_WIFI: return static_cast<int32_t>(NetworkType::LAN);
    case Reachability::REACHABLE_VIA_WWAN: return static_cast<int32_t>(NetworkType::WWAN);
    default: return static_cast<int32_t>(NetworkType::NONE);
    }
}

} // namespace ks
