#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/foundation/math/Color.h"
#include "kestrel/foundation/math/Vec4.h"

#include <cstdint>

namespace ks::scene {

class Ambient;

// The scene's authored ambient light. Each value has an HDR and an LDR form; the plain
// properties pick the form by the HDR flag of the root pipeline's scene data, and once linked
// to the render-side ambient they write through to it. Main thread only.
class AmbientInfo final : public RefCounted {
public:
    AmbientInfo() = default;
    AmbientInfo(const AmbientInfo&) = delete;
    AmbientInfo& operator=(const AmbientInfo&) = delete;

    // Links the render-side ambient and copies every value into it.
    void activate(Ambient* resource);
    Ambient* getResource() const { return _resource; }

    void setSkyColor(const Vec4& color);
    // Sets the sky colour from 8-bit channels (c / 255).
    void setSkyLightingColor(const Color& color);
    // The sky colour of the mode, scaled down to fit when a channel is above 1.
    Color getSkyLightingColor() const;
    float getSkyIllum() const;
    void setSkyIllum(float illum);
    void setGroundAlbedo(const Vec4& albedo);
    void setGroundLightingColor(const Color& color);
    Color getGroundLightingColor() const;

    // Plain field access, not forwarded.
    const Vec4& getSkyColorHDR() const { return _skyColorHDR; }
    void setSkyColorHDR(const Vec4& color) { _skyColorHDR = color; }
    float getSkyIllumHDR() const { return _skyIllumHDR; }
    void setSkyIllumHDR(float illum) { _skyIllumHDR = illum; }
    const Vec4& getGroundAlbedoHDR() const { return _groundAlbedoHDR; }
    void setGroundAlbedoHDR(const Vec4& albedo) { _groundAlbedoHDR = albedo; }
    const Vec4& getSkyColorLDR() const { return _skyColorLDR; }
    void setSkyColorLDR(const Vec4& color) { _skyColorLDR = color; }
    float getSkyIllumLDR() const { return _skyIllumLDR; }
    void setSkyIllumLDR(float illum) { _skyIllumLDR = illum; }
    const Vec4& getGroundAlbedoLDR() const { return _groundAlbedoLDR; }
    void setGroundAlbedoLDR(const Vec4& albedo) { _groundAlbedoLDR = albedo; }

    // Displayable form of a stored colour: scaled so that no channel passes 1, then 8-bit.
    static Color toDisplayColor(const Vec4& value);

private:
    Vec4 _skyColorHDR{0.2F, 0.5F, 0.8F, 1.0F};
    float _skyIllumHDR{20000.0F};
    Vec4 _groundAlbedoHDR{0.2F, 0.2F, 0.2F, 1.0F};
    Vec4 _skyColorLDR{0.2F, 0.5F, 0.8F, 1.0F};
    float _skyIllumLDR{20000.0F};
    Vec4 _groundAlbedoLDR{0.2F, 0.2F, 0.2F, 1.0F};
    // The pipeline scene data's or a script's; forgotten when it goes.
    WeakLink<Ambient> _resource;
};

// The render-side ambient light the pipeline reads for its global uniforms; owned by the
// pipeline scene data. Main thread only.
class Ambient final {
public:
    // Copies the six values of the info.
    void initialize(const AmbientInfo& info);

    // The form of the mode; without a pipeline the LDR one is read and nothing is written.
    Vec4 getSkyColor() const;
    void setSkyColor(const Vec4& color);
    float getSkyIllum() const;
    void setSkyIllum(float illum);
    Vec4 getGroundAlbedo() const;
    void setGroundAlbedo(const Vec4& albedo);

    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    uint8_t getMipmapCount() const { return _mipmapCount; }
    void setMipmapCount(uint8_t count) { _mipmapCount = count; }

    // The stored sky colour of one form; the render graph rewrites its w in place.
    Vec4& skyColorOf(bool hdr) { return hdr ? _skyColorHDR : _skyColorLDR; }
    Vec4& groundAlbedoOf(bool hdr) { return hdr ? _groundAlbedoHDR : _groundAlbedoLDR; }
    const Vec4& getSkyColorHDR() const { return _skyColorHDR; }
    float getSkyIllumHDR() const { return _skyIllumHDR; }
    const Vec4& getGroundAlbedoHDR() const { return _groundAlbedoHDR; }
    const Vec4& getSkyColorLDR() const { return _skyColorLDR; }
    float getSkyIllumLDR() const { return _skyIllumLDR; }
    const Vec4& getGroundAlbedoLDR() const { return _groundAlbedoLDR; }

    WeakLinks& weakLinks() { return _weakLinks; }

private:
    Vec4 _groundAlbedoHDR{0.2F, 0.2F, 0.2F, 1.0F};
    Vec4 _skyColorHDR{0.2F, 0.5F, 0.8F, 1.0F};
    float _skyIllumHDR{0.0F};
    Vec4 _groundAlbedoLDR{0.2F, 0.2F, 0.2F, 1.0F};
    Vec4 _skyColorLDR{0.2F, 0.5F, 0.8F, 1.0F};
    float _skyIllumLDR{0.0F};
    uint8_t _mipmapCount{1};
    bool _enabled{false};
    WeakLinks _weakLinks; // the infos that name this ambient
};

} // namespace ks::scene
