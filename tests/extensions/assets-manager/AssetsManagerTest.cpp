/*
 * Runs hot updates from start to finish with an AssetsManagerEx, a local HTTP server and a
 * temporary folder, then checks the events, states and files that result. A test edits the
 * `_local` or `_remote` asset maps, writes them out as manifests and files, creates a manager and
 * starts a check or an update. Nothing advances by itself: `pump` has to turn the main run loop
 * and the scheduler's posted functions until a condition holds. The last part runs the update in a
 * child process that is stopped after a chosen number of renames, and checks that one complete
 * release is left behind.
 */
#include "extensions/assets-manager/AssetsManagerEx.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "platform-shims/foundation/FileManager.h"
#include "platform-shims/foundation/RunLoop.h"
#include "tests/extensions/assets-manager/HotUpdateTestSupport.h"
#include "tests/network/NetworkTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/WrongThread.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using ks::extension::AssetsManagerEx;
using ks::extension::EventAssetsManagerEx;
using State = AssetsManagerEx::State;
using Code = EventAssetsManagerEx::EventCode;

// Returns an empty string for a missing file as well as for an empty one, so comparing with
// non-empty text also proves that the file exists. Binary mode keeps zip bytes unchanged.
std::string readFile(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// A bundle manifest (1.0), a storage folder, and a server with a newer release (2.0).
class AssetsManagerTest : public kstest::NetworkTest {
protected:
    // The base set-up and `_dir` come first because the later steps build on them: the manifests
    // written by `writeLocal` contain URLs taken from `_server`, and every folder used here lies
    // under `_dir`.
    void SetUp() override {
        NetworkTest::SetUp();
        _dir = kstest::makeTempDir("ks-hot-update");
        _files = std::make_unique<ks::FileUtilsApple>();
        ns::setDocumentDirectoryPath((_dir / "Documents").string());
        _server.setRoot((_dir / "served").string());
        _storage = (_dir / "hot").string();
        // Against the default remote release, `a` changes from a1 to a2, `b` is dropped and `c` is
        // new. An update therefore fetches two files, the total that several tests expect.
        _local = {{"a", {"a", "a1"}}, {"b", {"b", "b1"}}};
        _remote = {{"a", {"a", "a2"}}, {"c", {"sub/c.txt", "c2"}}};
        writeLocal();
    }
    // The order matters. The manager is released first, then the run loop and the posted functions
    // get a short turn so that work still queued runs while the folder and the file utilities
    // exist. Only after that are these taken away.
    void TearDown() override {
        _manager = nullptr;
        ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.05);
        scheduler().runPostedFunctions();
        ns::setDocumentDirectoryPath("");
        _files.reset();
        fs::remove_all(_dir);
        NetworkTest::TearDown();
    }
    std::string url(const std::string& path) { return _server.url("/files/" + path); }
    void writeLocal() {
        kstest::writeFile(_dir / "bundle" / "project.manifest",
                          kstest::manifestJson("1.0", url("pkg"), url("project.manifest"),
                                               url("version.manifest"), _local));
    }
    // Serves the remote release: its version file, manifest and files.
    void serveRemote(const std::string& version = "2.0") {
        // The version file is written with an empty asset map, so the list of files to fetch can
        // come only from project.manifest.
        kstest::writeFile(_dir / "served" / "version.manifest",
                          kstest::manifestJson(version, url("pkg"), url("project.manifest"),
                                               url("version.manifest"), {}, false));
        kstest::writeFile(_dir / "served" / "project.manifest",
                          kstest::manifestJson(version, url("pkg"), url("project.manifest"),
                                               url("version.manifest"), _remote));
        // Rewrites each served file from `_remote`. A test that tampers with or removes a served
        // file must do so after this call, and one that changes `_remote` must do so before it.
        for (const auto& [key, asset] : _remote) {
            kstest::writeFile(_dir / "served" / "pkg" / asset.path, asset.content);
        }
    }
    AssetsManagerEx* makeManager() {
        // The new manager is constructed before the assignment releases the old one, so both exist
        // for a moment. After it, a raw pointer from an earlier call is valid only if something
        // else holds a reference.
        _manager = new AssetsManagerEx((_dir / "bundle" / "project.manifest").string(), _storage);
        _events.clear();
        // Attached after construction, so whatever the constructor reports does not reach
        // `_events`. Entries have the form code:assetId:message; an event without an asset or a
        // message reads like "8::".
        _manager->setEventCallback([this](EventAssetsManagerEx* e) {
            _events.push_back(std::to_string(static_cast<int>(e->getEventCode())) + ":" +
                              e->getAssetId() + ":" + e->getMessage());
        });
        return _manager.get();
    }
    // Matches from the start of an entry, so "3::" means code 3 with no asset, whatever the
    // message. The closing colon in "6:a:" keeps it from matching an asset whose id merely begins
    // with a.
    bool has(const std::string& prefix) const {
        for (const std::string& e : _events) {
            if (e.starts_with(prefix)) return true;
        }
        return false;
    }
    // Runs the downloader's events (main queue) and the pool's completions until `done`.
    bool pump(const std::function<bool()>& done) {
        // Bounded at 2000 passes of up to 5 ms, roughly ten seconds of waiting, after which the
        // result is false. `done` is also handed to the run loop, so it must tolerate being called
        // more than once per pass.
        for (int i = 0; i < 2000; ++i) {
            ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.005, done);
            scheduler().runPostedFunctions();
            if (done()) return true;
        }
        return false;
    }
    // Waits for exactly this state. A run that settles in a different one, such as FAILED instead
    // of CURRENT, uses up the whole bound before this returns false.
    bool pumpUntilState(State state) {
        return pump([&] { return _manager->getState() == state; });
    }

    fs::path _dir;
    std::unique_ptr<ks::FileUtilsApple> _files;
    std::string _storage;
    // Both maps are keyed by asset id. Changing them has no effect on disk until a manifest is
    // written from them again.
    std::map<std::string, kstest::TestAsset> _local;
    std::map<std::string, kstest::TestAsset> _remote;
    // The fixture's owning reference. Setting it to null destroys the manager unless a test holds
    // another one.
    ks::IntrusivePtr<AssetsManagerEx> _manager;
    std::vector<std::string> _events;
};

