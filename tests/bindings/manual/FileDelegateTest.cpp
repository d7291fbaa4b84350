#include "kestrel/bindings/manual/jsb_global_init.h"
#include "tests/bindings/manual/ManualTestSupport.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

using kstest::CapturedLog;
using testing::HasSubstr;

namespace {

class FileDelegateTest : public kstest::BundleScriptTest {
protected:
    const se::ScriptEngine::FileOperationDelegate& delegate() {
        return kstest::manualEngine()->getFileOperationDelegate();
    }
    std::string readBytes(const std::string& path) {
        std::string got = "<not called>";
        delegate().onReadFileBytes(path, [&got](const uint8_t* bytes, size_t size) {
            got.assign(reinterpret_cast<const char*>(bytes), size);
        });
        return got;
    }
};

const char* const DECRYPT_FAILED =
    "[ERROR]: [SE_ERROR]  (kestrel/bindings/manual/jsb_global_init, ";

} // namespace

TEST_F(FileDelegateTest, EncryptedTwinIsPreferredAndDecrypted) {
    jsb_set_script_key("sesame");
    write("main.js", "'plain'");
    const std::string twin = writeBytes("main.jsc", kstest::encryptScript("'from jsc'", "sesame"));
    writeBytes("src/zipped.jsc", kstest::encryptScript("'inflated'", "sesame", true));

    EXPECT_EQ(delegate().onGetStringFromFile("main.js"), "'from jsc'");
    EXPECT_EQ(readBytes("main.js"), "'from jsc'");
    EXPECT_EQ(delegate().onResolveFullPath("main.js"), twin);
    EXPECT_EQ(delegate().onGetStringFromFile("src/zipped.js"), "'inflated'");
    EXPECT_EQ(readBytes("src/zipped.js"), "'inflated'");
    // Existence is about the path itself: the twin plays no part.
    EXPECT_TRUE(delegate().onCheckFileExists("main.js"));
    EXPECT_FALSE(delegate().onCheckFileExists("src/zipped.js"));
    // A path without an extension has its twin beside it too.
    writeBytes("data.jsc", kstest::encryptScript("'data'", "sesame"));
    EXPECT_EQ(delegate().onGetStringFromFile("data"), "'data'");

    // runScript wants the plain file but runs what the delegate reads: the twin.
    se::Value result;
    EXPECT_TRUE(kstest::manualEngine()->runScript("main.js", &result));
    EXPECT_EQ(result.toString(), "from jsc");
}

TEST_F(FileDelegateTest, PlainFilesAndMissingFiles) {
    write("plain.js", "1 + 1");
    EXPECT_EQ(delegate().onGetStringFromFile("plain.js"), "1 + 1");
    EXPECT_EQ(readBytes("plain.js"), "1 + 1");
    EXPECT_EQ(delegate().onResolveFullPath("plain.js"), (_bundle / "plain.js").string());
    EXPECT_EQ(readBytes("none.js"), ""); // still handed over, empty

    CapturedLog capture;
    EXPECT_EQ(delegate().onGetStringFromFile("none.js"), "");
    EXPECT_THAT(capture.stop(),
                HasSubstr("[ERROR]: E/ ScriptEngine::onGetStringFromFile none.js not found, "
                          "possible missing file.\n"));
}

TEST_F(FileDelegateTest, UndecryptableTwinGivesTheErrorLineAndNoText) {
    jsb_set_script_key("right");
    const std::vector<uint8_t> good = kstest::encryptScript("'secret text'", "right");
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"wrong key", kstest::encryptScript("'secret text'", "wrong")},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"four bytes", {1, 2, 3, 4}},
        {"empty", {}},
        {"gzip that does not inflate",
         kstest::encryptScript(std::string("\x1f\x8b\x08\x00garbage", 11), "right")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string twin = writeBytes("bad.jsc", c.bytes);
        write("bad.js", "'plain is not a fall-back'");
        CapturedLog capture;
        EXPECT_EQ(delegate().onGetStringFromFile("bad.js"), "");
        EXPECT_EQ(readBytes("bad.js"), "<not called>");
        EXPECT_FALSE(kstest::manualEngine()->runScript("bad.js"));
        const std::string out = capture.stop();
        EXPECT_THAT(out, HasSubstr(DECRYPT_FAILED));
        EXPECT_THAT(out, HasSubstr("): Can't decrypt code for bad.jsc\n"));
        EXPECT_THAT(out, HasSubstr("E/ ScriptEngine::runScript script bad.js, buffer is empty!\n"));
    }
}

