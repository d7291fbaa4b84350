/*
 * Turns image files held in memory into one malloc'd buffer plus width, height and pixel format,
 * and writes RGB8 or RGBA8 pixels back out as PNG or JPEG. Loading runs from path to bytes,
 * through an optional unpacking step, to a format guess by leading bytes, and then to one decoder.
 * PNG, JPEG and WebP are decoded to plain pixels, while PVR, ETC and ASTC payloads are
 * bounds-checked and copied as they are. A CMIP container feeds each of its levels back through
 * the same entry point and joins the results. The C libraries report errors by long jump, so each
 * such codec has a state struct owned by the caller, which does the cleanup on every path.
 */
#include "kestrel/core/platform/Image.h"

#include "kestrel/core/platform/AtomicFile.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/core/platform/ImageHeaders.h"
#include "kestrel/core/platform/PixelFormat.h"
#include "kestrel/core/platform/ZipUtils.h"
#include "kestrel/foundation/Data.h"
#include "kestrel/foundation/Log.h"

#include <cstdio> // before jpeglib.h, which uses FILE

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace ks {

namespace {

// ks::gfx::Format values this code produces; the numbers are shared with the device layer.
namespace fmt = pixel_format;

// libpng compares this text with its own version when a read or write struct is created, and
// returns null if the two releases are incompatible. Both the loader and the writer test for that
// null.
constexpr char PNG_VERSION[] = "1.6.37";
constexpr int JPEG_QUALITY = 90;
constexpr uint32_t PVR_HEADER_SIZE = 52;
constexpr uint32_t PVR3_VERSION = 0x03525650;
constexpr uint32_t PVR2_FLIPPED_FLAG = 0x10000;

// Keyed by the low byte of the version 2 flags word. A value missing here makes initWithPVRv2Data
// refuse the file.
const std::unordered_map<uint32_t, int32_t> PVR2_FORMATS = {
    {0x10, fmt::RGBA4},       {0x11, fmt::RGB5A1}, {0x12, fmt::RGBA8}, {0x13, fmt::R5G6B5},
    {0x15, fmt::RGB8},        {0x16, fmt::L8},     {0x17, fmt::LA8},   {0x18, fmt::PVRTC_RGBA2},
    {0x19, fmt::PVRTC_RGBA4}, {0x1A, fmt::BGRA8},  {0x1B, fmt::A8},
};

// Keyed by the whole 64-bit field at offset 8 of a version 3 header, matched exactly. Zero is a
// real key, so a missing format has to be recognised by end() and not by a zero value.
const std::unordered_map<uint64_t, int32_t> PVR3_FORMATS = {
    {0x0808080861726762ULL, fmt::BGRA8},
    {0x0808080861626772ULL, fmt::RGBA8},
    {0x0404040461626772ULL, fmt::RGBA4},
    {0x0105050561626772ULL, fmt::RGB5A1},
    {0x0005060500626772ULL, fmt::R5G6B5},
    {0x0008080800626772ULL, fmt::RGB8},
    {0x0000000800000061ULL, fmt::A8},
    {0x000000080000006CULL, fmt::L8},
    {0x000008080000616CULL, fmt::LA8},
    {0, fmt::PVRTC_RGB2},
    {1, fmt::PVRTC_RGBA2},
    {2, fmt::PVRTC_RGB4},
    {3, fmt::PVRTC_RGBA4},
    {6, fmt::ETC_RGB8},
};

// The 14 standard 2D ASTC footprints, in the order of their format numbers.
constexpr uint8_t ASTC_BLOCKS[14][2] = {{4, 4},  {5, 4},   {5, 5},   {6, 5},  {6, 6},
                                        {8, 5},  {8, 6},   {8, 8},   {10, 5}, {10, 6},
                                        {10, 8}, {10, 10}, {12, 10}, {12, 12}};

// Builds the number byte by byte, so the pointer needs no alignment and the result is the same on
// any host. The bytes 50 56 52 03 (hex) give 0x03525650, which is PVR3_VERSION. Each byte is
// widened to unsigned before the shift, because shifting a promoted int by 24 could run into its
// sign bit. The caller must have checked that four bytes are there.
uint32_t readLittleEndian32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t readLittleEndian64(const unsigned char* p) {
    return uint64_t(readLittleEndian32(p)) | (uint64_t(readLittleEndian32(p + 4)) << 32);
}

// Division rounded up, since a partly covered block at the edge is still stored whole: 10 pixels
// in blocks of 4 give (10 + 3) / 4 = 3. The block size must not be zero.
uint64_t blocks(uint64_t size, uint64_t blockSize) { return (size + blockSize - 1) / blockSize; }

// The largest texture the device takes: a header claiming more is refused before any pixel
// buffer is allocated (a few bytes of JPEG can claim gigabytes).
bool sidesFit(const char* where, uint64_t width, uint64_t height) {
    if (width > Image::MAX_SIDE || height > Image::MAX_SIDE) {
        KS_LOG_WARNING("%s: a %llux%llu image is larger than %u pixels on a side", where,
                       static_cast<unsigned long long>(width),
                       static_cast<unsigned long long>(height), Image::MAX_SIDE);
        return false;
    }
    return true;
}

// A payload shorter than its first level would make the texture upload read past the buffer.
bool payloadHolds(const char* where, uint64_t needed, uint32_t width, uint32_t height,
                  uint64_t present) {
    // The sides are compared with INT32_MAX because the image keeps them as signed 32-bit values.
    // `needed` covers the first level only, so a file with more bytes than that passes, and the
    // surplus is copied along with the rest by the callers.
    if (width > INT32_MAX || height > INT32_MAX || needed > present) {
        KS_LOG_WARNING("%s: a %ux%u image needs %llu bytes, the file holds %llu", where, width,
                       height, static_cast<unsigned long long>(needed),
                       static_cast<unsigned long long>(present));
        return false;
    }
    return sidesFit(where, width, height);
}

// Decoded pixels live in one buffer whose length is 32-bit.
bool decodedSizeFits(const char* where, uint64_t size, uint32_t width, uint32_t height) {
    // `size` must be multiplied out in 64 bits by the caller, or the test would see a wrapped
    // number: 40000 x 40000 x 4 is 6,400,000,000, which is over UINT32_MAX and refused. Zero is
    // refused too, so a null from the malloc that follows can only mean that memory ran out.
    if (size == 0 || size > UINT32_MAX || width > INT32_MAX || height > INT32_MAX) {
        KS_LOG_WARNING("%s: %ux%u pixels do not fit one image buffer", where, width, height);
        return false;
    }
    return true;
}

// ---- PNG ----

struct PngSource {
    // Read cursor over the caller's bytes, which it does not own. `offset` never passes `size`;
    // pngReadCallback depends on that when it subtracts one from the other.
    const unsigned char* bytes;
    size_t size;
    size_t offset;
};

// Everything the PNG reader allocates, null until it exists, so initWithPngData can free the lot
// wherever decoding stopped. `rows` is scratch and is freed in all cases; `pixels` is freed on
// failure and handed to the image on success.
struct PngDecode {
    png_structp png{nullptr};
    png_infop info{nullptr};
    PngSource source{};
    png_bytep* rows{nullptr};
    unsigned char* pixels{nullptr};
    uint32_t width{0};
    uint32_t height{0};
    uint32_t length{0};
    int32_t format{0};
};

void pngReadCallback(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // The request is compared with what is left instead of adding it to the offset, so a huge
    // length cannot wrap around. libpng expects the full length or an error, and png_error does
    // not return, so the copy below runs only when all the bytes are present.
    if (length > source->size - source->offset) png_error(png, "pngReaderCallback failed");
    std::memcpy(out, source->bytes + source->offset, length);
    source->offset += length;
}

void pngErrorCallback(png_structp png, png_const_charp message) {
    KS_LOG_DEBUG("png error: %s", message);
    // libpng requires that an error handler never returns. The jump lands in the setjmp of
    // readPngRows or writePngRows, whichever is running.
    png_longjmp(png, 1);
}

void pngWarningCallback(png_structp, png_const_charp) {} // e.g. profile notes: not our concern

// Everything that must survive the error jump lives in `state`, outside this frame.
bool readPngRows(PngDecode* state) {
    // Control comes through here twice when decoding fails: setjmp gives 0 at first and 1 after
    // the jump. The jump runs no destructors, so no local in this function may own memory or have
    // a destructor that matters. The libpng calls that follow must stay in this function or below
    // it, because the jump target dies when it returns.
    if (setjmp(png_jmpbuf(state->png))) return false;
    png_structp png = state->png;
    png_infop info = state->info;
    png_set_read_fn(png, &state->source, pngReadCallback);
    png_read_info(png, info);
    // Only the header chunks have been read at this point, so an oversized claim is turned away
    // before the row and pixel buffers are sized from it.
    if (!sidesFit("initWithPngData", png_get_image_width(png, info),
                  png_get_image_height(png, info))) {
        return false;
    }

    int bitDepth = png_get_bit_depth(png, info);
    const int colorType = png_get_color_type(png, info);
    // From here to png_read_update_info the file's many layouts are reduced to 8 bits per channel
    // with one to four channels. Palettes become RGB, small grey depths grow to 8 bits, a tRNS
    // chunk becomes an alpha channel, and 16-bit samples lose their low byte. A 10-pixel row of a
    // 4-bit palette image with tRNS takes 5 bytes in the file and 40 bytes after these steps.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
        bitDepth = 8;
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_strip_16(png);
    if (bitDepth < 8) png_set_packing(png);
    // Lets png_read_image run all passes of an interlaced file over the same rows, each pass
    // filling in more pixels. That is why the whole image is kept in memory instead of being read
    // one row at a time.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    // These values are asked for again after the update because they now describe the transformed
    // output. Row length and colour type both change: a palette image with tRNS was PALETTE above
    // and is RGB_ALPHA here, so it becomes RGBA8.
    state->width = png_get_image_width(png, info);
    state->height = png_get_image_height(png, info);
    switch (png_get_color_type(png, info)) {
    case PNG_COLOR_TYPE_GRAY: state->format = fmt::L8; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: state->format = fmt::LA8; break;
    case PNG_COLOR_TYPE_RGB: state->format = fmt::RGB8; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: state->format = fmt::RGBA8; break;
    default: return false;
    }
    const size_t rowBytes = png_get_rowbytes(png, info);
    const uint64_t size = uint64_t(rowBytes) * state->height;
    if (!decodedSizeFits("initWithPngData", size, state->width, state->height)) return false;

    // Both pointers go into `state` at once, so an error jump out of png_read_image still leaves
    // them where the caller can free them. malloc is used because the image later releases its
    // pixels with free().
    state->pixels = static_cast<unsigned char*>(malloc(size));
    state->rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * state->height));
    if (state->pixels == nullptr || state->rows == nullptr) return false;
    // Rows lie back to back in one block without padding, so row y starts at y * rowBytes and
    // libpng writes straight into the final buffer.
    for (uint32_t y = 0; y < state->height; ++y) state->rows[y] = state->pixels + y * rowBytes;
    png_read_image(png, state->rows);
    state->length = static_cast<uint32_t>(size);
    return true;
}