TEST_F(AssetsManagerTest, FoldersHintsAndRefusedStoragePath) {
    AssetsManagerEx* manager = makeManager();
    // The given path has no closing separator and the manager adds one. The temporary folder is a
    // sibling named after the storage folder: "hot" gives "hot_temp".
    EXPECT_EQ(manager->getStoragePath(), _storage + "/");
    EXPECT_TRUE(fs::is_directory(_dir / "hot_temp"));
    EXPECT_EQ(manager->getState(), State::IDLE);
    EXPECT_EQ(manager->getMaxConcurrentTask(), 32);
    manager->setMaxConcurrentTask(4);
    EXPECT_EQ(manager->getMaxConcurrentTask(), 4);

    // The capture has to start before the constructor runs, because the refusal is printed there.
    testing::internal::CaptureStdout();
    ks::IntrusivePtr<AssetsManagerEx> refused(
        new AssetsManagerEx((_dir / "bundle" / "project.manifest").string(), ""));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("the storage path is empty"),
              std::string::npos);
    EXPECT_EQ(refused->getState(), State::NO_LOCAL_MANIFEST);
}

TEST_F(AssetsManagerTest, AStoragePathOfOnlySeparatorsIsRefused) {
    // "/" would make the storage folder the file system root, which a newer bundle empties.
    for (const char* path : {"/", "//", "\\"}) {
        // Names the failing path in the output, since the same checks run for all three.
        SCOPED_TRACE(path);
        testing::internal::CaptureStdout();
        ks::IntrusivePtr<AssetsManagerEx> refused(
            new AssetsManagerEx((_dir / "bundle" / "project.manifest").string(), path));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("the storage path is empty"),
                  std::string::npos);
        EXPECT_EQ(refused->getState(), State::NO_LOCAL_MANIFEST);
        EXPECT_EQ(refused->getStoragePath(), "");
    }
}

TEST_F(AssetsManagerTest, AnUnreadableTemporaryManifestDoesNotBlockTheCheck) {
    serveRemote();
    // Removed with its folder when the working manifests are made; the downloads into that
    // folder still have to land.
    kstest::writeFile(_dir / "hot_temp" / "project.manifest.temp", "{\"version\": ");
    // Construction alone clears the broken file away, as the next check shows before any update
    // has started.
    AssetsManagerEx* manager = makeManager();
    EXPECT_FALSE(fs::exists(_dir / "hot_temp" / "project.manifest.temp"));
    manager->update();
    ASSERT_TRUE(pumpUntilState(State::CURRENT)) << testing::PrintToString(_events);
    EXPECT_EQ(readFile(fs::path(_storage) / "a"), "a2");
}

// Covers the first half of the rule: with the check done but no download started, a retry changes
// nothing. FailedInstallKeepsTheTemporaryFolderAndFinishesLater covers the other half, where the
// same call does install.
TEST_F(AssetsManagerTest, RetryingWithNothingFailedInstallsNothingUnlessAnInstallFailed) {
    serveRemote();
    AssetsManagerEx* manager = makeManager();
    manager->checkUpdate();
    ASSERT_TRUE(pump([&] { return has("3::"); }));
    ASSERT_EQ(manager->getState(), State::PREPARED);
    // No file was fetched: this must not install the remote release as if it had been.
    manager->downloadFailedAssets();
    int ticks = 0;
    // The predicate counts its own calls and ends the pump after 21 of them. This gives a wrongly
    // started install the chance to show up before the state is checked.
    pump([&] { return ++ticks > 20; }); // a few ticks: nothing may follow
    EXPECT_EQ(manager->getState(), State::PREPARED);
    EXPECT_FALSE(has("8::"));
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "1.0");
    EXPECT_NE(manager->getState(), State::CURRENT);
    // The ignored retry must leave the manager usable: a normal update from PREPARED still
    // completes.
    manager->update();
    ASSERT_TRUE(pumpUntilState(State::CURRENT)) << testing::PrintToString(_events);
    EXPECT_EQ(readFile(fs::path(_storage) / "a"), "a2");
}

