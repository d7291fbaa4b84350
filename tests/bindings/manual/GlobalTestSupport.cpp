/*
 * Builds and takes down the environment in which the global function tests run. SetUp makes a
 * bundle, creates the recording application, queues two register callbacks and starts the engine,
 * which fills the global object through them; TearDown undoes this, engine first. A restart
 * repeats the engine part and keeps the application. The free functions at the end make and read
 * byte data for tests.
 */
#include "tests/bindings/manual/GlobalTestSupport.h"

#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/manual/JSBNativeDataHolder.h"
#include "kestrel/bindings/manual/jsb_global.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "tools/fixtures/ImageFixtures.h"

#include <chrono>
#include <thread>

namespace kstest {

int gCallbacks = 0;

namespace {

// What the engine-core module does for the holder class: "jsb" made when absent.
bool registerDataHolder(se::Object* global) {
    // An existing jsb object is kept, so properties set on it by an earlier callback survive.
    se::Value jsb;
    if (!global->getProperty("jsb", &jsb) || !jsb.isObject()) {
        se::Object* created = se::Object::createPlainObject();
        jsb.setObject(created);
        // Gives up the reference from creation once the value holds the object; before setObject
        // this could free it.
        created->decRef();
        global->setProperty("jsb", jsb);
    }
    return register_all_kestrel(global);
}

bool countCallback(se::State& /*s*/) {
    ++gCallbacks;
    return true;
}
void countCallbackWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, countCallback, "countCallback");
}

} // namespace

void RecordingApplication::setArguments(int argc, const char** argv) {
    arguments.clear();
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
}

void GlobalScriptTest::SetUp() {
    makeBundle("ks-global");
    // A fatal assertion inside makeBundle returns from that function only, so the failure has to
    // be checked here before going on.
    if (HasFatalFailure()) return;
    auto application =
        ks::ApplicationRegistry::getInstance()->createApplication<RecordingApplication>(0, nullptr);
    // A plain pointer for the tests to look through; the registry keeps the application alive
    // until TearDown releases it.
    _application = dynamic_cast<RecordingApplication*>(application.get());
    ASSERT_NE(_application, nullptr);
    // The order matters: this callback makes jsb and the holder class, and the next one must then
    // extend that object.
    engine()->addRegisterCallback(registerDataHolder);
    engine()->addRegisterCallback(jsb_register_global_variables);
    ASSERT_TRUE(engine()->start());
}

void GlobalScriptTest::TearDown() {
    // The engine goes first, while the application its bindings use still exists.
    engine()->cleanup();
    se::ClassTypeRegistry::clear();
    _application = nullptr;
    ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    removeBundle();
}

void GlobalScriptTest::restart() {
    engine()->cleanup();
    se::ClassTypeRegistry::clear();
    // Both callbacks are queued again in the order used by SetUp, so the new run gets the same
    // globals.
    engine()->addRegisterCallback(registerDataHolder);
    engine()->addRegisterCallback(jsb_register_global_variables);
    ASSERT_TRUE(engine()->start());
}

void GlobalScriptTest::defineCallbackCounter() {
    // The counter is shared by the whole program, so it is set back to zero for each test that
    // uses it.
    gCallbacks = 0;
    global()->defineFunction("countCallback", countCallbackWrap);
}

bool GlobalScriptTest::runPostedUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) { // up to 20 s
        // Posted work runs before the condition is tested, so it gets at least one turn even if
        // done() is already true.
        runPosted();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<uint8_t> makePng(uint32_t width, uint32_t height, PngColor color,
                             const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> png =
        ks::fixtures::writePng({width, height, static_cast<int>(color), 8, pixels, {}, {}, -1});
    // This failure does not stop the test; the caller receives the empty vector.
    if (png.empty()) ADD_FAILURE() << "libpng could not write the fixture";
    return png;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* const ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes form 24 bits, read as four groups of six. The single byte 0x4D gives block
        // 0x4D0000, then indexes 19 and 16, and padding for the rest: "TQ==".
        uint32_t block = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) block |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) block |= bytes[i + 2];
        out += ALPHABET[(block >> 18) & 63];
        out += ALPHABET[(block >> 12) & 63];
        out += i + 1 < bytes.size() ? ALPHABET[(block >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? ALPHABET[block & 63] : '=';
    }
    return out;
}

std::vector<uint8_t> holderBytes(const se::Value& holder, size_t length) {
    se::Object* object = holder.toObject();
    auto* native = object ? object->getTypedPrivateData<ks::JSBNativeDataHolder>() : nullptr;
    if (native == nullptr || native->getData() == nullptr) return {};
    // Copies exactly length bytes, so the caller must not ask for more than the holder has.
    return std::vector<uint8_t>(native->getData(), native->getData() + length);
}

} // namespace kstest
