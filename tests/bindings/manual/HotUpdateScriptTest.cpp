/*
 * Drives the hot update classes from script: manifests and records, bad calls, version comparison,
 * event delivery, and complete updates with file verification. The base fixture writes a local
 * manifest at 1.0 and gives scripts the globals `bundle`, `storage` and `remote`. The flow fixture
 * adds an application with a scheduler and a release of two files. There control alternates: a
 * script starts a step, serveAll answers the pending downloads, and settle runs posted functions
 * until the manager reaches the expected state. ScriptedDownloads is one shared instance, so the
 * fixtures reset it around each test.
 */
#include "extensions/assets-manager/AssetsManagerEx.h"
#include "kestrel/bindings/auto/jsb_extension_auto.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/foundation/Scheduler.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "tests/support/SchedulerOnlyApplication.h"
#include "tests/support/ScriptedDownloader.h"
#include "tests/support/TempDir.h"
#include "tests/support/bindings/BindingHarness.h"

#include <gmock/gmock.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using ks::extension::AssetsManagerEx;
using kstest::BindingTest;
using kstest::ScriptedDownloads;

// Builds the JSON on one line and without single quotes, because SetUp pastes it into a
// single-quoted script string. The asset list is empty, so two results differ only in version and
// give an update with no files to fetch.
std::string manifestJson(const std::string& version) {
    return "{\"version\": \"" + version +
           "\", \"packageUrl\": \"http://127.0.0.1:1/pkg\", \"remoteManifestUrl\": "
           "\"http://127.0.0.1:1/project.manifest\", \"assets\": {}, \"searchPaths\": []}";
}

// A bundle manifest at 1.0 in a temporary folder; scripts hand the manager a remote 1.1.
class HotUpdateScriptTest : public BindingTest {
protected:
    HotUpdateScriptTest() { _registerCallbacks = {register_all_extension}; }
    // The manifest is on disk and the file utilities exist before the script engine starts, and
    // the globals are defined once it runs.
    void SetUp() override {
        ScriptedDownloads::install();
        ScriptedDownloads::instance().reset();
        _root = kstest::makeTempDir("ks-hot-update-script");
        ASSERT_FALSE(_root.empty());
        std::ofstream(_root / "project.manifest") << manifestJson("1.0");
        _files = std::make_unique<ks::FileUtilsApple>();
        BindingTest::SetUp();
        // `bundle` is the path of a file, while `remote` is the JSON text itself, handed to the
        // Manifest constructor together with a root. `storage` has no trailing slash; the manager
        // adds one, which the tests account for when they compare paths.
        run("var bundle = '" + (_root / "project.manifest").string() + "';var storage = '" +
            (_root / "hot").string() + "';var remote = '" + manifestJson("1.1") + "';");
    }
    // Reverses SetUp: scripts that may still own managers end before the downloads and file
    // utilities are taken away, and the folder goes last.
    void TearDown() override {
        BindingTest::TearDown();
        ScriptedDownloads::instance().reset();
        ScriptedDownloads::uninstall();
        _files.reset();
        std::filesystem::remove_all(_root);
    }
    // Does not convert: a script that yields a number or an array gives the marker text and so
    // fails the comparison. This is why the callers join their values or use JSON.stringify.
    static std::string text(const std::string& code) {
        se::Value value = run(code);
        return value.isString() ? value.toString() : "<not a string>";
    }

    std::filesystem::path _root;
    std::unique_ptr<ks::FileUtilsApple> _files;
};

TEST_F(HotUpdateScriptTest, ClassesAreInstalledOnJsb) {
    EXPECT_EQ(text("['EventAssetsManager', 'DownloadUnit', 'ManifestAsset', 'Manifest',"
                   " 'AssetsManager'].map(n => typeof jsb[n]).join()"),
              "function,function,function,function,function");
    // AssetDiff hangs on the Manifest constructor, not on jsb, so it is checked apart from the
    // list above.
    EXPECT_TRUE(run("typeof jsb.Manifest.AssetDiff === 'function' &&"
                    " typeof jsb.AssetsManager.create === 'function'")
                    .toBoolean());
}

