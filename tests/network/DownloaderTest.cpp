/*
 * Checks which callbacks a Downloader makes, in what order and with what text, with a scripted
 * platform in place of real transfers. The fixture turns each success or error callback into one
 * string in _events, and the tests compare the whole list, so an extra, missing or reordered
 * callback fails them. Tests create tasks and then drive them by hand through the
 * ScriptedDownloads singleton. That singleton is shared between tests, so it is installed and
 * reset before the downloader is built.
 */
#include "kestrel/network/Downloader.h"
#include "tests/support/ScriptedDownloader.h"
#include "tests/support/WrongThread.h"

#include <gtest/gtest.h>

namespace {

using ks::network::Downloader;
using ks::network::DownloadTask;

// Records every callback of a downloader as text.
class DownloaderCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override {
        kstest::ScriptedDownloads::install();
        kstest::ScriptedDownloads::instance().reset();
        _downloader = std::make_unique<Downloader>();
        // The handlers capture the fixture itself, which is sound because TearDown destroys the
        // downloader while _events still exists.
        _downloader->onDataTaskSuccess = [this](const DownloadTask& t,
                                                const std::vector<unsigned char>& data) {
            // The body is copied as a byte range, so its length does not depend on a terminator.
            // Task "d" with the bytes 'o', 'k' gives "data d ok".
            _events.push_back("data " + t.identifier + " " + std::string(data.begin(), data.end()));
        };
        _downloader->onFileTaskSuccess = [this](const DownloadTask& t) {
            _events.push_back("file " + t.identifier);
        };
        _downloader->onTaskError = [this](const DownloadTask& t, int code, int internal,
                                          const std::string& text) {
            _events.push_back("error " + t.identifier + " " + std::to_string(code) + " " +
                              std::to_string(internal) + " " + text);
        };
    }
    void TearDown() override {
        // The downloader goes first: its destruction ends pending tasks, and the scripted platform
        // must still be installed for that.
        _downloader.reset();
        kstest::ScriptedDownloads::uninstall();
    }
    kstest::ScriptedDownloads& downloads() { return kstest::ScriptedDownloads::instance(); }

    std::unique_ptr<Downloader> _downloader;
    std::vector<std::string> _events;
};

// A refusal is synchronous: the error callback has already run when the create call returns
// nullptr, so _events can be compared with no step in between.
TEST_F(DownloaderCallbacksTest, RefusedTasksReportBeforeTheCreateCallReturns) {
    EXPECT_EQ(_downloader->createDataTask("", "a"), nullptr);
    EXPECT_EQ(_downloader->createDownloadTask("http://h/x", "", "b"), nullptr);
    EXPECT_EQ(_downloader->createDownloadTask("", "/tmp/x", {{"H", "1"}}, "c"), nullptr);
    EXPECT_EQ(_events, (std::vector<std::string>{
                           "error a -1 0 URL or is empty.",
                           "error b -1 0 URL or storage path is empty.",
                           "error c -1 0 URL or storage path is empty.",
                       }));
    // Refused tasks are stopped before the platform is asked to create anything.
    EXPECT_EQ(downloads().createdCount(), 0U);
    _downloader->onTaskError = nullptr; // without the callback only the empty pointer tells
    EXPECT_EQ(_downloader->createDataTask(""), nullptr);
}