TEST_F(FileDelegateTest, RunScriptOfAMissingFileIsAScriptError) {
    EXPECT_FALSE(kstest::manualEngine()->runScript("gone/it's \"quoted\"\\.js"));
    ASSERT_EQ(_messages.size(), 1U);
    // The quotes and the backslash arrive as they are: the path cannot change the thrown code.
    EXPECT_EQ(_messages[0],
              "Error: Failed to require file 'gone/it's \"quoted\"\\.js', not found!\n");
}

TEST_F(FileDelegateTest, CodeCacheRunsLikeItsSource) {
    // 1234 characters: the placeholder must have exactly the source's length.
    std::string source = "var total = 0; for (var i = 0; i < 10; ++i) total += i; ";
    source += "/*" + std::string(1234 - source.size() - 4 - 6, '.') + "*/";
    source += "total;";
    ASSERT_EQ(source.size(), 1234U);
    write("game.js", source);
    const std::string cachePath = (_root / "cache/game.bc").string();

    se::Value fromSource;
    ASSERT_TRUE(kstest::manualEngine()->runScript("game.js", &fromSource));
    ASSERT_TRUE(kstest::manualEngine()->generateByteCode("game.js", cachePath));
    std::ifstream file(cachePath, std::ios::binary);
    std::vector<uint8_t> cache((std::istreambuf_iterator<char>(file)), {});
    ASSERT_GE(cache.size(), 16U);
    EXPECT_EQ(cache[8] | cache[9] << 8 | cache[10] << 16 | cache[11] << 24, 1234);

    restart(); // a fresh context, as a game start would have
    se::Value fromCache;
    CapturedLog capture;
    ASSERT_TRUE(kstest::manualEngine()->runScript(cachePath, &fromCache));
    EXPECT_THAT(capture.stop(), HasSubstr("E/ ScriptEngine::runByteCodeFile success " + cachePath));
    EXPECT_EQ(fromCache.toInt32(), 45);
    EXPECT_EQ(fromCache.toInt32(), fromSource.toInt32());

    // Made under other flags: the flag hash is replaced before use.
    cache[12] ^= 0xFF;
    std::ofstream(cachePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(cache.data()), std::streamsize(cache.size()));
    EXPECT_TRUE(kstest::manualEngine()->runByteCodeFile(cachePath, &fromCache));
}

