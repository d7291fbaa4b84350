#pragma once

#include <string>

// Thread rules ("main thread only", "one producer at a time") checked where they can be: the
// checks run in every build without NDEBUG (the tested build included) and fail with a message
// naming the thread.
namespace ks {

// Names the calling thread in failure messages ("render", "image pool" ...) and for the system
// (a debugger, /proc: its first 15 bytes); the process's first thread is "main" without being
// named, and keeps the program's name for the system.
void setCurrentThreadName(const char* name);
// The name given, else "main" for the process's first thread, else "thread <system id>".
std::string currentThreadName();
// Whether the caller runs on the process's first thread (the one main() runs on).
bool isMainThread();

// Logs "<what> runs on <thread>, not on <expected>" and stops the program.
[[noreturn]] void failThreadCheck(const char* what, const std::string& expected);

} // namespace ks

#ifndef NDEBUG
#define KS_CHECK_MAIN_THREAD(what)                                      \
    do {                                                                \
        if (!::ks::isMainThread()) ::ks::failThreadCheck(what, "main"); \
    } while (false)
#else
#define KS_CHECK_MAIN_THREAD(what) \
    do {                           \
    } while (false)
#endif
