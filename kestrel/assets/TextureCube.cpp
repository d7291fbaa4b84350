/*
 * Builds the six faces of a cube texture along one of two paths, which initialize chooses by
 * _mipmapMode. setMipmaps expands authored face images into a list of levels, and setMipmapParams
 * sizes the texture from the front face, calls tryReset and assigns each face to its level and
 * layer. setMipmapAtlas instead cuts the rectangle of each level out of one large image per face
 * and assigns the pieces directly, without touching those lists. The FACES table ties each face
 * member to its layer for both paths.
 */
#include "kestrel/assets/TextureCube.h"

#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace ks {

namespace {

using Face = IntrusivePtr<ImageAsset> ITextureCubeMipmap::*;

// The walk order of every per-face loop, with each face's layer.
constexpr std::array<std::pair<Face, TextureCube::FaceIndex>, 6> FACES{{
    {&ITextureCubeMipmap::front, TextureCube::FaceIndex::FRONT},
    {&ITextureCubeMipmap::back, TextureCube::FaceIndex::BACK},
    {&ITextureCubeMipmap::left, TextureCube::FaceIndex::LEFT},
    {&ITextureCubeMipmap::right, TextureCube::FaceIndex::RIGHT},
    {&ITextureCubeMipmap::top, TextureCube::FaceIndex::TOP},
    {&ITextureCubeMipmap::bottom, TextureCube::FaceIndex::BOTTOM},
}};

// The callback also receives null faces, so it has to allow for them. The layer passed on is the
// FaceIndex value, not the position in FACES.
template <typename Callback>
void forEachFace(const ITextureCubeMipmap& level, Callback&& callback) {
    for (const auto& [face, index] : FACES) callback(level.*face, static_cast<uint32_t>(index));
}

// A null texture and a texture without images both leave the face empty.
ImageAsset* firstImage(Texture2D* texture) { return texture ? texture->getImage() : nullptr; }

} // namespace

TextureCube::~TextureCube() = default;

// Takes six textures per level in the order right, left, top, bottom, front, back, which is not
// the order of FACES. The integer division drops an incomplete group at the end: 13 textures give
// 2 levels and the last one is unused. The cube is created with new and handed back as a raw
// pointer, so the caller has to take hold of it.
TextureCube* TextureCube::fromTexture2DArray(const std::vector<Texture2D*>& textures) {
    const size_t levelCount = textures.size() / 6;
    std::vector<ITextureCubeMipmap> levels(levelCount);
    for (size_t g = 0; g < levelCount; ++g) {
        const size_t i = g * 6;
        levels[g].right = firstImage(textures[i]);
        levels[g].left = firstImage(textures[i + 1]);
        levels[g].top = firstImage(textures[i + 2]);
        levels[g].bottom = firstImage(textures[i + 3]);
        levels[g].front = firstImage(textures[i + 4]);
        levels[g].back = firstImage(textures[i + 5]);
    }
    auto* cube = new TextureCube();
    cube->setMipmaps(levels);
    return cube;
}

void TextureCube::setMipmaps(const std::vector<ITextureCubeMipmap>& value) {
    KS_CHECK_MAIN_THREAD("TextureCube::setMipmaps");
    _mipmaps = value;
    std::vector<ITextureCubeMipmap> levels;
    // The face images of a single authored level may store their own levels. Their lists run per
    // face and are turned into one record per level: with three levels in each face,
    // expanded[f][1] becomes face f of levels[1].
    if (value.size() == 1) {
        std::array<std::vector<IntrusivePtr<ImageAsset>>, 6> expanded;
        for (size_t f = 0; f < FACES.size(); ++f) {
            const IntrusivePtr<ImageAsset>& image = value[0].*FACES[f].first;
            if (image) expanded[f] = image->extractMipmaps();
        }
        const size_t n = expanded[0].size();
        // A missing face has an empty list, so five faces with 4 levels and one absent face fail
        // this test. levels then stays empty, and setMipmapParams resets the texture to 0 x 0.
        const bool sameLength = std::all_of(expanded.begin(), expanded.end(),
                                            [n](const auto& list) { return list.size() == n; });
        if (sameLength) {
            levels.resize(n);
            for (size_t i = 0; i < n; ++i) {
                for (size_t f = 0; f < FACES.size(); ++f)
                    levels[i].*FACES[f].first = expanded[f][i];
            }
        }
    } else {
        for (const ITextureCubeMipmap& level : value) {
            // With several authored levels each image supplies only its own level 0, and an absent
            // face stays null in the new record.
            ITextureCubeMipmap first;
            for (const auto& [face, index] : FACES) {
                if (level.*face) first.*face = (level.*face)->extractMipmap0();
            }
            levels.push_back(first);
        }
    }
    setMipmapParams(levels);
}

