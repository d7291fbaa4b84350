#include "kestrel/renderer/pipeline/common/FrameConstants.h"

#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/renderer/pipeline/common/DebugView.h"

#include <cmath>

namespace ks::pipeline {

FrameConstants computeFrameConstants(uint32_t width, uint32_t height, FrameConstantsWriter writer) {
    const bool classic = writer == FrameConstantsWriter::CLASSIC_GLOBAL_BLOCK;
    const render::RenderSettings* settings = render::RenderSettings::current();
    const float cumulative = settings ? settings->getCumulativeTime() : 0.0F;
    const float frameTime = settings ? settings->getFrameTime() : 0.0F;
    const auto frames = static_cast<float>(settings ? settings->getTotalFrames() : 0);
    FrameConstants out;
    // The classic block has always carried cumulative - floor(frame time) in w, and its shaders
    // may read it; a render-graph pass writes 0 there.
    out.time = {cumulative, frameTime, frames, classic ? cumulative - std::floor(frameTime) : 0.0F};

    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    out.screenSize = {w, h, 1.0F / w, 1.0F / h};
    out.nativeSize = out.screenSize;

    // The classic block packs the settings as they are: its shaders only look at them while
    // "KS_USE_DEBUG_VIEW" is set. A render-graph pass gets zeros for a view that is off.
    const DebugView* view = settings ? settings->getDebugView() : nullptr;
    if (!view || (!classic && !view->isEnabled())) return out;
    // Each composite bit becomes one decimal digit, eight bits per float, added low to high.
    static constexpr float DIGITS[8] = {1.0F,     10.0F,     100.0F,     1000.0F,
                                        10000.0F, 100000.0F, 1000000.0F, 10000000.0F};
    const uint32_t bits = view->getCompositeModeValue();
    float low = 0.0F;
    float high = 0.0F;
    for (uint32_t k = 0; k < 8; ++k) {
        if ((bits & (1U << k)) != 0) low += DIGITS[k];
        if ((bits & (1U << (k + 8))) != 0) high += DIGITS[k];
    }
    out.debugViewMode = {static_cast<float>(view->getSingleMode()), low, high,
                         (view->isLightingWithAlbedo() ? 1000000.0F : 0.0F) +
                             (view->isCsmLayerColoration() ? 10000000.0F : 0.0F)};
    return out;
}

} // namespace ks::pipeline