TEST_F(HotUpdateScriptTest, ManifestsAndRecordsMadeByScripts) {
    // An empty manifest is not loaded, and setUpdating(true) has no effect on it: the flag still
    // reads false. JSON.stringify makes the empty strings visible, among them the single empty
    // search path.
    EXPECT_EQ(text("var m = new jsb.Manifest(); m.setUpdating(true);"
                   "[m.isLoaded(), JSON.stringify(m.getVersion()),"
                   " JSON.stringify(m.getSearchPaths()), m.isUpdating()].join()"),
              "false,\"\",[\"\"],false");
    // Given JSON text the manifest is loaded at once, and now the same setUpdating(true) call does
    // stick.
    EXPECT_EQ(text("var j = new jsb.Manifest(remote, '/r/'); j.setUpdating(true);"
                   "[j.isLoaded(), j.getVersion(), j.getManifestRoot(), j.isUpdating()].join()"),
              "true,1.1,/r/,true");
    // Records ignore constructor arguments; script-made assets are in no download (state 0).
    EXPECT_EQ(text("var a = new jsb.ManifestAsset(1, 2, 3);"
                   "JSON.stringify([a.md5, a.path, a.compressed, a.size, a.downloadState])"),
              "[\"\",\"\",false,0,0]");
    EXPECT_EQ(text("var d = new jsb.Manifest.AssetDiff(7); JSON.stringify([d.asset, d.type])"),
              "[{\"md5\":\"\",\"path\":\"\",\"compressed\":false,\"size\":0,"
              "\"downloadState\":0},0]");
    // The number 5 comes back as the string "5". Had it stayed a number, text() would have
    // returned its marker.
    EXPECT_EQ(text("var u = new jsb.DownloadUnit(); u.srcUrl = 5; u.srcUrl"), "5");
}

TEST_F(HotUpdateScriptTest, AssetDiffAssetIsACopyWrittenFieldByField) {
    // Sets up a full record, with the number 1 given for a boolean field. The next assignment
    // names only md5, so path 'p', size 4 and state 2 must survive it, and `compressed` reads back
    // as true.
    run("var d = new jsb.Manifest.AssetDiff(); d.asset = {md5: 'a', path: 'p', compressed: 1,"
        " size: 4, downloadState: 2}; d.asset.md5 = 'changed';");
    EXPECT_EQ(text("d.asset = {md5: 'x'}; JSON.stringify(d.asset)"),
              "{\"md5\":\"x\",\"path\":\"p\",\"compressed\":true,\"size\":4,"
              "\"downloadState\":2}");
    // A boolean path empties the path and fails, the other properties are still read.
    const auto lines = logOf("d.asset = {path: true, size: 9}");
    // The failed path is reported in the log only; the script goes on. Afterwards the path is
    // empty, size has become 9, and md5 keeps the "x" of the earlier assignment because this
    // object did not name it.
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    EXPECT_EQ(text("JSON.stringify([d.asset.path, d.asset.size, d.asset.md5])"), "[\"\",9,\"x\"]");
    // A wrapped asset is copied whole.
    EXPECT_EQ(text("var a = new jsb.ManifestAsset(); a.md5 = 'w'; d.asset = a;"
                   "[d.asset.md5, d.asset.path, d.asset.downloadState].join()"),
              "w,,0");
}

