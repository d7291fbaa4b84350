#pragma once

#include "kestrel/platform/interfaces/OSInterface.h"

namespace ks {

class INetwork : public OSInterface {
public:
    enum class NetworkType : int32_t { NONE = 0, LAN = 1, WWAN = 2 };

    // 0 no connection, 1 reachable without cellular, 2 over cellular.
    virtual int32_t getNetworkType() const = 0;
};

} // namespace ks
