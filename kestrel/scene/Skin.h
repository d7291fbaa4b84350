#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"

namespace ks::scene {

class Skin;

// The authored skin-shading settings; edits reach the render-side object once activated.
// Main thread only.
class SkinInfo : public RefCounted {
public:
    SkinInfo();
    ~SkinInfo() override;
    SkinInfo(const SkinInfo&) = delete;
    SkinInfo& operator=(const SkinInfo&) = delete;

    void activate(Skin* resource);
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool value);
    float getBlurRadius() const { return _blurRadius; }
    void setBlurRadius(float value);
    float getSSSIntensity() const { return _sssIntensity; }
    void setSSSIntensity(float value);

    // The stored fields alone, for the script side's serialisation.
    Skin* getResource() const { return _resource; }
    void setResource(Skin* resource) { _resource = resource; }
    void setEnabledField(bool value) { _enabled = value; }
    void setBlurRadiusField(float value) { _blurRadius = value; }
    void setSSSIntensityField(float value) { _sssIntensity = value; }

private:
    bool _enabled{true};
    WeakLink<Skin> _resource; // the pipeline scene data's or a script's; forgotten when it goes
    float _blurRadius{0.01F};
    float _sssIntensity{3.0F};
};

// The render-side skin settings the pipeline reads. Owned by the pipeline scene data.
class Skin final {
public:
    void initialize(const SkinInfo& info);
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool value) { _enabled = value; }
    float getBlurRadius() const { return _blurRadius; }
    void setBlurRadius(float value) { _blurRadius = value; }
    float getSSSIntensity() const { return _sssIntensity; }
    void setSSSIntensity(float value) { _sssIntensity = value; }
    WeakLinks& weakLinks() { return _weakLinks; }

private:
    bool _enabled{true};
    float _blurRadius{0.01F};
    float _sssIntensity{3.0F};
    WeakLinks _weakLinks; // the infos that name this skin
};

} // namespace ks::scene
