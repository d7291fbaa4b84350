/*
 * Keeps GPU resources in ordinary memory: it sizes images by pixel format, stores buffer and
 * texture bytes, and copies regions, filters mipmaps and records clears on them. Region copies go
 * through inside(), then RegionRows for the offsets, then image() for the bytes. A texture and its
 * views share one Storage, whose mutex must be held around image(), since that call allocates an
 * image on first use and writes out a waiting clear. fill() normally just records the clear, so
 * code that touches pixels has to fetch them through image(). The remaining classes hold a copy of
 * their descriptor, or their functions and names.
 */
#include "platform-shims/metal/MTLResource.h"

#include "platform-shims/metal/MTLCommandBuffer.h"

#include <algorithm>
#include <cstring>

namespace mtl {

// ---- pixel formats ----------------------------------------------------------------------------

namespace {

// ASTC block sizes in the platform's order (4x4, 5x4, 5x5, 6x5, 6x6, 8x5, 8x6, 8x8, 10x5,
// 10x6, 10x8, 10x10, 12x10, 12x12); LDR numbers 204-218 skip 209, sRGB numbers 186-200 skip 191.
constexpr uint32_t ASTC_BLOCKS[14][2] = {{4, 4},  {5, 4},   {5, 5},   {6, 5},  {6, 6},
                                         {8, 5},  {8, 6},   {8, 8},   {10, 5}, {10, 6},
                                         {10, 8}, {10, 10}, {12, 10}, {12, 12}};

// Maps both ASTC number ranges to a row of ASTC_BLOCKS, or gives -1 for other formats. Values past
// the skipped number move down by one: 208 gives 4 (6x6), and 210 gives 210 - 204 - 1 = 5 (8x5).
int astcIndex(uint32_t value) {
    if (value >= 204 && value <= 218 && value != 209) return int(value - 204 - (value > 209));
    if (value >= 186 && value <= 200 && value != 191) return int(value - 186 - (value > 191));
    return -1;
}

} // namespace

// Gives the bytes per block and the block's width and height in pixels. An uncompressed pixel
// counts as a 1x1 block, so the size and copy code needs no separate path for it. Callers divide
// by the width and height, so neither may be zero.
PixelFormatLayout pixelFormatLayout(PixelFormat format) {
    const auto value = static_cast<uint32_t>(format);
    // ASTC is settled before the switch: its blocks take 16 bytes whatever their footprint.
    if (const int astc = astcIndex(value); astc >= 0) {
        return {16, ASTC_BLOCKS[astc][0], ASTC_BLOCKS[astc][1]};
    }
    switch (value) {
    case 1:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 253: return {1, 1, 1};
    case 20:
    case 22:
    case 23:
    case 24:
    case 25:
    case 30:
    case 31:
    case 32:
    case 33:
    case 34:
    case 40:
    case 41:
    case 42:
    case 43:
    case 250: return {2, 1, 1};
    case 53:
    case 54:
    case 55:
    case 60:
    case 62:
    case 63:
    case 64:
    case 65:
    case 70:
    case 71:
    case 72:
    case 73:
    case 74:
    case 80:
    case 81:
    case 90:
    case 91:
    case 92:
    case 93:
    case 252: return {4, 1, 1};
    case 103:
    case 104:
    case 105:
    case 110:
    case 112:
    case 113:
    case 114:
    case 115:
    case 260:
    case 261: return {8, 1, 1};
    case 123:
    case 124:
    case 125: return {16, 1, 1};
    case 160:
    case 161:
    case 164:
    case 165: // PVRTC 2 bpp
        // 32 pixels at 2 bits each make 64 bits, or 8 bytes; the 4 bpp case below reaches the same
        // 8 bytes with half the pixels.
        return {8, 8, 4};
    case 162:
    case 163:
    case 166:
    case 167: // PVRTC 4 bpp
        return {8, 4, 4};
    case 170:
    case 172:
    case 180:
    case 181:
    case 182:
    case 183: return {8, 4, 4};
    case 174:
    case 176:
    case 178:
    case 179: return {16, 4, 4};
    // A number not listed above is counted as an uncompressed pixel of four bytes, so a new format
    // of another size needs its own case, or the sizes and offsets built on this come out wrong.
    default: return {4, 1, 1};
    }
}

// Testing the width is enough: the block formats are at least 4 pixels wide, and the others are 1.
bool isCompressed(PixelFormat format) { return pixelFormatLayout(format).blockWidth > 1; }

bool isPVRTC(PixelFormat format) {
    const auto value = static_cast<uint32_t>(format);
    return value >= 160 && value <= 167;
}

uint64_t imageBytes(PixelFormat format, uint32_t width, uint32_t height) {
    const PixelFormatLayout layout = pixelFormatLayout(format);
    // Rounds up to whole blocks, since a partly covered block still takes its full bytes: 10x10
    // pixels in 6x5 blocks give 2 x 2 blocks x 16 = 64 bytes. Widening to 64 bits first keeps the
    // rounding sum from wrapping for a width near the 32-bit limit.
    const uint64_t blocksWide = (uint64_t{width} + layout.blockWidth - 1) / layout.blockWidth;
    const uint64_t blocksHigh = (uint64_t{height} + layout.blockHeight - 1) / layout.blockHeight;
    return blocksWide * blocksHigh * layout.bytesPerBlock;
}

// Moves the sign, changes the exponent bias from 127 to 15 and drops the low 13 mantissa bits, so
// it truncates instead of rounding. 1.0f has the biased exponent 127, which becomes 15, and 15 <<
// 10 gives 0x3C00.
uint16_t floatToHalf(float value) {
    uint32_t bits;
    // Copying the bytes reads the float's bits without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000U;
    const int32_t exponent = int32_t((bits >> 23) & 0xFF) - 127 + 15;
    const uint32_t mantissa = bits & 0x7FFFFFU;
    // Magnitudes below 2^-14 become a zero of the same sign; no subnormal halves are made.
    if (exponent <= 0) return static_cast<uint16_t>(sign);
    if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00U);
    return static_cast<uint16_t>(sign | (uint32_t(exponent) << 10) | (mantissa >> 13));
}