void TextureCube::setMipmapParams(const std::vector<ITextureCubeMipmap>& levels) {
    _generatedMipmaps = levels;
    setMipmapLevel(static_cast<uint32_t>(levels.size()));
    // The front image of level 0 supplies size and format for the whole cube. Without it the
    // texture falls back to 0 x 0, RGBA8888 and one level, and the other faces are not assigned.
    if (levels.empty() || !levels[0].front) {
        _width = 0;
        _height = 0;
        setFormat(std::nullopt);
        setMipmapLevel(1);
        setMipRange(_baseLevel, _maxLevel);
        tryReset();
        return;
    }
    const ImageAsset& front = *levels[0].front;
    _width = front.getWidth();
    _height = front.getHeight();
    setFormat(front.getFormat());
    setMipmapLevel(static_cast<uint32_t>(levels.size()));
    setMipRange(_baseLevel, _maxLevel);
    tryReset();
    for (size_t i = 0; i < levels.size(); ++i) {
        forEachFace(levels[i], [this, i](const IntrusivePtr<ImageAsset>& image, uint32_t layer) {
            assignImage(image, static_cast<uint32_t>(i), layer);
        });
    }
}

void TextureCube::setImage(const ITextureCubeMipmap* level) {
    KS_CHECK_MAIN_THREAD("TextureCube::setImage");
    std::vector<ITextureCubeMipmap> list;
    // A null level leaves the list empty, which resets the texture through setMipmapParams.
    if (level) list.push_back(*level);
    setMipmaps(list);
}

