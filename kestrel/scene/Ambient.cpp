/*
 * Keeps sky colour, sky illuminance and ground albedo in an HDR and an LDR form, both for the
 * authored info and for the render-side ambient. The plain getters and setters look up the mode on
 * each call, so a value written in one mode is not seen after a switch to the other. An info
 * setter stores its own copy first and then passes the value to the linked ambient, which picks
 * the form again by itself. Activation copies both forms at once and so needs no pipeline.
 */
#include "kestrel/scene/Ambient.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/render-runtime/RenderSettings.h"

#include <algorithm>
#include <cstdint>

namespace ks::scene {

namespace {

enum class Mode { NONE, LDR, HDR };

// The form the root pipeline renders in; NONE without a pipeline.
Mode currentMode() {
    // The optional is empty when there are no settings or when isHDR() has no answer; both count
    // as NONE.
    const render::RenderSettings* settings = render::RenderSettings::current();
    const std::optional<bool> hdr = settings ? settings->isHDR() : std::nullopt;
    if (!hdr) return Mode::NONE;
    return *hdr ? Mode::HDR : Mode::LDR;
}

// Returns a reference to one of its two arguments, so pass fields that outlive the result, not
// temporaries.
template <typename T>
const T& readByMode(const T& hdr, const T& ldr) {
    return currentMode() == Mode::HDR ? hdr : ldr;
}

// Without a pipeline there is no telling which form is meant: store nothing rather than guess.
template <typename T>
void writeByMode(T& hdr, T& ldr, const T& value, const char* what) {
    switch (currentMode()) {
    case Mode::HDR: hdr = value; break;
    case Mode::LDR: ldr = value; break;
    case Mode::NONE:
        KS_LOG_WARNING("Ambient: no render pipeline, so no HDR flag: the %s is not stored", what);
        break;
    }
}

Vec4 fromBytes(const Color& color) {
    return {static_cast<float>(color.r) / 255.0F, static_cast<float>(color.g) / 255.0F,
            static_cast<float>(color.b) / 255.0F, static_cast<float>(color.a) / 255.0F};
}

uint8_t toByte(float channel) {
    // Truncated toward zero and kept in 8 bits.
    return static_cast<uint8_t>(static_cast<int32_t>(channel * 255.0F));
}

} // namespace

void AmbientInfo::activate(Ambient* resource) {
    KS_CHECK_MAIN_THREAD("AmbientInfo::activate");
    _resource = resource;
    // A null resource just drops the link. A linked ambient has both forms overwritten, including
    // values set on it directly.
    if (_resource) _resource->initialize(*this);
}

void AmbientInfo::setSkyColor(const Vec4& color) {
    writeByMode(_skyColorHDR, _skyColorLDR, color, "sky colour");
    if (_resource) _resource->setSkyColor(color);
}

// The alpha byte lands in w, yet getSkyLightingColor() reports alpha as 255 whatever is stored.
void AmbientInfo::setSkyLightingColor(const Color& color) { setSkyColor(fromBytes(color)); }

Color AmbientInfo::getSkyLightingColor() const {
    return toDisplayColor(readByMode(_skyColorHDR, _skyColorLDR));
}

float AmbientInfo::getSkyIllum() const { return readByMode(_skyIllumHDR, _skyIllumLDR); }

void AmbientInfo::setSkyIllum(float illum) {
    writeByMode(_skyIllumHDR, _skyIllumLDR, illum, "sky illuminance");
    if (_resource) _resource->setSkyIllum(illum);
}

void AmbientInfo::setGroundAlbedo(const Vec4& albedo) {
    writeByMode(_groundAlbedoHDR, _groundAlbedoLDR, albedo, "ground albedo");
    if (_resource) _resource->setGroundAlbedo(albedo);
}

void AmbientInfo::setGroundLightingColor(const Color& color) { setGroundAlbedo(fromBytes(color)); }

Color AmbientInfo::getGroundLightingColor() const {
    return toDisplayColor(readByMode(_groundAlbedoHDR, _groundAlbedoLDR));
}

Color AmbientInfo::toDisplayColor(const Vec4& value) {
    Vec4 v = value;
    const float largest = std::max({v.x, v.y, v.z});
    // The floor of 0.0001 avoids dividing by zero for black. Only a largest channel above 1
    // shrinks the colour, by one factor so the hue stays: (2, 1, 0.5) gives scale 0.5 and bytes
    // 255, 127, 63.
    const float scale = 1.0F / std::max(largest, 0.0001F);
    if (scale < 1.0F) {
        v.x *= scale;
        v.y *= scale;
        v.z *= scale;
    }
    return {toByte(v.x), toByte(v.y), toByte(v.z), 255};
}

// Leaves the enabled flag and the mipmap count as they are.
void Ambient::initialize(const AmbientInfo& info) {
    _skyColorHDR = info.getSkyColorHDR();
    _skyIllumHDR = info.getSkyIllumHDR();
    _groundAlbedoHDR = info.getGroundAlbedoHDR();
    _skyColorLDR = info.getSkyColorLDR();
    _skyIllumLDR = info.getSkyIllumLDR();
    _groundAlbedoLDR = info.getGroundAlbedoLDR();
}

Vec4 Ambient::getSkyColor() const { return readByMode(_skyColorHDR, _skyColorLDR); }

void Ambient::setSkyColor(const Vec4& color) {
    writeByMode(_skyColorHDR, _skyColorLDR, color, "sky colour");
}

float Ambient::getSkyIllum() const { return readByMode(_skyIllumHDR, _skyIllumLDR); }

void Ambient::setSkyIllum(float illum) {
    writeByMode(_skyIllumHDR, _skyIllumLDR, illum, "sky illuminance");
}

Vec4 Ambient::getGroundAlbedo() const { return readByMode(_groundAlbedoHDR, _groundAlbedoLDR); }

void Ambient::setGroundAlbedo(const Vec4& albedo) {
    writeByMode(_groundAlbedoHDR, _groundAlbedoLDR, albedo, "ground albedo");
}

} // namespace ks::scene