// ---- JPEG ----

struct JpegErrorManager {
    // `base` must stay the first member. libjpeg only knows the address of `base`, and
    // jpegErrorExit casts that same address back to the whole struct to reach `jump`.
    jpeg_error_mgr base;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The message is formatted before the jump,
// while the codec object still holds the error code and its parameters.
void jpegErrorExit(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    KS_LOG_DEBUG("jpeg error: %s", message);
    longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// libjpeg fills scan data that ends early (at the end of the file, or at a marker) with grey
// and only warns. Such a file is cut: failing keeps a few bytes from expanding into a huge,
// mostly invented image.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return; // trace messages
    // libjpeg passes a negative level for warnings about damaged data. The two codes for a cut
    // file leave through jpegErrorExit, which jumps and never reaches the counter. Other warnings
    // are only counted, and decoding goes on.
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) jpegErrorExit(cinfo);
    cinfo->err->num_warnings++;
}

// `cinfo` starts zeroed, so jpeg_destroy_decompress can be called on it even if creating the
// decoder failed. As with PNG, `pixels` belongs to this struct until initWithJpgData passes it to
// the image.
struct JpegDecode {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager error{};
    unsigned char* pixels{nullptr};
    uint32_t width{0};
    uint32_t height{0};
    uint32_t length{0};
    int32_t format{0};
};