TEST_F(AssetsManagerTest, FreshUpdateInstallsTheNewRelease) {
    const std::string zipContent = [&] {
        // The entry for the folder "z/" comes after a file inside it, so unpacking meets a folder
        // that already exists. The archive is built outside the served folder and reaches the
        // server through `_remote`.
        kstest::writeZip(_dir / "z.zip", {{"z/one.txt", "1"}, {"z/", ""}, {"z/two.txt", "2"}});
        return readFile(_dir / "z.zip");
    }();
    _remote["z"] = {"z.zip", zipContent, true};
    serveRemote();
    kstest::writeFile(fs::path(_storage) / "b", "stale b"); // a removed asset's old copy
    AssetsManagerEx* manager = makeManager();
    std::vector<State> states;
    manager->update();
    // Ends on FAILED as well as CURRENT, so a broken update is reported at once instead of after
    // the full wait.
    ASSERT_TRUE(pump([&] {
        if (states.empty() || states.back() != manager->getState())
            states.push_back(manager->getState());
        return manager->getState() == State::CURRENT || manager->getState() == State::FAILED;
    })) << static_cast<int>(manager->getState());
    ASSERT_EQ(manager->getState(), State::CURRENT);
    EXPECT_TRUE(has("3::"));
    // Three files: `a` differs, `c` and `z` are new. The dropped `b` is deleted from storage but
    // is not counted.
    EXPECT_TRUE(has("5::Start to update 3 files from remote package."));
    EXPECT_TRUE(has("6:a:") && has("6:c:") && has("6:z:"));
    EXPECT_EQ(_events.back(), "8::");
    EXPECT_EQ(manager->getTotalFiles(), 3);
    EXPECT_EQ(manager->getDownloadedFiles(), 3);
    EXPECT_FALSE(manager->isResuming());

    EXPECT_EQ(readFile(fs::path(_storage) / "a"), "a2");
    EXPECT_EQ(readFile(fs::path(_storage) / "sub" / "c.txt"), "c2");
    EXPECT_EQ(readFile(fs::path(_storage) / "z" / "two.txt"), "2");
    // The archive is only a carrier: its contents are installed under z/ and the zip itself does
    // not stay in storage.
    EXPECT_FALSE(fs::exists(fs::path(_storage) / "z.zip"));
    EXPECT_FALSE(fs::exists(fs::path(_storage) / "b"));
    EXPECT_TRUE(fs::exists(fs::path(_storage) / "project.manifest"));
    EXPECT_FALSE(fs::exists(_dir / "hot_temp"));
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "2.0");
    EXPECT_EQ(manager->getLocalManifest()->getManifestRoot(), _storage + "/");
    // Fresh units carry the md5 query.
    bool md5Query = false;
    for (const auto& r : _server.requests())
        md5Query = md5Query || r.target.find("?md5=") != std::string::npos;
    EXPECT_TRUE(md5Query);

    // Checked once: the manager stays current; a new one finds the stored release up to date.
    manager->update();
    EXPECT_EQ(manager->getState(), State::CURRENT);
    // Replaces the manager held by the fixture, so `manager` must not be used below this point.
    AssetsManagerEx* second = makeManager();
    second->checkUpdate();
    ASSERT_TRUE(pumpUntilState(State::CURRENT));
    // The new manager starts from the stored 2.0 manifest rather than the bundle's 1.0, and the
    // server also offers 2.0, so there is nothing to update.
    EXPECT_EQ(_events.back(), "4::");
    EXPECT_EQ(second->getLocalManifest()->getVersion(), "2.0");
}

TEST_F(AssetsManagerTest, CheckStepsWithoutVersionFileAndWhenCurrent) {
    // The remote has the bundle's version number but different files (a2 against a1). The check
    // still ends as up to date, so the version decides and not the contents.
    serveRemote("1.0");
    AssetsManagerEx* manager = makeManager();
    manager->checkUpdate();
    // Capturing starts after the first call, so the log holds the complaint about the second one,
    // made while the first check is still waiting for its download.
    testing::internal::CaptureStdout();
    manager->checkUpdate(); // a sequence runs
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[ERROR] file extensions/assets-manager/AssetsManagerEx: line "),
              std::string::npos);
    EXPECT_NE(log.find("AssetsManagerEx::checkUpdate, updateEntry isn't NONE"), std::string::npos);
    ASSERT_TRUE(pumpUntilState(State::CURRENT));
    EXPECT_EQ(_events.back(), "4::");
    EXPECT_FALSE(fs::exists(_dir / "hot_temp"));

    // No version URL: straight to the manifest; a missing version file does not fail the check.
    _local["a"].content = "a1";
    kstest::writeFile(_dir / "bundle" / "project.manifest",
                      kstest::manifestJson("1.0", url("pkg"), url("project.manifest"), "", _local));
    serveRemote();
    AssetsManagerEx* direct = makeManager();
    direct->checkUpdate();
    // Read before any pumping: with no version URL the manager enters this state within the call
    // itself.
    EXPECT_EQ(direct->getState(), State::MANIFEST_FETCHING);
    ASSERT_TRUE(pump([&] { return has("3::"); }));
    EXPECT_EQ(direct->getState(), State::PREPARED);
    EXPECT_EQ(direct->getTotalFiles(), 2);
}

