#include "kestrel/bindings/manual/jsb_global_image.h"

#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/JSBNativeDataHolder.h"
#include "kestrel/bindings/manual/jsb_global_report.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/core/platform/Image.h"
#include "kestrel/core/platform/MainThreadScheduler.h"
#include "kestrel/core/platform/PixelFormat.h"
#include "kestrel/foundation/Base64.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/Scheduler.h"
#include "kestrel/foundation/threading/LegacyThreadPool.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/network/Downloader.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <utility>

using jsb_global_detail::DecodedImage;
using jsb_global_detail::SOURCE_FILE;

namespace {

constexpr int32_t IMAGE_POOL_THREADS = 5;
constexpr uint64_t FIRST_TASK_ID = 1000000;

namespace fmt = ks::pixel_format;

// The image code's copy of the format numbers must be the device layer's.
constexpr bool sameFormat(int32_t number, ks::gfx::Format format) {
    return number == static_cast<int32_t>(ks::gfx::toNumber(format));
}
static_assert(sameFormat(fmt::A8, ks::gfx::Format::A8));
static_assert(sameFormat(fmt::L8, ks::gfx::Format::L8));
static_assert(sameFormat(fmt::LA8, ks::gfx::Format::LA8));
static_assert(sameFormat(fmt::R8, ks::gfx::Format::R8));
static_assert(sameFormat(fmt::R8I, ks::gfx::Format::R8I));
static_assert(sameFormat(fmt::RGB8, ks::gfx::Format::RGB8));
static_assert(sameFormat(fmt::RGBA8, ks::gfx::Format::RGBA8));
static_assert(sameFormat(fmt::BGRA8, ks::gfx::Format::BGRA8));
static_assert(sameFormat(fmt::R5G6B5, ks::gfx::Format::R5G6B5));
static_assert(sameFormat(fmt::RGB5A1, ks::gfx::Format::RGB5A1));
static_assert(sameFormat(fmt::RGBA4, ks::gfx::Format::RGBA4));
static_assert(sameFormat(fmt::ETC_RGB8, ks::gfx::Format::ETC_RGB8));
static_assert(sameFormat(fmt::ETC2_RGB8, ks::gfx::Format::ETC2_RGB8));
static_assert(sameFormat(fmt::ETC2_RGBA8, ks::gfx::Format::ETC2_RGBA8));
static_assert(sameFormat(fmt::PVRTC_RGB2, ks::gfx::Format::PVRTC_RGB2));
static_assert(sameFormat(fmt::PVRTC_RGBA2, ks::gfx::Format::PVRTC_RGBA2));
static_assert(sameFormat(fmt::PVRTC_RGB4, ks::gfx::Format::PVRTC_RGB4));
static_assert(sameFormat(fmt::PVRTC_RGBA4, ks::gfx::Format::PVRTC_RGBA4));
static_assert(sameFormat(fmt::ASTC_RGBA_4X4, ks::gfx::Format::ASTC_RGBA_4X4));
static_assert(sameFormat(fmt::ASTC_RGBA_4X4 + 13, ks::gfx::Format::ASTC_RGBA_12X12));

// The image code's sizes must be the device layer's too, for a first level of whole blocks, of
// cut blocks, and of one pixel. PVRTC files count at least 2 x 2 blocks, which the device does
// not: for PVRTC the one-pixel level is left out.
constexpr bool sameSize(int32_t number, ks::gfx::Format format) {
    constexpr uint32_t SHAPES[][2] = {{64, 64}, {13, 7}, {1, 1}};
    for (const auto& shape : SHAPES) {
        if (shape[0] == 1 && fmt::blockLayout(number).minBlocks > 1) continue;
        if (fmt::levelSize(number, shape[0], shape[1]) !=
            ks::gfx::formatSize(format, shape[0], shape[1], 1)) {
            return false;
        }
    }
    return true;
}
static_assert(sameSize(fmt::A8, ks::gfx::Format::A8));
static_assert(sameSize(fmt::L8, ks::gfx::Format::L8));
static_assert(sameSize(fmt::R8, ks::gfx::Format::R8));
static_assert(sameSize(fmt::R8I, ks::gfx::Format::R8I));
static_assert(sameSize(fmt::RGB8, ks::gfx::Format::RGB8));
static_assert(sameSize(fmt::RGBA8, ks::gfx::Format::RGBA8));
static_assert(sameSize(fmt::BGRA8, ks::gfx::Format::BGRA8));
static_assert(sameSize(fmt::R5G6B5, ks::gfx::Format::R5G6B5));
static_assert(sameSize(fmt::RGB5A1, ks::gfx::Format::RGB5A1));
static_assert(sameSize(fmt::RGBA4, ks::gfx::Format::RGBA4));
static_assert(sameSize(fmt::ETC_RGB8, ks::gfx::Format::ETC_RGB8));
static_assert(sameSize(fmt::ETC2_RGB8, ks::gfx::Format::ETC2_RGB8));
static_assert(sameSize(fmt::ETC2_RGBA8, ks::gfx::Format::ETC2_RGBA8));
static_assert(sameSize(fmt::PVRTC_RGB2, ks::gfx::Format::PVRTC_RGB2));
static_assert(sameSize(fmt::PVRTC_RGBA2, ks::gfx::Format::PVRTC_RGBA2));
static_assert(sameSize(fmt::PVRTC_RGB4, ks::gfx::Format::PVRTC_RGB4));
static_assert(sameSize(fmt::PVRTC_RGBA4, ks::gfx::Format::PVRTC_RGBA4));
// LA8 pixels are two bytes (grey, alpha); the device table gives LA8 a size of 1 with 2
// channels. Its sizes never move LA8 pixels (the Metal layer has no LA8), so each side keeps its
// own: one byte per channel here.
static_assert(fmt::bytesPerPixel(fmt::LA8) ==
              ks::gfx::getFormatInfo(ks::gfx::Format::LA8).size *
                  ks::gfx::getFormatInfo(ks::gfx::Format::LA8).count);

// (image path, pixel bytes or null, byte count): queues the decode. Takes the bytes over.
using LoadContinuation = std::function<void(const std::string&, uint8_t*, uint32_t)>;

// One script callback that waits for its image; main thread only.
struct PendingLoad {
    std::shared_ptr<se::Value> callback;
};

// The script objects one save keeps rooted until its result has run.
class PendingSave final {
public:
    PendingSave(se::Object* pixels, se::Object* callback) : _pixels(pixels), _callback(callback) {
        for (se::Object* object : {_pixels, _callback}) {
            if (object == nullptr) continue;
            object->root();
            object->incRef();
        }
    }
    ~PendingSave() {
        for (se::Object* object : {_callback, _pixels}) {
            if (object == nullptr) continue;
            object->unroot();
            object->decRef();
        }
    }
    PendingSave(const PendingSave&) = delete;
    PendingSave& operator=(const PendingSave&) = delete;

