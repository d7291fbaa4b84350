#pragma once

#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kstest {

// Our own writer of encrypted scripts: XXTEA over little-endian words, the plain length in the
// last word, optionally gzip first. Written from the cipher's definition, apart from the reader.
std::vector<uint8_t> encryptScript(const std::string& plain, const std::string& key,
                                   bool gzip = false);
std::vector<uint8_t> gzipBytes(const std::string& plain);

// The test program's one engine (V8 starts once per process).
inline se::ScriptEngine* manualEngine() { return engine(); }

// A bundle folder of the test's own below a fresh temporary folder, with the file utilities over
// it, and the script helpers every bundle test uses. Subclasses make the bundle first in SetUp
// and remove it last in TearDown.
class TempBundleTest : public ::testing::Test {
protected:
    // `prefix` names the temporary folder ("/tmp/<prefix>-XXXXXX").
    void makeBundle(const std::string& prefix);
    void removeBundle();

    // Writes a file below the bundle; returns its full path.
    std::string writeBytes(const std::string& relative, const std::vector<uint8_t>& bytes);

    static bool eval(const char* code, se::Value* result = nullptr) {
        return manualEngine()->evalString(code, 0, result);
    }
    static std::string text(const std::string& code) {
        se::Value v;
        EXPECT_TRUE(eval(code.c_str(), &v)) << code;
        return v.toStringOfAnyType();
    }

    std::filesystem::path _root;
    std::filesystem::path _bundle;
    std::unique_ptr<ks::FileUtilsApple> _files;
};

// A bundle folder with the file delegate installed and a started engine with the global
// functions registered.
class BundleScriptTest : public TempBundleTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file below the bundle; returns its full path.
    std::string write(const std::string& relative, const std::string& text);
    void restart();

    std::vector<std::string> _messages; // what the native exception callback received
};

} // namespace kstest
