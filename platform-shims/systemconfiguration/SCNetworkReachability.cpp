/*
 * Probes are answered from process-wide atomics that the setters at the end change. A probe holds
 * only its address family; flags are read at query time, so a new setting also reaches probes that
 * already exist. Creation and CFRelease keep the count of live probes between them.
 */
#include "platform-shims/systemconfiguration/SCNetworkReachability.h"

#include <sys/socket.h>

#include <atomic>

struct __SCNetworkReachability {
    int family;
};

namespace {

std::atomic<SCNetworkReachabilityFlags> gFlags{kSCNetworkReachabilityFlagsReachable};
std::atomic<bool> gReadable{true};
std::atomic<bool> gCreationFails{false};
std::atomic<int> gLive{0};

} // namespace

SCNetworkReachabilityRef SCNetworkReachabilityCreateWithAddress(CFAllocatorRef /*allocator*/,
                                                                const sockaddr* address) {
    if (!address || gCreationFails.load()) return nullptr;
    if (address->sa_family != AF_INET && address->sa_family != AF_INET6) return nullptr;
    // Counted only after the checks, so a refused creation leaves the count unchanged.
    ++gLive;
    return new __SCNetworkReachability{address->sa_family};
}

bool SCNetworkReachabilityGetFlags(SCNetworkReachabilityRef target,
                                   SCNetworkReachabilityFlags* flags) {
    if (!target || !flags || !gReadable.load()) return false;
    *flags = gFlags.load();
    return true;
}

bool SCNetworkReachabilityUnscheduleFromRunLoop(SCNetworkReachabilityRef target,
                                                ns::RunLoop* runLoop, const char* runLoopMode) {
    // Probes here are never scheduled, so there is nothing to take off the loop.
    return target && runLoop && runLoopMode;
}

// Null changes nothing. Any other reference must be released exactly once, as the probe is deleted
// here.
void CFRelease(SCNetworkReachabilityRef target) {
    if (!target) return;
    --gLive;
    delete target;
}

namespace shim {

void NetworkState::setFlags(SCNetworkReachabilityFlags flags) { gFlags.store(flags); }
void NetworkState::setFlagsReadable(bool readable) { gReadable.store(readable); }
void NetworkState::setCreationFails(bool fails) { gCreationFails.store(fails); }
int NetworkState::liveProbes() { return gLive.load(); }

// The live count is left alone: with one probe outstanding, zeroing it would make the later
// release give -1.
void NetworkState::reset() {
    gFlags.store(kSCNetworkReachabilityFlagsReachable);
    gReadable.store(true);
    gCreationFails.store(false);
}

} // namespace shim