// ---- buffers ----------------------------------------------------------------------------------

Resource::Resource(std::weak_ptr<Device> device, StorageMode mode)
    : _device(std::move(device)), _storageMode(mode), _objectID(shim::nextDeviceObjectID()) {}

// The storage mode comes out of the option bits, while the options are also kept whole. The bytes
// are allocated at once and the class does not resize them, so pointers from contents() and
// bytes() hold for the buffer's lifetime.
Buffer::Buffer(std::weak_ptr<Device> device, uint64_t length, ResourceOptions options)
    : Resource(std::move(device), storageModeOf(options)),
      _options(options),
      _bytes(static_cast<size_t>(length), 0) {}

// ---- textures ---------------------------------------------------------------------------------

TextureDescriptor TextureDescriptor::texture2DDescriptor(PixelFormat format, uint64_t width,
                                                         uint64_t height, bool mipmapped) {
    TextureDescriptor desc;
    desc.textureType = TextureType::Type2D;
    desc.pixelFormat = format;
    desc.width = width;
    desc.height = height;
    if (mipmapped) {
        uint64_t levels = 1;
        // One level per halving of the longer side until it is 1: 300x200 goes 300, 150, 75, 37,
        // 18, 9, 4, 2, 1, so 9 levels. Without mipmaps the count keeps its default of 1.
        for (uint64_t size = std::max(width, height); size > 1; size /= 2) ++levels;
        desc.mipmapLevelCount = levels;
    }
    return desc;
}

