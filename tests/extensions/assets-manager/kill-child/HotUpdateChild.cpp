// A hot update run in a process of its own, stopped at a chosen file rename as a kill would
// stop it: usage `hot_update_child <bundle manifest> <storage folder> <documents folder>`. With
// KS_TEST_RENAME_LIMIT=N the process exits with STOPPED_EXIT at the rename after the N-th,
// without running anything more (no destructors, no buffers flushed).
// Exit codes: 0 the update is installed, 1 it failed, 2 bad arguments, STOPPED_EXIT stopped.

#include "extensions/assets-manager/AssetsManagerEx.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "platform-shims/foundation/FileManager.h"
#include "platform-shims/foundation/RunLoop.h"
#include "tests/support/SchedulerOnlyApplication.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int STOPPED_EXIT = 86;
std::atomic<long> gRenames{0};

// Ends the process at once, as a kill would: straight to the system, past every exit hook a
// library puts around _exit (a thread sanitizer's report of the threads still running included).
[[noreturn]] void endNow(int code) {
    syscall(SYS_exit_group, code);
    _exit(code);
}

long renameLimit() {
    static const long limit = [] {
        const char* text = std::getenv("KS_TEST_RENAME_LIMIT");
        return text ? std::atol(text) : -1L;
    }();
    return limit;
}

} // namespace

// Every rename of the process (the file utilities, std::filesystem, atomic writes) comes here
// first: the program's own definition takes the place of the C library's.
extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const long limit = renameLimit();
    if (limit >= 0 && gRenames.fetch_add(1) >= limit) endNow(STOPPED_EXIT);
    return real(from, to);
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    ns::setDocumentDirectoryPath(argv[3]);
    using ks::extension::AssetsManagerEx;
    auto application =
        ks::ApplicationRegistry::getInstance()->createApplication<kstest::SchedulerOnlyApplication>(
            0, nullptr);
    auto* app = dynamic_cast<kstest::SchedulerOnlyApplication*>(application.get());
    auto files = std::make_unique<ks::FileUtilsApple>();
    ks::IntrusivePtr<AssetsManagerEx> manager(new AssetsManagerEx(argv[1], argv[2]));
    bool ended = false;
    manager->setEventCallback([&](ks::extension::EventAssetsManagerEx* event) {
        using Code = ks::extension::EventAssetsManagerEx::EventCode;
        const Code code = event->getEventCode();
        // For the test's log when the update does not end as expected.
        std::fprintf(stderr, "hot_update_child: event %d %s %s\n", static_cast<int>(code),
                     event->getAssetId().c_str(), event->getMessage().c_str());
        ended = ended || code == Code::UPDATE_DONE || code == Code::UPDATE_INCOMPLETE ||
                code == Code::UP_TO_DATE || code == Code::LOCAL_MANIFEST_MISSING ||
                code == Code::MANIFEST_DOWNLOAD_FAILED || code == Code::MANIFEST_PARSE_FAILED;
    });
    manager->update();
    for (int i = 0; i < 4000 && !ended; ++i) {
        ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.005,
                                                  [&] { return ended; });
        app->engine->scheduler->runPostedFunctions();
        app->engine->scheduler->update(0.005f); // the downloader's deferred starts
    }
    const bool installed = manager->getState() == AssetsManagerEx::State::CURRENT;
    std::fflush(stdout);
    endNow(installed ? 0 : 1); // the pool and sessions need not wind down
}
