#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ks {

// Decodes image files into pixels or keeps compressed texture payloads as stored, and writes
// RGB/RGBA pixels to PNG or JPEG. Used by one thread at a time.
class Image : public RefCounted {
public:
    // The detected file kind.
    enum class Format : int32_t {
        JPG = 0,
        PNG = 1,
        WEBP = 2,
        PVR = 3,
        ETC = 4,
        ETC2 = 5,
        ASTC = 6,
        CMIP = 7,
        UNKNOWN = 9,
    };

    // The largest side, in pixels, of an image this engine decodes: the device's texture limit.
    static constexpr uint32_t MAX_SIDE = 16384;

    Image();
    ~Image() override;
    Image(const Image&) = delete; // owns its pixel buffer
    Image& operator=(const Image&) = delete;

    bool initWithImageFile(const std::string& path);
    bool initWithImageData(const unsigned char* data, uint32_t dataLength);
    // RGBA8 pixels: dataLength must hold width * height * 4 bytes.
    bool initWithRawData(const unsigned char* data, uint32_t dataLength, int32_t width,
                         int32_t height);

    // PNG or JPEG by the path's extension; RGB8 and RGBA8 uncompressed images only.
    bool saveToFile(const std::string& path, bool isToRGB);

    unsigned char* getData() const { return _data; }
    uint32_t getDataLength() const { return _dataLength; }
    int32_t getWidth() const { return _width; }
    int32_t getHeight() const { return _height; }
    Format getFileType() const { return _fileType; }
    int32_t getFormat() const { return _format; } // a ks::gfx::Format value
    const std::string& getFilePath() const { return _filePath; }
    bool isCompressed() const { return _compressed; }
    const std::vector<uint32_t>& getMipmapLevelDataSizes() const { return _mipmapLevelDataSizes; }

    // Hands the malloc'd pixel buffer to the caller (who frees it); the image keeps no data.
    unsigned char* takeData();

protected:
    bool initWithPngData(const unsigned char* data, uint32_t dataLength);
    bool initWithJpgData(const unsigned char* data, uint32_t dataLength);
    bool initWithWebpData(const unsigned char* data, uint32_t dataLength);
    bool initWithPVRv2Data(const unsigned char* data, uint32_t dataLength);
    bool initWithPVRv3Data(const unsigned char* data, uint32_t dataLength);
    bool initWithETCData(const unsigned char* data, uint32_t dataLength, bool etc2);
    bool initWithASTCData(const unsigned char* data, uint32_t dataLength);
    bool initWithCMIPData(const unsigned char* data, uint32_t dataLength);
    bool saveImageToPNG(const std::string& path, bool isToRGB);
    bool saveImageToJPG(const std::string& path);

    static Format detectFormat(const unsigned char* data, uint32_t dataLength);

private:
    void releaseData();
    // Replaces the data with a copy of a stored payload.
    bool copyPayload(const unsigned char* payload, uint32_t payloadLength);
    // Takes ownership of freshly decoded, uncompressed pixels (malloc'd) in place of the data.
    void adoptPixels(unsigned char* pixels, uint32_t length, int32_t width, int32_t height,
                     int32_t format);

    unsigned char* _data{nullptr};
    uint32_t _dataLength{0};
    int32_t _width{0};
    int32_t _height{0};
    Format _fileType{Format::UNKNOWN};
    int32_t _format{0};
    std::string _filePath;
    bool _compressed{false};
    std::vector<uint32_t> _mipmapLevelDataSizes;
    bool _decodingLevels{false}; // inside a CMIP decode, where another CMIP is refused
};

} // namespace ks
