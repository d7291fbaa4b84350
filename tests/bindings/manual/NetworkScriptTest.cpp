/*
 * Runs script snippets against the downloader bindings and plays the network's part by hand. A
 * task that a script creates is looked up by its URL in ScriptedDownloads, which is then told to
 * report progress, success or failure on it. The outcome is read from script arrays filled by the
 * callbacks, from the captured log, from the native objects behind the script ones, and from the
 * root count of the downloader's script object. ScriptedDownloads is one shared instance, so the
 * fixture installs and resets it before the base setup and removes it after the base teardown.
 */
#include "kestrel/bindings/auto/jsb_network_auto.h"
#include "kestrel/bindings/manual/jsb_network_manual.h"
#include "kestrel/network/Downloader.h"
#include "tests/support/ScriptedDownloader.h"
#include "tests/support/bindings/BindingHarness.h"

#include <gmock/gmock.h>

#include <string>

namespace {

using ks::network::Downloader;
using ks::network::DownloadTask;
using kstest::BindingTest;
using kstest::ScriptedDownloads;

// Wraps each test in a fresh set of scripted downloads. The static helpers read script results in
// forms that a test can compare directly.
class NetworkScriptTest : public BindingTest {
protected:
    // The list is filled in the constructor because gtest calls SetUp after it, so the base setup
    // already finds both registrations.
    NetworkScriptTest() {
        _registerCallbacks = {register_all_network, register_all_network_manual};
    }
    void SetUp() override {
        // Installed before the base setup, so that the scripted downloads are in place before any
        // script can construct a downloader. The reset gives the test an empty record of tasks.
        ScriptedDownloads::install();
        ScriptedDownloads::instance().reset();
        BindingTest::SetUp();
    }
    void TearDown() override {
        // The reverse of SetUp: the base teardown runs while the scripted downloads are still
        // installed, so whatever it ends still meets them and not a real transfer.
        BindingTest::TearDown();
        ScriptedDownloads::instance().reset();
        ScriptedDownloads::uninstall();
    }
    static std::string text(const std::string& code) {
        se::Value value = run(code);
        // A result of another type gives a marker instead of being converted, so a script that
        // yields a number or undefined fails the comparison visibly. Scripts therefore end in
        // join() or another string expression.
        return value.isString() ? value.toString() : "<not a string>";
    }
    // The object's roots, less the one of the value that reads it.
    static uint32_t roots(const std::string& code) {
        se::Value value = run(code);
        // With two pending tasks and a value that roots the object itself, the count is 3 and the
        // result 2. The code must yield an object, since toObject() is used without a check.
        return value.toObject()->getRootCount() - (value.isAutoRooted() ? 1 : 0);
    }
    // Finds a task by its URL, so tasks alive in the same test need different URLs. Callers that
    // dereference the result at once rely on the script having created that task before.
    static std::shared_ptr<const DownloadTask> task(const std::string& url) {
        return ScriptedDownloads::instance().findByURL(url);
    }
};

TEST_F(NetworkScriptTest, HintsAndConstructionUseTheDefaultsAndRefuseBadForms) {
    // The argument 1 has no effect: the hints still hold the defaults.
    EXPECT_EQ(
        text("var h = new jsb.DownloaderHints(1); "
             "[h.countOfMaxProcessingTasks, h.timeoutInSeconds, h.tempFileNameSuffix].join()"),
        "6,45,.tmp");
    struct Case {
        const char* code;
        uint32_t count, timeout;
        const char* suffix;
    };
    // A missing or null option keeps its default: with a count of 2 and a null timeout, the
    // timeout stays 45. A hints object works like a plain one, and the number 3 assigned to its
    // suffix arrives as the text "3".
    const Case cases[] = {
        {"new jsb.Downloader()", 6, 45, ".tmp"},
        {"new jsb.Downloader({})", 6, 45, ".tmp"},
        {"new jsb.Downloader(null)", 6, 45, ".tmp"},
        {"new jsb.Downloader({countOfMaxProcessingTasks: 2, timeoutInSeconds: null})", 2, 45,
         ".tmp"},
        {"var hh = new jsb.DownloaderHints(); hh.timeoutInSeconds = 9; "
         "hh.tempFileNameSuffix = 3; new jsb.Downloader(hh)",
         6, 9, "3"},
    };
    for (const Case& c : cases) {
        auto* downloader = native<Downloader>(c.code);
        // An assertion, because the checks below dereference the pointer; the streamed code tells
        // which case failed.
        ASSERT_NE(downloader, nullptr) << c.code;
        EXPECT_EQ(downloader->getHints().countOfMaxProcessingTasks, c.count) << c.code;
        EXPECT_EQ(downloader->getHints().timeoutInSeconds, c.timeout) << c.code;
        EXPECT_EQ(downloader->getHints().tempFileNameSuffix, c.suffix) << c.code;
    }
    // Three ways to be refused: an option of the wrong type, one argument too many, and an
    // argument that is neither an object nor null.
    for (const char* refused : {"new jsb.Downloader({tempFileNameSuffix: true})",
                                "new jsb.Downloader({}, {})", "new jsb.Downloader(5)"}) {
        kstest::CapturedLog log;
        se::Value value = run(refused);
        const auto lines = kstest::logLines(log.stop());
        // A refused construction still hands the script an object, but one with no native
        // downloader behind it.
        EXPECT_EQ(value.toObject()->getPrivateObject(), nullptr) << refused;
        EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of Downloader"))
            << refused << "\n"
            << joined(lines);
    }
}

TEST_F(NetworkScriptTest, TaskTextsAndHeaderConvertAndMerge) {
    // The constructor takes arguments and ignores them; the task starts out like one made with
    // none.
    run("var t = new jsb.DownloadTask(1, 2);");
    // The qualification is needed: the variable's own name is in scope from its declarator on and
    // hides the inherited template of that name.
    auto* native = BindingTest::native<DownloadTask>("t");
    ASSERT_NE(native, nullptr);
    struct Case {
        const char* value;
        const char* stored;
        bool fails;
    };
    // Numbers are stored as text with up to 17 significant digits, which is why 0.1 becomes
    // 0.10000000000000001. Null counts as an empty text and is no error. A boolean or an object is
    // an error, yet it still leaves the field empty rather than keeping the old text.
    const Case cases[] = {
        {"5", "5", false},   {"0.1", "0.10000000000000001", false},
        {"'x'", "x", false}, {"null", "", false},
        {"true", "", true},  {"({})", "", true},
    };
    for (const char* field : {"identifier", "requestURL", "storagePath"}) {
        for (const Case& c : cases) {
            // Starting from a known text shows that an empty result was written by the assignment
            // under test and was not there before.
            run(std::string("t.") + field + " = 'before'");
            const auto lines = logOf(std::string("t.") + field + " = " + c.value);
            EXPECT_EQ(text(std::string("t.") + field), c.stored) << field << " = " << c.value;
            EXPECT_EQ(hasLine(lines, "Error processing arguments"), c.fails)
                << field << " = " << c.value << "\n"
                << joined(lines);
        }
    }
    // Assigning a header merges into the stored one. The first object brings a and n, the second
    // adds b without removing them, and null changes nothing, which leaves three entries. The
    // boolean is stored as an empty value under its key.
    run("t.header = {a: 'x', n: 2}; t.header = {b: true}; t.header = null;");
    EXPECT_EQ(native->header.size(), 3U);
    EXPECT_EQ(native->header.at("a"), "x");
    EXPECT_EQ(native->header.at("n"), "2");
    EXPECT_EQ(native->header.at("b"), "");
    // Reading the property builds a new script object, so two reads are never identical and hd is
    // a snapshot of the native header.
    EXPECT_EQ(text("var hd = t.header; [hd.a, hd.n, hd.b === '', t.header !== hd].join()"),
              "x,2,true,true");
    EXPECT_TRUE(hasLine(logOf("t.header = 4"), "Error processing arguments"));
}

TEST_F(NetworkScriptTest, CallbackPropertiesAreWriteOnlyAndKeepTheirFunctionOnBadValues) {
    run("var d = new jsb.Downloader(); var calls = [];"
        "d.onTaskProgress = function (t, a, b, c) { calls.push('first'); };");
    // Reading one of the four generated properties yields undefined and logs a conversion error
    // that names the getter.
    for (const char* name :
         {"onDataTaskSuccess", "onFileTaskSuccess", "onTaskProgress", "onTaskError"}) {
        kstest::CapturedLog log;
        se::Value value = run(std::string("d.") + name);
        const auto lines = kstest::logLines(log.stop());
        EXPECT_TRUE(value.isUndefined()) << name;
        EXPECT_TRUE(hasLine(lines, "E/ Can not convert C++ const lambda to JS object"))
            << name << "\n"
            << joined(lines);
        EXPECT_TRUE(
            hasLine(lines, std::string("Function: js_ks_network_Downloader_") + name + "_get"))
            << joined(lines);
    }
    // The manual property exists on the object, which the in operator shows, and also reads as
    // undefined.
    EXPECT_TRUE(run("'onProgress' in d && d.onProgress === undefined").toBoolean());

    // Covers the generated property, its manual counterpart and the setter method. All of them
    // must refuse a value that is no function.
    for (const char* bad :
         {"d.onTaskProgress = 5", "d.onProgress = {}", "d.setOnTaskProgress('f')"}) {
        const auto lines = logOf(bad);
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << bad << "\n" << joined(lines);
    }
    EXPECT_TRUE(
        hasLine(logOf("d.setOnTaskProgress()"), "wrong number of arguments: 0, was expecting 1"));
    // The function installed at the start must still be the one called, although three bad values
    // have been offered since.
    run("var t = d.createDownloadTask('http://h/p', '/tmp/p');");
    ScriptedDownloads::instance().progress(*task("http://h/p"), 1, 1, 4);
    EXPECT_EQ(text("calls.join()"), "first");

    // Both property names and the setter method share one slot: this function replaces the one set
    // through onTaskProgress, so 'first' is not pushed again. It also records that it is called
    // with the downloader as this.
    run("d.onProgress = function (t, a, b, c) { calls.push([this === d, a, b, c].join(':')); };");
    ScriptedDownloads::instance().progress(*task("http://h/p"), 2, 3, 4);
    // Null is a valid value here and removes the function, so the third progress report leaves no
    // entry.
    run("d.setOnTaskProgress(null);");
    ScriptedDownloads::instance().progress(*task("http://h/p"), 1, 4, 4);
    EXPECT_EQ(text("calls.join()"), "first,true:2:3:4");
}

TEST_F(NetworkScriptTest, CallbacksGetAFreshTaskRecordAndTheirValues) {
    // Each callback writes what it received into seen or records, so that the order and the values
    // can be compared after the native side has reported.
    run("var d = new jsb.Downloader(); var seen = []; var records = [];"
        "d.onTaskProgress = function (t) { records.push(t); };"
        "d.onDataTaskSuccess = function (t, data) { seen.push('data ' + (data instanceof "
        "Uint8Array) + ' ' + data.length); };"
        "d.onSuccess = function (t) { records.push(t); seen.push('ok ' + [t.identifier, "
        "t.requestURL, t.storagePath, 'header' in t, this === d].join('|')); };"
        "d.onError = function (t, code, inner, message) { seen.push('error ' + [t.identifier, "
        "code, inner, message].join('|')); };"
        "d.createDownloadTask('http://h/a', '/tmp/a', 'ida');"
        "d.createDownloadTask('http://h/b', '/tmp/b', 'idb');");
    auto& downloads = ScriptedDownloads::instance();
    // The progress report and the success below concern the same task, and each of them pushes the
    // record it was given.
    downloads.progress(*task("http://h/a"), 1, 1, 2);
    downloads.succeed(*task("http://h/a"), {});
    downloads.fail(*task("http://h/b"), -2, 404, "not found");
    // The record passed to onSuccess carries the identifier, URL and storage path but has no
    // header member. The error callback gets both codes and the message after the record.
    EXPECT_EQ(text("seen.join('\\n')"),
              "ok ida|http://h/a|/tmp/a|false|true\n"
              "error idb|-2|404|not found");
    // Two callbacks for one task received two different objects, so a script cannot recognise a
    // task by comparing records.
    EXPECT_TRUE(run("records.length === 2 && records[0] !== records[1]").toBoolean());

    // A data task, started natively, reaches the generated data callback with a copy.
    auto* downloader = native<Downloader>("d");
    ASSERT_NE(downloader, nullptr);
    downloader->createDataTask("http://h/data");
    downloads.succeed(*task("http://h/data"), {1, 2, 3});
    // Index 2 because the success and the error above already filled the first two places. The
    // three native bytes arrive as a Uint8Array of length 3.
    EXPECT_EQ(text("seen[2]"), "data true 3");
}

TEST_F(NetworkScriptTest, CreateDownloadTaskFormsConvertTheirArguments) {
    struct Case {
        const char* call;
        const char* url;
        const char* identifier;
        const char* header; // "k=v;" pairs, sorted
    };
    // The third argument may be an identifier or a header object. The number 9 in that place is
    // neither and is ignored without failing the call, while 7 as the fourth argument becomes the
    // identifier "7". Header values convert as in the task's own property, so true ends up empty.
    const Case cases[] = {
        {"d.createDownloadTask('http://h/1', '/tmp/1')", "http://h/1", "", ""},
        {"d.createDownloadTask('http://h/2', '/tmp/2', 'id')", "http://h/2", "id", ""},
        {"d.createDownloadTask('http://h/3', '/tmp/3', 9)", "http://h/3", "", ""},
        {"d.createDownloadTask('http://h/4', '/tmp/4', {s: 'x', n: 2, b: true})", "http://h/4", "",
         "b=;n=2;s=x;"},
        {"d.createDownloadFileTask('http://h/5', '/tmp/5', {s: 'x'}, 7)", "http://h/5", "7",
         "s=x;"},
        {"d.createDownloadTask(123, '/tmp/6')", "123", "", ""},
    };
    run("var d = new jsb.Downloader();");
    for (const Case& c : cases) {
        se::Value result = run(c.call);
        auto found = task(c.url);
        ASSERT_NE(found, nullptr) << c.call;
        EXPECT_EQ(found->identifier, c.identifier) << c.call;
        // Copied into an ordered map so that the expected text does not depend on the iteration
        // order of the task's header.
        std::map<std::string, std::string> sorted(found->header.begin(), found->header.end());
        std::string header;
        for (const auto& [k, v] : sorted) header += k + "=" + v + ";";
        EXPECT_EQ(header, c.header) << c.call;
        ASSERT_TRUE(result.isObject()) << c.call;
        // The script object returned wraps the very task that the transfer holds, not a copy of
        // it.
        EXPECT_EQ(result.toObject()->findTypedPrivateData<DownloadTask>(), found.get()) << c.call;
    }
    // None of the six tasks has ended, and each holds one root on the downloader.
    EXPECT_EQ(roots("d"), 6U);

    // Refused calls: no task, no callback, no root.
    run("var errors = []; d.onError = function (t, c, i, m) { errors.push([c, i, m].join('|')); "
        "};");
    // The baseline for the refused calls below: createdCount() must not move from here.
    const size_t created = ScriptedDownloads::instance().createdCount();
    struct Refused {
        const char* call;
        const char* line;
    };
    // These fail while the arguments are being converted, before a task exists. That is why the
    // error callback stays silent and no root is taken.
    const Refused refused[] = {
        {"d.createDownloadTask('x')", "wrong number of arguments: 1, was expecting 3"},
        {"d.createDownloadTask(true, '/tmp/x')", "createDownloadTask : Error processing arguments"},
        {"d.createDownloadTask('http://h/x', '/tmp/x', {}, true)",
         "createDownloadTask : Error processing arguments"},
        {"d.createDownloadTask('http://h/x', '/tmp/x', 5, 'id')",
         "createDownloadTask : Error processing arguments"},
    };
    for (const Refused& r : refused) {
        const auto lines = logOf(r.call);
        EXPECT_TRUE(hasLine(lines, r.line)) << r.call << "\n" << joined(lines);
    }
    EXPECT_EQ(ScriptedDownloads::instance().createdCount(), created);
    EXPECT_EQ(text("errors.join()"), "");
    EXPECT_EQ(roots("d"), 6U);

    // An empty url reports through the error callback before null comes back; a boolean url in
    // the three-argument form does the same, then fails.
    EXPECT_TRUE(run("var r = d.createDownloadTask('', '/tmp/e'); r === null && errors.length === 1")
                    .toBoolean());
    const auto lines = logOf("d.createDownloadTask(true, '/tmp/e', 'id')");
    EXPECT_TRUE(hasLine(lines, "createDownloadTask : Error processing arguments")) << joined(lines);
    // One entry comes from the empty URL and one from the boolean, which reached the native call
    // as an empty text.
    EXPECT_EQ(text("errors.join()"),
              "-1|0|URL or storage path is empty.,-1|0|URL or storage path is empty.");
    // A task that could not start must not leave a root behind, or the downloader would never be
    // collected.
    EXPECT_EQ(roots("d"), 6U);
}

TEST_F(NetworkScriptTest, PendingTasksRootTheDownloaderWhoeverInstalledTheCallbacks) {
    auto& downloads = ScriptedDownloads::instance();
    // The manual setters, the generated properties, or nothing at all.
    for (const char* setup : {"d.setOnFileTaskSuccess(function () {});",
                              "d.onFileTaskSuccess = function () {}; d.onTaskError = null;", ""}) {
        run(std::string("var d = new jsb.Downloader();") + setup +
            "d.createDownloadTask('http://h/1', '/tmp/1'); d.createDownloadTask('http://h/2', "
            "'/tmp/2');");
        // One root per pending task. It is given back when the task ends, whether by success or by
        // failure, so the count goes 2, 1, 0.
        EXPECT_EQ(roots("d"), 2U) << setup;
        downloads.succeed(*task("http://h/1"), {});
        EXPECT_EQ(roots("d"), 1U) << setup;
        downloads.fail(*task("http://h/2"), -1, 0, "gone");
        EXPECT_EQ(roots("d"), 0U) << setup;
        // The next round uses the same URLs, so this round's tasks must be cleared before they are
        // looked up again.
        downloads.reset();
    }
}

TEST_F(NetworkScriptTest, AbortEndsARunningTaskOnceAndRefusesOtherValues) {
    run("var d = new jsb.Downloader(); var ends = [];"
        "d.onError = function (t, c, i, m) { ends.push([t.requestURL, c, i, m].join('|')); };"
        "var t = d.createDownloadTask('http://h/a', '/tmp/a');");
    // The second abort is given a task that was never started. It is accepted and has no effect,
    // so ends holds a single entry.
    run("d.abort(t); d.abort(new jsb.DownloadTask());");
    // An abort reaches the script through the error callback, with fixed codes and message, and
    // releases the root like any other end.
    EXPECT_EQ(text("ends.join()"), "http://h/a|-3|-4|downloadFile:abort");
    EXPECT_EQ(roots("d"), 0U);
    // Undefined and null are refused here, as is an object that wraps a different native type.
    for (const char* bad :
         {"d.abort(undefined)", "d.abort(null)", "d.abort(new jsb.DownloaderHints())"}) {
        EXPECT_TRUE(hasLine(logOf(bad), "Error processing arguments")) << bad;
    }
    EXPECT_TRUE(hasLine(logOf("d.abort()"), "wrong number of arguments: 0, was expecting 1"));
}

TEST_F(NetworkScriptTest, ATaskSharedWithItsTransferCannotBeChanged) {
    run("var d = new jsb.Downloader(); var t = d.createDownloadTask('http://h/a', '/tmp/a', "
        "'id');");
    // From creation on, the script's task and the transfer's are the same native object. The
    // setters must therefore refuse, or a script could redirect a running download.
    for (const char* write : {"t.storagePath = '/elsewhere'", "t.identifier = 'other'",
                              "t.requestURL = 'x'", "t.header = {a: 1}"}) {
        EXPECT_TRUE(hasLine(logOf(write), "Error processing arguments")) << write;
    }
    // Checked on the native task and again through the script getters, so that neither side shows
    // a value the other lacks.
    auto found = task("http://h/a");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->storagePath, "/tmp/a");
    EXPECT_EQ(found->identifier, "id");
    EXPECT_TRUE(found->header.empty());
    EXPECT_EQ(text("[t.requestURL, t.storagePath, t.identifier].join()"), "http://h/a,/tmp/a,id");
}

TEST_F(NetworkScriptTest, AFunctionHeldOnlyByTheDownloaderSurvivesCollection) {
    run("var d = new jsb.Downloader(); var count = 0;"
        "d.onTaskProgress = function () { ++count; };"
        "d.createDownloadTask('http://h/a', '/tmp/a');");
    // No script variable refers to the progress function, so the downloader's hold is all that
    // keeps it from this collection. The second collection shows that the hold outlasts a call.
    collectGarbage();
    ScriptedDownloads::instance().progress(*task("http://h/a"), 1, 1, 1);
    collectGarbage();
    ScriptedDownloads::instance().progress(*task("http://h/a"), 1, 2, 2);
    EXPECT_EQ(run("count").toDouble(), 2.0);
}

} // namespace