TextureDescriptor TextureDescriptor::textureCubeDescriptor(PixelFormat format, uint64_t size,
                                                           bool mipmapped) {
    // arrayLength stays 1 here; sliceCount() turns that into six faces because of the type.
    TextureDescriptor desc = texture2DDescriptor(format, size, size, mipmapped);
    desc.textureType = TextureType::TypeCube;
    return desc;
}

// Creates a texture with storage of its own. Just the table is sized here, one empty vector per
// slice and level; image() allocates the bytes when they are first needed.
Texture::Texture(std::weak_ptr<Device> device, const TextureDescriptor& descriptor)
    : Resource(std::move(device), descriptor.storageMode),
      _desc(descriptor),
      _storage(std::make_shared<Storage>()),
      _storageLevels(descriptor.mipmapLevelCount),
      _storageWidth(descriptor.width),
      _storageHeight(descriptor.height),
      _storageDepth(descriptor.depth) {
    // The table must keep this size: image() hands out references into it, and pendingFills is
    // reached by the same index.
    _storage->images.resize(static_cast<size_t>(sliceCount() * _storageLevels));
    _storage->pendingFills.resize(_storage->images.size());
}

// Makes a view on the parent's storage. The base level and slice add to the parent's own, so a
// view of a view still counts from the owner, and the _storage sizes stay the owner's because
// imageIndex() and levelWidth() work from them. The ranges must be checked beforehand, as
// newTextureViewWithPixelFormat() does.
Texture::Texture(const Texture& parent, PixelFormat format, TextureType type, Range levels,
                 Range slices)
    : Resource(parent.device(), parent.storageMode()),
      _desc(parent._desc),
      _storage(parent._storage),
      _baseLevel(parent._baseLevel + levels.location),
      _baseSlice(parent._baseSlice + slices.location),
      _storageLevels(parent._storageLevels),
      _storageWidth(parent._storageWidth),
      _storageHeight(parent._storageHeight),
      _storageDepth(parent._storageDepth) {
    _desc.pixelFormat = format;
    _desc.textureType = type;
    // The view reports the size of its first level: from level 2 of a 256 wide texture it is 64
    // wide.
    _desc.width = parent.levelWidth(levels.location);
    _desc.height = parent.levelHeight(levels.location);
    _desc.depth = parent.levelDepth(levels.location);
    _desc.mipmapLevelCount = levels.length;
    const bool cube = type == TextureType::TypeCube || type == TextureType::TypeCubeArray;
    // A cube type counts elements of six slices, so 12 slices become an arrayLength of 2, and
    // sliceCount() gives 12 again.
    _desc.arrayLength = cube ? std::max<uint64_t>(slices.length / 6, 1) : slices.length;
}

uint64_t Texture::sliceCount() const {
    const bool cube = _desc.textureType == TextureType::TypeCube ||
                      _desc.textureType == TextureType::TypeCubeArray;
    return _desc.arrayLength * (cube ? 6 : 1);
}

// Takes a level of this texture or view and adds the base level to the shift: in a view from level
// 2 of a 300 wide texture, level 1 is 300 >> 3 = 37. The floor of 1 covers the end of a chain,
// where the shorter side of a non-square texture runs out first.
uint64_t Texture::levelWidth(uint64_t level) const {
    return std::max<uint64_t>(_storageWidth >> (_baseLevel + level), 1);
}

uint64_t Texture::levelHeight(uint64_t level) const {
    return std::max<uint64_t>(_storageHeight >> (_baseLevel + level), 1);
}

uint64_t Texture::levelDepth(uint64_t level) const {
    // Array layers are counted as slices, so only a 3D texture has a depth that shrinks from level
    // to level.
    if (_desc.textureType != TextureType::Type3D) return 1;
    return std::max<uint64_t>(_storageDepth >> (_baseLevel + level), 1);
}

