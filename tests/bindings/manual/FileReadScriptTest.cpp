#include "tests/bindings/manual/KestrelManualTestSupport.h"

#include "kestrel/core/platform/ApplicationRegistry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using kstest::KestrelManualTest;

class FileReadScriptTest : public KestrelManualTest {
protected:
    void SetUp() override {
        KestrelManualTest::SetUp();
        defineCallbackCounter();
        run("var fu = jsb.FileUtils.getInstance(), answers = [];"
            "function keep(error, result) { countCallback();"
            "  answers.push({argc: arguments.length, error: error, result: result}); }");
    }
    std::string file(const std::string& relative, const std::string& content) {
        return writeBytes(relative, std::vector<uint8_t>(content.begin(), content.end()));
    }
    // Starts a read with the recording callback and waits for its answer; what the callback got
    // as JSON text, with the kind of the result.
    std::string answerOf(const std::string& method, const std::string& path) {
        const size_t before = std::stoul(text("answers.length"));
        run("fu." + method + "('" + path + "', keep);");
        // Never inside the call that started the read.
        EXPECT_EQ(std::stoul(text("answers.length")), before) << method << " " << path;
        const std::string wanted = std::to_string(before + 1);
        if (!runPostedUntil([&] { return text("answers.length") == wanted; })) return "<none>";
        return text("var a = answers[" + std::to_string(before) +
                    "]; a.argc + ' ' + JSON.stringify(a.error) + ' ' +"
                    "Object.prototype.toString.call(a.result) + ' ' + JSON.stringify("
                    "a.result instanceof ArrayBuffer ? Array.from(new Uint8Array(a.result)) :"
                    " a.result)");
    }
};

TEST_F(FileReadScriptTest, ReadsAnswerErrorFirstInALaterTick) {
    struct Case {
        const char* method;
        std::string path;
        const char* answer;
    };
    const Case cases[] = {
        {"readTextFile", file("t.txt", "caf\xc3\xa9\n"), "2 undefined [object String] \"café\\n\""},
        {"readTextFile", (_bundle / "missing.txt").string(),
         "2 \"readFile failed!\" [object Undefined] undefined"},
        {"readJsonFile", file("a.json", "[1, {\"b\": 2}]"),
         "2 undefined [object Array] [1,{\"b\":2}]"},
        {"readJsonFile", file("broken.json", "[1, "),
         "2 \"Parse json failed!\" [object Undefined] undefined"},
        // A lone value is no object: the script gets no plain value wrapped as one.
        {"readJsonFile", file("lone.json", "42"),
         "2 \"Parse json failed!\" [object Undefined] undefined"},
        {"readJsonFile", file("bad-utf8.json", "[\"\xff\"]"),
         "2 \"readFile failed!\" [object Undefined] undefined"},
        {"readDataFile", file("d.bin", std::string("\x01\x00\x02", 3)),
         "2 undefined [object ArrayBuffer] [1,0,2]"},
        {"readDataFile", file("empty.bin", ""), "2 undefined [object ArrayBuffer] []"},
        // A relative name goes through the search paths.
        {"readTextFile", "t.txt", "2 undefined [object String] \"café\\n\""},
    };
    for (const Case& c : cases) {
        kstest::CapturedLog log;
        const std::string answer = answerOf(c.method, c.path);
        const std::string printed = log.stop();
        EXPECT_EQ(answer, c.answer) << c.method << " " << c.path;
        if (c.path.find("bad-utf8") != std::string::npos) {
            EXPECT_NE(printed.find("UTF8ToUTF16 failed, file: " + c.path), std::string::npos)
                << printed;
        }
    }
    EXPECT_EQ(kstest::gCallbacks, 9);
}

TEST_F(FileReadScriptTest, RefusedAndEmptyReadsAnswerAtOnceOrNever) {
    // An empty path answers before the call returns, once.
    run("fu.readTextFile('', keep); var atOnce = answers.length;");
    EXPECT_EQ(text("atOnce + ' ' + answers[0].error + ' ' + typeof answers[0].result"),
              "1 Path is empty undefined");
    struct Case {
        const char* code;
        const char* line;
    };
    const Case refused[] = {
        {"fu.readTextFile('a.txt')", "wrong number of arguments: 1, was expecting 2"},
        {"fu.readDataFile(true, keep)", "Function: js_readFile_getParameters"},
        {"fu.readJsonFile('a.json', 5)", "Function: js_readFile_getParameters"},
        {"fu.readJsonFile('', {})", "Function: js_readFile_getParameters"},
    };
    for (const Case& c : refused) {
        const auto lines = logOf(c.code);
        EXPECT_TRUE(hasLine(lines, c.line)) << c.code << "\n" << joined(lines);
    }
    for (int i = 0; i < 5; ++i) runPosted();
    EXPECT_EQ(kstest::gCallbacks, 1);
}

TEST_F(FileReadScriptTest, ReadsPendingAtARestartNeverReachTheNextEngine) {
    const std::string path = file("slow.txt", std::string(1 << 20, 'x'));
    run("for (var i = 0; i < 8; ++i) fu.readTextFile('" + path + "', keep);");
    restartEngine();
    defineCallbackCounter();
    // The clean-up finished every queued read (the pool joins), so all hand-backs are posted.
    for (int i = 0; i < 5; ++i) runPosted();
    EXPECT_EQ(kstest::gCallbacks, 0);
}

TEST_F(FileReadScriptTest, WithoutAnEngineAReadIsDroppedOnItsWorker) {
    const std::string path = file("t.txt", "text");
    ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    _application = nullptr;
    kstest::CapturedLog log;
    run("fu.readTextFile('" + path + "', keep);");
    // The worker drops the result (plain data only; the callback stays on the main thread). The
    // clean-up waits for the pool's queued reads.
    restartEngine();
    const std::string printed = log.stop();
    EXPECT_NE(printed.find("jsb.fileUtils: no engine is running, a file read is dropped"),
              std::string::npos)
        << printed;
    EXPECT_EQ(kstest::gCallbacks, 0);
}

TEST_F(FileReadScriptTest, ListingFillsTheGivenArray) {
    const std::filesystem::path dir = _root / "tree";
    std::filesystem::create_directories(dir / "d");
    std::filesystem::create_directories(dir / ".hidden-dir");
    for (const auto& name : {"f", "d/g", ".h", ".hidden-dir/x"}) {
        std::ofstream(dir / name) << "1";
    }
    const std::string root = dir.string() + "/";
    run("var list = new Array(10).fill('old'); fu.listFilesRecursively('" + dir.string() +
        "', list);");
    const std::string listed = text("list.join('|')");
    std::vector<std::string> entries;
    for (size_t at = 0; at <= listed.size();) {
        const size_t end = std::min(listed.find('|', at), listed.size());
        entries.push_back(listed.substr(at, end - at));
        at = end + 1;
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{root + "d/", root + "d/g", root + "f"}));
    // A directory comes before what it holds.
    EXPECT_LT(listed.find(root + "d/|"), listed.find(root + "d/g"));

    EXPECT_EQ(text("var none = [1, 2]; fu.listFilesRecursively('" + root +
                   "nowhere', none);"
                   "none.length"),
              "0");
    const auto lines =
        logOf("var keepMe = {a: 1}; fu.listFilesRecursively('" + root + "', keepMe);");
    EXPECT_TRUE(hasLine(lines, "2nd argument should be an Array")) << joined(lines);
    EXPECT_EQ(text("JSON.stringify(keepMe)"), "{\"a\":1}");
}

} // namespace