    se::Object* callback() const { return _callback; }

private:
    se::Object* _pixels;
    se::Object* _callback;
};

struct ImageState {
    std::unique_ptr<ks::LegacyThreadPool> pool;
    // Keyed by a process-wide number, so a result of an earlier script run never finds an entry
    // of a later one.
    std::unordered_map<uint64_t, PendingLoad> loads;
    std::unordered_map<uint64_t, std::unique_ptr<PendingSave>> saves;
    uint64_t nextJob{1};
    std::unordered_map<std::string, LoadContinuation> remoteLoads = [] {
        std::unordered_map<std::string, LoadContinuation> map;
        map.max_load_factor(1.0F);
        return map;
    }();
    uint64_t taskCounter{FIRST_TASK_ID};
};

ImageState& state() {
    static ImageState imageState;
    return imageState;
}

bool startsWith(const std::string& text, const char* prefix) { return text.starts_with(prefix); }

// The outcome of one decode, carried to the main thread.
struct LoadOutcome {
    uint64_t job{0};
    bool ok{false};
    std::string scriptPath;
    std::unique_ptr<DecodedImage> image;
    ks::IntrusivePtr<ks::Image> decoder;
};

bool makeResultObject(DecodedImage& image, se::Value* result) {
    se::Class* cls = se::ClassTypeRegistry::find<ks::JSBNativeDataHolder>();
    if (cls == nullptr) {
        SE_REPORT_ERROR(SOURCE_FILE, "class JSBNativeDataHolder is not registered");
        return false;
    }
    se::Object* data = se::Object::createObjectWithClass(cls);
    if (data == nullptr) return false;
    // Rooted at once: nothing refers to the new instance yet, and the next allocation may
    // collect it. The creation reference stays with the script object: its collection drops
    // it, and with it the holder and the pixels.
    const se::Value dataValue(data, true);
    const size_t length = image.length;
    data->setPrivateObject(new se::SharedPtrPrivateObject<ks::JSBNativeDataHolder>(
        std::make_shared<ks::JSBNativeDataHolder>(image.takeData(), length)));
    se::RootedObjectHandle object(se::Object::createPlainObject());
    se::RootedObjectHandle levels(se::Object::createArrayObject(image.mipmapLevelDataSizes.size()));
    if (!object || !levels) return false;
    object->setProperty("data", dataValue);
    object->setProperty("width", se::Value(image.width));
    object->setProperty("height", se::Value(image.height));
    for (uint32_t i = 0; i < image.mipmapLevelDataSizes.size(); ++i) {
        levels->setArrayElement(i, se::Value(image.mipmapLevelDataSizes[i]));
    }
    object->setProperty("mipmapLevelDataSize", se::Value(levels.get()));
    result->setObject(object.get());
    return true;
}

// Main thread: hands the image to the script that asked, when that script run still exists.
void finishLoad(LoadOutcome& outcome) {
    ImageState& images = state();
    auto found = images.loads.find(outcome.job);
    if (found == images.loads.end()) return; // its script run has ended; the pixels just go
    const std::shared_ptr<se::Value> callback = std::move(found->second.callback);
    images.loads.erase(found);
    if (!se::ScriptEngine::isValid()) return;

    se::HandleScopeGuard scope;
    se::ValueVector args;
    se::Value result;
    if (outcome.ok && outcome.image && makeResultObject(*outcome.image, &result)) {
        args.push_back(std::move(result));
    } else {
        SE_REPORT_ERROR(SOURCE_FILE, "initWithImageFile: %s failed!", outcome.scriptPath.c_str());
    }
    se::Object* function = callback ? callback->toObject() : nullptr;
    if (function != nullptr) function->call(args, nullptr);
}

// Worker thread: decode, widen, and post the outcome to the main thread.
void decodeTask(const std::shared_ptr<LoadOutcome>& outcome, const std::string& imagePath,
                uint8_t* bytes, uint32_t count, const std::weak_ptr<ks::Scheduler>& scheduler) {
    ks::Image* decoder = outcome->decoder.get();
    bool ok = false;
    if (imagePath.empty()) {
        ok = decoder->initWithImageData(bytes, count);
        free(bytes);
    } else {
        ok = decoder->initWithImageFile(imagePath);
    }
    if (ok) {
        auto image = std::make_unique<DecodedImage>();
        image->length = decoder->getDataLength();
        image->width = static_cast<uint32_t>(decoder->getWidth());
        image->height = static_cast<uint32_t>(decoder->getHeight());
        image->data = decoder->takeData();
        image->format = decoder->getFormat();
        image->compressed = decoder->isCompressed();
        image->mipmapLevelDataSizes = decoder->getMipmapLevelDataSizes();
        // A format the scripts cannot take is a failed load, not an image without pixels.
        if (!image->compressed && image->format != fmt::RGBA8 &&
            !jsb_global_detail::widenToRGBA8(*image)) {
            ok = false;
        }
        if (ok && image->data == nullptr) ok = false;
        outcome->image = std::move(image);
    }
    outcome->ok = ok;
    // Without an engine the outcome is dropped with the last reference: pixels and image go
    // (the script callback stays on the main thread, under the job number).
    ks::postToMainThreadOrDrop(
        scheduler, [outcome] { finishLoad(*outcome); }, "jsb.loadImage", "a decoded image");
}

LoadContinuation makeLoadContinuation(const std::string& scriptPath, const se::Value& callback) {
    auto sharedCallback = std::make_shared<se::Value>(callback);
    return [scriptPath, sharedCallback](const std::string& imagePath, uint8_t* bytes,
                                        uint32_t count) {
        ImageState& images = state();
        if (!images.pool) {
            SE_REPORT_ERROR(SOURCE_FILE, "no image thread pool for %s", scriptPath.c_str());
            free(bytes);
            return;
        }
        auto outcome = std::make_shared<LoadOutcome>();
        outcome->job = images.nextJob++;
        outcome->scriptPath = scriptPath;
        outcome->decoder = new ks::Image();
        images.loads[outcome->job] = PendingLoad{sharedCallback};
        std::weak_ptr<ks::Scheduler> scheduler = ks::mainThreadScheduler();
        const bool queued =
            images.pool->pushTask([outcome, imagePath, bytes, count, scheduler](int32_t /*slot*/) {
                decodeTask(outcome, imagePath, bytes, count, scheduler);
            });
        if (!queued) {
            images.loads.erase(outcome->job);
            free(bytes);
        }
    };
}

void onRemoteSuccess(const ks::network::DownloadTask& task,
                     const std::vector<unsigned char>& data) {
    ImageState& images = state();
    auto found = images.remoteLoads.find(task.identifier);
    if (data.empty() || data.size() > UINT32_MAX) {
        SE_REPORT_ERROR(SOURCE_FILE, "Getting image from (%s) failed!", task.requestURL.c_str());
        // Nothing will use the entry again.
        if (found != images.remoteLoads.end()) images.remoteLoads.erase(found);
        return;
    }
    if (found == images.remoteLoads.end()) {
        SE_REPORT_ERROR(SOURCE_FILE, "Getting image from (%s), callback not found!!",
                        task.requestURL.c_str());
        return;
    }
    auto* bytes = static_cast<uint8_t*>(malloc(data.size()));
    if (bytes == nullptr) {
        images.remoteLoads.erase(found);
        return;
    }
    std::memcpy(bytes, data.data(), data.size());
    const LoadContinuation continuation = std::move(found->second);
    images.remoteLoads.erase(found);
    continuation(std::string(), bytes, static_cast<uint32_t>(data.size()));
}

void onRemoteError(const ks::network::DownloadTask& task, int /*errorCode*/,
                   int /*errorCodeInternal*/, const std::string& /*errorStr*/) {
    SE_REPORT_ERROR(SOURCE_FILE, "Getting image from (%s) failed!", task.requestURL.c_str());
    state().remoteLoads.erase(task.identifier);
}

// Main thread: the outcome of one save.
struct SaveOutcome {
    uint64_t job{0};
    bool ok{false};
    ks::IntrusivePtr<ks::Image> encoder;
};

void finishSave(const SaveOutcome& outcome) {
    ImageState& images = state();
    auto found = images.saves.find(outcome.job);
    if (found == images.saves.end()) return; // its script run has ended
    std::unique_ptr<PendingSave> save = std::move(found->second);
    images.saves.erase(found);
    if (!se::ScriptEngine::isValid()) return;
    se::HandleScopeGuard scope;
    if (se::Object* callback = save->callback()) {
        se::ValueVector args{se::Value(outcome.ok)};
        callback->call(args, nullptr);
    }
    // The save's destructor unroots the callback and the pixels.
}

bool js_loadImage_body(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.size() != 2) {
        JSB_GLOBAL_ARG_COUNT(args.size(), 2);
        return false;
    }
    std::string path;
    // The callback is called later without a check: refuse anything but a function now.
    if (!jsb_global_detail::readText(args[0], &path) || !args[1].isObject() ||
        !args[1].toObject()->isFunction()) {
        JSB_GLOBAL_PRECONDITION("js_loadImage", "Error processing arguments");
        return false;
    }
    const bool started = jsb_global_load_image(path, args[1]);
    s.rval().setBoolean(started);
    return started;
}

