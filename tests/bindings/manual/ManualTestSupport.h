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

// A bundle folder of the test's own with the file utilities over it, the file delegate
// installed and a started engine with the global functions registered.
class BundleScriptTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file below the bundle; returns its full path.
    std::string write(const std::string& relative, const std::string& text);
    std::string writeBytes(const std::string& relative, const std::vector<uint8_t>& bytes);
    void restart();

    static bool eval(const char* code, se::Value* result = nullptr) {
        return manualEngine()->evalString(code, 0, result);
    }
    static std::string text(const char* code) {
        se::Value v;
        EXPECT_TRUE(eval(code, &v)) << code;
        return v.toStringOfAnyType();
    }

    std::filesystem::path _root;
    std::filesystem::path _bundle;
    std::unique_ptr<ks::FileUtilsApple> _files;
    std::vector<std::string> _messages; // what the native exception callback received
};

} // namespace kstest
