/*
 * Keeps a texture's sampler settings in step with the sampler obtained from the device. Each
 * setter writes the public field and its twin in _samplerInfo, then notifySamplerUpdated fetches
 * the matching sampler and raises the event. deserialize parses a comma-separated string and
 * applies it through the same setters, and getGFXSampler fetches a sampler only when none is
 * cached.
 */
#include "kestrel/assets/TextureBase.h"

#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/Hash.h"
#include "kestrel/foundation/IdGenerator.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXDevice.h"

#include <cstdlib>
#include <vector>

namespace ks {

namespace {

// The fields of a serialized sampler string, read with the atoi rules.
std::vector<int32_t> splitFields(const std::string& text) {
    std::vector<int32_t> fields;
    size_t start = 0;
    // An empty field is dropped without holding its position: "1,,2" gives {1, 2}, so the 2 is
    // read as the second setting. After the last field start becomes size + 1, which ends the
    // loop.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) fields.push_back(std::atoi(text.substr(start, end - start).c_str()));
        start = end + 1;
    }
    return fields;
}

// The lower bound is needed because atoi can return negative numbers, and the accepted value is
// cast straight to the enum.
bool isFilter(int32_t value) {
    return value >= 0 && value <= static_cast<int32_t>(gfx::Filter::ANISOTROPIC);
}
bool isAddress(int32_t value) {
    return value >= 0 && value <= static_cast<int32_t>(gfx::Address::BORDER);
}

} // namespace

uint32_t TextureBase::hashId(const std::string& id) { return hashText(666, id); }

TextureBase::TextureBase()
    : _samplerUpdated(std::make_unique<event::TargetEventListenerList<SamplerUpdated>>()),
      _id(IdGenerator::texture().nextId()),
      _gfxDevice(gfx::Device::getInstance()) {
    _textureHash = hashId(_id);
}

TextureBase::~TextureBase() = default;

std::any TextureBase::serialize(const std::any& /*ctxForExporting*/) {
    return std::any(std::string());
}

void TextureBase::deserialize(const std::any& serializedData, const std::any& /*handle*/) {
    const auto* text = std::any_cast<std::string>(&serializedData);
    if (!text) return;
    const std::vector<int32_t> fields = splitFields(*text);
    // Four fields are the minimum. Mip filter and anisotropy are read only as a pair, so a fifth
    // field without a sixth is ignored.
    if (fields.size() < 4) return;
    // The numbers come from a file: an unknown filter or wrap mode would reach the device.
    if (!isFilter(fields[0]) || !isFilter(fields[1]) || !isAddress(fields[2]) ||
        !isAddress(fields[3]) || (fields.size() >= 6 && !isFilter(fields[4]))) {
        KS_LOG_WARNING("TextureBase: sampler settings '%s' refused", text->c_str());
        return;
    }
    // The setters start only after the checks above, so a refused string leaves the earlier
    // settings whole. Each call raises its own event: a six-field string raises four.
    setFilters(static_cast<gfx::Filter>(fields[0]), static_cast<gfx::Filter>(fields[1]));
    // The string has no third wrap mode; the two-argument overload reuses wrapS for wrapR.
    setWrapMode(static_cast<gfx::Address>(fields[2]), static_cast<gfx::Address>(fields[3]));
    if (fields.size() >= 6) {
        setMipFilter(static_cast<gfx::Filter>(fields[4]));
        setAnisotropy(static_cast<uint32_t>(fields[5]));
    }
}

gfx::Sampler* TextureBase::getGFXSampler() {
    if (_gfxSampler) return _gfxSampler;
    if (_gfxDevice) {
        _gfxSampler = _gfxDevice->getSampler(_samplerInfo);
        return _gfxSampler;
    }
    debug::errorID(9302);
    return nullptr;
}

void TextureBase::setWrapMode(gfx::Address wrapS, gfx::Address wrapT, gfx::Address wrapR) {
    _wrapS = wrapS;
    _wrapT = wrapT;
    _wrapR = wrapR;
    _samplerInfo.addressU = wrapS;
    _samplerInfo.addressV = wrapT;
    _samplerInfo.addressW = wrapR;
    notifySamplerUpdated();
}

void TextureBase::setFilters(gfx::Filter minFilter, gfx::Filter magFilter) {
    _minFilter = minFilter;
    _magFilter = magFilter;
    _samplerInfo.minFilter = minFilter;
    _samplerInfo.magFilter = magFilter;
    notifySamplerUpdated();
}

void TextureBase::setMipFilter(gfx::Filter mipFilter) {
    _mipFilter = mipFilter;
    _samplerInfo.mipFilter = mipFilter;
    notifySamplerUpdated();
}

void TextureBase::setAnisotropy(uint32_t anisotropy) {
    _anisotropy = anisotropy;
    _samplerInfo.maxAnisotropy = anisotropy;
    notifySamplerUpdated();
}

gfx::Format TextureBase::getGFXPixelFormat() const {
    // Values without a case pass through by number, so PixelFormat and gfx::Format must agree on
    // them.
    switch (static_cast<uint32_t>(_format)) {
    case 1024: return gfx::Format::PVRTC_RGB2;
    case 1025: return gfx::Format::PVRTC_RGB4;
    case 1026: return gfx::Format::ETC_RGB8;
    default: return static_cast<gfx::Format>(_format);
    }
}

void TextureBase::notifySamplerUpdated() {
    // The cached sampler is replaced before the event, so a listener that calls getGFXSampler
    // already gets the new one. Without a device the pointer is left alone and the event is still
    // raised.
    if (_gfxDevice) _gfxSampler = _gfxDevice->getSampler(_samplerInfo);
    _samplerUpdated->emit(this, _gfxSampler);
}

} // namespace ks