bool js_saveImageData_body(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.size() != 4 && args.size() != 5) {
        SE_REPORT_ERROR(SOURCE_FILE, "wrong number of arguments: %d, was expecting %d or %d",
                        static_cast<int>(args.size()), 4, 5);
        return false;
    }
    se::Object* pixels = args[0].toObject();
    uint8_t* data = nullptr;
    size_t byteLength = 0;
    if (pixels == nullptr || !pixels->getTypedArrayData(&data, &byteLength)) {
        JSB_GLOBAL_PRECONDITION("js_saveImageData",
                                "js_saveImageData : pixels are not a typed "
                                "array");
        return false;
    }
    const int32_t width = args[1].toInt32();
    const int32_t height = args[2].toInt32();
    std::string path;
    if (!jsb_global_detail::readText(args[3], &path)) {
        JSB_GLOBAL_PRECONDITION("js_saveImageData",
                                "js_saveImageData : Error processing "
                                "arguments");
        return false;
    }
    se::Object* callback = nullptr;
    if (args.size() == 5 && !args[4].isNull()) {
        callback = args[4].toObject();
        if (callback == nullptr || !callback->isFunction()) {
            JSB_GLOBAL_PRECONDITION("js_saveImageData",
                                    "js_saveImageData : callback is not a function");
            return false;
        }
    }
    // The worker copies width x height x 4 bytes out of the array: they must all be there.
    uint32_t length = 0;
    if (width > 0 && height > 0) {
        const uint64_t needed = uint64_t(width) * uint64_t(height) * 4;
        if (needed > byteLength || needed > UINT32_MAX) {
            JSB_GLOBAL_PRECONDITION("js_saveImageData",
                                    "js_saveImageData : %d x %d pixels need %llu bytes, the "
                                    "typed array holds %zu",
                                    width, height, static_cast<unsigned long long>(needed),
                                    byteLength);
            return false;
        }
        length = static_cast<uint32_t>(needed);
    }

    ImageState& images = state();
    if (!images.pool) {
        SE_REPORT_ERROR(SOURCE_FILE, "no image thread pool");
        return false;
    }
    const uint64_t job = images.nextJob++;
    images.saves[job] = std::make_unique<PendingSave>(pixels, callback);
    std::weak_ptr<ks::Scheduler> scheduler = ks::mainThreadScheduler();
    const bool queued = images.pool->pushTask(
        [job, data, length, width, height, path, scheduler](int32_t /*slot*/) {
            auto outcome = std::make_shared<SaveOutcome>();
            outcome->job = job;
            outcome->encoder = new ks::Image();
            outcome->ok = outcome->encoder->initWithRawData(data, length, width, height) &&
                          outcome->encoder->saveToFile(path, false);
            ks::postToMainThreadOrDrop(
                scheduler, [outcome] { finishSave(*outcome); }, "jsb.saveImageData",
                "a save's outcome");
        });
    if (!queued) {
        images.saves.erase(job);
        return false;
    }
    s.rval().setBoolean(true);
    return true;
}