bool readJpegScanlines(JpegDecode* state, const unsigned char* data, uint32_t dataLength) {
    // Set before the decoder is created, because creation itself can raise an error, for example
    // when the library version or the struct size does not match. The caller must already have put
    // the error manager into `cinfo.err`.
    if (setjmp(state->error.jump)) return false;
    jpeg_decompress_struct* cinfo = &state->cinfo;
    jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(*cinfo));
    jpeg_mem_src(cinfo, data, dataLength);
    jpeg_read_header(cinfo, TRUE);
    // Before start: a progressive file's coefficient buffers for the whole image come there.
    if (!sidesFit("initWithJpgData", cinfo->image_width, cinfo->image_height)) return false;
    // The output colour space has to be chosen between reading the header, which fills in a
    // default, and starting decompression, which fixes it. Grey files keep one byte per pixel.
    // Everything else is asked for as RGB, and a colour space libjpeg cannot convert ends in
    // jpegErrorExit.
    if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
        state->format = fmt::L8;
    } else {
        cinfo->out_color_space = JCS_RGB;
        state->format = fmt::RGB8;
    }
    // The output_* fields are settled by this call, so the sizes are taken only afterwards. A 100
    // x 50 RGB image gives rowBytes = 300 and size = 15000.
    jpeg_start_decompress(cinfo);
    state->width = cinfo->output_width;
    state->height = cinfo->output_height;
    const uint64_t rowBytes = uint64_t(cinfo->output_width) * uint64_t(cinfo->output_components);
    const uint64_t size = rowBytes * cinfo->output_height;
    if (!decodedSizeFits("initWithJpgData", size, state->width, state->height)) return false;
    state->pixels = static_cast<unsigned char*>(malloc(size));
    if (state->pixels == nullptr) return false;
    // jpeg_read_scanlines advances output_scanline itself, so the target row is worked out anew
    // from it on each turn. A read error jumps out of the loop, with `pixels` already recorded in
    // `state`.
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = state->pixels + cinfo->output_scanline * rowBytes;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    state->length = static_cast<uint32_t>(size);
    return true;
}

struct JpegEncode {
    jpeg_compress_struct cinfo{};
    JpegErrorManager error{};
    unsigned char* rgb{nullptr};
};

