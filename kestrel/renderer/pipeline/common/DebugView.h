#pragma once

#include <cstdint>

namespace ks::pipeline {

// The rendering debug-view settings scripts change through the render root, turned into the
// shader macro "KS_USE_DEBUG_VIEW" of the root's pipeline. The root owns one. Main thread only.
class DebugView final {
public:
    DebugView();
    ~DebugView();

    // Single mode off, the low 16 composite modes on (upper bits kept), lighting with albedo on,
    // cascade colouring off; applies no macro.
    void resetState();
    // Writes the macro value the settings call for into the root pipeline's macros and reports
    // the change to the root; nothing when the macro already holds that value.
    void applyDebugViewMacro();

    // Script operations; the changing ones apply the macro.
    bool isCompositeModeEnabled(uint32_t mode) const;
    void enableCompositeMode(uint32_t mode, bool enable);
    void enableAllCompositeMode(bool enable);
    bool isEnabled() const;
    void reset();

    uint32_t getSingleMode() const { return _singleMode; }
    void setSingleMode(uint32_t mode);
    bool isLightingWithAlbedo() const { return _lightingWithAlbedo; }
    void setLightingWithAlbedo(bool value);
    bool isCsmLayerColoration() const { return _csmLayerColoration; }
    void setCsmLayerColoration(bool value);
    uint32_t getCompositeModeValue() const { return _compositeModeValue; }

    // The macro value: 1 for a single mode, 2 for a composite view, 0 for the normal output.
    int32_t getMacroValue() const;

private:
    uint32_t _singleMode{0};
    uint32_t _compositeModeValue{0};
    bool _lightingWithAlbedo{false};
    bool _csmLayerColoration{false};
};

} // namespace ks::pipeline
