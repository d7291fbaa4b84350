#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"

#include <cstdint>

namespace ks::scene {

class PostSettings;

// The scene's authored post-processing settings: the tone-mapping type. Main thread only.
class PostSettingsInfo final : public RefCounted {
public:
    PostSettingsInfo() = default;
    ~PostSettingsInfo() override;
    PostSettingsInfo(const PostSettingsInfo&) = delete;
    PostSettingsInfo& operator=(const PostSettingsInfo&) = delete;

    // Links the render-side settings and pushes the type; null only unlinks.
    void activate(PostSettings* resource);

    uint32_t getToneMappingType() const { return _toneMappingType; }
    void setToneMappingType(uint32_t type);
    PostSettings* getResource() const { return _resource; }
    void setResource(PostSettings* resource) { _resource = resource; }
    void setToneMappingTypeField(uint32_t type) { _toneMappingType = type; }

private:
    WeakLink<PostSettings>
        _resource; // the pipeline scene data's or a script's; forgotten when it goes
    uint32_t _toneMappingType{0};
};

// The render-side settings: the type is the macro "KS_TONE_MAPPING_TYPE". Owned by the pipeline
// scene data. Main thread only.
class PostSettings final {
public:
    void initialize(const PostSettingsInfo& info);
    // Pushes the type; from now on every push is reported to the root.
    void activate();
    // Writes the macro every time; nothing without a pipeline.
    void updatePipeline();

    uint32_t getToneMappingType() const { return _toneMappingType; }
    void setToneMappingType(uint32_t type);
    bool isActivated() const { return _activated; }
    WeakLinks& weakLinks() { return _weakLinks; }

private:
    bool _activated{false};
    uint32_t _toneMappingType{0};
    WeakLinks _weakLinks; // the infos that name these settings
};

} // namespace ks::scene
