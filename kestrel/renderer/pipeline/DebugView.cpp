/*
 * Resets the debug-view settings; a new object has composite modes and albedo lighting off until
 * resetState turns them on.
 */
#include "kestrel/renderer/pipeline/DebugView.h"

namespace ks::pipeline {

DebugView::DebugView() = default;

DebugView::~DebugView() = default;

void DebugView::resetState() {
    _singleMode = 0;
    _compositeModeValue |= 0xFFFFU;
    _lightingWithAlbedo = true;
    _csmLayerColoration = false;
}

} // namespace ks::pipeline