// Bytes of one slice at a level, including all depth planes of a 3D texture. The mtl:: prefix is
// needed because the plain name would find the member imageBytes(level, slice).
uint64_t Texture::imageSize(uint64_t level) const {
    return mtl::imageBytes(_desc.pixelFormat, static_cast<uint32_t>(levelWidth(level)),
                           static_cast<uint32_t>(levelHeight(level))) *
           levelDepth(level);
}

namespace {
// Every whole pixel of `bytes` set to `pixel`; a ragged tail shorter than a pixel is kept.
void fillPixels(std::vector<uint8_t>& bytes, const uint8_t* pixel, size_t pixelBytes) {
    // Ten bytes of 4-byte pixels give 8 here.
    const size_t whole = bytes.size() / pixelBytes * pixelBytes;
    if (whole == 0) return;
    // A call per pixel made a clear of a window-sized target cost milliseconds: the pattern is
    // doubled up to a few KiB, then that chunk (still in cache) is copied along.
    std::memcpy(bytes.data(), pixel, pixelBytes);
    // The limit is a whole number of pixels, or the repeated chunk would shift the pattern:
    // 12-byte pixels give 341 x 12 = 4092. A pixel over 4096 bytes still gets a chunk of one.
    const size_t chunkLimit = std::max<size_t>(4096 / pixelBytes, 1) * pixelBytes;
    size_t chunk = pixelBytes;
    while (chunk < chunkLimit && chunk < whole) {
        // All three bounds are multiples of the pixel size, so chunk stays one too. step is at
        // most chunk, so source and destination do not overlap, as memcpy requires.
        const size_t step = std::min({chunk, whole - chunk, chunkLimit - chunk});
        std::memcpy(bytes.data() + chunk, bytes.data(), step);
        chunk += step;
    }
    for (size_t at = chunk; at < whole; at += chunk) {
        std::memcpy(bytes.data() + at, bytes.data(), std::min(chunk, whole - at));
    }
}
} // namespace

// The owner's level count is the stride, even in a view with fewer levels. With 9 stored levels,
// level 0 and slice 0 of a view based at level 2 and slice 1 is 1 * 9 + 2 = 11.
size_t Texture::imageIndex(uint64_t level, uint64_t slice) const {
    return static_cast<size_t>((_baseSlice + slice) * _storageLevels + _baseLevel + level);
}

// Brings an image up to date and returns it. It changes the shared storage although it is const,
// so readers need the lock as much as writers do.
std::vector<uint8_t>& Texture::image(uint64_t level, uint64_t slice) const {
    const size_t index = imageIndex(level, slice);
    auto& bytes = _storage->images[index];
    // Allocation comes first because fillPixels() works on the size it finds: an empty vector
    // would take no pixels, and the clear would then be dropped.
    if (bytes.empty()) bytes.assign(static_cast<size_t>(imageSize(level)), 0);
    std::vector<uint8_t>& pending = _storage->pendingFills[index];
    if (!pending.empty()) {
        fillPixels(bytes, pending.data(), pending.size());
        pending.clear();
    }
    return bytes;
}

namespace {
// origin + size <= extent without the sum wrapping around.
bool spanFits(uint64_t origin, uint64_t size, uint64_t extent) {
    // The first test keeps extent - origin from going below zero. An empty span at the very end
    // fits.
    return origin <= extent && size <= extent - origin;
}
} // namespace

// Level and slice count from this texture's own base, not the owner's. They are tested first, so
// level sizes are worked out just for a level that exists.
bool Texture::inside(const Region& region, uint64_t level, uint64_t slice) const {
    return level < _desc.mipmapLevelCount && slice < sliceCount() &&
           spanFits(region.origin.x, region.size.width, levelWidth(level)) &&
           spanFits(region.origin.y, region.size.height, levelHeight(level)) &&
           spanFits(region.origin.z, region.size.depth, levelDepth(level));
}