TEST_F(AssetsManagerTest, Md5MismatchFailsTheFileAndARetryFinishes) {
    serveRemote();
    // Has to follow `serveRemote`, which would otherwise overwrite it with the good content.
    kstest::writeFile(_dir / "served" / "pkg" / "a", "tampered"); // not the manifest's md5
    AssetsManagerEx* manager = makeManager();
    std::vector<std::string> verified;
    // The callback accepts everything it is shown, so the failure of `a` can come only from the
    // manager's own checksum test, which runs before it.
    manager->setVerifyCallback([&](const std::string& path, ks::extension::ManifestAsset) {
        verified.push_back(path);
        return true;
    });
    manager->update();
    ASSERT_TRUE(pumpUntilState(State::FAILED));
    EXPECT_TRUE(has("7:a:Asset file verification failed after downloaded"));
    EXPECT_EQ(_events.back(), "9::");
    EXPECT_FALSE(fs::exists(_dir / "hot_temp" / "a")); // deleted, never installed
    EXPECT_EQ(verified.size(), 1U);              // only the good file reached the script's check
    EXPECT_EQ(manager->getDownloadedFiles(), 2); // a failed file counts until retried

    kstest::writeFile(_dir / "served" / "pkg" / "a", "a2");
    const size_t before = _server.requestCount();
    manager->downloadFailedAssets();
    ASSERT_TRUE(pumpUntilState(State::CURRENT));
    const auto requests = _server.requests();
    // The retry asks for neither the version file nor the manifest again, and `c`, which had
    // already passed, is not fetched twice.
    ASSERT_EQ(requests.size(), before + 1); // only the failed file
    EXPECT_TRUE(requests.back().path.ends_with("/pkg/a"));
    EXPECT_EQ(readFile(fs::path(_storage) / "a"), "a2");
    EXPECT_EQ(_events.back(), "8::");
}

TEST_F(AssetsManagerTest, ACheckAfterAFailedFreshUpdateStartsOver) {
    serveRemote();
    fs::remove(_dir / "served" / "pkg" / "a"); // its transfer fails with 404
    AssetsManagerEx* manager = makeManager();
    manager->update();
    ASSERT_TRUE(pumpUntilState(State::FAILED));
    EXPECT_EQ(_events.back(), "9::");

    // The same manager checks again. The remote manifest it used as its temporary one is read
    // afresh (no download states): the preparation must start over, not resume from it.
    kstest::writeFile(_dir / "served" / "pkg" / "a", "a2");
    // The failed update also reported "3::" on its way. Without clearing, the next pump would
    // return at once on that old entry.
    _events.clear();
    manager->checkUpdate();
    ASSERT_TRUE(pump([&] { return has("3::"); }));
    EXPECT_FALSE(manager->isResuming());
    // Both files count again, including `c`, which did not fail the first time, because nothing is
    // carried over from the failed run.
    EXPECT_EQ(manager->getTotalFiles(), 2);
    manager->update();
    ASSERT_TRUE(pumpUntilState(State::CURRENT));
    EXPECT_EQ(_events.back(), "8::");
    EXPECT_EQ(readFile(fs::path(_storage) / "a"), "a2");
    EXPECT_EQ(readFile(fs::path(_storage) / "sub" / "c.txt"), "c2");
}

TEST_F(AssetsManagerTest, AssetsWithoutUsableMd5AreRejected) {
    // An asset whose checksum cannot be compared is treated as failed, not accepted unchecked. The
    // valid `a` next to it still downloads.
    _remote["c"].md5 = "not-a-checksum";
    serveRemote();
    AssetsManagerEx* manager = makeManager();
    manager->update();
    ASSERT_TRUE(pumpUntilState(State::FAILED));
    EXPECT_TRUE(has("7:c:Asset file verification failed after downloaded"));
    EXPECT_TRUE(has("6:a:"));
}

TEST_F(AssetsManagerTest, BadZipFailsWithUnzipFailedAndIsDeleted) {
    // The reported error concerns decompression, not verification, so the file got past the
    // checksum step and failed when it was opened as an archive.
    _remote["z"] = {"z.zip", "this is not a zip", true};
    serveRemote();
    AssetsManagerEx* manager = makeManager();
    manager->update();
    ASSERT_TRUE(pumpUntilState(State::FAILED));
    const std::string zipPath = (_dir / "hot_temp" / "z.zip").string();
    // One bad archive yields two events: code 10 without an asset id and code 7 naming the asset,
    // both with the same message.
    EXPECT_TRUE(has("10::Unable to decompress file " + zipPath));
    EXPECT_TRUE(has("7:z:Unable to decompress file " + zipPath));
    EXPECT_FALSE(fs::exists(zipPath));
}

