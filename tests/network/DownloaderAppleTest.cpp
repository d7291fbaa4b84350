/*
 * Runs the Apple downloader against a loopback HTTP server, with storage and documents folders of
 * the test's own. The callbacks set in makeDownloader reduce each outcome to one string in _done,
 * keyed by task identifier, and tests wait for an entry there while pumping the main run loop and
 * the scheduler. Nothing completes without that pumping, which some tests use to catch tasks in
 * between. The cases cover where files land, resuming, refused and malformed answers, limits,
 * aborting and destruction with transfers still open.
 */
#include "kestrel/network/Downloader.h"
#include "kestrel/network/DownloaderApple.h"
#include "kestrel/network/detail/DownloaderAppleImpl.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/FileManager.h"
#include "platform-shims/foundation/Object.h"
#include "platform-shims/foundation/PropertyListSerialization.h"
#include "platform-shims/foundation/RunLoop.h"
#include "tests/network/NetworkTestSupport.h"
#include "tests/support/LogLines.h"
#include "tests/support/TempDir.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using ks::network::Downloader;
using ks::network::DownloaderHints;
using ks::network::DownloadTask;

// A file that cannot be opened reads as an empty string, so comparing with known contents also
// proves that the file exists.
std::string readFile(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// A downloader on the URL sessions, a documents folder of the test's own, and the loopback
// server serving a folder.
class DownloaderAppleTest : public kstest::NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        _dir = kstest::makeTempDir("ks-downloader");
        fs::create_directories(_dir / "Documents");
        fs::create_directories(_dir / "served");
        ns::setDocumentDirectoryPath((_dir / "Documents").string());
        _server.setRoot((_dir / "served").string());
    }
    void TearDown() override {
        // The downloader goes first, while the run loop, the folders and the server it may still
        // use are in place; the folder and the base fixture follow once the posted events have
        // run.
        _downloader.reset();
        // Let what the sessions still post run, so nothing reaches the next test.
        ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.05);
        ns::setDocumentDirectoryPath("");
        fs::remove_all(_dir);
        NetworkTest::TearDown();
    }
    // Outcomes are written as "data:" plus the body, "file", or "error:" with the code, the
    // internal code and the text. A second outcome under the same identifier replaces the first,
    // so tasks alive together need different identifiers.
    void makeDownloader(const DownloaderHints& hints = {}) {
        _downloader = std::make_unique<Downloader>(hints);
        _downloader->onDataTaskSuccess = [this](const DownloadTask& t,
                                                const std::vector<unsigned char>& d) {
            _done[t.identifier] = "data:" + std::string(d.begin(), d.end());
        };
        _downloader->onFileTaskSuccess = [this](const DownloadTask& t) {
            _done[t.identifier] = "file";
        };
        _downloader->onTaskError = [this](const DownloadTask& t, int code, int internal,
                                          const std::string& text) {
            _done[t.identifier] =
                "error:" + std::to_string(code) + ":" + std::to_string(internal) + ":" + text;
        };
    }
    // Runs the main run loop (the session's delegate queue) and the scheduler's timers until
    // `done`; bounded.
    bool spin(const std::function<bool()>& done) {
        // At most 2000 rounds of up to 0.01 seconds, about 20 seconds. The scheduler has to be
        // pumped as well as the run loop, because deferred starts wait for its timers.
        for (int i = 0; i < 2000; ++i) {
            ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.01, done);
            scheduler().update(0.01f);
            if (done()) return true;
        }
        return false;
    }
    // A few rounds of the same, for events that must not come.
    void settle() {
        // About 0.3 seconds in all, with no early exit: the absence of an event can be judged only
        // after the full wait.
        for (int i = 0; i < 30; ++i) {
            ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.01);
            scheduler().update(0.01f);
        }
    }
    // True for an error as much as for a success; the caller has to look at the text in _done to
    // tell which it was.
    bool finished(const std::string& id) {
        return spin([&] { return _done.count(id) > 0; });
    }
    // The file is then reachable as "/files/" followed by its name.
    void serve(const std::string& name, const std::string& content) {
        kstest::writeFile(_dir / "served" / name, content);
    }

    fs::path _dir;
    std::unique_ptr<Downloader> _downloader;
    std::map<std::string, std::string> _done;
};

