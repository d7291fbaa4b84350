#pragma once

#include <cstdint>

struct sockaddr;

namespace ns {
class RunLoop;
} // namespace ns

// System Configuration's reachability probe. The answers come from shim::NetworkState, which
// tests set: the device's network is not inspected.
struct __SCNetworkReachability;
using SCNetworkReachabilityRef = __SCNetworkReachability*;
using SCNetworkReachabilityFlags = uint32_t;

struct __CFAllocator;
using CFAllocatorRef = const __CFAllocator*;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

enum : SCNetworkReachabilityFlags {
    kSCNetworkReachabilityFlagsTransientConnection = 1U << 0,
    kSCNetworkReachabilityFlagsReachable = 1U << 1,
    kSCNetworkReachabilityFlagsConnectionRequired = 1U << 2,
    kSCNetworkReachabilityFlagsConnectionOnTraffic = 1U << 3,
    kSCNetworkReachabilityFlagsInterventionRequired = 1U << 4,
    kSCNetworkReachabilityFlagsConnectionOnDemand = 1U << 5,
    kSCNetworkReachabilityFlagsIsLocalAddress = 1U << 16,
    kSCNetworkReachabilityFlagsIsDirect = 1U << 17,
    kSCNetworkReachabilityFlagsIsWWAN = 1U << 18,
};

// Null for a null address, an address family other than IPv4 and IPv6, or when the test state
// says creation fails. The caller releases the reference with CFRelease.
SCNetworkReachabilityRef SCNetworkReachabilityCreateWithAddress(CFAllocatorRef allocator,
                                                                const sockaddr* address);
// False (flags untouched) when the flags cannot be read.
bool SCNetworkReachabilityGetFlags(SCNetworkReachabilityRef target,
                                   SCNetworkReachabilityFlags* flags);
bool SCNetworkReachabilityUnscheduleFromRunLoop(SCNetworkReachabilityRef target,
                                                ns::RunLoop* runLoop, const char* runLoopMode);
void CFRelease(SCNetworkReachabilityRef target);

namespace shim {

// What every probe reports. Default: Wi-Fi, reachable (flags 0x2), readable.
class NetworkState {
public:
    static void setFlags(SCNetworkReachabilityFlags flags);
    static void setFlagsReadable(bool readable);
    static void setCreationFails(bool fails);
    static int liveProbes(); // references created and not yet released
    static void reset();
};

} // namespace shim
