#pragma once

#include <functional>
#include <string>

struct utsname;

// The POSIX calls whose answers differ between the device and this machine, behind one seam.
namespace posix {

// The kernel's identification; the machine field is the device model ("iPhone14,7"), not the
// host's architecture. 0 on success, -1 when the kernel call fails.
int uname(struct utsname* name);

// Ends the process with `status`, unless a test installed an exit observer: then the observer
// gets the status and the call returns.
void exit(int status);

} // namespace posix

namespace shim {

class Posix {
public:
    // Device model reported in utsname::machine; longer names are cut to the field's size.
    static void setMachine(const std::string& machine);
    static std::string machine();
    static void setExitObserver(std::function<void(int)> observer); // empty: really exit
};

} // namespace shim