TEST_F(AssetsManagerTest, InterruptedUpdateResumesInANewManager) {
    _remote["d"] = {"d.txt", "d2"};
    serveRemote();
    AssetsManagerEx* first = makeManager();
    // One download at a time makes the interruption predictable: the server stops after the first
    // of three files, which leaves exactly two to resume.
    first->setMaxConcurrentTask(1);
    // The saved manifests contain URLs with this port, so the restarted server must listen on the
    // same one.
    const int port = _server.port();
    bool stopped = false;
    // Replaces the recorder from `makeManager`. These entries have no message part.
    first->setEventCallback([&](EventAssetsManagerEx* e) {
        _events.push_back(std::to_string(static_cast<int>(e->getEventCode())) + ":" +
                          e->getAssetId());
        if (e->getEventCode() == Code::ASSET_DONE && !stopped) {
            stopped = true;
            _server.stop(); // the server goes away mid-batch
        }
    });
    first->update();
    ASSERT_TRUE(pumpUntilState(State::FAILED));
    EXPECT_TRUE(stopped);
    // Released before the next manager is made, so that the second one finds only what the first
    // left on disk.
    _manager = nullptr;

    ASSERT_TRUE(_server.start(kstest::HttpTestServer::Tls::NONE, port));
    _server.setRoot((_dir / "served").string());
    // The server's request count is not assumed to restart at zero; later checks look only at
    // requests from this index on.
    const size_t earlier = _server.requestCount();
    AssetsManagerEx* second = makeManager();
    second->update();
    ASSERT_TRUE(pump([&] {
        return second->getState() == State::CURRENT || second->getState() == State::FAILED;
    }));
    ASSERT_EQ(second->getState(), State::CURRENT);
    EXPECT_TRUE(second->isResuming());
    // Three files in the release minus the one finished before the server stopped gives the two in
    // the message.
    EXPECT_TRUE(
        has("5::Resuming from previous unfinished update, 2 files remains to be finished."));
    const auto requests = _server.requests();
    ASSERT_EQ(requests.size(), earlier + 4); // version file, manifest and the two files left
    for (size_t i = earlier; i < requests.size(); ++i) {
        // Units of a fresh update carry the md5 query, as FreshUpdateInstallsTheNewRelease shows.
        // Units taken up from the saved manifest do not.
        EXPECT_EQ(requests[i].target.find("?md5="), std::string::npos) << requests[i].target;
    }
    EXPECT_EQ(readFile(fs::path(_storage) / "d.txt"), "d2");
    EXPECT_EQ(readFile(fs::path(_storage) / "sub" / "c.txt"), "c2");
    EXPECT_EQ(readFile(fs::path(_storage) / "a"), "a2");
}

TEST_F(AssetsManagerTest, OnlyTheCurrentManagerReportsAndEventsOutliveTheirManager) {
    serveRemote();
    // Takes a second reference, so the next `makeManager` call does not destroy this manager.
    ks::IntrusivePtr<AssetsManagerEx> older(makeManager());
    std::vector<std::string> olderEvents = {};
    older->setEventCallback([&](EventAssetsManagerEx* e) {
        olderEvents.push_back(std::to_string(static_cast<int>(e->getEventCode())));
    });
    AssetsManagerEx* newer = makeManager();
    EXPECT_EQ(AssetsManagerEx::getCurrentManager(), newer);
    older->checkUpdate();
    // The older manager still does its work and reaches PREPARED; only its events are withheld.
    ASSERT_TRUE(pump([&] { return older->getState() == State::PREPARED; }));
    EXPECT_TRUE(olderEvents.empty());

    // Holds a counted reference to the event, so it can be read after the callback has returned
    // and even after its manager is gone.
    ks::IntrusivePtr<EventAssetsManagerEx> kept;
    newer->setEventCallback([&](EventAssetsManagerEx* e) { kept = e; });
    newer->checkUpdate();
    // Each new event replaces `kept`, so this waits until the latest one is the new version, and
    // tests for null because none may have come yet.
    ASSERT_TRUE(pump([&] { return kept && kept->getEventCode() == Code::NEW_VERSION; }));
    EXPECT_EQ(kept->getAssetsManagerEx(), newer);
    EXPECT_EQ(kept->getTotalFiles(), 2);
    EXPECT_GT(kept->getTotalBytes(), 0.0);
    // Nothing has been downloaded yet: 0 of 2 files.
    EXPECT_FLOAT_EQ(kept->getPercentByFile(), 0.0f);

    older = nullptr; // destroying another manager leaves the current one
    EXPECT_EQ(AssetsManagerEx::getCurrentManager(), newer);
    // The last reference to `newer`, so the manager is destroyed here and the event is left
    // without one.
    _manager = nullptr;
    EXPECT_EQ(AssetsManagerEx::getCurrentManager(), nullptr);
    EXPECT_EQ(kept->getAssetsManagerEx(), nullptr); // read as zeros now
    EXPECT_EQ(kept->getTotalFiles(), 0);
    EXPECT_EQ(kept->getTotalBytes(), 0.0);
    EXPECT_FALSE(kept->isResuming());

    // With zero totals the fractions are not numbers (or infinite), without failing.
    AssetsManagerEx* fresh = makeManager();
    EventAssetsManagerEx event("", fresh, Code::PROGRESS);
    EXPECT_TRUE(std::isnan(event.getPercent()));
    EXPECT_TRUE(std::isnan(event.getPercentByFile()));
}