namespace {

struct BlockRegion {
    uint64_t x, y, width, height; // in blocks
    uint64_t rowBytes;            // tight bytes of one row of the region
};

// Converts pixels to blocks, rounding the origin down and the size up. In 4x4 blocks of 16 bytes,
// x 8 and width 10 become block 2 and 3 blocks, 48 bytes a row. For a region that inside()
// accepts, this cannot step past the level's last block, as the level's own size is rounded up
// too.
BlockRegion blocksOf(PixelFormat format, const Region& region) {
    const PixelFormatLayout layout = pixelFormatLayout(format);
    BlockRegion blocks;
    blocks.x = region.origin.x / layout.blockWidth;
    blocks.y = region.origin.y / layout.blockHeight;
    blocks.width = (region.size.width + layout.blockWidth - 1) / layout.blockWidth;
    blocks.height = (region.size.height + layout.blockHeight - 1) / layout.blockHeight;
    blocks.rowBytes = blocks.width * layout.bytesPerBlock;
    return blocks;
}

// The rows of blocks a region copy moves, between one slice's image of a level and the
// caller's bytes (pitches of 0 mean tightly packed).
struct RegionRows {
    // The order of these fields matters: members are initialized as declared, and rowPitch reads
    // blocks, then imagePitch reads rowPitch.
    BlockRegion blocks;
    uint64_t rowPitch, imagePitch;                // the caller's bytes
    uint64_t levelRow, levelImage, bytesPerBlock; // the level's image

    // levelWidth is in pixels, and levelImageBytes covers one depth plane, not the whole 3D level.
    // levelRow is the size of an image one pixel high, which rounds up to one row of blocks.
    RegionRows(PixelFormat format, const Region& region, uint64_t bytesPerRow,
               uint64_t bytesPerImage, uint64_t levelWidth, uint64_t levelImageBytes)
        : blocks(blocksOf(format, region)),
          rowPitch(bytesPerRow != 0 ? bytesPerRow : blocks.rowBytes),
          imagePitch(bytesPerImage != 0 ? bytesPerImage : rowPitch * blocks.height),
          levelRow(mtl::imageBytes(format, static_cast<uint32_t>(levelWidth), 1)),
          levelImage(levelImageBytes),
          bytesPerBlock(pixelFormatLayout(format).bytesPerBlock) {}

    // `copy(imageOffset, callerOffset)` for every row of every depth plane of the region.
    template <typename Copy>
    void forEach(const Region& region, Copy&& copy) const {
        // For a 16 pixel wide level of 4-byte pixels and an origin of (2, 3), the first row is at
        // 3 * 64 + 2 * 4 = 200 in the image and at 0 in the caller's bytes. A region with a depth
        // of 0 moves nothing.
        for (uint64_t z = 0; z < region.size.depth; ++z) {
            for (uint64_t row = 0; row < blocks.height; ++row) {
                copy((region.origin.z + z) * levelImage + (blocks.y + row) * levelRow +
                         blocks.x * bytesPerBlock,
                     z * imagePitch + row * rowPitch);
            }
        }
    }
};

} // namespace

void Texture::replaceRegion(const Region& region, uint64_t level, uint64_t slice, const void* bytes,
                            uint64_t bytesPerRow, uint64_t bytesPerImage) {
    // This has to pass before an offset is formed, because the copies below do no bounds checks of
    // their own. A refused call leaves the texture as it was.
    if (bytes == nullptr || !inside(region, level, slice)) {
        shim::addValidationError("replaceRegion outside " + shim::describe(this));
        return;
    }
    const RegionRows rows(_desc.pixelFormat, region, bytesPerRow, bytesPerImage, levelWidth(level),
                          imageSize(level) / levelDepth(level));
    std::lock_guard<std::mutex> lock(_storage->mutex);
    // Fetching the image writes out a waiting clear first, so a partial update lands on top of it
    // and the rest of the level keeps the clear's pixels.
    std::vector<uint8_t>& target = image(level, slice);
    const auto* source = static_cast<const uint8_t*>(bytes);
    rows.forEach(region, [&](uint64_t imageOffset, uint64_t callerOffset) {
        std::memcpy(target.data() + imageOffset, source + callerOffset,
                    static_cast<size_t>(rows.blocks.rowBytes));
    });
}

