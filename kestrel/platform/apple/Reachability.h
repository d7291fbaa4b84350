#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <functional>

struct sockaddr;
struct __SCNetworkReachability;

namespace ks {

// Whether the network can be reached, from the system's reachability flags. Main thread only.
class Reachability : public RefCounted {
public:
    enum NetworkStatus : int32_t {
        NOT_REACHABLE = 0,
        REACHABLE_VIA_WIFI = 1,
        REACHABLE_VIA_WWAN = 2
    };

    // A probe for the unspecified IPv4 address (any route), or null.
    static Reachability* createForAnyAddress();
    // Null when the system cannot make a probe for the address. The new probe is released at
    // the end of the tick; a caller that keeps it adds its own reference.
    static Reachability* createWithAddress(const sockaddr* address);

    ~Reachability() override;

    NetworkStatus getStatus() const;
    // The mapping from system flags; exposed for the table of cases.
    static NetworkStatus statusFromFlags(uint32_t flags);

private:
    explicit Reachability(__SCNetworkReachability* reachabilityRef)
        : _reachabilityRef(reachabilityRef) {}

    std::function<void(Reachability*, NetworkStatus)> _callback; // nothing sets it yet
    bool _isActivated{false};
    __SCNetworkReachability* _reachabilityRef;
};

} // namespace ks