bool js_destroyImage_body(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.size() != 1) {
        JSB_GLOBAL_ARG_COUNT(args.size(), 1);
        return false;
    }
    se::Object* object = args[0].toObject();
    auto* holder = object ? object->getTypedPrivateData<ks::JSBNativeDataHolder>() : nullptr;
    if (holder == nullptr) {
        JSB_GLOBAL_PRECONDITION("js_destroyImage", "js_destroyImage : not a JSBNativeDataHolder");
        return false;
    }
    holder->destroy();
    return true;
}

} // namespace

namespace jsb_global_detail {

DecodedImage::~DecodedImage() { free(data); }

uint8_t* DecodedImage::takeData() {
    uint8_t* taken = data;
    data = nullptr;
    length = 0;
    return taken;
}

bool widenToRGBA8(DecodedImage& image) {
    // The single-channel, grey-alpha and RGB formats are widened; any other is refused.
    switch (image.format) {
    case fmt::A8:
    case fmt::L8:
    case fmt::R8:
    case fmt::R8I:
    case fmt::LA8:
    case fmt::RGB8: break;
    default: SE_REPORT_E("unknown image format"); return false;
    }
    const uint32_t bytesPerPixel = fmt::bytesPerPixel(image.format);
    // The levels as byte counts: one level of width x height, or the sizes the container gave.
    std::vector<uint64_t> levels;
    if (image.mipmapLevelDataSizes.empty()) {
        levels.push_back(uint64_t(image.width) * image.height * bytesPerPixel);
    } else {
        levels.assign(image.mipmapLevelDataSizes.begin(), image.mipmapLevelDataSizes.end());
    }
    uint64_t source = 0;
    for (uint64_t level : levels) {
        if (level % bytesPerPixel != 0) {
            SE_REPORT_E("image level of %llu bytes is no whole number of pixels",
                        static_cast<unsigned long long>(level));
            return false;
        }
        source += level;
    }
    const uint64_t widened = source / bytesPerPixel * 4;
    if (image.data == nullptr || source > image.length || widened > UINT32_MAX) {
        SE_REPORT_E("image of %u bytes does not hold its %ux%u pixels", image.length, image.width,
                    image.height);
        return false;
    }
    auto* out = static_cast<uint8_t*>(malloc(widened > 0 ? widened : 1));
    if (out == nullptr) return false;

    const uint8_t* in = image.data;
    const uint64_t pixels = source / bytesPerPixel;
    uint8_t* o = out;
    for (uint64_t i = 0; i < pixels; ++i, o += 4) {
        switch (image.format) {
        case fmt::A8: // as an alpha-only texture reads
            o[0] = 0;
            o[1] = 0;
            o[2] = 0;
            o[3] = in[i];
            break;
        case fmt::LA8:
            o[0] = in[2 * i];
            o[1] = in[2 * i];
            o[2] = in[2 * i];
            o[3] = in[2 * i + 1];
            break;
        case fmt::RGB8:
            o[0] = in[3 * i];
            o[1] = in[3 * i + 1];
            o[2] = in[3 * i + 2];
            o[3] = 255;
            break;
        default: // one grey byte
            o[0] = in[i];
            o[1] = in[i];
            o[2] = in[i];
            o[3] = 255;
            break;
        }
    }
    free(image.data);
    image.data = out;
    image.length = static_cast<uint32_t>(widened);
    image.format = fmt::RGBA8;
    for (uint32_t& level : image.mipmapLevelDataSizes) level = level / bytesPerPixel * 4;
    return true;
}

} // namespace jsb_global_detail

