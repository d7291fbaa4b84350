/*
 * Exercises module loading from scripts: requireModule with its cache, folder lookup, failures and
 * encrypted files, and require, which runs a file anew for each call. The tests write small
 * modules into the temporary bundle, load them by script and read back counters that the modules
 * keep on the global object, which shows how often a body ran. The last test needs no engine and
 * compares the call rewriter with a regular expression.
 */
#include "kestrel/bindings/manual/detail/ModuleRewrite.h"
#include "kestrel/bindings/manual/jsb_global_init.h"
#include "tests/bindings/manual/ManualTestSupport.h"

#include <gmock/gmock.h>

#include <regex>
#include <string>

using kstest::CapturedLog;
using testing::HasSubstr;

namespace {

using ModuleTest = kstest::BundleScriptTest;

} // namespace

TEST_F(ModuleTest, ModuleRunsOnceAndIsCachedByFullPath) {
    // runs counts executions of the body, and the fresh object in exports gives the identity
    // checks something to compare.
    write("src/counter.js",
          "globalThis.runs = (globalThis.runs || 0) + 1;"
          "exports.dir = currentScriptDir; exports.id = {};");
    // Three spellings of one file must share a cache entry: one run, and the same exports object
    // for a, b and c.
    EXPECT_EQ(text("var a = requireModule('src/counter');"
                   "var b = requireModule('src/counter.js');"
                   "var c = requireModule('counter', 'src');" // the second candidate
                   "[runs, a === b, b === c, a.dir].join()"),
              "1,true,true," + (_bundle / "src").string());
    // The wrapper leaves nothing behind in module.exports.
    EXPECT_EQ(text("typeof window.module.exports"), "undefined");
}

TEST_F(ModuleTest, CacheIsEmptyAfterEachCleanup) {
    write("once.js", "globalThis.runs = (globalThis.runs || 0) + 1; exports.v = 7;");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // A cached value would skip the run, leaving this context's counter undefined.
        EXPECT_EQ(text("requireModule('once').v + ':' + runs"), "7:1");
        // The second call in the same context must leave the counter at 1, which shows that the
        // cache works between restarts.
        EXPECT_EQ(text("requireModule('once').v + ':' + runs"), "7:1");
        restart();
    }
}

TEST_F(ModuleTest, NestedModulesResolveFromTheirOwnFolder) {
    write("src/lib/index.js", "module.exports = function () { return 'index'; };");
    // The first two calls name files relative to src/game, not to the bundle root. The third
    // climbs to src/lib, gets the function its index.js exports and calls it.
    write("src/game/main.js",
          "var util = requireModule('util');"           // src/game/util.js
          "var tool = requireModule( 'helpers/tool' );" // src/game/helpers/tool.js
          "exports.result = util.name + ',' + tool.name + ',' + requireModule('../lib')();");
    write("src/game/util.js", "exports.name = 'util';");
    write("src/game/helpers/tool.js", "exports.name = 'tool';");
    EXPECT_EQ(text("requireModule('src/game/main').result"), "util,tool,index");
    // A directory given directly loads its index.js, and exports may be a function.
    EXPECT_EQ(text("typeof requireModule('lib', 'src')"), "function");
}

TEST_F(ModuleTest, FailedModuleIsCachedAsUndefined) {
    // The counter goes up before the throw, so it records the attempt even though the module
    // yields nothing.
    write("bad.js", "globalThis.tries = (globalThis.tries || 0) + 1; throw new Error('broken');");
    {
        CapturedLog capture;
        EXPECT_EQ(text("try { requireModule('bad'); } catch (e) {} String(tries)"), "1");
        EXPECT_THAT(capture.stop(), HasSubstr("[ERROR] Failed to invoke moduleRequire"));
    }
    // A fatal check, because back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(_messages.empty());
    EXPECT_EQ(_messages.back(), "Error: broken\n");
    // tries stays at 1: the failure itself is cached, and the second request does not run the body
    // again.
    EXPECT_EQ(text("typeof requireModule('bad') + ':' + tries"), "undefined:1");

    CapturedLog capture;
    EXPECT_EQ(text("typeof requireModule('nowhere', 'src')"), "undefined");
    EXPECT_THAT(capture.stop(), HasSubstr("E/ doModuleRequire nowhere, buffer is empty!\n"));
}

