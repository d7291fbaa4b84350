/*
 * Holds the debug-view settings and reduces them to one integer macro of the current pipeline.
 * Each public setter stores its value and then calls applyDebugViewMacro, which derives the number
 * through getMacroValue and touches the pipeline only when the number differs. resetState changes
 * the fields alone, so reset pairs it with the apply step.
 */
#include "kestrel/renderer/pipeline/common/DebugView.h"

#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/render-runtime/PipelineRuntime.h"
#include "kestrel/render-runtime/RenderSettings.h"

#include <string>
#include <variant>

namespace ks::pipeline {

namespace {

constexpr uint32_t LOW_COMPOSITE_BITS = 0xFFFFU;
constexpr int32_t MACRO_NONE = 0;
constexpr int32_t MACRO_SINGLE = 1;
constexpr int32_t MACRO_COMPOSITE = 2;
const char* const DEBUG_VIEW_MACRO = "KS_USE_DEBUG_VIEW";

// The modulo keeps the shift below the word's width: mode 35 gives bit 3.
uint32_t modeBit(uint32_t mode) { return 1U << (mode % 32U); }

} // namespace

DebugView::DebugView() = default;

DebugView::~DebugView() = default;

// Leads to macro value 0. The constructor's values (no composite bits, lighting off) give 2 until
// this has run.
void DebugView::resetState() {
    _singleMode = 0;
    _compositeModeValue |= LOW_COMPOSITE_BITS;
    _lightingWithAlbedo = true;
    _csmLayerColoration = false;
}

void DebugView::reset() {
    resetState();
    applyDebugViewMacro();
}

int32_t DebugView::getMacroValue() const {
    // A single mode wins over the rest: mode 3 with bits 0xFFFE gives 1, mode 0 with the same bits
    // gives 2.
    if (_singleMode != 0) return MACRO_SINGLE;
    if (!_lightingWithAlbedo || _csmLayerColoration) return MACRO_COMPOSITE;
    return (_compositeModeValue & LOW_COMPOSITE_BITS) == LOW_COMPOSITE_BITS ? MACRO_NONE
                                                                            : MACRO_COMPOSITE;
}

void DebugView::applyDebugViewMacro() {
    KS_CHECK_MAIN_THREAD("DebugView::applyDebugViewMacro");
    render::RenderSettings* settings = render::RenderSettings::current();
    render::PipelineRuntime* pipeline = settings ? settings->getPipeline() : nullptr;
    // Without a pipeline the fields still keep the settings, and a later call applies them.
    if (!pipeline) return;
    const int32_t value = getMacroValue();
    const MacroRecord& macros = pipeline->getMacros();
    const auto it = macros.find(DEBUG_VIEW_MACRO);
    if (it != macros.end()) {
        // Null when the macro holds another type; the integer then replaces it.
        const int32_t* held = std::get_if<int32_t>(&it->second);
        if (held && *held == value) return;
    }
    pipeline->setMacroInt(DEBUG_VIEW_MACRO, value);
    settings->onGlobalPipelineStateChanged();
}

bool DebugView::isCompositeModeEnabled(uint32_t mode) const {
    return (_compositeModeValue & modeBit(mode)) != 0;
}

void DebugView::enableCompositeMode(uint32_t mode, bool enable) {
    if (enable) {
        _compositeModeValue |= modeBit(mode);
    } else {
        _compositeModeValue &= ~modeBit(mode);
    }
    applyDebugViewMacro();
}

void DebugView::enableAllCompositeMode(bool enable) {
    // Bits 16 and up stay: 0x00030005 becomes 0x0003FFFF when enabling, 0x00030000 when disabling.
    _compositeModeValue =
        (_compositeModeValue & ~LOW_COMPOSITE_BITS) | (enable ? LOW_COMPOSITE_BITS : 0U);
    applyDebugViewMacro();
}

// True exactly when getMacroValue is not 0, so the two conditions must change together.
bool DebugView::isEnabled() const {
    return _singleMode != 0 || !_lightingWithAlbedo || _csmLayerColoration ||
           (_compositeModeValue & LOW_COMPOSITE_BITS) != LOW_COMPOSITE_BITS;
}

void DebugView::setSingleMode(uint32_t mode) {
    _singleMode = mode;
    applyDebugViewMacro();
}

void DebugView::setLightingWithAlbedo(bool value) {
    _lightingWithAlbedo = value;
    applyDebugViewMacro();
}

void DebugView::setCsmLayerColoration(bool value) {
    _csmLayerColoration = value;
    applyDebugViewMacro();
}

} // namespace ks::pipeline