// Uses the same row arithmetic as replaceRegion() with the copy reversed. A refused read leaves
// the caller's memory untouched.
void Texture::getBytes(void* bytes, uint64_t bytesPerRow, uint64_t bytesPerImage,
                       const Region& region, uint64_t level, uint64_t slice) const {
    if (bytes == nullptr || !inside(region, level, slice)) {
        shim::addValidationError("getBytes outside " + shim::describe(this));
        return;
    }
    const RegionRows rows(_desc.pixelFormat, region, bytesPerRow, bytesPerImage, levelWidth(level),
                          imageSize(level) / levelDepth(level));
    std::lock_guard<std::mutex> lock(_storage->mutex);
    // Even a read goes through image(), as a cleared level may hold old bytes, or none, until
    // then.
    const std::vector<uint8_t>& source = image(level, slice);
    auto* target = static_cast<uint8_t*>(bytes);
    rows.forEach(region, [&](uint64_t imageOffset, uint64_t callerOffset) {
        // A pitch shorter than the row cuts the copy, so a row does not run over the start of the
        // next. Padding beyond the row is left alone.
        std::memcpy(target + callerOffset, source.data() + imageOffset,
                    static_cast<size_t>(std::min(rows.blocks.rowBytes, rows.rowPitch)));
    });
}

// Returns a copy made under the lock, since a reference would outlast it. A level or slice out of
// range gives an empty vector and adds no validation error.
std::vector<uint8_t> Texture::imageBytes(uint64_t level, uint64_t slice) const {
    if (level >= _desc.mipmapLevelCount || slice >= sliceCount()) return {};
    std::lock_guard<std::mutex> lock(_storage->mutex);
    return image(level, slice);
}

void Texture::generateMipmaps() {
    std::lock_guard<std::mutex> lock(_storage->mutex);
    for (uint64_t slice = 0; slice < sliceCount(); ++slice) {
        // Levels go in ascending order because each is built from the one before it.
        for (uint64_t level = 1; level < _desc.mipmapLevelCount; ++level) {
            // Both images live in the storage: no copy of either is needed.
            const std::vector<uint8_t>& above = image(level - 1, slice);
            // This call may allocate the target, but the outer table does not move, so `above`
            // stays valid.
            std::vector<uint8_t>& target = image(level, slice);
            const uint64_t aw = levelWidth(level - 1);
            const uint64_t ah = levelHeight(level - 1);
            const uint64_t w = levelWidth(level);
            const uint64_t h = levelHeight(level);
            // With fewer than 4 bytes per pixel the indexing below would run past the image, so
            // such a level is skipped.
            if (above.size() < aw * ah * 4 || target.size() < w * h * 4) continue;
            for (uint64_t y = 0; y < h; ++y) {
                for (uint64_t x = 0; x < w; ++x) {
                    for (uint64_t c = 0; c < 4; ++c) {
                        uint32_t sum = 0;
                        for (uint64_t dy = 0; dy < 2; ++dy) {
                            for (uint64_t dx = 0; dx < 2; ++dx) {
                                // The clamp matters when the level above is 1 pixel across: from
                                // 4x1 to 2x1, both dy steps read row 0.
                                const uint64_t sx = std::min(x * 2 + dx, aw - 1);
                                const uint64_t sy = std::min(y * 2 + dy, ah - 1);
                                sum += above[static_cast<size_t>((sy * aw + sx) * 4 + c)];
                            }
                        }
                        // Adding 2 rounds to the nearest value: 10, 10, 11 and 12 sum to 43, and
                        // 45 / 4 gives 11.
                        target[static_cast<size_t>((y * w + x) * 4 + c)] =
                            static_cast<uint8_t>((sum + 2) / 4);
                    }
                }
            }
        }
    }
}