bool writeJpegScanlines(JpegEncode* state, FILE* file, const unsigned char* pixels, uint32_t width,
                        uint32_t height, bool hasAlpha) {
    if (setjmp(state->error.jump)) return false;
    jpeg_compress_struct* cinfo = &state->cinfo;
    jpeg_CreateCompress(cinfo, JPEG_LIB_VERSION, sizeof(*cinfo));
    jpeg_stdio_dest(cinfo, file);
    cinfo->image_width = width;
    cinfo->image_height = height;
    // Component count and colour space must be set before jpeg_set_defaults, which derives its
    // settings from them. The quality comes after it, as the defaults would overwrite it.
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, JPEG_QUALITY, TRUE);
    jpeg_start_compress(cinfo, TRUE);

    const unsigned char* source = pixels;
    if (hasAlpha) {
        state->rgb = static_cast<unsigned char*>(malloc(size_t(width) * height * 3));
        if (state->rgb == nullptr) {
            jpeg_finish_compress(cinfo);
            return false;
        }
        const size_t count = size_t(width) * height;
        // Drops every fourth byte: pixel 2 is read from bytes 8 to 10 and written to bytes 6 to 8.
        // The colour values are copied unchanged; nothing is blended with a background.
        for (size_t i = 0; i < count; ++i) std::memcpy(state->rgb + i * 3, pixels + i * 4, 3);
        source = state->rgb;
    }
    const size_t rowBytes = size_t(width) * 3;
    while (cinfo->next_scanline < cinfo->image_height) {
        // The cast is there because libjpeg's row type is not const, although the encoder only
        // reads the row. next_scanline is advanced by the write call and ends the loop.
        JSAMPROW row = const_cast<unsigned char*>(source + cinfo->next_scanline * rowBytes);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

// ---- PNG writing ----

struct PngEncode {
    png_structp png{nullptr};
    png_infop info{nullptr};
    png_bytep* rows{nullptr};
    unsigned char* rgb{nullptr};
};

// `writeAlpha` may be true only if `sourceHasAlpha` is. The header announces four channels for it,
// and three-byte source rows would then be read past their end. saveImageToPNG keeps to this by
// passing hasAlpha && !isToRGB.
bool writePngRows(PngEncode* state, FILE* file, const unsigned char* pixels, uint32_t width,
                  uint32_t height, bool sourceHasAlpha, bool writeAlpha) {
    if (setjmp(png_jmpbuf(state->png))) return false;
    png_structp png = state->png;
    png_infop info = state->info;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8,
                 writeAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_packing(png);

    state->rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * height));
    if (state->rows == nullptr) return false;
    const unsigned char* source = pixels;
    // Must match the buffer that `source` points to, so it changes together with it. For a width
    // of 100 it is 400 bytes for RGBA pixels and 300 once the alpha has been stripped into `rgb`.
    size_t rowBytes = size_t(width) * (sourceHasAlpha ? 4 : 3);
    if (sourceHasAlpha && !writeAlpha) {
        // Kept until the image and the end chunk are written.
        state->rgb = static_cast<unsigned char*>(malloc(size_t(width) * height * 3));
        if (state->rgb == nullptr) return false;
        const size_t count = size_t(width) * height;
        for (size_t i = 0; i < count; ++i) std::memcpy(state->rgb + i * 3, pixels + i * 4, 3);
        source = state->rgb;
        rowBytes = size_t(width) * 3;
    }
    for (uint32_t y = 0; y < height; ++y) {
        state->rows[y] = const_cast<unsigned char*>(source + y * rowBytes);
    }
    png_write_image(png, state->rows);
    png_write_end(png, info);
    return true;
}

} // namespace

Image::Image() = default;

Image::~Image() { releaseData(); }

// Can be called repeatedly, since free() accepts null. Width, height and format are left as they
// were; only the bytes and their length go.
void Image::releaseData() {
    free(_data);
    _data = nullptr;
    _dataLength = 0;
}

// Passes ownership to the caller, who must release the bytes with free(). The length is zeroed as
// well, so anyone who needs it has to read it first, as initWithCMIPData does.
unsigned char* Image::takeData() {
    unsigned char* data = _data;
    _data = nullptr;
    _dataLength = 0;
    return data;
}

bool Image::copyPayload(const unsigned char* payload, uint32_t payloadLength) {
    // The copy is made before the old buffer is released, so a failed allocation leaves the
    // current image intact. malloc(0) may return null, so an empty payload asks for one byte, and
    // null then always means out of memory.
    auto* copy = static_cast<unsigned char*>(malloc(payloadLength > 0 ? payloadLength : 1));
    if (copy == nullptr) return false;
    if (payloadLength > 0) std::memcpy(copy, payload, payloadLength);
    releaseData();
    _data = copy;
    _dataLength = payloadLength;
    return true;
}

// Takes ownership of `pixels`, which must come from malloc and must not be the buffer the image
// already holds, because that one is freed first. The decoders call this only after full success,
// so a PNG, JPEG or WebP that fails to decode leaves the previous pixels in place.
void Image::adoptPixels(unsigned char* pixels, uint32_t length, int32_t width, int32_t height,
                        int32_t format) {
    releaseData();
    _data = pixels;
    _dataLength = length;
    _width = width;
    _height = height;
    _format = format;
    _compressed = false;
}

bool Image::initWithImageFile(const std::string& path) {
    _filePath = path;
    FileUtils* fileUtils = FileUtils::getInstance();
    if (fileUtils == nullptr) return false;
    // The file's bytes live only until this function returns. That is enough, because the decoders
    // either write new pixels or copy their payload and keep no pointer into the input.
    const Data data = fileUtils->getDataFromFile(path);
    if (data.isEmpty()) return false;
    return initWithImageData(data.getBytes(), data.getSize());
}