void TextureCube::setMipmapAtlas(const TextureCubeMipmapAtlasInfo& info) {
    KS_CHECK_MAIN_THREAD("TextureCube::setMipmapAtlas");
    // Returning here, before anything is stored, keeps the earlier atlas and also guards the
    // access to layout[0] below.
    if (info.layout.empty()) return;
    _mipmapAtlas = info;
    // Entry 0 has two roles: its size becomes the size of the texture, and its width is the row
    // length, in pixels, of the whole atlas when later levels are cut.
    const MipmapAtlasLayoutInfo& first = info.layout[0];
    _width = first.width;
    _height = first.height;
    if (!info.atlas.front) {
        KS_LOG_WARNING("TextureCube: mipmap atlas of '%s' has no front image", _id.c_str());
        return;
    }
    setFormat(info.atlas.front->getFormat());
    setMipmapLevel(static_cast<uint32_t>(info.layout.size()));
    setMipRange(_baseLevel, _maxLevel);
    tryReset();

    // Rows are cut by pixel size: block formats and the older container formats have none.
    const gfx::Format format = getGFXPixelFormat();
    // The range test has to come first. getGFXPixelFormat passes numbers it has no case for
    // through unchanged, and the && keeps those beyond the table from reaching getFormatInfo.
    const bool hasPixelSize = static_cast<uint32_t>(_format) < gfx::FORMAT_COUNT &&
                              !gfx::getFormatInfo(format).isCompressed &&
                              gfx::getFormatInfo(format).size > 0;
    if (!hasPixelSize) {
        KS_LOG_WARNING("TextureCube: mipmap atlas of '%s' is in format %u, which has no pixel size",
                       _id.c_str(), static_cast<uint32_t>(_format));
        return;
    }
    const uint64_t pixel = gfx::getFormatInfo(format).size;
    for (size_t i = 0; i < info.layout.size(); ++i) {
        const MipmapAtlasLayoutInfo& level = info.layout[i];
        // Computed in 64 bits so that a size past 32 bits shows up instead of wrapping. At 4 bytes
        // per pixel, 40000 x 40000 needs 6,400,000,000 bytes, more than the uint32_t length given
        // to ArrayBuffer can hold, so that level is skipped.
        const uint64_t rowBytes = pixel * level.width;
        const uint64_t size = rowBytes * level.height;
        if (size > UINT32_MAX) {
            KS_LOG_WARNING("TextureCube: atlas level %zu of '%s' is too large", i, _id.c_str());
            continue;
        }
        forEachFace(info.atlas, [&](const IntrusivePtr<ImageAsset>& atlas, uint32_t layer) {
            if (!atlas) return;
            std::vector<uint8_t> bytes(size, 0);
            const uint8_t* source = atlas->getData();
            // An image without data counts as 0 bytes long, so a level with any pixels fails the
            // range checks below.
            const uint64_t available = source ? atlas->getDataLength() : 0;
            bool inside = true;
            // Level 0 spans the full atlas width from byte 0, so its rows are contiguous and one
            // copy is enough.
            if (i == 0) {
                inside = size <= available;
                if (inside && size > 0) std::memcpy(bytes.data(), source, size);
            } else {
                for (uint32_t r = 0; r < level.height && inside; ++r) {
                    // Later levels lie below level 0: skip its first.height rows, then r more,
                    // then level.left pixels. With a 256 x 256 level 0, 4 bytes per pixel and left
                    // 128, row 0 starts at 4 * (128 + 256 * 256) = 262656.
                    const uint64_t start =
                        pixel * (level.left + uint64_t(first.width) * (first.height + r));
                    // Checked for each row before its copy. The first row that ends past the data
                    // stops the loop, and the partly filled buffer is not assigned.
                    inside = start + rowBytes <= available;
                    if (inside && rowBytes > 0) {
                        std::memcpy(bytes.data() + r * rowBytes, source + start, rowBytes);
                    }
                }
            }
            if (!inside) {
                KS_LOG_WARNING("TextureCube: atlas level %zu of '%s' reads past face %u's image", i,
                               _id.c_str(), layer);
                // Leaves only the callback, so the remaining faces and levels are still processed.
                return;
            }
            // The cut pixels are wrapped as an image asset with the size of this level, so that
            // assignImage can take them like an authored image.
            IMemoryImageSource memory;
            memory.data = new ArrayBuffer(bytes.data(), static_cast<uint32_t>(size));
            memory.compressed = atlas->isCompressed();
            memory.width = level.width;
            memory.height = level.height;
            memory.format = atlas->getFormat();
            IntrusivePtr<ImageAsset> image(new ImageAsset());
            image->setNativeAsset(std::any(memory));
            assignImage(image, static_cast<uint32_t>(i), layer);
        });
    }
}

// Sets up storage by size alone and assigns no images. An unset format becomes RGBA8888 inside
// setFormat.
void TextureCube::reset(const ITexture2DCreateInfo& info) {
    KS_CHECK_MAIN_THREAD("TextureCube::reset");
    _width = info.width;
    _height = info.height;
    setFormat(info.format);
    setMipmapLevel(info.mipmapLevel.value_or(1));
    setMipRange(info.baseLevel.value_or(0), info.maxLevel.value_or(1000));
    tryReset();
}

void TextureCube::initialize() {
    KS_CHECK_MAIN_THREAD("TextureCube::initialize");
    // deserialize sets the mode, so it has to run before this choice. Either call gets the member
    // that it also stores to, and that self-assignment keeps the contents.
    if (_mipmapMode == MIPMAP_MODE_BAKED_CONVOLUTION_MAP) {
        setMipmapAtlas(_mipmapAtlas);
    } else {
        setMipmaps(_mipmaps);
    }
}