// All downloads succeed here and only the move into storage fails, so the temporary folder must
// survive for the second attempt.
TEST_F(AssetsManagerTest, FailedInstallKeepsTheTemporaryFolderAndFinishesLater) {
    serveRemote();
    // A folder where the new file "a" must go: the move fails.
    kstest::writeFile(fs::path(_storage) / "a" / "blocker", "x");
    AssetsManagerEx* manager = makeManager();
    manager->update();
    ASSERT_TRUE(pumpUntilState(State::FAILED));
    EXPECT_EQ(_events.back(), "9::");
    EXPECT_FALSE(has("8::"));
    EXPECT_TRUE(fs::exists(_dir / "hot_temp" / "project.manifest.temp"));
    EXPECT_FALSE(fs::exists(fs::path(_storage) / "project.manifest")); // moved last: not yet
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "1.0");

    fs::remove_all(fs::path(_storage) / "a");
    // The opposite case to calling this in PREPARED: here an install has been tried and failed, so
    // the call repeats it.
    manager->downloadFailedAssets(); // nothing failed to download: it installs again
    ASSERT_TRUE(pumpUntilState(State::CURRENT));
    EXPECT_EQ(_events.back(), "8::");
    EXPECT_EQ(readFile(fs::path(_storage) / "a"), "a2");
    EXPECT_TRUE(fs::exists(fs::path(_storage) / "project.manifest"));
    EXPECT_FALSE(fs::exists(_dir / "hot_temp"));
}

// The new manifest is what makes a release count as installed. Files it no longer lists may
// therefore be deleted only after it is in place; otherwise the old manifest would name a missing
// `b`.
TEST_F(AssetsManagerTest, AManifestThatCannotBeInstalledKeepsTheOldReleaseWhole) {
    serveRemote();
    kstest::writeFile(fs::path(_storage) / "b", "b1"); // removed by the new release
    // A folder where the new manifest must go: its move, the last one, fails.
    kstest::writeFile(fs::path(_storage) / "project.manifest" / "blocker", "x");
    AssetsManagerEx* manager = makeManager();
    manager->update();
    ASSERT_TRUE(pumpUntilState(State::FAILED)) << testing::PrintToString(_events);
    EXPECT_EQ(_events.back(), "9::");
    EXPECT_EQ(readFile(fs::path(_storage) / "b"), "b1"); // still listed by the old manifest
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "1.0");

    fs::remove_all(fs::path(_storage) / "project.manifest");
    // With the obstacle gone, the manifest moves in, and `b` is removed as part of the same
    // attempt.
    manager->downloadFailedAssets();
    ASSERT_TRUE(pumpUntilState(State::CURRENT)) << testing::PrintToString(_events);
    EXPECT_FALSE(fs::exists(fs::path(_storage) / "b"));
    // The retry saved the temporary manifest before installing it: still marked as updating.
    EXPECT_NE(readFile(fs::path(_storage) / "project.manifest").find("\"updating\": true"),
              std::string::npos);
}

TEST_F(AssetsManagerTest, NewVersionWithoutDifferingFilesFinishesOnceOnTheMainThread) {
    // Same files under a newer version number. No download can trigger the finish, so the update
    // has to complete with an empty list.
    _remote = _local;
    serveRemote();
    AssetsManagerEx* manager = makeManager();
    manager->update();
    ASSERT_TRUE(pumpUntilState(State::CURRENT));
    // Compares whole entries, so it counts code 8 with no asset and no message, and a second
    // finish would fail the test.
    EXPECT_EQ(std::count(_events.begin(), _events.end(), "8::"), 1);
    EXPECT_TRUE(has("5::Start to update 0 files from remote package."));
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "2.0");
}

TEST_F(AssetsManagerTest, NewerBundleEmptiesTheStorageAndAMissingVersionFileDoesNotFail) {
    // A stored release older than the bundle's (an application upgrade).
    kstest::writeFile(fs::path(_storage) / "project.manifest",
                      kstest::manifestJson("0.5", url("pkg"), url("project.manifest"),
                                           url("version.manifest"), _local));
    kstest::writeFile(fs::path(_storage) / "old.js", "old");
    serveRemote();
    fs::remove(_dir / "served" / "version.manifest"); // its download fails with 404
    AssetsManagerEx* manager = makeManager();
    // The stored 0.5 loses to the bundle's 1.0. The storage folder is emptied but still exists,
    // ready for the next install.
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "1.0");
    EXPECT_FALSE(fs::exists(fs::path(_storage) / "old.js"));
    EXPECT_TRUE(fs::is_directory(_storage));
    manager->checkUpdate();
    ASSERT_TRUE(pump([&] { return has("3::"); }));
    EXPECT_EQ(manager->getState(), State::PREPARED);
}