bool Image::initWithImageData(const unsigned char* data, uint32_t dataLength) {
    if (data == nullptr || dataLength == 0) return false;
    // Only an outermost load clears the level sizes. initWithCMIPData sizes this list first and
    // then calls back into this function for each level; clearing it there would leave its indexed
    // write without a slot.
    if (!_decodingLevels) _mipmapLevelDataSizes.clear();

    unsigned char* unpacked = nullptr;
    // One compression layer at most is removed. The two unpackers signal failure differently: the
    // first with a negative length, the second with zero. `data` then points into `unpacked`,
    // which has to stay alive until the decoder has returned and is freed once at the end.
    if (ZipUtils::isKSZBuffer(data, dataLength)) {
        const int32_t length = ZipUtils::inflateKSZBuffer(data, dataLength, &unpacked);
        if (length < 0) return false;
        data = unpacked;
        dataLength = static_cast<uint32_t>(length);
    } else if (ZipUtils::isGZipBuffer(data, dataLength)) {
        const uint32_t length = ZipUtils::inflateMemory(data, dataLength, &unpacked);
        if (length == 0) return false;
        data = unpacked;
        dataLength = length;
    }

    _fileType = detectFormat(data, dataLength);
    bool ok = false;
    switch (_fileType) {
    case Format::PNG: ok = initWithPngData(data, dataLength); break;
    case Format::JPG: ok = initWithJpgData(data, dataLength); break;
    case Format::WEBP: ok = initWithWebpData(data, dataLength); break;
    case Format::PVR:
        // Both versions share one detected type. Version 2 is tried first and returns at once when
        // its tag at offset 44 is absent, which leaves the file to the version 3 reader.
        ok = initWithPVRv2Data(data, dataLength) || initWithPVRv3Data(data, dataLength);
        break;
    case Format::ETC: ok = initWithETCData(data, dataLength, false); break;
    case Format::ETC2: ok = initWithETCData(data, dataLength, true); break;
    case Format::ASTC: ok = initWithASTCData(data, dataLength); break;
    case Format::CMIP: ok = initWithCMIPData(data, dataLength); break;
    case Format::UNKNOWN: ok = false; break;
    }
    free(unpacked);
    return ok;
}

Image::Format Image::detectFormat(const unsigned char* data, uint32_t dataLength) {
    static constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47,
                                                       0x0D, 0x0A, 0x1A, 0x0A};
    // The minimum lengths are larger than the signatures themselves (9 for 8 bytes here, 13 for 12
    // bytes in WebP), so a bare signature with nothing after it is not taken for an image.
    if (dataLength >= 9 && std::memcmp(data, PNG_SIGNATURE, 8) == 0) return Format::PNG;
    if (dataLength >= 5 && data[0] == 0xFF && data[1] == 0xD8) return Format::JPG;
    if (dataLength >= 13 && std::memcmp(data, "RIFF", 4) == 0 &&
        std::memcmp(data + 8, "WEBP", 4) == 0) {
        return Format::WEBP;
    }
    if (dataLength >= PVR_HEADER_SIZE &&
        (std::memcmp(data + 44, "PVR!", 4) == 0 || readLittleEndian32(data) == PVR3_VERSION)) {
        return Format::PVR;
    }
    // Shorter input stops here, before any of the four header helpers is asked to look at it.
    if (dataLength < 16) return Format::UNKNOWN;
    if (etc1::isValid(data, dataLength)) return Format::ETC;
    if (etc2::isValid(data, dataLength)) return Format::ETC2;
    if (astc::isValid(data, dataLength)) return Format::ASTC;
    if (cmip::isValid(data, dataLength)) return Format::CMIP;
    return Format::UNKNOWN;
}

bool Image::initWithRawData(const unsigned char* data, uint32_t dataLength, int32_t width,
                            int32_t height) {
    if (width <= 0 || height <= 0) return false;
    // Multiplied in 64 bits, as two large int sides would overflow 32. A 64 x 64 image needs 16384
    // bytes; extra input beyond that is ignored, since only `size` bytes are copied. The later
    // cast to 32 bits loses nothing, because `size` is at most `dataLength`.
    const uint64_t size = uint64_t(width) * uint64_t(height) * 4;
    if (data == nullptr || size > dataLength) {
        KS_LOG_WARNING("initWithRawData: %u bytes cannot hold %dx%d RGBA8 pixels", dataLength,
                       width, height);
        return false;
    }
    if (!copyPayload(data, static_cast<uint32_t>(size))) return false;
    _width = width;
    _height = height;
    _format = fmt::RGBA8;
    _compressed = false;
    return true;
}

bool Image::initWithPngData(const unsigned char* data, uint32_t dataLength) {
    PngDecode state;
    state.source = {data, dataLength, 0};
    state.png = png_create_read_struct(PNG_VERSION, nullptr, pngErrorCallback, pngWarningCallback);
    if (state.png == nullptr) return false;
    state.info = png_create_info_struct(state.png);
    bool ok = state.info != nullptr && readPngRows(&state);
    // Runs on success and failure alike. The info struct can be missing when its creation failed,
    // and then null is passed in place of its address.
    png_destroy_read_struct(&state.png, state.info != nullptr ? &state.info : nullptr, nullptr);
    free(state.rows);
    if (!ok) {
        free(state.pixels);
        return false;
    }
    adoptPixels(state.pixels, state.length, static_cast<int32_t>(state.width),
                static_cast<int32_t>(state.height), state.format);
    return true;
}

bool Image::initWithJpgData(const unsigned char* data, uint32_t dataLength) {
    JpegDecode state;
    // jpeg_std_error fills in every handler, so the two replacements must be installed after it.
    // Without its own error_exit, libjpeg's default would end the whole process on a broken file.
    state.cinfo.err = jpeg_std_error(&state.error.base);
    state.error.base.error_exit = jpegErrorExit;
    state.error.base.emit_message = jpegEmitMessage;
    const bool ok = readJpegScanlines(&state, data, dataLength);
    jpeg_destroy_decompress(&state.cinfo);
    if (!ok) {
        free(state.pixels);
        return false;
    }
    adoptPixels(state.pixels, state.length, static_cast<int32_t>(state.width),
                static_cast<int32_t>(state.height), state.format);
    return true;
}

