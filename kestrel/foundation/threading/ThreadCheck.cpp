#include "kestrel/foundation/threading/ThreadCheck.h"

#include "kestrel/foundation/Log.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ks {

namespace {

thread_local std::string tThreadName;
// Both ids are asked of the system once (the checks run on every call of hot functions) and
// again in a forked child, whose one thread is its first.
thread_local long tThreadId = 0;
std::atomic<long> gProcessId{0};

void forgetIdsInChild() {
    gProcessId.store(static_cast<long>(getpid()), std::memory_order_relaxed);
    tThreadId = syscall(SYS_gettid);
}

long systemThreadId() {
    if (tThreadId == 0) tThreadId = syscall(SYS_gettid);
    return tThreadId;
}

long processId() {
    long id = gProcessId.load(std::memory_order_relaxed);
    if (id == 0) {
        static const bool registered = pthread_atfork(nullptr, nullptr, forgetIdsInChild) == 0;
        (void)registered;
        id = static_cast<long>(getpid());
        gProcessId.store(id, std::memory_order_relaxed);
    }
    return id;
}

} // namespace

void setCurrentThreadName(const char* name) {
    tThreadName = name != nullptr ? name : "";
    // Also the system's name, which a debugger and /proc show: at most 15 bytes there.
    if (!tThreadName.empty() && !isMainThread()) {
        pthread_setname_np(pthread_self(), tThreadName.substr(0, 15).c_str());
    }
}

// The first thread's system id is the process id: nothing to record at start-up.
bool isMainThread() { return systemThreadId() == processId(); }

std::string currentThreadName() {
    if (!tThreadName.empty()) return tThreadName;
    if (isMainThread()) return "main";
    return "thread " + std::to_string(systemThreadId());
}

void failThreadCheck(const char* what, const std::string& expected) {
    const std::string thread = currentThreadName();
    KS_LOG_FATAL("%s runs on %s, not on %s", what, thread.c_str(), expected.c_str());
    fflush(stdout);
    // The log may be captured or muted: the reason for the abort also goes to stderr.
    fprintf(stderr, "%s runs on %s, not on %s\n", what, thread.c_str(), expected.c_str());
    std::abort();
}

} // namespace ks
