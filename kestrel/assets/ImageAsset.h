#pragma once

#include "kestrel/assets/Asset.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXDef.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ks {

// The numbers of ks::gfx::Format, plus three compressed formats of older containers that the
// textures upload as PVRTC_RGB2, PVRTC_RGB4 and ETC_RGB8.
enum class PixelFormat : uint32_t {
    RGB565 = gfx::toNumber(gfx::Format::R5G6B5),
    RGB5A1 = gfx::toNumber(gfx::Format::RGB5A1),
    RGBA4444 = gfx::toNumber(gfx::Format::RGBA4),
    RGB888 = gfx::toNumber(gfx::Format::RGB8),
    RGB32F = gfx::toNumber(gfx::Format::RGB32F),
    RGBA8888 = gfx::toNumber(gfx::Format::RGBA8),
    RGBA32F = gfx::toNumber(gfx::Format::RGBA32F),
    A8 = gfx::toNumber(gfx::Format::A8),
    I8 = gfx::toNumber(gfx::Format::L8),
    AI8 = gfx::toNumber(gfx::Format::LA8),
    RGB_ETC1 = gfx::toNumber(gfx::Format::ETC_RGB8),
    RGB_PVRTC_2BPPV1 = gfx::toNumber(gfx::Format::PVRTC_RGB2),
    RGB_PVRTC_4BPPV1 = gfx::toNumber(gfx::Format::PVRTC_RGB4),
    RGB_A_PVRTC_2BPPV1 = 1024,
    RGB_A_PVRTC_4BPPV1 = 1025,
    RGB_A_ETC1 = 1026,
};
static_assert(static_cast<uint32_t>(PixelFormat::RGBA8888) == 35);
static_assert(static_cast<uint32_t>(PixelFormat::RGB_ETC1) == 72);
static_assert(static_cast<uint32_t>(PixelFormat::RGB_PVRTC_2BPPV1) == 83);
static_assert(static_cast<uint32_t>(PixelFormat::RGB_PVRTC_4BPPV1) == 85);

// True for the block formats 72 (ETC_RGB8) to 102 (ASTC_RGBA_12X12) and 1024-1026.
bool isCompressedPixelFormat(PixelFormat format);

// An image in memory: the pixels live in a script-shared buffer.
struct IMemoryImageSource {
    IntrusivePtr<ArrayBuffer> data;
    bool compressed{false};
    uint32_t width{0};
    uint32_t height{0};
    PixelFormat format{PixelFormat::RGBA8888};
    std::vector<uint32_t> mipmapLevelDataSize;
};

// The pixels of one image (level 0, then the further levels back to back), decoded or in a
// block format, with its size, format, URL and level sizes. The byte length of the data is kept
// beside it so that every reader can check its reads. Main thread only.
class ImageAsset final : public Asset {
public:
    ImageAsset() = default;
    ~ImageAsset() override;

    // Takes a decoded ks::Image* (its pixels are taken over) or an IMemoryImageSource (its
    // buffer is referenced); any other holder logs a warning and changes nothing.
    void setNativeAsset(const std::any& obj) override;

    uint8_t* getData() const { return _data; }
    uint32_t getDataLength() const { return _dataLength; }
    uint32_t getWidth() const { return _width; }
    uint32_t getHeight() const { return _height; }
    PixelFormat getFormat() const { return _format; }
    const std::string& getUrl() const { return _url; }
    const std::vector<uint32_t>& getMipmapLevelDataSize() const { return _mipmapLevelDataSize; }
    bool isCompressed() const { return isCompressedPixelFormat(_format); }

    // Borrows the bytes (no copy); the caller keeps them alive and says how many there are.
    void setData(uint8_t* data, uint32_t byteLength);
    // Takes bytes that something else owns (no copy) and keeps that owner, a script buffer or a
    // shared block, until the data changes again or the image goes. Bytes the image owned are
    // released first unless an extracted image still reads them (they then go with the image).
    void setSharedData(uint8_t* data, uint32_t byteLength, IntrusivePtr<ArrayBuffer> buffer,
                       std::shared_ptr<void> owner = nullptr);
    void setWidth(uint32_t width) { _width = width; }
    void setHeight(uint32_t height) { _height = height; }
    void setFormat(PixelFormat format) { _format = format; }
    void setUrl(const std::string& url) { _url = url; }
    // Whether destruction frees the bytes. Only bytes this image allocated (a decoded image)
    // can be freed: for borrowed bytes (script memory, a level of another image) the call is
    // refused with a log line and changes nothing.
    void setNeedFreeData(bool needFree);
    bool ownsData() const { return _ownedData != nullptr; }
    void setMipmapLevelDataSize(const std::vector<uint32_t>& sizes) {
        _mipmapLevelDataSize = sizes;
    }

    // A new image over level 0 with this one's uuid, format and size (no URL).
    IntrusivePtr<ImageAsset> extractMipmap0();
    // One image per stored level, sizes halved per level (at least 1); this image itself when
    // no level sizes are stored. The new images keep this image's bytes alive.
    std::vector<IntrusivePtr<ImageAsset>> extractMipmaps();

private:
    void freeOwnedData();
    IntrusivePtr<ImageAsset> makeBorrowingImage(uint32_t offset, uint32_t length);

    uint8_t* _data{nullptr};
    PixelFormat _format{PixelFormat::RGBA8888};
    uint32_t _width{0};
    uint32_t _height{0};
    bool _needFreeData{false};
    // Bytes allocated for this image (taken from a decoded image), kept until it goes even when
    // _data later points elsewhere (extracted levels may still read them): the only bytes the
    // free-data flag ever frees.
    uint8_t* _ownedData{nullptr};
    IntrusivePtr<ArrayBuffer> _arrayBuffer;
    std::string _url;
    std::vector<uint32_t> _mipmapLevelDataSize;
    uint32_t _dataLength{0};
    // The image whose bytes an extracted image borrows.
    IntrusivePtr<ImageAsset> _dataOwner;
    // What keeps shared bytes alive when no script buffer does (a native data block).
    std::shared_ptr<void> _sharedOwner;
    // An extracted image reads this image's bytes: owned bytes then stay until the image goes.
    bool _lent{false};
};

} // namespace ks
