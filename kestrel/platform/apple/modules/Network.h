/*
 * Reports the current connection as LAN, WWAN or none.
 */
#pragma once

#include "kestrel/platform/interfaces/modules/INetwork.h"

namespace ks {

class Network : public INetwork {
public:
    int32_t getNetworkType() const override;
};

} // namespace ks