TEST_F(FileDelegateTest, CodeCacheFailuresAreLogged) {
    // Long enough that the placeholder compiles when V8 turns the cache down.
    write("a.js", "'some text' + 1");
    const std::string good = (_root / "ok/a.bc").string();
    ASSERT_TRUE(kstest::manualEngine()->generateByteCode("a.js", good));
    std::ifstream file(good, std::ios::binary);
    const std::vector<uint8_t> cache((std::istreambuf_iterator<char>(file)), {});

    auto variant = [&](const char* name, auto change) {
        std::vector<uint8_t> bytes = cache;
        change(bytes);
        const std::string path = (_root / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    };
    auto setLength = [](uint32_t length) {
        return [length](std::vector<uint8_t>& b) {
            for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(length >> (8 * i));
        };
    };
    const std::string shortFile = variant("short.bc", [](auto& b) { b.resize(15); });
    const std::string huge = variant("huge.bc", setLength(0x7FFFFFF0U));
    const std::string module = variant("module.bc", setLength(0x80000001U));
    const std::string zero = variant("zero.bc", setLength(0));
    const std::string damaged = variant("damaged.bc", [](auto& b) { b[b.size() - 3] ^= 0x5A; });
    struct Case {
        std::string path;
        std::string line;
    };
    const Case cases[] = {
        {(_root / "missing.bc").string(),
         "E/ ScriptEngine::runByteCodeFile can not load cacheData for " +
             (_root / "missing.bc").string()},
        {shortFile, "E/ ScriptEngine::runByteCodeFile can not load cacheData for " + shortFile},
        {huge, "E/ ScriptEngine::runByteCodeFile bad source length 2147483632 in " + huge + "!\n"},
        {module, "E/ ScriptEngine::runByteCodeFile bad source length 2147483649 in " + module},
        {zero, "E/ ScriptEngine::runByteCodeFile bad source length 0 in " + zero},
        {damaged, "E/ ScriptEngine::runByteCodeFile cache rejected " + damaged + "!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        se::Value untouched("kept");
        CapturedLog capture;
        EXPECT_FALSE(kstest::manualEngine()->runByteCodeFile(c.path, &untouched));
        EXPECT_THAT(capture.stop(), HasSubstr(c.line));
        EXPECT_EQ(untouched.toString(), "kept");
    }

    struct GenerateCase {
        std::string script;
        std::string cachePath;
        std::string line;
        bool result;
    };
    write("broken.js", "var = ;");
    const GenerateCase generateCases[] = {
        {"a.js", "a.bc",
         "E/ ScriptEngine::generateByteCode no directory component found in path "
         "a.bc\n",
         false},
        {"a.js", "/a.bc", "no directory component found in path /a.bc\n", false},
        {"a.js", (_root / "x/a.cache").string(),
         "E/ ScriptEngine::generateByteCode bytecode file path should endwith \".bc\"\n", false},
        {"a.js", good,
         "E/ ScriptEngine::generateByteCode file already exists, it will be "
         "rewrite!\n",
         true},
        {"a.js", (_root / "blocker/inside.bc").string(),
         "E/ ScriptEngine::generateByteCode failed to create bytecode for a.js\n", false},
        {"broken.js", (_root / "b/broken.bc").string(),
         "E/ ScriptEngine::generateByteCode can not compile broken.js\n", false},
        {"missing.js", (_root / "m/missing.bc").string(),
         "E/ ScriptEngine::generateByteCode can not read missing.js\n", false},
        {"empty.js", (_root / "e/empty.bc").string(),
         "E/ ScriptEngine::generateByteCode can not read empty.js\n", false},
    };
    write("empty.js", "");
    std::ofstream(_root / "blocker") << "a file where the folder would go";
    for (const GenerateCase& c : generateCases) {
        SCOPED_TRACE(c.cachePath);
        CapturedLog capture;
        EXPECT_EQ(kstest::manualEngine()->generateByteCode(c.script, c.cachePath), c.result);
        EXPECT_THAT(capture.stop(), HasSubstr(c.line));
    }
    EXPECT_FALSE(std::filesystem::exists(_root / "b/broken.bc"));
    // A source that cannot be read writes nothing, not even the folder.
    EXPECT_FALSE(std::filesystem::exists(_root / "m"));
    EXPECT_FALSE(std::filesystem::exists(_root / "e"));
}

TEST(ScriptDebugger, ProbesFromTheGivenPortToAFreeOne) {
    // Hold two ports the way another program would; the probe must skip both.
    auto listenOn = [](int port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 1) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    };
    int base = 6086;
    int first = listenOn(base);
    int second = listenOn(base + 1);
    if (first < 0 || second < 0) { // something else has them: the same check higher up
        if (first >= 0) close(first);
        if (second >= 0) close(second);
        base = 46086;
        first = listenOn(base);
        second = listenOn(base + 1);
    }
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    se::ScriptEngine* engine = kstest::manualEngine();
    EXPECT_TRUE(jsb_enable_script_debugger("0.0.0.0", base, false));
    EXPECT_EQ(engine->getDebuggerPort(), base + 2);
    EXPECT_EQ(engine->getDebuggerAddress(), "0.0.0.0");
    close(first);
    close(second);

    EXPECT_FALSE(jsb_enable_script_debugger("", 6086, false));
    EXPECT_FALSE(jsb_enable_script_debugger("0.0.0.0", 0, false));
    EXPECT_EQ(engine->getDebuggerPort(), base + 2); // refused calls change nothing
    engine->enableDebugger("", 0, false);
}
