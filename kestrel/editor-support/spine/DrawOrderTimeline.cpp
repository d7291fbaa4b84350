/*
 * Switches the skeleton's draw order at keyed times. apply picks the latest key reached and
 * rebuilds the draw order from the setup slot list, without interpolation and without regard to
 * alpha.
 */
#include "kestrel/editor-support/spine/DrawOrderTimeline.h"

#include "kestrel/editor-support/spine/TimelineType.h"
#include "kestrel/editor-support/spine/detail/TimelineSupport.h"

namespace spine {

SPINE_RTTI_IMPL(DrawOrderTimeline, Timeline)

DrawOrderTimeline::DrawOrderTimeline(int frameCount) {
    const size_t count = frameCount > 0 ? size_t(frameCount) : 0;
    _frames.setSize(count, 0);
    _drawOrders.ensureCapacity(count);
    for (size_t i = 0; i < count; ++i) _drawOrders.add(Vector<int>());
}

DrawOrderTimeline::~DrawOrderTimeline() = default;

// No index is added, so all draw order timelines share one id.
int DrawOrderTimeline::getPropertyId() { return int(TimelineType_DrawOrder) << 24; }

void DrawOrderTimeline::setFrame(size_t frameIndex, float time, Vector<int>& drawOrder) {
    _frames[frameIndex] = time;
    _drawOrders[frameIndex].clearAndAddAll(drawOrder);
}

void DrawOrderTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float,
                              MixBlend blend, MixDirection direction) {
    Vector<Slot*>& drawOrder = skeleton.getDrawOrder();
    Vector<Slot*>& slots = skeleton.getSlots();
    // Mixing out under Setup restores the setup order at any time, so this comes before the keys
    // are looked at.
    if (direction == MixDirection_Out && blend == MixBlend_Setup) {
        drawOrder.clearAndAddAll(slots);
        return;
    }
    if (_frames.size() == 0) return;
    if (time < _frames[0]) {
        if (blend == MixBlend_Setup || blend == MixBlend_First) drawOrder.clearAndAddAll(slots);
        return;
    }
    size_t frame;
    if (time >= _frames[_frames.size() - 1]) {
        frame = _frames.size() - 1;
    } else {
        // searchFrame gives the key after the current time, so the one before it is in force.
        frame = size_t(Animation::searchFrame(_frames, time) - 1);
    }
    Vector<int>& order = _drawOrders[frame];
    if (order.size() == 0) {
        drawOrder.clearAndAddAll(slots);
        return;
    }
    // A script can store any order: one that does not fit the skeleton changes nothing.
    if (order.size() > drawOrder.size()) return;
    // All entries are checked before the first write, so a bad index cannot leave a half-changed
    // order.
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i] < 0 || size_t(order[i]) >= slots.size()) return;
    }
    // Indices refer to the setup list, not the current order: 2, 0, 1 draws slots[2] first, then
    // slots[0] and slots[1], whatever was there before.
    for (size_t i = 0; i < order.size(); ++i) drawOrder[i] = slots[size_t(order[i])];
}

} // namespace spine