// A data task hands over the body of a 404 answer as a success, unlike a download task, which
// fails on that status. A lost connection is an error for both.
TEST_F(DownloaderAppleTest, DataTasksSucceedWithTheWholeBodyWhateverTheStatus) {
    makeDownloader();
    std::vector<std::string> progress;
    _downloader->setOnTaskProgress([&](const DownloadTask& t, uint32_t, uint32_t total, uint32_t) {
        progress.push_back(t.identifier + ":" + std::to_string(total));
    });
    _downloader->createDataTask(_server.url("/status/404"), "missing");
    _downloader->createDataTask(_server.url("/bytes/70000"), "big");
    _downloader->createDataTask(_server.url("/disconnect"), "dropped");
    ASSERT_TRUE(finished("missing") && finished("big") && finished("dropped"));
    EXPECT_EQ(_done["missing"], "data:status 404");
    // The 5 is the length of the "data:" prefix.
    EXPECT_EQ(_done["big"].size(), 5U + 70000U);
    EXPECT_EQ(_done["dropped"], "error:-3:-1005:The network connection was lost.");
    // Progress of the three tasks arrives mixed, so the other identifiers are removed before the
    // last value is taken.
    std::erase_if(progress, [](const std::string& p) { return !p.starts_with("big:"); });
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "big:70000"); // the running total, chunk by chunk
}

TEST_F(DownloaderAppleTest, FileTasksLandWhereTheirStoragePathSays) {
    makeDownloader();
    serve("a.txt", "alpha");
    const std::string absolute = (_dir / "out" / "a.txt").string();
    // The old text is longer than "alpha", so writing over it without truncation would leave a
    // tail and show in the comparison.
    kstest::writeFile(absolute, "old contents, longer than the new");
    // These bytes are no resume data. The download has to start from the beginning all the same,
    // and clear the file away.
    kstest::writeFile(absolute + ".tmp", "stale resume data");
    _downloader->createDownloadTask(_server.url("/files/a.txt"), absolute, "abs");
    ASSERT_TRUE(finished("abs"));
    EXPECT_EQ(_done["abs"], "file");
    EXPECT_EQ(readFile(absolute), "alpha");      // replaced
    EXPECT_FALSE(fs::exists(absolute + ".tmp")); // removed after success

    // Made beforehand because a relative path into a missing folder is an error, as the next test
    // shows.
    fs::create_directories(_dir / "Documents" / "rel");
    _downloader->createDownloadTask(_server.url("/files/a.txt"), "rel/a.txt", "rel");
    _downloader->createDownloadTask(_server.url("/files/a.txt"),
                                    "file://" + (_dir / "url.txt").string(), "url");
    ASSERT_TRUE(finished("rel") && finished("url"));
    EXPECT_EQ(readFile(_dir / "Documents" / "rel" / "a.txt"), "alpha"); // in the documents
    EXPECT_EQ(readFile(_dir / "url.txt"), "alpha");

    // Aims at the path that already holds "alpha", to show that the body of a refused answer does
    // not land there.
    _downloader->createDownloadTask(_server.url("/files/none.txt"), absolute, "404");
    ASSERT_TRUE(finished("404"));
    EXPECT_EQ(_done["404"], "error:-3:0:Downloader: Failed to download " +
                                _server.url("/files/none.txt") + " with status code (404)");
    EXPECT_EQ(readFile(absolute), "alpha"); // an error answer never replaces the file
    // The last finished download leaves the mark list empty.
    auto marks = ns::Dictionary::dictionaryWithContentsOfFile(
        (_dir / "Documents" / "resumeData.plist").string());
    ASSERT_TRUE(marks);
    EXPECT_EQ(marks->count(), 1U); // the 404 task's mark: no file was moved for it
}

TEST_F(DownloaderAppleTest, RelativePathIntoAMissingFolderFailsWithMinusTwo) {
    makeDownloader();
    serve("a.txt", "alpha");
    _downloader->createDownloadTask(_server.url("/files/a.txt"), "no/such/folder/a.txt", "rel");
    ASSERT_TRUE(finished("rel"));
    // The codes are pinned, while the wording after them is left open and printed on failure.
    EXPECT_TRUE(_done["rel"].starts_with("error:-2:2:")) << _done["rel"];
}

