#include "tests/bindings/manual/GlobalTestSupport.h"

#include "kestrel/bindings/manual/JSBNativeDataHolder.h"
#include "kestrel/bindings/manual/jsb_global.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "platform-shims/foundation/Bundle.h"

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace kstest {

namespace {

// What the engine-core module does for the holder class: "jsb" made when absent.
bool registerDataHolder(se::Object* global) {
    se::Value jsb;
    if (!global->getProperty("jsb", &jsb) || !jsb.isObject()) {
        se::Object* created = se::Object::createPlainObject();
        jsb.setObject(created);
        created->decRef();
        global->setProperty("jsb", jsb);
    }
    return js_register_ks_JSBNativeDataHolder(jsb.toObject());
}

void appendBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

void appendChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    appendBigEndian(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    appendBigEndian(out, static_cast<uint32_t>(crc));
}

} // namespace

void RecordingApplication::setArguments(int argc, const char** argv) {
    arguments.clear();
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
}

void GlobalScriptTest::SetUp() {
    char pattern[] = "/tmp/ks-global-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    _root = pattern;
    _bundle = _root / "Game.app";
    std::filesystem::create_directories(_bundle);
    ns::Bundle::setMainBundlePath(_bundle.string());
    _files = std::make_unique<ks::FileUtilsApple>();
    auto application =
        ks::ApplicationRegistry::getInstance()->createApplication<RecordingApplication>(0,
                                                                                       nullptr);
    _application = dynamic_cast<RecordingApplication*>(application.get());
    ASSERT_NE(_application, nullptr);
    engine()->addRegisterCallback(registerDataHolder);
    engine()->addRegisterCallback(jsb_register_global_variables);
    ASSERT_TRUE(engine()->start());
}

void GlobalScriptTest::TearDown() {
    engine()->cleanup();
    se::ClassTypeRegistry::clear();
    _application = nullptr;
    ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    _files.reset();
    ns::Bundle::setMainBundlePath("");
    std::filesystem::remove_all(_root);
}

void GlobalScriptTest::restart() {
    engine()->cleanup();
    se::ClassTypeRegistry::clear();
    engine()->addRegisterCallback(registerDataHolder);
    engine()->addRegisterCallback(jsb_register_global_variables);
    ASSERT_TRUE(engine()->start());
}

std::string GlobalScriptTest::writeBytes(const std::string& relative,
                                         const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path = _bundle / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
}

std::string GlobalScriptTest::text(const std::string& code) {
    se::Value v;
    EXPECT_TRUE(eval(code.c_str(), &v)) << code;
    return v.toStringOfAnyType();
}

bool GlobalScriptTest::runPostedUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) { // up to 20 s
        runPosted();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<uint8_t> makePng(uint32_t width, uint32_t height, PngColor color,
                             const std::vector<uint8_t>& pixels) {
    const uint32_t channels = color == PngColor::Grey        ? 1
                              : color == PngColor::GreyAlpha ? 2
                              : color == PngColor::Rgb       ? 3
                                                             : 4;
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0); // no filter
        const auto* row = pixels.data() + size_t(y) * width * channels;
        raw.insert(raw.end(), row, row + size_t(width) * channels);
    }
    uLongf packedLength = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedLength);
    compress2(packed.data(), &packedLength, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(packedLength);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header.insert(header.end(), {8, static_cast<uint8_t>(color), 0, 0, 0});
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

std::vector<uint8_t> makeCmip(const std::vector<std::vector<uint8_t>>& images) {
    std::vector<uint8_t> out = {'C', 'M', 'I', 'P'};
    auto appendLittleEndian = [&out](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
    };
    appendLittleEndian(static_cast<uint32_t>(images.size()));
    for (const auto& image : images) appendLittleEndian(static_cast<uint32_t>(image.size()));
    for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* const ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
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
    return std::vector<uint8_t>(native->getData(), native->getData() + length);
}

} // namespace kstest
