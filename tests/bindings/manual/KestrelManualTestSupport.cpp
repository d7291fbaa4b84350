/*
 * Starts a script engine with the global, generated and hand-written bindings over folders of the
 * test's own, and offers helpers that turn logged output into lines to search. SetUp prepares the
 * files and the application before the engine starts, since start-up code may use them. A restart
 * repeats only the engine part, so files on disk outlive it.
 */
#include "tests/bindings/manual/KestrelManualTestSupport.h"

#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/bindings/manual/jsb_global.h"
#include "kestrel/bindings/manual/jsb_kestrel_manual.h"
#include "kestrel/core/platform/ApplicationRegistry.h"

#include <algorithm>
#include <filesystem>

namespace kstest {

namespace {

// The order matters: the hand-written members go onto objects that the earlier two steps create.
void addModules() {
    engine()->addRegisterCallback(jsb_register_global_variables);
    engine()->addRegisterCallback(register_all_kestrel);
    engine()->addRegisterCallback(register_all_kestrel_manual);
}

} // namespace

void KestrelManualTest::SetUp() {
    makeBundle("ks-core");
    // A failed ASSERT inside makeBundle returns only from makeBundle, so set-up has to stop here
    // itself.
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(_root / "Documents");
    _files->setWritablePath(writablePath());
    auto application =
        ks::ApplicationRegistry::getInstance()->createApplication<RecordingApplication>(0, nullptr);
    _application = dynamic_cast<RecordingApplication*>(application.get());
    ASSERT_NE(_application, nullptr);
    addModules();
    ASSERT_TRUE(engine()->start());
}

void KestrelManualTest::TearDown() { GlobalScriptTest::TearDown(); }

void KestrelManualTest::restartEngine() {
    engine()->cleanup();
    se::ClassTypeRegistry::clear();
    addModules();
    ASSERT_TRUE(engine()->start());
}

// The code must evaluate without an exception even when it is expected to log a failure.
std::vector<std::string> KestrelManualTest::logOf(const std::string& code) {
    CapturedLog log;
    se::Value ignored;
    EXPECT_TRUE(engine()->evalString(code.c_str(), 0, &ignored)) << code;
    return logLines(log.stop());
}

bool KestrelManualTest::hasLine(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&part](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

std::string KestrelManualTest::joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

} // namespace kstest
