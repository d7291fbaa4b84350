#pragma once

#include "tests/bindings/manual/GlobalTestSupport.h"
#include "tests/support/LogLines.h"

#include <string>
#include <vector>

namespace kstest {

// The engine as a game starts it up to the engine-core bindings: the global functions, the
// generated engine-core module and its hand-written members, over a bundle folder of the test's
// own with its writable folder beside it, and a current application whose posted functions the
// test runs.
class KestrelManualTest : public GlobalScriptTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Cleans the engine up and starts it again with the same modules.
    void restartEngine();

    std::string writablePath() const { return (_root / "Documents").string() + "/"; }

    static void run(const std::string& code) { EXPECT_TRUE(eval(code.c_str())) << code; }
    static std::vector<std::string> logOf(const std::string& code);
    static bool hasLine(const std::vector<std::string>& lines, const std::string& part);
    static std::string joined(const std::vector<std::string>& lines);
};

} // namespace kstest