TEST_F(DownloaderAppleTest, InterruptedDownloadResumesWithARange) {
    makeDownloader();
    std::string content(200000, '\0');
    // The pattern repeats every 256 bytes, and 50000 leaves a remainder of 80, so a full answer
    // appended to the first 50000 bytes by mistake would not line up with the original.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    serve("big.bin", content);
    bool cut = true;
    _server.setHandler(
        [&](const kstest::HttpTestServer::Request& r, kstest::HttpTestServer::Response& response) {
            // Returning false leaves the request to the server's own routes, so after the one cut
            // answer the static file is served.
            if (r.path != "/files/big.bin" || !cut) return false;
            cut = false; // the first answer breaks off after 50000 bytes
            response.headers.emplace_back("ETag", "\"whole\"");
            response.body = content;
            response.truncateAfter = 50000;
            return true;
        });
    const std::string url = _server.url("/files/big.bin");
    _downloader->createDownloadTask(url, (_dir / "first.bin").string(), "first");
    ASSERT_TRUE(finished("first"));
    EXPECT_TRUE(_done["first"].starts_with("error:-3:-1005:")) << _done["first"];
    ks::network::DownloaderAppleImpl probe;
    // Looks the path up from the URL alone. The second download uses another storage path and
    // still finds the data, because it is not tied to "first.bin".
    EXPECT_TRUE(fs::exists(probe.resumeDataPathForURL(url))); // kept by URL

    // The static route's ETag differs from the cut answer's: If-Range makes it send all.
    _downloader->createDownloadTask(url, (_dir / "second.bin").string(), "second");
    ASSERT_TRUE(finished("second"));
    EXPECT_EQ(_done["second"], "file");
    EXPECT_EQ(readFile(_dir / "second.bin"), content);
    const auto requests = _server.requests();
    ASSERT_EQ(requests.size(), 2U);
    // The second request asks to go on at byte 50000, under the validator of the cut answer. The
    // file comes out whole although the server ignored the range and sent everything.
    EXPECT_EQ(requests[1].header("Range"), "bytes=50000-");
    EXPECT_EQ(requests[1].header("If-Range"), "\"whole\"");
}

TEST_F(DownloaderAppleTest, MatchingValidatorContinuesFromTheOffset) {
    makeDownloader();
    std::string content(120000, 'x');
    // Repeats every 23 bytes, and 30000 leaves a remainder of 8, so joining the two parts at a
    // wrong place would change the content.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    serve("c.bin", content);
    bool cut = true;
    _server.setHandler(
        [&](const kstest::HttpTestServer::Request& r, kstest::HttpTestServer::Response& response) {
            // Cuts one answer; the retry goes to the static route, whose validator matches and
            // which can therefore send just the rest.
            if (r.path != "/files/c.bin" || !cut) return false;
            cut = false;
            // The same validator as the static route sends.
            response.headers.emplace_back(
                "ETag", "\"" + std::to_string(content.size()) + "-" +
                            std::to_string(std::hash<std::string>{}(content)) + "\"");
            response.body = content;
            response.truncateAfter = 30000;
            return true;
        });
    const std::string url = _server.url("/files/c.bin");
    _downloader->createDownloadTask(url, (_dir / "c1.bin").string(), "first");
    ASSERT_TRUE(finished("first"));
    std::vector<uint32_t> totals;
    // Installed after the first download has ended, so the totals belong to the second alone.
    _downloader->setOnTaskProgress(
        [&](const DownloadTask&, uint32_t, uint32_t total, uint32_t) { totals.push_back(total); });
    _downloader->createDownloadTask(url, (_dir / "c2.bin").string(), "second");
    ASSERT_TRUE(finished("second"));
    EXPECT_EQ(readFile(_dir / "c2.bin"), content);
    ASSERT_FALSE(totals.empty());
    EXPECT_GT(totals.front(), 30000U); // counting goes on from the offset
    EXPECT_EQ(totals.back(), 120000U);
}

// Resume data as the URL session writes it.
std::string resumeData(const std::string& url, const std::string& partialFile) {
    auto plist = ns::Dictionary::dictionary();
    plist->setObject(std::make_shared<ns::String>("KestrelResumeData1"), "Kind");
    plist->setObject(std::make_shared<ns::String>(url), "URL");
    plist->setObject(std::make_shared<ns::String>(partialFile), "PartialFile");
    // Four bytes is the true length of both partial files used below, "keep" and "mine", so the
    // length gives no reason to refuse them.
    plist->setObject(ns::Number::numberWithLongLong(4), "Bytes");
    plist->setObject(std::make_shared<ns::String>(""), "Validator");
    auto data = ns::PropertyListSerialization::dataWithPropertyList(
        plist, ns::PropertyListFormat::XML, nullptr);
    // If the list cannot be serialised the result is an empty string rather than a null access.
    return data ? std::string(data->bytes(), data->bytes() + data->length()) : std::string();
}