TEST_F(ModuleTest, ErrorsNameTheFileInsideTheBundle) {
    std::string location;
    // Replaces the fixture's callback, so _messages receives nothing from here on in this test.
    kstest::manualEngine()->setExceptionCallback(
        [&location](const char* where, const char*, const char*) { location = where; });
    write("src/throws.js", "null.y;");
    CapturedLog quiet;
    eval("requireModule('src/throws')"); // a failed body is no script exception
    quiet.stop();
    // The full path less everything up to "Game.app/".
    EXPECT_EQ(location.substr(0, location.find(':')), "src/throws.js");
}

TEST_F(ModuleTest, EncryptedModulesLoadWithoutAPlainFile) {
    // The key must equal the one given to encryptScript below, and it has to be set before the
    // first load.
    jsb_set_script_key("k3y");
    writeBytes("enc/plain.jsc", kstest::encryptScript("exports.kind = 'text';", "k3y"));
    writeBytes("enc/packed.jsc", kstest::encryptScript("exports.kind = 'gzip';", "k3y", true));
    // Both modules are requested the same way, so the loader has to find the .jsc file and detect
    // the gzip layer by itself.
    EXPECT_EQ(text("requireModule('enc/plain').kind + requireModule('enc/packed').kind"),
              "textgzip");
    // require goes through runScript, which wants the plain file.
    CapturedLog quiet;
    se::Value result;
    eval("require('enc/plain.js')", &result);
    quiet.stop();
    EXPECT_TRUE(result.isUndefined());
    ASSERT_FALSE(_messages.empty());
    EXPECT_EQ(_messages.back(), "Error: Failed to require file 'enc/plain.js', not found!\n");
}

TEST_F(ModuleTest, DirectoryWithQuotesCannotChangeTheWrapper) {
    // Placed unescaped in a quoted string, this name would end the string and run its own
    // statement. The script literal below escapes the same text for JavaScript.
    const std::string folder = "it's \"odd\" \\ dir');globalThis.injected=1;('";
    write(folder + "/m.js", "exports.dir = currentScriptDir;");
    se::Value dir;
    const std::string code = "requireModule('m', " + std::string(
                                                         "'it\\'s \"odd\" \\\\ dir\\');"
                                                         "globalThis.injected=1;(\\'') .dir");
    ASSERT_TRUE(kstest::manualEngine()->evalString(code.c_str(), 0, &dir));
    EXPECT_EQ(dir.toString(), (_bundle / folder).string());
    EXPECT_EQ(text("typeof injected"), "undefined");
}

TEST_F(ModuleTest, RequireReturnsTheCompletionValueEveryTime) {
    write("plain.js", "globalThis.n = (globalThis.n || 0) + 1; n * 10");
    // The two runs give 10 and 20, which add up to 30; a cached value would give 20.
    EXPECT_EQ(text("require('plain.js') + require('plain.js')"), "30");
}

TEST(ModuleRewrite, MatchesTheRegularExpressionItReplaces) {
    // Group 1 is the character before the call, so myrequireModule is left alone while
    // _requireModule is rewritten. Group 2 stops at the first closing parenthesis:
    // requireModule(f(x)) becomes requireModule(f(x, currentScriptDir)). The dot does not match a
    // line break, so a call with one before its closing parenthesis stays unchanged.
    const std::regex pattern("([^A-Za-z0-9]|^)requireModule\\((.*?)\\)");
    const char* const cases[] = {
        "requireModule('a')",
        "var x = requireModule('a'); var y = requireModule(\"b\");",
        "foo.requireModule(x) myrequireModule(x) _requireModule(y) 9requireModule(z)",
        "requireModule(a)requireModule(b)", // the second lost its leading character
        "requireModule(f(x))",
        "requireModule(\n'a')\nrequireModule('b')",
        "requireModule('a'\r) (requireModule('b'))",
        "no call here; requireModule without parenthesis",
        "requireModule(requireModule('inner'))",
        "\xc3\xa9requireModule('utf8 before')",
        "",
        "requireModule(",
        "x requireModule()",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ks::bindings::rewriteRequireModuleCalls(text),
                  std::regex_replace(text, pattern, "$1requireModule($2, currentScriptDir)"));
    }
}