TEST_F(AssetsManagerTest, ByteProgressComesOncePerWholePercent) {
    // With `a` and `c` at two bytes each, the release is 400004 bytes, so one percent is about
    // 4000 bytes and many separate reports are possible.
    std::string big(400000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
    _remote["big"] = {"big.bin", big};
    serveRemote();
    AssetsManagerEx* manager = makeManager();
    std::vector<int> percents;
    manager->setEventCallback([&](EventAssetsManagerEx* e) {
        _events.push_back(std::to_string(static_cast<int>(e->getEventCode())) + ":" +
                          e->getAssetId());
        // Keeps only byte progress of the release's own files. Events with an empty id or one
        // starting with '@' belong to none of the assets a, c and big.
        if (e->getEventCode() == Code::PROGRESS && !e->getAssetId().empty() &&
            e->getAssetId()[0] != '@') {
            // Truncates to the whole percent: 0.427 becomes 42. Two reports within the same
            // percent would give equal numbers and fail the check below.
            percents.push_back(static_cast<int>(e->getPercent() * 100.0f));
        }
    });
    manager->update();
    ASSERT_TRUE(pumpUntilState(State::CURRENT));
    // With a single report the comparison loop would have nothing to compare and would pass
    // without testing anything.
    ASSERT_GE(percents.size(), 2U) << "the body came in too few steps to test";
    // Each report moved the whole percentage on.
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
    EXPECT_LE(percents.back(), 100);
}

TEST_F(AssetsManagerTest, EmptyFilesReportNoPercentageOfNothing) {
    // The total is zero bytes, so a percentage would be 0 divided by 0. The update must still
    // finish and install the files.
    _remote = {{"e", {"empty.txt", ""}}, {"f", {"also-empty.txt", ""}}};
    serveRemote();
    AssetsManagerEx* manager = makeManager();
    std::vector<float> percents;
    manager->setEventCallback([&](EventAssetsManagerEx* e) {
        _events.push_back(std::to_string(static_cast<int>(e->getEventCode())) + ":" +
                          e->getAssetId());
        if (e->getEventCode() == Code::PROGRESS && !e->getAssetId().empty() &&
            e->getAssetId()[0] != '@') {
            percents.push_back(e->getPercent());
        }
    });
    manager->update();
    ASSERT_TRUE(pumpUntilState(State::CURRENT)) << testing::PrintToString(_events);
    // Zero bytes in all: there is no byte percentage to report.
    EXPECT_TRUE(percents.empty()) << testing::PrintToString(percents);
    EXPECT_TRUE(fs::exists(fs::path(_storage) / "empty.txt"));
}

// Regular files below a folder, relative, with their contents.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // A missing folder yields an empty map; the iterator below would throw on it.
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            // Keys use forward slashes, such as "sub/c.txt", to match the paths in the asset maps.
            // Folders are skipped, so an empty one left behind does not show in a comparison.
            files[entry.path().lexically_relative(folder).generic_string()] =
                readFile(entry.path());
        }
    }
    return files;
}

// Runs the update in a child process stopped after `renames` renames (-1: never); its exit
// status, or -1 when it did not exit by itself.
int runStoppedUpdate(const fs::path& bundleManifest, const std::string& storage,
                     const fs::path& documents, long renames) {
    // Everything the child needs is made before the fork: other threads of this process may
    // hold the allocator's lock when it happens.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Inherited values of these two variables are dropped, so that the entries added below are
        // the only ones the child sees.
        if (!text.starts_with("KS_TEST_RENAME_LIMIT=") && !text.starts_with("TMPDIR=")) {
            environment.push_back(text);
        }
    }
    environment.push_back("KS_TEST_RENAME_LIMIT=" + std::to_string(renames));
    // Its partial downloads stay in the test's folder when it is stopped.
    environment.push_back("TMPDIR=" + documents.parent_path().string());
    // These pointers refer into the strings of `environment`, which must not change from here
    // until execve. The list has to end with a null pointer.
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    // Local copies, because argv needs writable character pointers that stay valid until execve.
    std::string program = KS_HOT_UPDATE_CHILD;
    std::string manifest = bundleManifest.string();
    std::string storageArg = storage;
    std::string documentsArg = documents.string();
    char* argv[] = {program.data(), manifest.data(), storageArg.data(), documentsArg.data(),
                    nullptr};
    const pid_t child = fork();
    // In the child of a process with several threads only async-signal-safe calls are allowed.
    // execve and _exit are, and reading the prepared pointers allocates nothing.
    if (child == 0) {
        execve(program.c_str(), argv, envp.data());
        // Reached only if execve fails. _exit skips exit handlers and buffered output copied from
        // the parent, and 127 is a status the caller does not accept.
        _exit(127);
    }
    int status = 0;
    // A failed fork is tested first, so waitpid is not called with a negative id. A child ended by
    // a signal also gives -1.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Repeats the update from 2.0 to 3.0 with one more rename allowed each time, until a run gets
