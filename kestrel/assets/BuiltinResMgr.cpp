#include "kestrel/assets/BuiltinResMgr.h"

#include "kestrel/assets/ImageAsset.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/assets/TextureCube.h"
#include "kestrel/core/data/ArrayBuffer.h"

#include <array>

namespace ks {

namespace {

// RGBA8, row 0 first.
constexpr std::array<uint8_t, 16> solid(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return {r, g, b, a, r, g, b, a, r, g, b, a, r, g, b, a};
}

constexpr std::array<uint8_t, 16> BLACK = solid(0x00, 0x00, 0x00, 0xFF);
constexpr std::array<uint8_t, 16> EMPTY = solid(0x00, 0x00, 0x00, 0x00);
constexpr std::array<uint8_t, 16> GREY = solid(0x77, 0x77, 0x77, 0xFF);
constexpr std::array<uint8_t, 16> WHITE = solid(0xFF, 0xFF, 0xFF, 0xFF);
constexpr std::array<uint8_t, 16> NORMAL = solid(0x7F, 0x7F, 0xFF, 0xFF);

constexpr uint32_t CHECKER_SIZE = 16;

// Four 8 x 8 quadrants: dark top-left and bottom-right, light elsewhere.
constexpr std::array<uint8_t, CHECKER_SIZE * CHECKER_SIZE * 4> makeChecker() {
    std::array<uint8_t, CHECKER_SIZE * CHECKER_SIZE * 4> bytes{};
    for (uint32_t y = 0; y < CHECKER_SIZE; ++y) {
        for (uint32_t x = 0; x < CHECKER_SIZE; ++x) {
            const bool dark = (x < 8) == (y < 8);
            const uint8_t value = dark ? 0x55 : 0xDD;
            const uint32_t at = (y * CHECKER_SIZE + x) * 4;
            bytes[at] = value;
            bytes[at + 1] = value;
            bytes[at + 2] = value;
            bytes[at + 3] = 0xFF;
        }
    }
    return bytes;
}

constexpr std::array<uint8_t, CHECKER_SIZE* CHECKER_SIZE* 4> CHECKER = makeChecker();

IMemoryImageSource imageSource(const uint8_t* pixels, uint32_t byteLength, uint32_t width,
                               uint32_t height) {
    IMemoryImageSource source;
    source.data = new ArrayBuffer(pixels, byteLength);
    source.compressed = false;
    source.width = width;
    source.height = height;
    source.format = PixelFormat::RGBA8888;
    return source;
}

} // namespace

BuiltinResMgr* BuiltinResMgr::instance = nullptr;

BuiltinResMgr::BuiltinResMgr() {
    _resources.max_load_factor(1.0F);
    instance = this;
}

BuiltinResMgr::~BuiltinResMgr() {
    if (instance == this) instance = nullptr;
    _resources.clear(); // drops the registry's reference to each asset
}

bool BuiltinResMgr::initBuiltinRes() {
    if (_initialized) return true;
    _initialized = true;
    initTexture2D("black-texture", BLACK.data(), 16, 2, 2);
    initTexture2D("empty-texture", EMPTY.data(), 16, 2, 2);
    initTexture2D("grey-texture", GREY.data(), 16, 2, 2);
    initTexture2D("white-texture", WHITE.data(), 16, 2, 2);
    initTexture2D("normal-texture", NORMAL.data(), 16, 2, 2);
    initTexture2D("default-texture", CHECKER.data(), CHECKER_SIZE * CHECKER_SIZE * 4, CHECKER_SIZE,
                  CHECKER_SIZE);
    initTextureCube("black-cube-texture", BLACK.data(), 16, 2, 2);
    initTextureCube("grey-cube-texture", GREY.data(), 16, 2, 2);
    initTextureCube("white-cube-texture", WHITE.data(), 16, 2, 2);
    initTextureCube("default-cube-texture", CHECKER.data(), CHECKER_SIZE * CHECKER_SIZE * 4,
                    CHECKER_SIZE, CHECKER_SIZE);
    return true;
}

void BuiltinResMgr::addAsset(const std::string& uuid, Asset* asset) {
    _resources.emplace(uuid, IntrusivePtr<Asset>(asset));
}

Asset* BuiltinResMgr::getAsset(const std::string& uuid) const {
    auto it = _resources.find(uuid);
    return it == _resources.end() ? nullptr : it->second.get();
}

void BuiltinResMgr::initTexture2D(const std::string& name, const uint8_t* pixels,
                                  uint32_t byteLength, uint32_t width, uint32_t height) {
    const IMemoryImageSource source = imageSource(pixels, byteLength, width, height);
    IntrusivePtr<Texture2D> texture(new Texture2D());
    texture->_uuid = name;
    IntrusivePtr<ImageAsset> image(new ImageAsset());
    image->setNativeAsset(std::any(source));
    texture->setImage(image);
    texture->initialize();
    addAsset(name, texture);
}

void BuiltinResMgr::initTextureCube(const std::string& name, const uint8_t* pixels,
                                    uint32_t byteLength, uint32_t width, uint32_t height) {
    const IMemoryImageSource source = imageSource(pixels, byteLength, width, height);
    IntrusivePtr<TextureCube> texture(new TextureCube());
    texture->_uuid = name;
    texture->setMipFilter(gfx::Filter::POINT);
    ITextureCubeMipmap level;
    for (IntrusivePtr<ImageAsset>* face :
         {&level.front, &level.back, &level.left, &level.right, &level.top, &level.bottom}) {
        *face = new ImageAsset();
        (*face)->setNativeAsset(std::any(source)); // the six share one buffer
    }
    texture->setImage(&level);
    texture->initialize();
    addAsset(name, texture);
}

} // namespace ks