void Texture::fill(uint64_t level, uint64_t slice, const void* pixel, uint32_t pixelBytes) {
    // A pixel size of zero is turned away because an empty entry in pendingFills means that no
    // clear is waiting.
    if (level >= _desc.mipmapLevelCount || slice >= sliceCount() || pixelBytes == 0) return;
    std::lock_guard<std::mutex> lock(_storage->mutex);
    // A later clear replaces an earlier one that nothing has seen yet (through a view of
    // another pixel size, the earlier one is written first: it may leave another tail).
    std::vector<uint8_t>& pending = _storage->pendingFills[imageIndex(level, slice)];
    if (!pending.empty() && pending.size() != pixelBytes) image(level, slice);
    const auto* bytes = static_cast<const uint8_t*>(pixel);
    // The bytes are copied, so `pixel` need only last for this call.
    pending.assign(bytes, bytes + pixelBytes);
}

std::shared_ptr<Texture> Texture::newTextureViewWithPixelFormat(PixelFormat format,
                                                                TextureType type, Range levels,
                                                                Range slices) {
    // Each start is tested before it is subtracted, and each length is compared with what is left,
    // so large values cannot wrap. With 9 levels, a start of 7 and a length of 3 fail because 3 >
    // 2.
    if (levels.length == 0 || slices.length == 0 || levels.location >= _desc.mipmapLevelCount ||
        levels.length > _desc.mipmapLevelCount - levels.location ||
        slices.location >= sliceCount() || slices.length > sliceCount() - slices.location) {
        return nullptr;
    }
    // make_shared cannot reach the private view constructor, hence the plain new.
    auto view = std::shared_ptr<Texture>(new Texture(*this, format, type, levels, slices));
    // The view keeps its parent alive. If no shared_ptr owns this texture, lock() gives null and
    // the view reports no parent, though it still shares the storage.
    view->_parent = std::static_pointer_cast<Texture>(weak_from_this().lock());
    return view;
}

// ---- samplers, functions, libraries, pipelines ------------------------------------------------

SamplerState::SamplerState(const SamplerDescriptor& descriptor)
    : _descriptor(descriptor), _objectID(shim::nextDeviceObjectID()) {}

Function::Function(std::string name, FunctionType type)
    : _name(std::move(name)), _type(type), _objectID(shim::nextDeviceObjectID()) {}

// The lookups below dereference each entry, so the list must hold no null pointers.
Library::Library(std::string source, std::vector<std::shared_ptr<Function>> functions)
    : _source(std::move(source)), _functions(std::move(functions)) {}

std::vector<std::string> Library::functionNames() const {
    std::vector<std::string> names;
    for (const auto& function : _functions) names.push_back(function->name());
    return names;
}

// Returns the first match in list order. It is the stored object and not a new one, so repeated
// calls give the same objectID.
std::shared_ptr<Function> Library::newFunctionWithName(const std::string& name) const {
    for (const auto& function : _functions) {
        if (function->name() == name) return function;
    }
    return nullptr;
}

// The descriptor is copied, so later edits to the caller's fields do not reach the pipeline, and
// the shared pointers in the copy keep both functions alive.
RenderPipelineState::RenderPipelineState(const RenderPipelineDescriptor& descriptor)
    : _descriptor(descriptor), _objectID(shim::nextDeviceObjectID()) {}

// Holds a share of the function, so the pipeline can outlive the library the function came from.
ComputePipelineState::ComputePipelineState(std::shared_ptr<Function> function)
    : _function(std::move(function)), _objectID(shim::nextDeviceObjectID()) {}

// The copy shares the face stencils through their pointers, so a change made to one of those
// objects shows here too.
DepthStencilState::DepthStencilState(const DepthStencilDescriptor& descriptor)
    : _descriptor(descriptor), _objectID(shim::nextDeviceObjectID()) {}

} // namespace mtl
