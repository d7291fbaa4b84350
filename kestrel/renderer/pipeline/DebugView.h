#pragma once

#include <cstdint>

namespace ks::pipeline {

// The rendering debug-view settings scripts change through the render root. So far the state
// and its reset; the shader macro comes with the debug-view work. Main thread only.
class DebugView final {
public:
    DebugView();
    ~DebugView();

    // Single mode off, the low 16 composite modes on (upper bits kept), lighting with albedo on,
    // cascade colouring off; applies no macro.
    void resetState();

    uint32_t getSingleMode() const { return _singleMode; }
    uint32_t getCompositeModeValue() const { return _compositeModeValue; }
    bool isLightingWithAlbedo() const { return _lightingWithAlbedo; }
    bool isCsmLayerColoration() const { return _csmLayerColoration; }

private:
    uint32_t _singleMode{0};
    uint32_t _compositeModeValue{0};
    bool _lightingWithAlbedo{false};
    bool _csmLayerColoration{false};
};

} // namespace ks::pipeline
