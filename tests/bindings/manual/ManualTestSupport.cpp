/*
 * Builds what the manual binding tests run on: encrypted script bytes, a temporary app bundle on
 * disk and a started script engine. encryptScript packs the plain or gzipped text into words,
 * appends the length and runs the cipher over the result. The fixtures share the process-wide
 * engine and main bundle path, so SetUp creates the bundle before it starts the engine, and
 * TearDown stops the engine before the bundle goes.
 */
#include "tests/bindings/manual/ManualTestSupport.h"

#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/bindings/manual/jsb_global.h"
#include "kestrel/bindings/manual/jsb_global_init.h"
#include "platform-shims/foundation/Bundle.h"
#include "tools/fixtures/ImageFixtures.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <unistd.h>

namespace kstest {

namespace {

constexpr uint32_t DELTA = 0x9E3779B9U;

void encryptWords(std::vector<uint32_t>& v, const uint32_t k[4]) {
    const auto n = static_cast<uint32_t>(v.size());
    // Short inputs get more rounds: 2 words give 6 + 52 / 2 = 32, 60 words give 6. n must not be
    // 0; the length word added by encryptScript keeps it at 1 or more.
    uint32_t rounds = 6 + 52 / n;
    uint32_t sum = 0;
    uint32_t z = v[n - 1];
    uint32_t y = 0;
    while (rounds-- > 0) {
        sum += DELTA;
        const uint32_t e = (sum >> 2) & 3;
        for (uint32_t p = 0; p < n; ++p) {
            // The words change in place, so for the last one y wraps round to v[0], which this
            // round has already updated.
            y = v[(p + 1) % n];
            z = v[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
                        ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
        }
    }
}

} // namespace

std::vector<uint8_t> gzipBytes(const std::string& plain) {
    // In zlib's window bits 15 is the largest window, and adding 16 selects the gzip header and
    // trailer.
    std::vector<uint8_t> out =
        ks::fixtures::deflateBytes(std::vector<uint8_t>(plain.begin(), plain.end()), 15 + 16);
    if (out.empty()) ADD_FAILURE() << "zlib could not gzip the fixture";
    return out;
}

std::vector<uint8_t> encryptScript(const std::string& plain, const std::string& key, bool gzip) {
    std::vector<uint8_t> bytes(plain.begin(), plain.end());
    if (gzip) bytes = gzipBytes(plain);
    const size_t dataWords = (bytes.size() + 3) / 4;
    // "abc" gives one data word, 0x00636261, and a last word of 3. With gzip the last word holds
    // the compressed size.
    std::vector<uint32_t> words(dataWords + 1, 0);
    for (size_t i = 0; i < bytes.size(); ++i) words[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    words.back() = static_cast<uint32_t>(bytes.size());
    uint8_t keyBytes[16] = {};
    // A key shorter than 16 bytes is padded with zeros, and a longer one is cut.
    std::memcpy(keyBytes, key.data(), std::min<size_t>(key.size(), 16));
    uint32_t k[4];
    for (int i = 0; i < 4; ++i) {
        k[i] = uint32_t(keyBytes[4 * i]) | uint32_t(keyBytes[4 * i + 1]) << 8 |
               uint32_t(keyBytes[4 * i + 2]) << 16 | uint32_t(keyBytes[4 * i + 3]) << 24;
    }
    encryptWords(words, k);
    std::vector<uint8_t> out(words.size() * 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
    return out;
}

void TempBundleTest::makeBundle(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    _root = pattern;
    _bundle = _root / "Game.app";
    std::filesystem::create_directories(_bundle);
    ns::Bundle::setMainBundlePath(_bundle.string());
    _files = std::make_unique<ks::FileUtilsApple>();
}

void TempBundleTest::removeBundle() {
    // gtest calls TearDown even after a fatal failure in SetUp, so _files may still be null and
    // _root empty here.
    _files.reset();
    ns::Bundle::setMainBundlePath("");
    std::filesystem::remove_all(_root);
}

std::string TempBundleTest::writeBytes(const std::string& relative,
                                       const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path = _bundle / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
}

void BundleScriptTest::SetUp() {
    makeBundle("ks-manual");
    // The ASSERT in makeBundle returns from that method alone, so its failure has to be checked
    // here.
    if (HasFatalFailure()) return;
    jsb_set_script_key("");
    jsb_init_file_operation_delegate();
    manualEngine()->setExceptionCallback(
        [this](const char* /*location*/, const char* message, const char* /*stack*/) {
            _messages.emplace_back(message);
        });
    manualEngine()->addRegisterCallback(jsb_register_global_variables);
    ASSERT_TRUE(manualEngine()->start());
}

void BundleScriptTest::TearDown() {
    manualEngine()->cleanup();
    // The callback captures this fixture, and the engine outlives it.
    manualEngine()->setExceptionCallback(nullptr);
    se::ClassTypeRegistry::clear();
    removeBundle();
}

void BundleScriptTest::restart() {
    manualEngine()->cleanup();
    manualEngine()->addRegisterCallback(jsb_register_global_variables);
    ASSERT_TRUE(manualEngine()->start());
}

std::string BundleScriptTest::write(const std::string& relative, const std::string& text) {
    return writeBytes(relative, std::vector<uint8_t>(text.begin(), text.end()));
}

} // namespace kstest