// through. This tries a stop at every rename in turn.
TEST_F(AssetsManagerTest, AnInstallStoppedAtAnyRenameLeavesOneWholeReleaseAndFinishesLater) {
    // Release 2.0 installed and stored; 3.0 changes a and c, adds d and drops b.
    _remote = {{"a", {"a", "a2"}}, {"b", {"b", "b2"}}, {"c", {"sub/c.txt", "c2"}}};
    serveRemote("2.0");
    makeManager()->update();
    ASSERT_TRUE(pumpUntilState(State::CURRENT)) << testing::PrintToString(_events);
    _manager = nullptr;
    const std::map<std::string, std::string> release2 = filesBelow(_storage);
    ASSERT_EQ(release2.size(), 4U); // a, b, sub/c.txt and the manifest
    _remote = {{"a", {"a", "a3"}}, {"c", {"sub/c.txt", "c3"}}, {"d", {"d", "d3"}}};
    // Emptied so that files of 2.0, such as `b`, cannot be served along with 3.0.
    fs::remove_all(_dir / "served");
    serveRemote("3.0");
    // Each round restores storage from this copy, because the round before has left it at 3.0.
    const fs::path snapshot = _dir / "release2";
    fs::copy(_storage, snapshot, fs::copy_options::recursive);

    const std::map<std::string, std::string> release3Files = {
        {"a", "a3"}, {"sub/c.txt", "c3"}, {"d", "d3"}};
    // The manifest is left out because the release it describes is checked through its version;
    // its text can differ, for instance by an updating mark.
    auto filesOf = [](std::map<std::string, std::string> files) {
        files.erase("project.manifest");
        return files;
    };
    bool finished = false;
    long stops = 0;
    // The limit of 200 only keeps the loop from running forever; `finished` is checked afterwards,
    // so reaching it fails the test.
    for (long renames = 0; renames < 200 && !finished; ++renames) {
        SCOPED_TRACE("stopped after " + std::to_string(renames) + " renames");
        // Clears the storage folder and the folders beside it, so a round cannot profit from what
        // an earlier one left.
        for (const char* folder : {"hot", "hot_temp", "hot_next", "hot_previous"}) {
            fs::remove_all(_dir / folder);
        }
        fs::copy(snapshot, _storage, fs::copy_options::recursive);
        // The child's marks of unfinished downloads would only delay its next run by a timer.
        fs::remove_all(_dir / "child");
        fs::create_directories(_dir / "child" / "Documents");
        // Documents of its own: marks of its unfinished downloads would delay this process's
        // on timers the pump here does not run.
        const int status = runStoppedUpdate(_dir / "bundle" / "project.manifest", _storage,
                                            _dir / "child" / "Documents", renames);
        // 0 means the update ran to its end and 86 that the rename limit stopped it. Anything
        // else, such as 127 or -1, says nothing about the install and ends the test.
        ASSERT_TRUE(status == 0 || status == 86) << status;
        finished = status == 0;
        stops += status == 86 ? 1 : 0;

        // A new manager reads one release, whole: its manifest and exactly its files.
        AssetsManagerEx* manager = makeManager();
        const std::string version = manager->getLocalManifest()->getVersion();
        ASSERT_TRUE(version == "2.0" || version == "3.0") << version;
        // Either release is acceptable after a stop, but the files must match the version just
        // read. A mix such as a3 beside c2 fails.
        EXPECT_EQ(filesOf(filesBelow(_storage)),
                  version == "2.0" ? filesOf(release2) : release3Files);
        if (finished) {
            EXPECT_EQ(version, "3.0");
        }

        // And the next update ends at 3.0.
        manager->update();
        ASSERT_TRUE(pumpUntilState(State::CURRENT)) << testing::PrintToString(_events);
        EXPECT_EQ(manager->getLocalManifest()->getVersion(), "3.0");
        EXPECT_EQ(filesOf(filesBelow(_storage)), release3Files);
        EXPECT_FALSE(fs::exists(_dir / "hot_next"));
        EXPECT_FALSE(fs::exists(_dir / "hot_previous"));
    }
    EXPECT_TRUE(finished);
    EXPECT_GE(stops, 3); // the downloads' saves, the staged manifest and the switch
}

#ifndef NDEBUG
// Built only without NDEBUG, as the failure it expects does not occur in builds that define it.
TEST_F(AssetsManagerTest, DeathTestChecksAndUpdatesOnAWorkerFail) {
    // This style runs the test program afresh for each death check instead of continuing in a
    // plain fork, which is unreliable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AssetsManagerEx* manager = makeManager();
    // The call dies in a child process, so the manager in this process is unchanged and can serve
    // the next check.
    EXPECT_DEATH(kstest::callOnWorker([manager] { manager->checkUpdate(); }),
                 kstest::onWorkerFailure("AssetsManagerEx::checkUpdate"));
    EXPECT_DEATH(kstest::callOnWorker([manager] { manager->update(); }),
                 kstest::onWorkerFailure("AssetsManagerEx::update"));
}
#endif

} // namespace
