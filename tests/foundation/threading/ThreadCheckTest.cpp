#include "kestrel/foundation/threading/ThreadCheck.h"

#include "kestrel/foundation/threading/LegacyThreadPool.h"
#include "kestrel/foundation/threading/MessageQueue.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Runs fn on a new thread with the given name and waits for it.
template <typename Fn>
void onThread(const char* name, Fn fn) {
    std::thread thread([name, &fn] {
        ks::setCurrentThreadName(name);
        fn();
    });
    thread.join();
}

// The name the system shows for the calling thread (what a debugger and /proc list).
std::string systemThreadName() {
    std::ifstream comm("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

class NoteMessage final : public ks::Message {
public:
    void execute() override {}
    const char* getName() const noexcept override { return "Note"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(NoteMessage)
};

} // namespace

TEST(ThreadCheck, NamesTheMainThreadAndNamedThreads) {
    EXPECT_TRUE(ks::isMainThread());
    EXPECT_EQ(ks::currentThreadName(), "main");
    bool main = true;
    std::string name;
    onThread("image pool", [&] {
        main = ks::isMainThread();
        name = ks::currentThreadName();
    });
    EXPECT_FALSE(main);
    EXPECT_EQ(name, "image pool");
    std::string unnamed;
    std::thread([&] { unnamed = ks::currentThreadName(); }).join();
    EXPECT_TRUE(unnamed.starts_with("thread ")) << unnamed;
}

// The system sees the same names, cut to its 15 bytes; a pool names every worker.
TEST(ThreadCheck, NamesReachTheSystem) {
    std::string shown;
    onThread("URL transfer", [&] { shown = systemThreadName(); });
    EXPECT_EQ(shown, "URL transfer");
    onThread("a name longer than fifteen", [&] { shown = systemThreadName(); });
    EXPECT_EQ(shown, "a name longer t");

    std::unique_ptr<ks::LegacyThreadPool> pool =
        ks::LegacyThreadPool::createFixedPool(2, "HTTP worker");
    ASSERT_NE(pool, nullptr);
    std::atomic<int> named{0};
    for (int i = 0; i < 4; ++i) {
        pool->pushTask([&](int32_t) {
            if (systemThreadName() == "HTTP worker" && ks::currentThreadName() == "HTTP worker") {
                ++named;
            }
        });
    }
    pool->stop(); // runs what is queued, then joins
    EXPECT_EQ(named.load(), 4);
}

#ifndef NDEBUG
TEST(ThreadCheckDeathTest, MainThreadOnlyFailsElsewhereNamingTheThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KS_CHECK_MAIN_THREAD("here"); // passes on the main thread
    EXPECT_DEATH(onThread("worker", [] { KS_CHECK_MAIN_THREAD("Engine::tick"); }),
                 "Engine::tick runs on worker, not on main");
}

TEST(ThreadCheckDeathTest, SecondThreadRecordingIntoAnOpenBatchFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ks::MessageQueue queue;
            queue.setImmediateMode(false);
            queue.enqueue<NoteMessage>(); // the main thread opens a batch
            onThread("recorder", [&] { queue.enqueue<NoteMessage>(); });
        },
        "MessageQueue recording runs on recorder, not on the producer thread \\(main\\), whose "
        "batch is open");
}
#endif

TEST(ThreadCheck, ProducerMayChangeOncePublished) {
    ks::MessageQueue queue;
    queue.setImmediateMode(false);
    queue.enqueue<NoteMessage>();
    queue.finishWriting(); // published: the batch is closed
    bool recorded = false;
    onThread("recorder", [&] {
        recorded = queue.enqueue<NoteMessage>() != nullptr;
        queue.finishWriting();
    });
    EXPECT_TRUE(recorded);
    EXPECT_NE(queue.enqueue<NoteMessage>(), nullptr); // and back to the main thread
}

// The thread that forks is the child's first thread, even when it was not the parent's: what a
// thread learnt about itself before the fork must not carry over.
TEST(ThreadCheck, ForkedChildsOnlyThreadIsItsMainThread) {
    const auto childSaysMain = [] {
        const pid_t child = fork();
        if (child == 0) _exit(ks::isMainThread() ? 0 : 1);
        int status = -1;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    ASSERT_TRUE(ks::isMainThread());
    EXPECT_TRUE(childSaysMain());
    bool mainBeforeFork = true;
    bool childMain = false;
    onThread("forker", [&] {
        mainBeforeFork = ks::isMainThread();
        childMain = childSaysMain();
    });
    EXPECT_FALSE(mainBeforeFork);
    EXPECT_TRUE(childMain);
    EXPECT_TRUE(ks::isMainThread());
}
