/*
 * Reports a settable device model through uname and lets process exit be intercepted. Both
 * settings are function-local statics guarded by one mutex, which the shim setters and the posix
 * calls share.
 */
#include "platform-shims/posix/Posix.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex gMutex;

std::string& machineName() {
    static std::string name = "iPhone14,7";
    return name;
}

std::function<void(int)>& exitObserver() {
    static std::function<void(int)> observer;
    return observer;
}

} // namespace

namespace posix {

int uname(struct utsname* name) {
    if (!name || ::uname(name) != 0) return -1;
    std::lock_guard<std::mutex> lock(gMutex);
    const std::string& machine = machineName();
    // One byte is kept for the terminator: "iPhone14,7" copies 10 bytes and puts the zero at index
    // 10.
    const size_t length = std::min(machine.size(), sizeof(name->machine) - 1);
    std::memcpy(name->machine, machine.data(), length);
    name->machine[length] = '\0';
    return 0;
}

void exit(int status) {
    std::function<void(int)> observer;
    {
        // Copied out so that the observer runs with the mutex released and may itself call the
        // setters, which take the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(gMutex);
        observer = exitObserver();
    }
    if (observer) {
        observer(status);
        return;
    }
    std::exit(status);
}

} // namespace posix

namespace shim {

void Posix::setMachine(const std::string& machine) {
    std::lock_guard<std::mutex> lock(gMutex);
    machineName() = machine;
}

std::string Posix::machine() {
    std::lock_guard<std::mutex> lock(gMutex);
    return machineName();
}

void Posix::setExitObserver(std::function<void(int)> observer) {
    std::lock_guard<std::mutex> lock(gMutex);
    exitObserver() = std::move(observer);
}

} // namespace shim