bool jsb_global_load_image(const std::string& path, const se::Value& callback) {
    if (path.empty()) {
        if (se::Object* function = callback.toObject()) {
            function->call(se::EmptyValueVector, nullptr);
        }
        return true;
    }
    LoadContinuation continuation = makeLoadContinuation(path, callback);

    if (startsWith(path, "http://") || startsWith(path, "https://")) {
        ImageState& images = state();
        const std::string identifier = "jsb_loadimage_" + std::to_string(images.taskCounter++);
        // Registered first: a refused task reports its error before createDataTask returns.
        images.remoteLoads.emplace(identifier, std::move(continuation));
        localDownloader()->createDataTask(path, identifier);
        return true;
    }

    if (startsWith(path, "data:")) {
        const size_t marker = path.find("base64,");
        if (marker != std::string::npos) {
            const size_t start = marker + 7;
            const size_t encodedLength = path.size() - start;
            unsigned char* decoded = nullptr;
            int decodedLength = 0;
            if (encodedLength <= UINT32_MAX) {
                decodedLength = ks::base64DecodeAlloc(
                    path.c_str() + start, static_cast<unsigned int>(encodedLength), &decoded);
            }
            if (decodedLength > 0 && decoded != nullptr) {
                continuation(std::string(), decoded, static_cast<uint32_t>(decodedLength));
                return true;
            }
            free(decoded);
            SE_REPORT_ERROR(SOURCE_FILE, "Decode base64 image data failed!");
            return false;
        }
    }

    ks::FileUtils* files = ks::FileUtils::getInstance();
    std::string fullPath;
    if (files != nullptr) {
        fullPath = startsWith(path, "file://") ? files->fullPathForFilename(path.substr(7))
                                               : files->fullPathForFilename(path);
    }
    if (fullPath.empty()) {
        SE_REPORT_ERROR(SOURCE_FILE, "File (%s) doesn't exist!", path.c_str());
        return false;
    }
    // The decode reads this very file: a resolved path that is still relative (a bundle given
    // as a relative folder) would be resolved once more against the search paths by the read.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(fullPath, error);
    continuation(error ? fullPath : absolute.string(), nullptr, 0);
    return true;
}

std::shared_ptr<ks::network::Downloader> localDownloader() {
    static std::shared_ptr<ks::network::Downloader> downloader;
    if (!downloader) {
        downloader = std::make_shared<ks::network::Downloader>();
        downloader->onDataTaskSuccess = onRemoteSuccess;
        downloader->onTaskError = onRemoteError;
    }
    return downloader;
}

void jsb_global_create_image_pool() {
    ImageState& images = state();
    images.pool.reset(); // a registration without clean-up in between: the old pool finishes
    images.pool = ks::LegacyThreadPool::createFixedPool(IMAGE_POOL_THREADS, "image pool");
}

ks::LegacyThreadPool* jsb_global_image_pool() { return state().pool.get(); }

void jsb_global_cleanup_images() {
    ImageState& images = state();
    // The pool's destructor runs what is queued and joins: no worker reads rooted pixels after.
    images.pool.reset();
    images.saves.clear();
    images.loads.clear();
    // Their callbacks belong to the script run that ends here.
    images.remoteLoads.clear();
}

void js_loadImage(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, js_loadImage_body, "js_loadImage");
}

void js_saveImageData(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, js_saveImageData_body, "js_saveImageData");
}

void js_destroyImage(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, js_destroyImage_body, "js_destroyImage");
}