bool Image::initWithWebpData(const unsigned char* data, uint32_t dataLength) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return false;
    // Reads only the stream header, which is enough to learn the size and whether there is alpha,
    // and so to pick three or four bytes per pixel before allocating.
    if (WebPGetFeatures(data, dataLength, &config.input) != VP8_STATUS_OK) return false;
    const int width = config.input.width;
    const int height = config.input.height;
    if (width <= 0 || height <= 0 || !sidesFit("initWithWebpData", width, height)) return false;

    const bool hasAlpha = config.input.has_alpha != 0;
    const uint32_t bytesPerPixel = hasAlpha ? 4 : 3;
    const uint64_t size = uint64_t(width) * uint64_t(height) * bytesPerPixel;
    if (!decodedSizeFits("initWithWebpData", size, uint32_t(width), uint32_t(height))) return false;
    auto* pixels = static_cast<unsigned char*>(malloc(size));
    if (pixels == nullptr) return false;

    config.output.colorspace = hasAlpha ? MODE_rgbA : MODE_RGB; // rgbA: premultiplied alpha
    // WebP decodes straight into our malloc'd block instead of allocating its own. Stride and size
    // must describe that block exactly: a 10 x 10 image with alpha has a stride of 40 and a size
    // of 400.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = width * static_cast<int>(bytesPerPixel);
    config.output.u.RGBA.size = size;
    const VP8StatusCode status = WebPDecode(data, dataLength, &config);
    WebPFreeDecBuffer(&config.output); // external memory stays ours
    if (status != VP8_STATUS_OK) {
        free(pixels);
        return false;
    }
    adoptPixels(pixels, static_cast<uint32_t>(size), width, height,
                hasAlpha ? fmt::RGBA8 : fmt::RGB8);
    return true;
}

bool Image::initWithPVRv2Data(const unsigned char* data, uint32_t dataLength) {
    if (dataLength < PVR_HEADER_SIZE || std::memcmp(data + 44, "PVR!", 4) != 0) return false;
    const uint32_t flags = readLittleEndian32(data + 16);
    // A flipped image is only reported and still loads. The flag lies above the format byte: flags
    // of 0x10012 mean flipped, and the mask below leaves 0x12, which is RGBA8.
    if (flags & PVR2_FLIPPED_FLAG) {
        KS_LOG_DEBUG(
            "initWithPVRv2Data: WARNING: Image is flipped. Regenerate it using PVRTexTool");
    }
    const uint32_t pixelType = flags & 0xFF;
    const auto found = PVR2_FORMATS.find(pixelType);
    if (found == PVR2_FORMATS.end()) {
        KS_LOG_DEBUG(
            "initWithPVRv2Data: WARNING: Unsupported PVR Pixel Format: 0x%02X. Re-encode "
            "it with a OpenGL pixel format variant",
            pixelType);
        return false;
    }
    // Height is stored before width in this header. The image's own fields are assigned only after
    // the size check and the copy have succeeded, so a refused file changes none of them.
    const uint32_t height = readLittleEndian32(data + 4);
    const uint32_t width = readLittleEndian32(data + 8);
    const uint32_t payloadLength = dataLength - PVR_HEADER_SIZE;
    if (!payloadHolds("initWithPVRv2Data", fmt::levelSize(found->second, width, height), width,
                      height, payloadLength) ||
        !copyPayload(data + PVR_HEADER_SIZE, payloadLength)) {
        return false;
    }
    _format = found->second;
    _width = static_cast<int32_t>(width);
    _height = static_cast<int32_t>(height);
    _compressed = true;
    return true;
}

bool Image::initWithPVRv3Data(const unsigned char* data, uint32_t dataLength) {
    if (dataLength < PVR_HEADER_SIZE) return false;
    if (readLittleEndian32(data) != PVR3_VERSION) {
        KS_LOG_DEBUG("initWithPVRv3Data: WARNING: pvr file version mismatch");
        return false;
    }
    const uint64_t pixelFormat = readLittleEndian64(data + 8);
    const auto found = PVR3_FORMATS.find(pixelFormat);
    if (found == PVR3_FORMATS.end()) {
        KS_LOG_DEBUG(
            "initWithPVRv3Data: WARNING: Unsupported PVR Pixel Format: 0x%016llX. "
            "Re-encode it with a OpenGL pixel format variant",
            static_cast<unsigned long long>(pixelFormat));
        return false;
    }
    const uint32_t height = readLittleEndian32(data + 24);
    const uint32_t width = readLittleEndian32(data + 28);
    const uint32_t metadataLength = readLittleEndian32(data + 48);
    // Written as a subtraction because adding an arbitrary 32-bit length to the header size could
    // wrap. The file is known to hold the header, so the right side cannot go below zero. In a
    // 100-byte file with 16 bytes of metadata, 16 is within 48, the payload starts at 68 and is 32
    // bytes long.
    if (metadataLength > dataLength - PVR_HEADER_SIZE) {
        KS_LOG_WARNING(
            "initWithPVRv3Data: metadata of %u bytes runs past the end of the %u-byte "
            "file",
            metadataLength, dataLength);
        return false;
    }
    const uint32_t payloadOffset = PVR_HEADER_SIZE + metadataLength;
    const uint32_t payloadLength = dataLength - payloadOffset;
    if (!payloadHolds("initWithPVRv3Data", fmt::levelSize(found->second, width, height), width,
                      height, payloadLength) ||
        !copyPayload(data + payloadOffset, payloadLength)) {
        return false;
    }
    _format = found->second;
    _width = static_cast<int32_t>(width);
    _height = static_cast<int32_t>(height);
    _compressed = true;
    return true;
}