// Resume data is honoured only when it fits the download. Each case has one thing wrong, the place
// of the partial file or the URL, and must lead to a complete fresh download that leaves the named
// file alone.
TEST_F(DownloaderAppleTest, ResumeDataNamingAnotherFileOrURLStartsAfresh) {
    makeDownloader();
    std::string content(40000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 19);
    serve("n.bin", content);
    const std::string url = _server.url("/files/n.bin");
    // A file outside any storage folder, and a partial file of the session's own that belongs
    // to another download.
    const fs::path victim = _dir / "victim.txt";
    kstest::writeFile(victim, "keep");
    const char* tmpdir = std::getenv("TMPDIR");
    // Follows the naming of the session's own partial files, in the same temporary folder, so that
    // the name gives no ground for refusal and the URL has to.
    std::string own = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/ks-download-XXXXXX";
    // mkstemp replaces the X's inside the string and creates the file. Only the name is needed, so
    // the descriptor is closed and the contents are written afterwards.
    const int fd = mkstemp(own.data());
    ASSERT_GE(fd, 0);
    close(fd);
    kstest::writeFile(own, "mine");
    const struct {
        const char* name;
        std::string partialFile;
        std::string url;
    } cases[] = {
        {"outside", victim.string(), url},
        {"otherurl", own, _server.url("/files/other.bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path storage = _dir / "out" / c.name;
        // Planted beside the storage path, under the suffix where the downloader looks for resume
        // data.
        kstest::writeFile(storage.string() + ".tmp", resumeData(c.url, c.partialFile));
        _downloader->createDownloadTask(url, storage.string(), c.name);
        ASSERT_TRUE(finished(c.name));
        EXPECT_EQ(_done[c.name], "file");
        EXPECT_TRUE(readFile(storage) == content); // not printed: long
        EXPECT_EQ(readFile(victim), "keep");
        EXPECT_EQ(readFile(own), "mine");
    }
    // No request may carry a range: the resume data was refused before sending, not repaired after
    // a partial answer.
    for (const auto& request : _server.requests()) EXPECT_EQ(request.header("Range"), "");
    // Lies in the shared temporary folder, which TearDown does not clear.
    fs::remove(own);
}

TEST_F(DownloaderAppleTest, AnAnswerWithoutBodyFailsAndKeepsTheFile) {
    makeDownloader();
    const std::string path = (_dir / "kept.txt").string();
    kstest::writeFile(path, "the previous file");
    // 204 and 205 are success codes, yet a download has nothing to store from them, so they fail
    // just like 304 and the earlier file stays.
    for (const int status : {204, 205, 304}) {
        SCOPED_TRACE(status);
        _server.setHandler([status](const kstest::HttpTestServer::Request&,
                                    kstest::HttpTestServer::Response& response) {
            response.status = status;
            return true;
        });
        const std::string id = std::to_string(status);
        const std::string url = _server.url("/nobody/" + id);
        _downloader->createDownloadTask(url, path, id);
        ASSERT_TRUE(finished(id));
        EXPECT_EQ(_done[id], "error:-3:0:Downloader: Failed to download " + url +
                                 " with status code (" + id + ")");
        EXPECT_EQ(readFile(path), "the previous file");
    }
}

// A storage path that names a folder (there already, or written with a closing slash) is no
// place for a file: the error names the path and says it is a folder, and the folder stays.
TEST_F(DownloaderAppleTest, AFolderPathFailsWithALineThatSaysSo) {
    DownloaderHints hints;
    hints.tempFileNameSuffix = "";
    makeDownloader(hints);
    serve("a.txt", "alpha");
    fs::create_directories(_dir / "folder");
    kstest::writeFile(_dir / "folder" / "kept.txt", "kept");
    const std::string folder = (_dir / "folder").string();
    const std::string slashed = (_dir / "other").string() + "/";
    fs::create_directories(slashed);
    struct Case {
        const char* id;
        std::string path;
    };
    // Covers an existing folder, a path written with a closing slash, and the same form relative
    // to the documents folder.
    const Case cases[] = {{"folder", folder}, {"slashed", slashed}, {"rel", "sub/"}};
    fs::create_directories(_dir / "Documents" / "sub");
    const std::vector<std::string> lines = kstest::captureLogLines([&] {
        for (const Case& c : cases) {
            _downloader->createDownloadTask(_server.url("/files/a.txt"), c.path, c.id);
        }
        // A failed assertion here leaves the lambda and not the test; the checks after the capture
        // still run, and report the missing outcome.
        for (const Case& c : cases) ASSERT_TRUE(finished(c.id)) << c.id;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The message names the full path, so "sub/" is reported under the documents folder with
        // its closing slash kept.
        const std::string path =
            c.path.starts_with("/") ? c.path : (_dir / "Documents" / c.path).string();
        const std::string text =
            "Downloader: the storage path " + path + " is a folder, not a file";
        EXPECT_EQ(_done[c.id], "error:-2:21:" + text);
        // Exactly one log line per task: neither missing nor repeated.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "[ERROR]: " + text), 1)
            << testing::PrintToString(lines);
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(readFile(_dir / "folder" / "kept.txt"), "kept");
}

// Where the resume data of a storage path would be, a folder is no resume data: the download
// neither resumes from it nor, once it lands, removes it with what it holds.
TEST_F(DownloaderAppleTest, AFolderWhereResumeDataWouldBeStays) {
    makeDownloader();
    serve("a.txt", "alpha");
    const fs::path path = _dir / "landed.txt";
    // Writing a file below "landed.txt.tmp" makes that name a folder.
    kstest::writeFile(_dir / "landed.txt.tmp" / "kept.txt", "kept");
    _downloader->createDownloadTask(_server.url("/files/a.txt"), path.string(), "landed");
    ASSERT_TRUE(finished("landed"));
    EXPECT_EQ(_done["landed"], "file");
    EXPECT_EQ(readFile(path), "alpha");
    EXPECT_EQ(readFile(_dir / "landed.txt.tmp" / "kept.txt"), "kept");
}

TEST_F(DownloaderAppleTest, AFailedMoveIntoPlaceKeepsThePreviousFile) {
    // The session's downloads go to a folder of this test, emptied once the last byte is in:
    // moving the download into place then fails.
    const fs::path downloads = _dir / "downloads";
    fs::create_directories(downloads);
    const char* before = std::getenv("TMPDIR");
    // Copied at once, because setenv may invalidate the pointer that getenv returned. The pointer
    // itself serves afterwards only to tell an unset variable from a set one.
    const std::string saved = before ? before : "";
    // Set before the downloader is made, so that its session starts with this folder.
    setenv("TMPDIR", downloads.c_str(), 1);
    makeDownloader();
    serve("new.bin", std::string(20000, 'n'));
    _downloader->setOnTaskProgress(
        [&](const DownloadTask&, uint32_t, uint32_t total, uint32_t expected) {
            // True when the last bytes have been counted but the file has not been moved yet.
            // Deleting it at this moment leaves the move without a source.
            if (total == expected) {
                for (const auto& entry : fs::directory_iterator(downloads))
                    fs::remove(entry.path());
            }
        });
    const fs::path path = _dir / "place" / "file.bin";
    kstest::writeFile(path, std::string(10000, 'o'));
    _downloader->createDownloadTask(_server.url("/files/new.bin"), path.string(), "move");
    ASSERT_TRUE(finished("move"));
    // Put back as it was: a variable that was unset is removed again rather than set to an empty
    // text.
    if (before) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_TRUE(_done["move"].starts_with("error:-2:2:")) << _done["move"];
    EXPECT_EQ(readFile(path), std::string(10000, 'o'));
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        entries += !entry.is_directory();
    EXPECT_EQ(entries, 1U); // nothing left beside it
}

TEST_F(DownloaderAppleTest, ADataTaskStopsAtItsBodyLimit) {
    DownloaderHints hints;
    // The limit is inclusive: a body of exactly 50000 bytes succeeds, while one of 200000 ends
    // with the limit error and delivers no data.
    hints.maxDataTaskBodyBytes = 50000;
    makeDownloader(hints);
    _downloader->createDataTask(_server.url("/bytes/50000"), "within");
    _downloader->createDataTask(_server.url("/bytes/200000"), "past");
    ASSERT_TRUE(finished("within") && finished("past"));
    EXPECT_EQ(_done["within"].size(), 5U + 50000U);
    EXPECT_EQ(_done["past"], "error:-3:-1103:the response body exceeds the limit of 50000 bytes");
}

TEST_F(DownloaderAppleTest, AbortKeepsResumeDataByStoragePath) {
    makeDownloader();
    const std::string path = (_dir / "aborted.bin").string();
    auto task = _downloader->createDownloadTask(_server.url("/hang"), path, "hang");
    // Makes sure the request is under way, so the abort meets a running transfer and not one still
    // to be started.
    ASSERT_TRUE(_server.waitForRequests(1));
    _downloader->abort(task);
    ASSERT_TRUE(finished("hang"));
    EXPECT_EQ(_done["hang"], "error:-3:-4:downloadFile:abort");
    // An abort files its resume data beside the storage path, whereas a lost connection files it
    // by URL.
    EXPECT_TRUE(fs::exists(path + ".tmp"));
    _downloader->abort(task); // its entry is gone: nothing happens
    settle();
    // Still one entry after the extra rounds, so the second abort has not added an outcome.
    EXPECT_EQ(_done.size(), 1U);
}

TEST_F(DownloaderAppleTest, TheLimitOfRunningTasksHoldsThroughout) {
    DownloaderHints hints;
    hints.countOfMaxProcessingTasks = 2;
    makeDownloader(hints);
    std::mutex mutex;
    std::condition_variable changed;
    // The handler runs on the server's threads, so the mutex guards all three: requests now at the
    // gate, the highest number seen there, and passes handed out but not yet used.
    int inside = 0;
    int most = 0;
    int released = 0;
    _server.setHandler(
        [&](const kstest::HttpTestServer::Request& r, kstest::HttpTestServer::Response& response) {
            if (r.path != "/gate") return false;
            std::unique_lock lock(mutex);
            most = std::max(most, ++inside);
            changed.notify_all();
            // Takes one pass per request. The ten-second bound lets the server's threads end even
            // if the test stops before handing out passes.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return released > 0; });
            --released;
            --inside;
            response.body = "through";
            return true;
        });
    auto release = [&](int n) {
        std::lock_guard lock(mutex);
        released += n;
        changed.notify_all();
    };
    for (int i = 0; i < 3; ++i)
        _downloader->createDataTask(_server.url("/gate"), "t" + std::to_string(i));
    ASSERT_TRUE(_server.waitForRequests(2));
    // The server must still have seen two requests after the wait; a third would mean the limit
    // was passed.
    EXPECT_FALSE(_server.waitForRequests(3, 300)); // the third waits in the queue
    release(1);
    ASSERT_TRUE(spin([&] { return _done.size() == 1; }));
    ASSERT_TRUE(_server.waitForRequests(3)); // started by the completion
    // Two more after a completion: the limit still holds (two are running).
    _downloader->createDataTask(_server.url("/gate"), "t3");
    _downloader->createDataTask(_server.url("/gate"), "t4");
    // Of five tasks one is done, two are at the gate and two are queued, so the server's count
    // stays at three.
    EXPECT_FALSE(_server.waitForRequests(4, 300));
    // Four passes for the four tasks left. The two queued ones reach the gate later and find
    // theirs already there, since unused passes stay counted.
    release(4);
    ASSERT_TRUE(spin([&] { return _done.size() == 5; }));
    // Checks both directions: two tasks did run together, and at no time were there more.
    EXPECT_EQ(most, 2);
    for (const auto& [id, result] : _done) EXPECT_EQ(result, "data:through") << id;
}

TEST_F(DownloaderAppleTest, MarkedURLStartsLaterAndEveryTaskForItRuns) {
    makeDownloader();
    serve("m.txt", "marked");
    const std::string url = _server.url("/files/m.txt");
    auto marks = ns::Dictionary::dictionary();
    // The same list that the downloader keeps in the documents folder, with the URL as key; the
    // entry makes the next download of that URL wait for the scheduler.
    marks->setObject(std::make_shared<ns::String>("YES"), url);
    ASSERT_TRUE(marks->writeToFile((_dir / "Documents" / "resumeData.plist").string(), true));
    _downloader->createDownloadTask(url, (_dir / "m1.txt").string(), "m1");
    // A second task for the same URL while the first is still deferred: neither may take the
    // other's place.
    _downloader->createDownloadTask(url, (_dir / "m2.txt").string(), "m2");
    EXPECT_FALSE(_server.waitForRequests(1, 100)); // deferred: the scheduler has not run
    ASSERT_TRUE(finished("m1") && finished("m2"));
    EXPECT_EQ(readFile(_dir / "m1.txt"), "marked");
    EXPECT_EQ(readFile(_dir / "m2.txt"), "marked");
}

TEST_F(DownloaderAppleTest, DestroyedDownloaderCallsNothingBack) {
    makeDownloader();
    _downloader->createDataTask(_server.url("/delay/100"), "late");
    _downloader->createDownloadTask(_server.url("/delay/100"), (_dir / "late.bin").string(), "f");
    // Both transfers are open at the server when the downloader is destroyed, so their answers
    // come after it has gone.
    ASSERT_TRUE(_server.waitForRequests(2));
    _downloader.reset();
    settle();
    EXPECT_TRUE(_done.empty());
}

TEST(DownloaderAppleNames, ResumeDataNamesAndEncodedURLsArePinned) {
    // The hash and the encoded form are written as literals, so a change to either algorithm shows
    // here even if the downloader stays consistent with itself.
    EXPECT_EQ(ks::network::DownloaderApple::resumeDataHash("http://example.com/a"),
              9200217896459249328ULL);
    // Characters not allowed in a URL are escaped, and so is the percent sign, which becomes %25.
    // The separators ':', '/', '?', '=' and '&' pass through, so the query keeps its structure.
    EXPECT_EQ(ks::network::DownloaderAppleImpl::encodeURL("http://h/a b%c`#^{}\"[]|\\<>z?q=1&r"),
              "http://h/a%20b%25c%60%23%5E%7B%7D%22%5B%5D%7C%5C%3C%3Ez?q=1&r");
}

// Transfers never split a chunk. With chunks of 3 and 2 bytes, room for 4 takes the first and
// leaves one byte unused, room for 1 takes nothing, and room for 5 takes the remaining 2.
TEST(DownloadTaskWrapper, CopiesWholeChunksOnly) {
    auto task = std::make_shared<DownloadTask>();
    ks::network::DownloadTaskWrapper wrapper(task);
    wrapper.addData(std::make_shared<ns::Data>(std::vector<uint8_t>{1, 2, 3}));
    wrapper.addData(std::make_shared<ns::Data>(std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(wrapper.bytesReceived(), 5U);
    uint8_t buffer[8] = {};
    EXPECT_EQ(wrapper.transferDataToBuffer(buffer, 4), 3U); // the second chunk does not fit
    EXPECT_EQ(wrapper.bytesReceived(), 2U);
    EXPECT_EQ(wrapper.transferDataToBuffer(buffer + 3, 1), 0U);
    EXPECT_EQ(wrapper.transferDataToBuffer(buffer + 3, 5), 2U);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // The total still counts what was handed over, while bytesReceived falls to what is waiting.
    EXPECT_EQ(wrapper.totalBytesReceived(), 5U);
}

} // namespace

namespace {

// A failed transfer names its cause: an answer that is no HTTP or has a status line that cannot
// be read is not a bad URL, a refused status says its number, and a redirect to another scheme
// is the one unsupported URL here.
TEST_F(DownloaderAppleTest, EachFailedAnswerNamesItsCause) {
    makeDownloader();
    _server.setHandler(
        [](const kstest::HttpTestServer::Request& r, kstest::HttpTestServer::Response& response) {
            if (r.path == "/garbage") {
                response.raw = "garbage, not an answer\r\n\r\n";
            } else if (r.path == "/badstatus") {
                response.raw = "HTTP/1.1 abc Nope\r\nContent-Length: 2\r\n\r\nhi";
            } else if (r.path == "/elsewhere") {
                response.status = 302;
                response.headers = {{"Location", "ftp://127.0.0.1/x"}};
            } else {
                // Leaves "/status/404" to the server's own route.
                return false;
            }
            return true;
        });
    const std::string notHttp = "the server's answer could not be read: it is not HTTP";
    const std::string badStatus =
        "the server's answer could not be read: its status line is malformed";
    struct Case {
        const char* id;
        const char* path;
        bool file;
        std::string outcome; // the status case is filled below, with its URL
    };
    // Both kinds of task meet the same broken answers and must give the same text. The code -1011
    // is shared by the two causes, so only the wording tells them apart.
    const Case cases[] = {
        {"file-garbage", "/garbage", true, "error:-3:-1011:" + notHttp},
        {"data-garbage", "/garbage", false, "error:-3:-1011:" + notHttp},
        {"file-badstatus", "/badstatus", true, "error:-3:-1011:" + badStatus},
        {"data-badstatus", "/badstatus", false, "error:-3:-1011:" + badStatus},
        {"file-404", "/status/404", true, ""},
        {"file-elsewhere", "/elsewhere", true, "error:-3:-1002:unsupported URL"},
    };
    for (const Case& c : cases) {
        if (c.file) {
            _downloader->createDownloadTask(_server.url(c.path), (_dir / c.id).string(), c.id);
        } else {
            _downloader->createDataTask(_server.url(c.path), c.id);
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(finished(c.id));
        // The text of the 404 case contains the server's URL, so it is put together here instead
        // of in the table.
        const std::string expected = c.outcome.empty()
                                         ? "error:-3:0:Downloader: Failed to download " +
                                               _server.url(c.path) + " with status code (404)"
                                         : c.outcome;
        EXPECT_EQ(_done[c.id], expected);
        // No failed download may leave a file at its storage path, not even the readable body of
        // the 404 answer.
        EXPECT_FALSE(fs::exists(_dir / c.id));
    }
}

// Curl reports a request head past its buffer as "Out of memory" (-3/-1): a URL or header
// fields that large fail before any connection, saying what is too large, under the same codes.
TEST_F(DownloaderAppleTest, ARequestTooLargeToSendSaysSo) {
    makeDownloader();
    serve("a.txt", "alpha");
    // 2 << 20 is 2097152 bytes, more than twice the limit of 983040, so either the header field or
    // the URL is too large by itself.
    const std::string big(2 << 20, 'q');
    const std::string url = _server.url("/files/a.txt");
    const std::string longURL = url + "?" + big;
    _downloader->createDownloadTask(url, (_dir / "header.txt").string(), {{"X-Big", big}},
                                    "header");
    _downloader->createDataTask(longURL, "url");
    ASSERT_TRUE(finished("header") && finished("url"));
    auto tooLarge = [](size_t bytes) {
        return "error:-3:-1:the request is too large to send: its URL and header fields take " +
               std::to_string(bytes) + " bytes (at most 983040)";
    };
    // This field counts 9 bytes in both sums although the test does not set it.
    const size_t expect = std::string("Expect:\r\n").size();
    EXPECT_EQ(_done["header"],
              tooLarge(url.size() + expect + std::string("X-Big: \r\n").size() + big.size()));
    EXPECT_EQ(_done["url"], tooLarge(longURL.size() + expect));
    EXPECT_FALSE(fs::exists(_dir / "header.txt"));
    // The server has seen no request, so the refusal happened before anything was sent.
    EXPECT_TRUE(_server.requests().empty());
}

} // namespace

namespace {

// A downloader ended while its transfers' completions still wait on the main queue, which then
// never runs them (the process exit drops it): what the completions would have ended lets go
// all the same, instead of the session, its tasks and the downloader holding each other.
TEST_F(DownloaderAppleTest, CompletionsDroppedUnrunLetGoOfTheDownloader) {
    // The count is shared by all downloaders in the process, so the test compares with the value
    // at its start and not with zero.
    const size_t before = ks::network::DownloaderApple::openTaskCount();
    makeDownloader();
    settle();                   // what the session's start posted has run
    constexpr size_t TASKS = 8; // more than run at once: some wait
    for (size_t i = 0; i < TASKS; ++i) {
        const std::string id = "hang" + std::to_string(i);
        _downloader->createDownloadTask(_server.url("/hang?" + id), (_dir / id).string(), id);
    }
    _downloader->createDataTask(_server.url("/hang?data"), "data");
    // Only as many requests as the default limit allows reach the server; waiting for more would
    // time out.
    ASSERT_TRUE(_server.waitForRequests(DownloaderHints{}.countOfMaxProcessingTasks));
    // Queued tasks are counted as open too: the eight downloads and the data task make nine.
    EXPECT_EQ(ks::network::DownloaderApple::openTaskCount(), before + TASKS + 1);
    _downloader.reset(); // cancels every task; their completions go to the main queue
    // Waits by sleeping, for at most about 10 seconds. Using spin or settle here would run the
    // main queue and with it the completions that have to stay pending.
    for (int i = 0; i < 2000 && shim::mainqueue::pendingCount() < TASKS + 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(shim::mainqueue::pendingCount(), TASKS + 1);
    // Destroys the waiting completions without running them, so whatever they hold has to be let
    // go by their destruction alone.
    shim::mainqueue::discardAll();
    EXPECT_EQ(ks::network::DownloaderApple::openTaskCount(), before);
    EXPECT_TRUE(_done.empty());
}

} // namespace
