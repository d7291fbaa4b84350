#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/foundation/math/Color.h"
#include "kestrel/foundation/math/Vec4.h"

#include <cstdint>

namespace ks::scene {

class Fog;

// The scene's authored fog; once linked to the render-side fog every setter forwards to it.
// Disabling keeps the authored type here, so enabling through the info restores it. Main
// thread only.
class FogInfo final : public RefCounted {
public:
    FogInfo() = default;
    ~FogInfo() override;
    FogInfo(const FogInfo&) = delete;
    FogInfo& operator=(const FogInfo&) = delete;

    // Links the render-side fog, copies every value into it and pushes its macros.
    void activate(Fog* resource);

    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled);
    uint32_t getType() const { return _type; }
    void setType(uint32_t type);
    bool isAccurate() const { return _accurate; }
    void setAccurate(bool accurate);
    const Color& getFogColor() const { return _fogColor; }
    void setFogColor(const Color& color);
    float getFogDensity() const { return _fogDensity; }
    void setFogDensity(float density);
    float getFogStart() const { return _fogStart; }
    void setFogStart(float start);
    float getFogEnd() const { return _fogEnd; }
    void setFogEnd(float end);
    float getFogAtten() const { return _fogAtten; }
    void setFogAtten(float atten);
    float getFogTop() const { return _fogTop; }
    void setFogTop(float top);
    float getFogRange() const { return _fogRange; }
    void setFogRange(float range);

    // Plain field access, not forwarded.
    Fog* getResource() const { return _resource; }
    void setResource(Fog* resource) { _resource = resource; }
    void setTypeField(uint32_t type) { _type = type; }
    void setEnabledField(bool enabled) { _enabled = enabled; }
    void setAccurateField(bool accurate) { _accurate = accurate; }
    void setFogColorField(const Color& color) { _fogColor = color; }
    void setFogDensityField(float density) { _fogDensity = density; }
    void setFogStartField(float start) { _fogStart = start; }
    void setFogEndField(float end) { _fogEnd = end; }
    void setFogAttenField(float atten) { _fogAtten = atten; }
    void setFogTopField(float top) { _fogTop = top; }
    void setFogRangeField(float range) { _fogRange = range; }

private:
    uint32_t _type{0};
    Color _fogColor{200, 200, 200, 255};
    bool _enabled{false};
    float _fogDensity{0.3F};
    float _fogStart{0.5F};
    float _fogEnd{300.0F};
    float _fogAtten{5.0F};
    float _fogTop{1.5F};
    float _fogRange{1.2F};
    bool _accurate{false};
    WeakLink<Fog> _resource; // the pipeline scene data's or a script's; forgotten when it goes
};

// The render-side fog: the pipeline copies its numbers into the global uniforms; its type and
// accuracy are the macros "KS_USE_FOG" and "KS_USE_ACCURATE_FOG". Owned by the pipeline scene
// data. Main thread only.
class Fog final {
public:
    // The type pushed while the fog is disabled.
    static constexpr uint32_t DISABLED_TYPE = 4;

    void initialize(const FogInfo& info);
    // Pushes the macros; from now on changes are reported to the root.
    void activate();
    // Writes the two macros when they differ from the pipeline's; nothing without a pipeline.
    void updatePipeline();

    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled);
    bool isAccurate() const { return _accurate; }
    void setAccurate(bool accurate);
    uint32_t getType() const { return _type; }
    // Stored only while enabled; a disabled fog stays of the disabled type.
    void setType(uint32_t type);
    const Color& getFogColor() const { return _fogColor; }
    void setFogColor(const Color& color);
    // Linear colour for the uniforms: each channel (c / 255)².
    const Vec4& getColorArray() const { return _colorArray; }
    float getFogDensity() const { return _fogDensity; }
    void setFogDensity(float density) { _fogDensity = density; }
    float getFogStart() const { return _fogStart; }
    void setFogStart(float start) { _fogStart = start; }
    float getFogEnd() const { return _fogEnd; }
    void setFogEnd(float end) { _fogEnd = end; }
    float getFogAtten() const { return _fogAtten; }
    void setFogAtten(float atten) { _fogAtten = atten; }
    float getFogTop() const { return _fogTop; }
    void setFogTop(float top) { _fogTop = top; }
    float getFogRange() const { return _fogRange; }
    void setFogRange(float range) { _fogRange = range; }
    bool isActivated() const { return _activated; }
    WeakLinks& weakLinks() { return _weakLinks; }

private:
    Color _fogColor{200, 200, 200, 255};
    Vec4 _colorArray{0.2F, 0.2F, 0.2F, 1.0F};
    bool _enabled{false};
    bool _accurate{false};
    uint32_t _type{0};
    float _fogDensity{0.3F};
    float _fogStart{0.5F};
    float _fogEnd{300.0F};
    float _fogAtten{5.0F};
    float _fogTop{1.5F};
    float _fogRange{1.2F};
    bool _activated{false};
    WeakLinks _weakLinks; // the infos that name this fog
};

} // namespace ks::scene