bool Image::initWithETCData(const unsigned char* data, uint32_t dataLength, bool etc2) {
    if (etc2 ? !etc2::isValid(data, dataLength) : !etc1::isValid(data, dataLength)) return false;
    _width = etc2 ? etc2::getWidth(data) : etc1::getWidth(data);
    _height = etc2 ? etc2::getHeight(data) : etc1::getHeight(data);
    _compressed = true;
    if (_width == 0 || _height == 0) return false;

    int32_t format = fmt::ETC_RGB8;
    if (etc2) format = etc2::getFormat(data) == etc2::FORMAT_RGB ? fmt::ETC2_RGB8 : fmt::ETC2_RGBA8;
    // The ETC1 header size is used for both kinds, here and as the start of the copied payload.
    // The isValid test above has to come before any header field is read.
    const uint32_t payloadLength = dataLength - etc1::HEADER_SIZE;
    const char* where = etc2 ? "initWithETC2Data" : "initWithETCData";
    if (!payloadHolds(where, fmt::levelSize(format, uint32_t(_width), uint32_t(_height)),
                      uint32_t(_width), uint32_t(_height), payloadLength) ||
        !copyPayload(data + etc1::HEADER_SIZE, payloadLength)) {
        return false;
    }
    _format = format;
    return true;
}

bool Image::initWithASTCData(const unsigned char* data, uint32_t dataLength) {
    if (!astc::isValid(data, dataLength)) return false;
    const uint32_t width = astc::getWidth(data);
    const uint32_t height = astc::getHeight(data);
    _width = static_cast<int32_t>(width);
    _height = static_cast<int32_t>(height);
    _compressed = true;
    if (width == 0 || height == 0) return false;

    const uint8_t blockWidth = astc::getBlockWidth(data);
    const uint8_t blockHeight = astc::getBlockHeight(data);
    const uint8_t blockDepth = astc::getBlockDepth(data);
    int32_t format = 0;
    for (int32_t i = 0; i < 14 && blockDepth == 1; ++i) {
        if (ASTC_BLOCKS[i][0] == blockWidth && ASTC_BLOCKS[i][1] == blockHeight) {
            // The table position is added to the first ASTC format, so the table order and the
            // format numbers must stay in step: a 6x6 footprint is entry 4 and gives ASTC_RGBA_4X4
            // + 4. With a block depth other than 1 the loop does not run at all, and format stays
            // 0, meaning not found.
            format = fmt::ASTC_RGBA_4X4 + i;
        }
    }
    // Other footprints (4x8, 3D blocks) have no texture format here; naming a near one would
    // make the GPU read the blocks wrongly.
    if (format == 0) {
        KS_LOG_WARNING("initWithASTCData: unsupported ASTC block size %ux%ux%u", blockWidth,
                       blockHeight, blockDepth);
        return false;
    }
    // Sides are rounded up to whole blocks. A 100 x 50 image in 8x8 blocks has 13 columns and 7
    // rows, so it needs 91 blocks of BLOCK_BYTES each.
    const uint64_t needed =
        blocks(width, blockWidth) * blocks(height, blockHeight) * astc::BLOCK_BYTES;
    const uint32_t payloadLength = dataLength - astc::HEADER_SIZE;
    if (!payloadHolds("initWithASTCData", needed, width, height, payloadLength) ||
        !copyPayload(data + astc::HEADER_SIZE, payloadLength)) {
        return false;
    }
    _format = format;
    return true;
}

bool Image::initWithCMIPData(const unsigned char* data, uint32_t dataLength) {
    // Levels are decoded on this object: a container inside one would recurse without bound.
    if (_decodingLevels) {
        KS_LOG_WARNING("initWithCMIPData: a CMIP container inside a CMIP container is refused");
        return false;
    }
    if (!cmip::isLayoutInside(data, dataLength)) {
        KS_LOG_WARNING("initWithCMIPData: the image table runs past the end of the %u-byte file",
                       dataLength);
        return false;
    }
    const uint32_t count = cmip::getImageCount(data, dataLength);
    // One slot per level, made before decoding so that the loop can write by index. Slots of
    // levels that are not reached stay 0.
    _mipmapLevelDataSizes.assign(count, 0);
    releaseData();
    if (count == 0) {
        _width = 0;
        _height = 0;
        return false;
    }

    std::vector<unsigned char*> levels;
    levels.reserve(count);
    // Level data starts after the header and a table of one 32-bit size per level, so three levels
    // add 12 bytes. The levels follow each other without gaps, and the offset moves on by each
    // stored size. isLayoutInside has already confirmed that they end within the file.
    uint64_t offset = cmip::HEADER_SIZE + uint64_t(count) * 4;
    uint64_t total = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool ok = true;
    // While this is set, the nested calls keep the size list and refuse another container. There
    // must be no return between here and the line that clears it, or later loads on this object
    // would behave as nested ones.
    _decodingLevels = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        const uint32_t size = cmip::getImageSize(data, dataLength, i);
        ok = initWithImageData(data + offset, size);
        if (i == 0) {
            width = _width;
            height = _height;
        }
        if (ok) {
            // The length is saved before takeData(), which resets it to zero. The sizes are those
            // of the decoded levels and not of the stored ones: a 64 x 64 level followed by a 32 x
            // 32 one, both RGBA8, records 16384 and 4096, and the second starts at byte 16384 of
            // the joined buffer.
            _mipmapLevelDataSizes[i] = _dataLength;
            total += _dataLength;
            levels.push_back(takeData());
        }
        offset += size;
    }
    _decodingLevels = false;

    if (total > UINT32_MAX) {
        KS_LOG_WARNING("initWithCMIPData: the levels do not fit one image buffer");
        ok = false;
        // A zero total makes the loop below skip its copies and still free every level. The
        // one-byte allocation then takes the place of the joined data, and the result is false.
        total = 0;
    }
    unsigned char* joined = static_cast<unsigned char*>(malloc(total > 0 ? total : 1));
    if (joined == nullptr) ok = false;
    uint64_t position = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (joined != nullptr && total > 0) {
            std::memcpy(joined + position, levels[i], _mipmapLevelDataSizes[i]);
            position += _mipmapLevelDataSizes[i];
        }
        free(levels[i]);
    }
    releaseData();
    _data = joined;
    // The levels decoded before a failing one are joined and kept as well; the return value alone
    // tells whether the set is complete. Width and height are those of level 0, as each later
    // level overwrote the members.
    _dataLength = joined != nullptr ? static_cast<uint32_t>(total) : 0;
    _width = width;
    _height = height;
    return ok;
}