TEST_F(DownloaderCallbacksTest, NoProcessingTasksRefusesEveryTaskAtOnce) {
    // With a limit of 0 the platform would queue every task for ever without a word.
    ks::network::DownloaderHints hints;
    hints.countOfMaxProcessingTasks = 0;
    // Capturing starts before the downloader is built, so output from its constructor as well as
    // from the two create calls lands in the text.
    testing::internal::CaptureStdout();
    Downloader idle(hints);
    // Copies the fixture's handler, so errors of this second downloader are recorded in the same
    // _events.
    idle.onTaskError = _downloader->onTaskError;
    EXPECT_EQ(idle.createDataTask("http://h/d", "d"), nullptr);
    EXPECT_EQ(idle.createDownloadTask("http://h/f", "/tmp/ks-never", "f"), nullptr);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("Downloader: countOfMaxProcessingTasks is 0, every task will be refused"),
              std::string::npos);
    EXPECT_NE(text.find("Downloader: http://h/f refused"), std::string::npos);
    EXPECT_EQ(_events, (std::vector<std::string>{
                           "error d -1 0 countOfMaxProcessingTasks is 0: no task can run.",
                           "error f -1 0 countOfMaxProcessingTasks is 0: no task can run.",
                       }));
    EXPECT_EQ(downloads().createdCount(), 0U);
}

TEST_F(DownloaderCallbacksTest, PlatformEventsBecomeTheFourCallbacks) {
    auto data = _downloader->createDataTask("http://h/d", "d");
    auto file = _downloader->createDownloadTask("http://h/f", "/tmp/ks-downloader-callbacks-f",
                                                {{"X-Key", "v"}}, "f");
    auto failing = _downloader->createDataTask("http://h/e", "e");
    ASSERT_TRUE(data && file && failing);
    EXPECT_EQ(file->header.at("X-Key"), "v");

    // Progress before a handler is set is lost, not kept for later: the list below holds the
    // second report alone.
    downloads().progress(*data, 1, 1, 2); // no progress callback: dropped
    std::vector<std::string> progress;
    _downloader->setOnTaskProgress([&](const DownloadTask& t, uint32_t a, uint32_t b, uint32_t c) {
        progress.push_back(t.identifier + " " + std::to_string(a) + "/" + std::to_string(b) + "/" +
                           std::to_string(c));
    });
    // Three different numbers, so that swapped arguments would show in "d 1/2/3".
    downloads().progress(*data, 1, 2, 3);
    downloads().succeed(*data, {'o', 'k'});
    downloads().succeed(*file, {'f'});
    // Both codes and the text must pass through unchanged, here as "error e -3 -1004 Could not
    // connect to the server."
    downloads().fail(*failing, -3, -1004, "Could not connect to the server.");
    downloads().succeed(*data, {'x'}); // a second finish never reaches the callbacks
    EXPECT_EQ(progress, (std::vector<std::string>{"d 1/2/3"}));
    EXPECT_EQ(_events, (std::vector<std::string>{
                           "data d ok",
                           "file f",
                           "error e -3 -1004 Could not connect to the server.",
                       }));
    std::remove("/tmp/ks-downloader-callbacks-f");
}

// The two ways to end a task differ: abort reports an error before it returns, while destroying
// the downloader drops its tasks silently. The event count therefore stays at 1 after the reset.
TEST_F(DownloaderCallbacksTest, AbortAndDestructionEndTasks) {
    auto task = _downloader->createDataTask("http://h/a", "a");
    _downloader->abort(task);
    EXPECT_EQ(_events, (std::vector<std::string>{"error a -3 -4 downloadFile:abort"}));
    auto pending = _downloader->createDataTask("http://h/p", "p");
    _downloader.reset();
    EXPECT_TRUE(downloads().pending().empty()); // gone with its downloader, no callback
    EXPECT_EQ(_events.size(), 1U);
}

#ifndef NDEBUG
TEST_F(DownloaderCallbacksTest, DeathTestCreatingOrAbortingTasksOnAWorkerFails) {
    // The "threadsafe" style runs the test binary afresh for each death statement instead of
    // continuing in a bare fork, which matters because the statements here start a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(kstest::callOnWorker([this] { _downloader->createDataTask("http://a/x", "x"); }),
                 kstest::onWorkerFailure("Downloader::createDataTask"));
    // The expected message is the thread failure even for a null task, so the thread check must
    // come before any use of the pointer.
    EXPECT_DEATH(kstest::callOnWorker([this] { _downloader->abort(nullptr); }),
                 kstest::onWorkerFailure("Downloader::abort"));
}
#endif

} // namespace
