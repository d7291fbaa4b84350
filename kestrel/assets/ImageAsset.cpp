#include "kestrel/assets/ImageAsset.h"

#include "kestrel/core/platform/Image.h"
#include "kestrel/foundation/Log.h"

#include <algorithm>
#include <cstdlib>

namespace ks {

bool isCompressedPixelFormat(PixelFormat format) {
    const auto value = static_cast<uint32_t>(format);
    return (value >= gfx::toNumber(gfx::Format::ETC_RGB8) &&
            value <= gfx::toNumber(gfx::Format::ASTC_RGBA_12X12)) ||
           (value >= 1024 && value <= 1026);
}

ImageAsset::~ImageAsset() { freeOwnedData(); }

void ImageAsset::freeOwnedData() {
    if (_ownedData && _needFreeData) std::free(_ownedData);
    _ownedData = nullptr;
    _data = nullptr;
    _dataLength = 0;
    _needFreeData = false;
}

void ImageAsset::setNeedFreeData(bool needFree) {
    if (needFree && _ownedData == nullptr) {
        // Freeing bytes the image only borrows would free script memory or another image's.
        KS_LOG_WARNING("ImageAsset: '%s' does not own its data, it is not freed by the image",
                       _url.c_str());
        return;
    }
    _needFreeData = needFree;
}

void ImageAsset::setNativeAsset(const std::any& obj) {
    if (!obj.has_value()) return;
    if (Image* const* held = std::any_cast<Image*>(&obj)) {
        Image* image = *held;
        if (!image) {
            KS_LOG_WARNING("ImageAsset::setNativeAsset, unknown type!");
            return;
        }
        freeOwnedData();
        _dataOwner = nullptr;
        _dataLength = image->getDataLength();
        _data = image->takeData();
        _ownedData = _data;
        _needFreeData = true;
        _width = static_cast<uint32_t>(std::max(0, image->getWidth()));
        _height = static_cast<uint32_t>(std::max(0, image->getHeight()));
        _format = static_cast<PixelFormat>(image->getFormat());
        _url = image->getFilePath();
        _mipmapLevelDataSize = image->getMipmapLevelDataSizes();
        return;
    }
    if (const auto* source = std::any_cast<IMemoryImageSource>(&obj)) {
        _arrayBuffer = source->data; // taken before the old one goes
        freeOwnedData();
        _dataOwner = nullptr;
        _data = _arrayBuffer ? _arrayBuffer->getData() : nullptr;
        _dataLength = _arrayBuffer ? _arrayBuffer->byteLength() : 0;
        _width = source->width;
        _height = source->height;
        _format = source->format;
        _mipmapLevelDataSize = source->mipmapLevelDataSize;
        return;
    }
    KS_LOG_WARNING("ImageAsset::setNativeAsset, unknown type!");
}

void ImageAsset::setData(uint8_t* data, uint32_t byteLength) {
    // Borrowed; bytes this image owns stay until it goes.
    _data = data;
    _dataLength = data ? byteLength : 0;
}

void ImageAsset::setSharedData(uint8_t* data, uint32_t byteLength, IntrusivePtr<ArrayBuffer> buffer,
                               std::shared_ptr<void> owner) {
    // The new owners are held before the old ones go: they may be the same.
    IntrusivePtr<ArrayBuffer> keptBuffer = std::move(buffer);
    std::shared_ptr<void> keptOwner = std::move(owner);
    // Owned bytes that an extracted image reads stay (with the flag, which only ever frees them)
    // until this image goes.
    if (!_lent) freeOwnedData();
    _dataOwner = nullptr;
    _arrayBuffer = std::move(keptBuffer);
    _sharedOwner = std::move(keptOwner);
    _data = data;
    _dataLength = data ? byteLength : 0;
}

IntrusivePtr<ImageAsset> ImageAsset::makeBorrowingImage(uint32_t offset, uint32_t length) {
    _lent = true;
    IntrusivePtr<ImageAsset> image(new ImageAsset());
    image->_uuid = _uuid;
    image->_format = _format;
    // Offsets and sizes come from files: the borrowed range never leaves this image's bytes.
    if (_data && offset < _dataLength) {
        image->_data = _data + offset;
        image->_dataLength = std::min(length, _dataLength - offset);
    }
    // The bytes belong to this image (or its buffer): keep both alive while they are borrowed.
    image->_dataOwner = _dataOwner ? _dataOwner : IntrusivePtr<ImageAsset>(this);
    image->_arrayBuffer = _arrayBuffer;
    return image;
}

IntrusivePtr<ImageAsset> ImageAsset::extractMipmap0() {
    IntrusivePtr<ImageAsset> image = makeBorrowingImage(0, _dataLength);
    image->_width = _width;
    image->_height = _height;
    return image;
}

std::vector<IntrusivePtr<ImageAsset>> ImageAsset::extractMipmaps() {
    std::vector<IntrusivePtr<ImageAsset>> images;
    if (_mipmapLevelDataSize.empty()) {
        images.emplace_back(this);
        return images;
    }
    uint32_t offset = 0;
    uint32_t width = _width;
    uint32_t height = _height;
    for (const uint32_t size : _mipmapLevelDataSize) {
        IntrusivePtr<ImageAsset> image = makeBorrowingImage(offset, size);
        image->_width = width;
        image->_height = height;
        images.push_back(image);
        offset = size > UINT32_MAX - offset ? UINT32_MAX : offset + size;
        width = std::max(1U, width / 2);
        height = std::max(1U, height / 2);
    }
    return images;
}

} // namespace ks