TEST_F(HotUpdateScriptTest, BadCallsLogAndLeaveStateAlone) {
    struct Case {
        const char* code;
        const char* line;
    };
    // Constructors report illegal arguments, a wrong count names the number given, and a value
    // that is not a function is refused by the callback setters. The lines that start with `am.`
    // need the valid manager created before the loop.
    const Case cases[] = {
        {"new jsb.AssetsManager(bundle)", "Illegal arguments for construction of AssetsManager"},
        {"new jsb.AssetsManager(bundle, storage, 5)",
         "Illegal arguments for construction of AssetsManager"},
        {"jsb.AssetsManager.create(bundle)", "wrong number of arguments: 1, was expecting 2"},
        {"am.loadLocalManifest()", "wrong number of arguments: 0"},
        {"am.loadLocalManifest(bundle, storage, 1)", "wrong number of arguments: 3"},
        {"am.setVerifyCallback(5)", "Error processing arguments"},
        {"am.setEventCallback({})", "Error processing arguments"},
        {"new jsb.Manifest(1, 2, 3)", "Illegal arguments for construction of Manifest"},
        {"new jsb.EventAssetsManager('e', null)",
         "Illegal arguments for construction of EventAssetsManager"},
    };
    run("var am = new jsb.AssetsManager(bundle, storage);");
    for (const Case& c : cases) {
        const auto lines = logOf(c.code);
        EXPECT_TRUE(hasLine(lines, c.line)) << c.code << "\n" << joined(lines);
    }
    // A refused call returns a value that scripts can test as false.
    EXPECT_FALSE(run("am.loadLocalManifest()").toBoolean());
    // The manager used for the refused calls still reads as a fresh one: state 1, no files, local
    // version 1.0. Asking twice for the local manifest has to give the same script object, since
    // === compares identity.
    EXPECT_EQ(text("[am.getState(), am.getTotalFiles(), am.getDownloadedFiles(),"
                   " am.getMaxConcurrentTask(), am.getStoragePath() === storage + '/',"
                   " am.getLocalManifest() === am.getLocalManifest(),"
                   " am.getLocalManifest().getVersion()].join()"),
              "1,0,0,32,true,true,1.0");
    // Null is accepted as the manager when an event code follows it. join() renders null and
    // undefined as nothing, which accounts for the leading comma in the expected text.
    EXPECT_EQ(text("var e = new jsb.EventAssetsManager('e', null, 3);"
                   "[e.getAssetsManagerEx(), e.getEventCode(), e.getTotalFiles(),"
                   " e.getDownloadedBytes(), e.getMessage() === ''].join()"),
              ",3,0,0,true");
}

// The version compare decides between "up to date" (4) and "new version" (3) for a local 1.0
// against a remote 1.1; a function that throws falls back to the numeric rule.
TEST_F(HotUpdateScriptTest, VersionCompareResultsAndAThrowingCompare) {
    struct Case {
        const char* compare;
        int event;
        // True where the compare function throws, which must show up in the log.
        bool logged;
    };
    // A negative result means the remote is newer. The string '1' and undefined both end as up to
    // date, so the result need not be a number. With null the numeric rule finds 1.0 below 1.1 and
    // gives event 3. The last function returns -2 only when it receives the local version first
    // and the remote second, so event 3 also proves the argument order.
    const Case cases[] = {
        {"() => '1'", 4, false},
        {"() => -1", 3, false},
        {"() => undefined", 4, false},
        {"() => { throw new Error('no'); }", 3, true},
        {"null", 3, false},
        {"(a, b) => a === '1.0' && b === '1.1' ? -2 : 0", 3, false},
    };
    for (const Case& c : cases) {
        // Each round replaces `am`, `events` and `thisOk`, so nothing carries over. `thisOk` can
        // only go from true to false: one event delivered with a different `this` is enough to
        // fail the case.
        run(std::string("var events = []; var thisOk = true;"
                        "var am = new jsb.AssetsManager(bundle, storage, ") +
            c.compare +
            ");"
            "am.setEventCallback(function (e) { thisOk = thisOk && this === am;"
            " events.push(e.getEventCode()); });");
        // The try block stops the compare function's exception here, so the state can still be
        // read afterwards.
        const auto lines =
            logOf("try { am.loadRemoteManifest(new jsb.Manifest(remote, '/r/')); } catch (e) {}");
        // Up to date is state 13, an update available 8.
        EXPECT_EQ(run("am.getState()").toDouble(), c.event == 4 ? 13.0 : 8.0) << c.compare;
        // The compare's exception reaches the calling script, so no event follows it.
        if (!c.logged) {
            EXPECT_EQ(text("events.join()"), std::to_string(c.event)) << c.compare;
        }
        EXPECT_TRUE(run("thisOk").toBoolean()) << c.compare;
        EXPECT_EQ(hasLine(lines, "version compare function failed"), c.logged) << c.compare << "\n"
                                                                               << joined(lines);
    }
    // The setter replaces the constructor's handle.
    run("var events = []; var am = new jsb.AssetsManager(bundle, storage, () => -1);"
        "am.setVersionCompareHandle(() => 1);"
        "am.setEventCallback(e => events.push(e.getEventCode()));"
        "am.loadRemoteManifest(new jsb.Manifest(remote, '/r/'));");
    // The constructor's function returns -1 and would have given event 3. Event 4 can only come
    // from the function set later, which returns 1.
    EXPECT_EQ(text("events.join()"), "4");
}