bool Image::saveToFile(const std::string& path, bool isToRGB) {
    if (_compressed || (_format != fmt::RGB8 && _format != fmt::RGBA8)) {
        KS_LOG_DEBUG(
            "saveToFile: Image: saveToFile is only support for gfx::Format::RGB8 or "
            "gfx::Format::RGBA8 uncompressed data for now");
        return false;
    }
    const uint64_t needed = fmt::levelSize(_format, uint32_t(_width), uint32_t(_height));
    // Guarantees for both encoders that every row they read lies inside the buffer. A negative
    // side would make `needed` meaningless, but the sign tests in the same condition refuse it
    // whatever that number is.
    if (_data == nullptr || _width <= 0 || _height <= 0 || needed > _dataLength) {
        KS_LOG_WARNING("saveToFile: the image holds no %dx%d pixels to write", _width, _height);
        return false;
    }
    // "a\0.png" would pass the extension test and write "a".
    if (!FileUtils::isUsablePath(path, "saveToFile")) return false;
    FileUtils* fileUtils = FileUtils::getInstance();
    const std::string extension = fileUtils != nullptr ? fileUtils->getFileExtension(path) : "";
    // Only these two endings select an encoder; others, such as ".jpeg", fall through to the log
    // line and false. `isToRGB` matters for PNG alone, since the JPEG path always drops alpha.
    if (extension == ".png") return saveImageToPNG(path, isToRGB);
    if (extension == ".jpg") return saveImageToJPG(path);
    KS_LOG_DEBUG(
        "saveToFile: Image: saveToFile no support file extension(only .png or .jpg) for "
        "file: %s",
        path.c_str());
    return false;
}

namespace {
std::string openPathFor(const std::string& path) {
    FileUtils* fileUtils = FileUtils::getInstance();
    return fileUtils != nullptr ? fileUtils->getSuitableFOpen(path) : path;
}
} // namespace

bool Image::saveImageToPNG(const std::string& path, bool isToRGB) {
    // An encoder that fails half way leaves the previous file as it was.
    detail::AtomicFile target(openPathFor(path));
    FILE* file = target.file();
    if (file == nullptr) return false;
    PngEncode state;
    state.png = png_create_write_struct(PNG_VERSION, nullptr, pngErrorCallback, pngWarningCallback);
    if (state.png != nullptr) state.info = png_create_info_struct(state.png);
    // Alpha is written only for RGBA8 with isToRGB off. RGBA8 with it on goes through the
    // stripping copy, and RGB8 is written directly whatever the flag says.
    const bool hasAlpha = _format == fmt::RGBA8;
    bool ok = state.png != nullptr && state.info != nullptr &&
              writePngRows(&state, file, _data, static_cast<uint32_t>(_width),
                           static_cast<uint32_t>(_height), hasAlpha, hasAlpha && !isToRGB);
    if (state.png != nullptr) {
        png_destroy_write_struct(&state.png, state.info != nullptr ? &state.info : nullptr);
    }
    free(state.rows);
    free(state.rgb);
    // Buffered bytes reach the disk at the commit: a failure there is a short write.
    return ok && target.commit();
}

bool Image::saveImageToJPG(const std::string& path) {
    detail::AtomicFile target(openPathFor(path));
    FILE* file = target.file();
    if (file == nullptr) return false;
    JpegEncode state;
    state.cinfo.err = jpeg_std_error(&state.error.base);
    // Replaces only the fatal handler; warnings keep libjpeg's default here. The error manager
    // must be in place before writeJpegScanlines creates the encoder.
    state.error.base.error_exit = jpegErrorExit;
    bool ok = writeJpegScanlines(&state, file, _data, static_cast<uint32_t>(_width),
                                 static_cast<uint32_t>(_height), _format == fmt::RGBA8);
    jpeg_destroy_compress(&state.cinfo);
    free(state.rgb);
    // The commit is attempted only after the encoder reports success, and its own result decides
    // the return value.
    return ok && target.commit();
}

} // namespace ks
