/*
 * Holds the arithmetic and mode handling that lights share: black-body colour, the size-to-lumen
 * factor, and the choice between HDR and LDR intensity fields. hdrFlag is where the mode comes
 * from, asked anew on each call; isHDRMode turns a missing answer into false, while writeByMode
 * keeps it apart and drops the write. Ranged lights build on this for their starting luminance and
 * refresh position and box from their node.
 */
#include "kestrel/scene/Light.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/RangedLight.h"
#include "kestrel/scene/RenderScene.h"

#include <algorithm>

namespace ks::scene {

Light::Light() = default;

Light::~Light() = default;

void Light::attachToScene(RenderScene* scene) { _scene = scene; }

void Light::initialize() {
    KS_CHECK_MAIN_THREAD("Light::initialize");
    _color.set(1.0F, 1.0F, 1.0F);
    _colorTemperature = 6550.0F;
}

void Light::destroy() {
    _name.clear();
    _node = nullptr;
}

void Light::setNode(Node* node) {
    _node = node; // IntrusivePtr retains the new one before releasing the old one
}

// The temperature is kept as given and only the conversion clamps it: 20000 is stored as 20000
// with the colour of 15000.
void Light::setColorTemperature(float kelvin) {
    _colorTemperature = kelvin;
    _colorTemperatureRGB = colorTemperatureToRGB(kelvin);
}

float Light::nt2lm(float size) {
    constexpr float PI = 3.14159274F;
    return PI * 4.0F * PI * size * size;
}

Vec3 Light::colorTemperatureToRGB(float kelvin) {
    // The mixed precision (float inputs, double sums, float results) is what stored colours and
    // the pipelines' expectations were made with: keep it.
    const float t = std::clamp(kelvin, 1000.0F, 15000.0F);
    const float t2 = t * t;
    const double td = t;
    const double t2d = t2;
    // u and v are rational fits of the black-body chromaticity in the CIE 1960 plane.
    const auto u = static_cast<float>((0.860117757 + 1.54118254e-4 * td + 1.28641212e-7 * t2d) /
                                      (1.0 + 8.42420235e-4 * td + 7.08145163e-7 * t2d));
    const auto v = static_cast<float>((0.317398726 + 4.22806245e-5 * td + 4.20481691e-8 * t2d) /
                                      (1.0 - 2.89741816e-5 * td + 1.61456053e-7 * t2d));
    // The shared denominator of the standard conversion from (u, v) to (x, y).
    const auto d = static_cast<float>(2.0 * u - 8.0 * v + 4.0);
    const auto x = static_cast<float>(3.0 * u / d);
    const auto y = static_cast<float>(2.0 * v / d);
    const auto z = static_cast<float>(1.0 - x - y);
    // Scales the colour to luminance Y = 1, which is why the Y column of the matrix below stands
    // as bare constants.
    const float bigX = x / y;
    const float bigZ = z / y;
    return {static_cast<float>(3.2404542 * bigX - 1.5371385 - 0.4985314 * bigZ),
            static_cast<float>(-0.969266 * bigX + 1.8760108 + 0.041556 * bigZ),
            static_cast<float>(0.0556434 * bigX - 0.2040259 + 1.0572252 * bigZ)};
}

std::optional<bool> Light::hdrFlag() const {
    const render::RenderSettings* settings = render::RenderSettings::current();
    const std::optional<bool> hdr = settings ? settings->isHDR() : std::nullopt;
    if (!hdr && !_loggedNoPipeline) {
        _loggedNoPipeline = true;
        KS_LOG_WARNING(
            "Light '%s': no render pipeline, so no HDR flag: intensities stay as they are",
            _name.c_str());
    }
    return hdr;
}

void Light::writeByMode(float& hdr, float& ldr, float value) const {
    const std::optional<bool> mode = hdrFlag();
    if (!mode) return;
    (*mode ? hdr : ldr) = value;
}

bool Light::isHDRMode() const { return hdrFlag().value_or(false); }

void RangedLight::initializeLuminance(float size) {
    // Size 0.15 gives nt2lm of about 0.888 and so a luminance of about 1914. The size must not be
    // zero, as it ends up in the divisor.
    if (isHDRMode()) _luminanceHDR = 1700.0F / nt2lm(size);
    _luminanceLDR = 1.0F;
}

bool RangedLight::followNode() {
    // _needUpdate is only read here: while it is up, each call with a node does the work again.
    if (!_node || (_node->getChangedFlags() == 0 && !_needUpdate)) return false;
    _node->updateWorldTransform();
    _position = _node->getWorldPosition();
    // The box reaches _range to both sides of the position, so _aabb must exist before the first
    // call.
    _aabb->set(_position, Vec3(_range, _range, _range));
    return true;
}

} // namespace ks::scene