TEST_F(HotUpdateScriptTest, EventsGoToTheCallbackUntilItIsCleared) {
    // The callback is installed and cleared before the manifest is loaded, so the event that
    // loading would send has nowhere to go.
    run("var seen = []; var am = new jsb.AssetsManager(bundle, storage);"
        "am.setEventCallback(e => seen.push(e)); am.setEventCallback(null);"
        "am.loadRemoteManifest(new jsb.Manifest(remote, '/r/'));");
    EXPECT_EQ(run("seen.length").toDouble(), 0.0);
    // `seen` is still empty from the first half, so its length counts only what these two managers
    // deliver. Both load the same remote, yet a single event arrives and it names `second`.
    run("var first = new jsb.AssetsManager(bundle, storage); var second ="
        " new jsb.AssetsManager(bundle, storage); first.setEventCallback(e => seen.push(e));"
        "second.setEventCallback(e => seen.push(e));"
        "first.loadRemoteManifest(new jsb.Manifest(remote, '/r/'));"
        "second.loadRemoteManifest(new jsb.Manifest(remote, '/r/'));");
    // Only the newest manager sends; its event reads the manager live.
    EXPECT_EQ(text("[seen.length, seen[0].getAssetsManagerEx() === second,"
                   " isNaN(seen[0].getPercent()), isNaN(seen[0].getPercentByFile())].join()"),
              "1,true,true,true");
}

} // namespace

namespace {

// A manager made by create outlives its collected script object until the frame ends; its
// callbacks then run on a script object found or made for it, never on the freed one.
TEST_F(HotUpdateScriptTest, CallbacksOfAManagerWhoseScriptObjectWasCollected) {
    // `m` is local to a function that returns at once, so the script has no way left to reach the
    // manager's object. The callback sums up its checks in one boolean: the type of `this`, its
    // storage path, and that the event names the same object.
    run("var seen = []; (function () { var m = jsb.AssetsManager.create(bundle, storage);"
        " m.setEventCallback(function (e) { seen.push(this instanceof jsb.AssetsManager &&"
        " this.getStoragePath() === storage + '/' && e.getAssetsManagerEx() === this); });"
        "})();");
    kstest::engine()->garbageCollect();
    // The manager is reached from the native side alone, since asking for it in script would
    // itself create or find the wrapper under test.
    AssetsManagerEx* manager = AssetsManagerEx::getCurrentManager();
    ASSERT_NE(manager, nullptr);
    // The pointer holds a reference for the length of the test, so the manifest outlives the call
    // it is passed to.
    ks::IntrusivePtr<ks::extension::Manifest> remote(
        new ks::extension::Manifest(manifestJson("1.1"), "/r/"));
    EXPECT_TRUE(manager->loadRemoteManifest(remote.get()));
    // A single "true" means that the callback ran exactly once and that its three checks held.
    EXPECT_EQ(text("seen.join()"), "true");
    // No frame loop runs here, so the release that normally comes at the end of a frame is done by
    // hand.
    ks::PendingReleaseList::releaseAll();
}

} // namespace

namespace {

std::string md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest stores the digest's real size in `length`; the buffer is sized for the largest
    // digest. MD5 gives 16 bytes, hence 32 characters.
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static const char* const HEX = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, in lower case: a byte 0xA7 gives 0xA7 >> 4 = 10, 'a', then 0xA7 & 15 =
        // 7, '7'.
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 15];
    }
    return text;
}

