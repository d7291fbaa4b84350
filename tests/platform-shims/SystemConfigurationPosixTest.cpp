/*
 * Exercises network reachability probes and the process calls uname and exit, with their answers
 * steered through shim::NetworkState and shim::Posix. That state is shared by the whole process
 * and outlives a test, so the tests put back what they change. Probes follow the Core Foundation
 * rule that whoever creates one releases it.
 */
#include "platform-shims/posix/Posix.h"
#include "platform-shims/systemconfiguration/SCNetworkReachability.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>

namespace {

TEST(SCNetworkReachability, ReportsTheFlagsTestsSet) {
    shim::NetworkState::reset();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    SCNetworkReachabilityRef probe = SCNetworkReachabilityCreateWithAddress(
        kCFAllocatorDefault, reinterpret_cast<const sockaddr*>(&address));
    ASSERT_NE(probe, nullptr);
    SCNetworkReachabilityFlags flags = 0;
    ASSERT_TRUE(SCNetworkReachabilityGetFlags(probe, &flags));
    EXPECT_EQ(flags, kSCNetworkReachabilityFlagsReachable);

    shim::NetworkState::setFlags(kSCNetworkReachabilityFlagsReachable |
                                 kSCNetworkReachabilityFlagsIsWWAN);
    // The same probe reports the new flags, so they are read at each query and not fixed at
    // creation.
    ASSERT_TRUE(SCNetworkReachabilityGetFlags(probe, &flags));
    // Reachable is 0x2 and IsWWAN is 0x40000, together 0x40002.
    EXPECT_EQ(flags, 0x40002U);

    shim::NetworkState::setFlagsReadable(false);
    // 7 is a marker: a failed read must leave the caller's variable as it was.
    flags = 7;
    EXPECT_FALSE(SCNetworkReachabilityGetFlags(probe, &flags));
    EXPECT_EQ(flags, 7U);
    CFRelease(probe);
    shim::NetworkState::reset();
}

TEST(SCNetworkReachability, RefusesBadAddressesAndFailedCreation) {
    shim::NetworkState::reset();
    // Taken as a baseline, so the check below counts leaks from this test alone.
    const int live = shim::NetworkState::liveProbes();
    sockaddr unknownFamily{};
    unknownFamily.sa_family = AF_UNIX;
    EXPECT_EQ(SCNetworkReachabilityCreateWithAddress(kCFAllocatorDefault, &unknownFamily), nullptr);
    EXPECT_EQ(SCNetworkReachabilityCreateWithAddress(kCFAllocatorDefault, nullptr), nullptr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The address is now a good one, so the null result can come from the forced failure alone.
    shim::NetworkState::setCreationFails(true);
    EXPECT_EQ(SCNetworkReachabilityCreateWithAddress(kCFAllocatorDefault,
                                                     reinterpret_cast<const sockaddr*>(&address)),
              nullptr);
    EXPECT_EQ(shim::NetworkState::liveProbes(), live);
    shim::NetworkState::reset();
}

TEST(Posix, UnameReportsTheDeviceModel) {
    struct utsname info {};
    ASSERT_EQ(posix::uname(&info), 0);
    EXPECT_STREQ(info.machine, "iPhone14,7");
    shim::Posix::setMachine("iPad13,1");
    ASSERT_EQ(posix::uname(&info), 0);
    EXPECT_STREQ(info.machine, "iPad13,1");
    // Longer than the field: cut, still terminated.
    shim::Posix::setMachine(std::string(200, 'x'));
    ASSERT_EQ(posix::uname(&info), 0);
    // One byte of the field is kept for the terminator, hence sizeof - 1 characters of the 200.
    EXPECT_EQ(std::string(info.machine), std::string(sizeof(info.machine) - 1, 'x'));
    EXPECT_EQ(posix::uname(nullptr), -1);
    // Puts back the default model that the first check of this test expects.
    shim::Posix::setMachine("iPhone14,7");
}

TEST(Posix, ExitGoesToTheObserverWhenOneIsInstalled) {
    int status = -1;
    shim::Posix::setExitObserver([&status](int s) { status = s; });
    posix::exit(3);
    EXPECT_EQ(status, 3);
    // The observer holds a reference to the local status, so it must be removed before the test
    // returns.
    shim::Posix::setExitObserver(nullptr);
}

} // namespace
