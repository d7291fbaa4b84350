/*
 * Asks the system how an address can be reached and reduces the answer to none, Wi-Fi or cellular.
 * The factory methods wrap a system probe in a reference-counted object; getStatus queries that
 * probe afresh on each call and passes the flags to statusFromFlags.
 */
#include "kestrel/platform/apple/Reachability.h"

#include "kestrel/foundation/PendingReleaseList.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/systemconfiguration/SCNetworkReachability.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <new>

namespace ks {

Reachability* Reachability::createForAnyAddress() {
    // All zero but the family; this system's socket address has no length byte.
    sockaddr_in zeroAddress{};
    zeroAddress.sin_family = AF_INET;
    return createWithAddress(reinterpret_cast<const sockaddr*>(&zeroAddress));
}

Reachability* Reachability::createWithAddress(const sockaddr* address) {
    SCNetworkReachabilityRef reference =
        SCNetworkReachabilityCreateWithAddress(kCFAllocatorDefault, address);
    if (!reference) return nullptr;
    // The object takes over the created reference and its destructor releases it; if allocation
    // fails, nothing else would, hence the release below.
    auto* probe = new (std::nothrow) Reachability(reference);
    if (!probe) {
        CFRelease(reference);
        return nullptr;
    }
    probe->addRef();
    PendingReleaseList::add(probe);
    return probe;
}

Reachability::~Reachability() {
    if (_reachabilityRef) {
        SCNetworkReachabilityUnscheduleFromRunLoop(_reachabilityRef, ns::RunLoop::currentRunLoop(),
                                                   ns::DefaultRunLoopMode);
        CFRelease(_reachabilityRef);
        _reachabilityRef = nullptr;
    }
    _callback = nullptr;
}

Reachability::NetworkStatus Reachability::statusFromFlags(uint32_t flags) {
    if ((flags & kSCNetworkReachabilityFlagsReachable) == 0) return NOT_REACHABLE;
    // Tested before connection-required, so a cellular link that still has to connect counts as
    // REACHABLE_VIA_WWAN.
    if ((flags & kSCNetworkReachabilityFlagsIsWWAN) != 0) return REACHABLE_VIA_WWAN;
    if ((flags & kSCNetworkReachabilityFlagsConnectionRequired) != 0) {
        const bool onTrafficOrDemand =
            (flags & (kSCNetworkReachabilityFlagsConnectionOnTraffic |
                      kSCNetworkReachabilityFlagsConnectionOnDemand)) != 0;
        const bool needsUser = (flags & kSCNetworkReachabilityFlagsInterventionRequired) != 0;
        // Reachable with ConnectionRequired alone gives NOT_REACHABLE; adding ConnectionOnDemand
        // gives REACHABLE_VIA_WIFI, and adding InterventionRequired to those gives NOT_REACHABLE
        // again.
        return onTrafficOrDemand && !needsUser ? REACHABLE_VIA_WIFI : NOT_REACHABLE;
    }
    return REACHABLE_VIA_WIFI;
}

Reachability::NetworkStatus Reachability::getStatus() const {
    SCNetworkReachabilityFlags flags = 0;
    // A failed query reads as no network.
    if (!SCNetworkReachabilityGetFlags(_reachabilityRef, &flags)) return NOT_REACHABLE;
    return statusFromFlags(flags);
}

} // namespace ks