// The remote 1.1 with two plain files; scripts drive the whole update, the test serves the
// downloads and runs what the task pool posts to the main thread.
class HotUpdateFlowScriptTest : public HotUpdateScriptTest {
protected:
    // The application, and with it the scheduler that settle uses, exists before the base fixture
    // starts the scripts.
    void SetUp() override {
        _application = ks::ApplicationRegistry::getInstance()
                           ->createApplication<kstest::SchedulerOnlyApplication>(0, nullptr);
        HotUpdateScriptTest::SetUp();
        std::string assets;
        // Writes one entry per file, with a comma before it unless it is the first. Digest and
        // size are computed from CONTENTS, so the manifest always agrees with what serveAll
        // delivers.
        for (const auto& [path, content] : CONTENTS) {
            assets += std::string(assets.empty() ? "" : ",") + "\"" + path + "\": {\"path\": \"" +
                      path + "\", \"md5\": \"" + md5Hex(content) +
                      "\", \"size\": " + std::to_string(content.size()) + "}";
        }
        // `release` is a manifest in JSON text like `remote`, but with files in it. `md5s` maps a
        // file name to its digest, so the verify callback can compare what it is given.
        run("var release = '{\"version\": \"1.1\", \"packageUrl\": \"http://127.0.0.1:1/pkg\","
            " \"remoteManifestUrl\": \"http://127.0.0.1:1/project.manifest\", \"assets\": {" +
            assets + "}, \"searchPaths\": []}'; var md5s = {'a.txt': '" +
            md5Hex(CONTENTS[0].second) + "', 'b.txt': '" + md5Hex(CONTENTS[1].second) + "'};");
    }
    void TearDown() override {
        HotUpdateScriptTest::TearDown();
        // The condition never holds, so this runs the posted functions for 20 rounds, at least 40
        // ms, and lets late results arrive while the scheduler still exists. The application may
        // be dropped only after that.
        settle([] { return false; }, 20);
        _application.reset();
        ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    }
    // Runs the posted results until `done` (bounded: a lost result fails the wait).
    bool settle(const std::function<bool()>& done, int rounds = 2500) {
        ks::Scheduler& scheduler = *_application->getEngine()->getScheduler();
        // The posted functions run before `done` is asked, so a result already waiting is seen
        // without a sleep. The default of 2500 rounds with 2 ms between them gives up after 5
        // seconds at the earliest.
        for (int i = 0; i < rounds; ++i) {
            scheduler.runPostedFunctions();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Evaluates the condition as script after each round of posted functions, so it may read
    // whatever the callbacks have just changed.
    bool settleUntil(const std::string& condition) {
        return settle([&] { return run(condition).toBoolean(); });
    }
    // Finishes every pending download with its file's content; the count served.
    static int serveAll() {
        int served = 0;
        for (const auto& task : ScriptedDownloads::instance().pending()) {
            for (const auto& [path, content] : CONTENTS) {
                // Matches by the end of the storage path, because the folder before it varies from
                // run to run. A task for another file is neither finished nor counted.
                if (task->storagePath.ends_with(path)) {
                    ScriptedDownloads::instance().succeed(
                        *task, std::vector<unsigned char>(content.begin(), content.end()));
                    ++served;
                }
            }
        }
        return served;
    }

    // The tests spell out figures that follow from these strings: both have 5 characters, so the
    // files show size 5 and the total is 10 bytes. SetUp also takes the two entries by index.
    static inline const std::pair<std::string, std::string> CONTENTS[] = {{"a.txt", "alpha"},
                                                                          {"b.txt", "beta!"}};
    // Dropped in TearDown before the registry releases its applications.
    std::shared_ptr<ks::BaseApplication> _application;
};

// Prepare, update, a file the verify callback refuses, then the failed files again.
TEST_F(HotUpdateFlowScriptTest, PrepareUpdateVerifyAndDownloadFailedAssets) {
    // `codes` skips a code equal to the one before it, so repeated progress events do not depend
    // on how often they fire. `failures` collects the text of code 7. The verify callback refuses
    // b.txt as long as `allowB` is false, and checks that files are examined in the "_temp" folder
    // beside the storage folder.
    run("var codes = [], failures = [], verified = [], allowB = false;"
        "var am = new jsb.AssetsManager(bundle, storage);"
        "am.setEventCallback(function (e) { var c = e.getEventCode();"
        " if (codes[codes.length - 1] !== c) codes.push(c);"
        " if (c === 7) failures.push(e.getAssetId() + ': ' + e.getMessage()); });"
        "am.setVerifyCallback(function (path, asset) {"
        " verified.push([this === am, path === storage + '_temp/' + asset.path,"
        "  asset.md5 === md5s[asset.path], asset.path, asset.compressed, asset.size].join());"
        " return asset.path !== 'b.txt' || allowB; });"
        "am.loadRemoteManifest(new jsb.Manifest(release, '/r/'));");
    // State 8 is reached by loading the remote manifest alone, and no files are counted until the
    // update is prepared.
    EXPECT_EQ(text("[am.getState(), am.getTotalFiles(), am.getDownloadedFiles()].join()"), "8,0,0");

    run("am.prepareUpdate();");
    // The state changes only once posted functions have run, so it has to be waited for. Then both
    // files and their 5 + 5 = 10 bytes are known.
    ASSERT_TRUE(settleUntil("am.getState() === 10")) << run("am.getState()").toDouble();
    EXPECT_EQ(text("[am.getTotalFiles(), am.getDownloadedFiles(), am.getTotalBytes()].join()"),
              "2,0,10");
    EXPECT_TRUE(ScriptedDownloads::instance().pending().empty()); // preparing fetches nothing

    // Clearing `codes` first makes the later checks speak of this update alone.
    run("codes = []; am.update();");
    // Both downloads are already pending when update() returns, so no wait is needed before
    // serving them.
    EXPECT_EQ(serveAll(), 2);
    ASSERT_TRUE(settleUntil("am.getState() === 14")) << text("codes.join()");
    // Each file is verified once, after its md5 matched; the refused one fails the update.
    EXPECT_EQ(text("verified.sort().join(' | ')"),
              "true,true,true,a.txt,false,5 | true,true,true,b.txt,false,5");
    EXPECT_EQ(text("failures.join()"), "b.txt: Asset file verification failed after downloaded");
    EXPECT_THAT(text("codes.join()"), testing::EndsWith("9")) << text("codes.join()");
    // A failed file waits no longer.
    EXPECT_EQ(text("[am.getTotalFiles(), am.getDownloadedFiles()].join()"), "2,2");

    // `verified` is emptied as well, so the check below shows that a.txt is not verified a second
    // time.
    run("codes = []; verified = []; allowB = true; am.downloadFailedAssets();");
    EXPECT_EQ(serveAll(), 1); // only the failed file is fetched again
    ASSERT_TRUE(settleUntil("am.getState() === 13")) << text("codes.join()");
    EXPECT_EQ(text("verified.join()"), "true,true,true,b.txt,false,5");
    EXPECT_THAT(text("codes.join()"), testing::EndsWith("6,8")) << text("codes.join()");
    EXPECT_EQ(text("am.getLocalManifest().getVersion()"), "1.1");
    // Read from the storage folder itself, not from "hot_temp": the file accepted on the second
    // attempt has really been put in place.
    std::ifstream installed(_root / "hot" / "b.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(installed)), {}), "beta!");
}

// What the verify function returns decides, converted as a bool: a throw counts as false.
TEST_F(HotUpdateFlowScriptTest, VerifyResultsAreReadAsBooleans) {
    struct Case {
        const char* verify;
        bool accepted;
    };
    const Case cases[] = {
        {"() => true", true},  {"() => 2", true},
        {"() => 0", false},    {"() => undefined", false},
        {"() => null", false}, {"() => { throw new Error('verify broke'); }", false},
        {"null", true}, // no verify callback: every file with its md5 counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verify);
        // Drops tasks of the previous case, which the wait for pending downloads below could
        // otherwise mistake for new ones.
        ScriptedDownloads::instance().reset();
        run(std::string("var am = new jsb.AssetsManager(bundle, storage);"
                        "am.setVerifyCallback(") +
            c.verify + "); am.loadRemoteManifest(new jsb.Manifest(release, '/r/')); am.update();");
        // update() is called here without prepareUpdate(), so the downloads appear only after
        // posted work has run, unlike in the test above.
        ASSERT_TRUE(settle([] { return !ScriptedDownloads::instance().pending().empty(); }));
        EXPECT_EQ(serveAll(), 2);
        // Waits for either end state, so a wrong verdict shows at once as a wrong state instead of
        // using up the wait.
        ASSERT_TRUE(settleUntil("am.getState() === 13 || am.getState() === 14"));
        EXPECT_EQ(run("am.getState()").toDouble(), c.accepted ? 13.0 : 14.0);
        // The next case starts from the bundle again.
        run("am = null;");
        // An accepted case leaves version 1.1 installed in `hot`, and files under verification
        // live in `hot_temp`. Left in place, they would carry over to the next manager, which uses
        // the same storage path.
        std::filesystem::remove_all(_root / "hot");
        std::filesystem::remove_all(_root / "hot_temp");
    }
}

} // namespace