void TextureCube::updateMipmaps(uint32_t firstLevel, uint32_t count) {
    KS_CHECK_MAIN_THREAD("TextureCube::updateMipmaps");
    const auto n = static_cast<uint32_t>(_generatedMipmaps.size());
    // Also the result when only an atlas was set, because setMipmapAtlas does not fill
    // _generatedMipmaps. For larger lists the test keeps the unsigned n - firstLevel from
    // wrapping.
    if (firstLevel >= n) return;
    // With 4 levels, firstLevel 1 and count 0 this is min(3, 4) = 3, so levels 1 to 3 are
    // assigned.
    const uint32_t levels = std::min(n - firstLevel, count == 0 ? n : count);
    for (uint32_t k = 0; k < levels; ++k) {
        forEachFace(
            _generatedMipmaps[firstLevel + k],
            [this, level = firstLevel + k](const IntrusivePtr<ImageAsset>& image, uint32_t layer) {
                assignImage(image, level, layer);
            });
    }
}

bool TextureCube::validate() const {
    // A level is complete when none of its six faces is null. The atlas is one such record, while
    // in the other mode each authored level has to pass.
    auto complete = [](const ITextureCubeMipmap& level) {
        bool all = true;
        forEachFace(level, [&all](const IntrusivePtr<ImageAsset>& image, uint32_t /*layer*/) {
            all = all && image;
        });
        return all;
    };
    if (_mipmapMode == MIPMAP_MODE_BAKED_CONVOLUTION_MAP) {
        return !_mipmapAtlas.layout.empty() && complete(_mipmapAtlas.atlas);
    }
    return !_mipmaps.empty() && std::all_of(_mipmaps.begin(), _mipmaps.end(), complete);
}

bool TextureCube::destroy() {
    _mipmaps.clear();
    _generatedMipmaps.clear();
    // With the layout empty, validate fails in atlas mode and initialize returns from
    // setMipmapAtlas at once.
    _mipmapAtlas.layout.clear();
    return SimpleTexture::destroy();
}

void TextureCube::initDefault(const std::optional<std::string>& uuid) {
    Asset::initDefault(uuid);
    IntrusivePtr<ImageAsset> image(new ImageAsset());
    image->initDefault();
    // The six faces share one image, each holding its own reference.
    ITextureCubeMipmap level{image, image, image, image, image, image};
    setMipmaps({level});
}

std::any TextureCube::serialize(const std::any& /*ctxForExporting*/) { return std::any(nullptr); }

void TextureCube::deserialize(const std::any& serializedData, const std::any& handle) {
    const auto* data = std::any_cast<TextureCubeSerializeData>(&serializedData);
    // Data of another type leaves the cube unchanged.
    if (!data) return;
    TextureBase::deserialize(std::any(data->base), handle);
    isRGBE = data->rgbe;
    _mipmapMode = data->mipmapMode;
    _mipmaps.resize(data->mipmaps.size());
    for (ITextureCubeMipmap& level : _mipmaps) {
        // Each face gets its own new image, so a record with 2 mipmaps yields 12 images. No level
        // is built until initialize runs.
        for (const auto& [face, index] : FACES) level.*face = new ImageAsset();
    }
}

gfx::TextureInfo TextureCube::getGfxTextureCreateInfo(gfx::TextureUsageBit usage,
                                                      gfx::Format format, uint32_t levelCount,
                                                      gfx::TextureFlagBit flags) {
    // Six layers, one for each face, where Texture2D passes 1.
    return makeTextureInfo(gfx::TextureType::CUBE, 6, usage, format, levelCount, flags);
}

gfx::TextureViewInfo TextureCube::getGfxTextureViewCreateInfo(gfx::Texture* texture,
                                                              gfx::Format format,
                                                              uint32_t baseLevel,
                                                              uint32_t levelCount) {
    return makeTextureViewInfo(gfx::TextureType::CUBE, 6, texture, format, baseLevel, levelCount);
}

} // namespace ks
