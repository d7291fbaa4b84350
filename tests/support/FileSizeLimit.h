#pragma once

// Runs a file write in a child process whose files may not grow past a limit, as a full disk or
// a quota would stop it half way. The child's answer comes back as the result.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>

namespace kstest {

enum class ChildWrite { Succeeded, Failed, Crashed };

template <typename Write>
ChildWrite writeUnderFileSizeLimit(size_t limitBytes, Write&& write) {
    const pid_t child = fork();
    if (child == 0) {
        // Past the limit a write fails with EFBIG instead of the process being killed.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{limitBytes, limitBytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        _exit(write() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) > 1) {
        return ChildWrite::Crashed;
    }
    return WEXITSTATUS(status) == 0 ? ChildWrite::Succeeded : ChildWrite::Failed;
}

} // namespace kstest
