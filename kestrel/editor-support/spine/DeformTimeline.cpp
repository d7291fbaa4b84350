/*
 * Animates the deform list of a slot whose attachment is tied to this timeline's attachment. apply
 * first rejects slots, attachments and key lengths that do not match, then handles times before
 * the first key, then picks one or two keys and blends them into the slot's list. Weighted
 * attachments store offsets, whose neutral value is 0, while unweighted ones store positions,
 * whose neutral value is the setup vertex; this is why most blends have two forms. An empty deform
 * list stands for the setup pose.
 */
#include "kestrel/editor-support/spine/DeformTimeline.h"

#include "kestrel/editor-support/spine/TimelineType.h"
#include "kestrel/editor-support/spine/VertexAttachment.h"
#include "kestrel/editor-support/spine/detail/TimelineSupport.h"

namespace spine {

SPINE_RTTI_IMPL(DeformTimeline, CurveTimeline)

DeformTimeline::DeformTimeline(int frameCount) : CurveTimeline(frameCount) {
    const size_t count = keyCount(frameCount);
    _frames.setSize(count, 0);
    // One empty list is added per key, because setFrame fills existing entries by index.
    _frameVertices.ensureCapacity(count);
    for (size_t i = 0; i < count; ++i) _frameVertices.add(Vector<float>());
}

DeformTimeline::~DeformTimeline() = default;

int DeformTimeline::getPropertyId() {
    // The attachment is set by the readers before the animation records the id.
    const int id = _attachment != nullptr ? _attachment->getId() : 0;
    // The sum is made in unsigned arithmetic because a large attachment id could overflow an int,
    // which is undefined for signed values.
    return int(unsigned(int(TimelineType_Deform) << 24) + unsigned(id) + unsigned(_slotIndex));
}

void DeformTimeline::setFrame(int frameIndex, float time, Vector<float>& vertices) {
    _frames[size_t(frameIndex)] = time;
    _frameVertices[size_t(frameIndex)].clearAndAddAll(vertices);
}

void DeformTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                           MixBlend blend, MixDirection) {
    Slot* slot = detail::activeSlot(skeleton, _slotIndex);
    if (slot == nullptr || _frames.size() == 0) return;
    Attachment* slotAttachment = slot->getAttachment();
    if (slotAttachment == nullptr || !slotAttachment->getRTTI().instanceOf(VertexAttachment::rtti))
        return;
    auto* vertexAttachment = static_cast<VertexAttachment*>(slotAttachment);
    // The comparison uses the deform attachment, not the slot's attachment itself, so the keys
    // also apply to another attachment that names this one as its deform source.
    if (vertexAttachment->getDeformAttachment() != _attachment) return;

    Vector<float>& deform = slot->getDeform();
    // An empty list has no current pose to mix from, so the setup pose takes its place, even for
    // Add.
    if (deform.size() == 0) blend = MixBlend_Setup;
    Vector<float>& setupVertices = vertexAttachment->getVertices();
    const bool weighted = vertexAttachment->getBones().size() > 0;
    const size_t vertexCount = _frameVertices[0].size();
    // Keys a script stored with other lengths, or keys that do not fit the attachment, are never
    // read past their own end: such a timeline leaves the slot alone.
    const size_t expected = weighted ? setupVertices.size() / 3 * 2 : setupVertices.size();
    if (vertexCount != expected) return;

    if (time < _frames[0]) {
        switch (blend) {
        case MixBlend_Setup: deform.clear(); return;
        case MixBlend_First:
            if (alpha == 1) {
                deform.clear();
                return;
            }
            deform.setSize(vertexCount, 0);
            if (weighted) {
                // Offsets fade towards 0: with alpha 0.25 each keeps 0.75 of its value.
                alpha = 1 - alpha;
                for (size_t i = 0; i < vertexCount; ++i) deform[i] *= alpha;
            } else {
                for (size_t i = 0; i < vertexCount; ++i)
                    deform[i] += (setupVertices[i] - deform[i]) * alpha;
            }
            return;
        // Replace and Add leave the deform as it is before the first key.
        default: return;
        }
    }

    const float* prev;
    // A null next marks a time at or past the last key, where prev is used without interpolation.
    const float* next = nullptr;
    float percent = 0;
    if (time >= _frames[_frames.size() - 1]) {
        Vector<float>& last = _frameVertices[_frames.size() - 1];
        if (last.size() < vertexCount) return;
        prev = last.buffer();
    } else {
        const int frame = Animation::searchFrame(_frames, time);
        Vector<float>& prevVertices = _frameVertices[size_t(frame - 1)];
        Vector<float>& nextVertices = _frameVertices[size_t(frame)];
        if (prevVertices.size() < vertexCount || nextVertices.size() < vertexCount) return;
        const float frameTime = _frames[size_t(frame)];
        // With keys at 1 and 3 and time 1.5, the ratio is 0.75 and the progress 0.25, which the
        // curve of the segment starting at frame - 1 then eases.
        percent = getCurvePercent(
            size_t(frame - 1), 1 - (time - frameTime) / (_frames[size_t(frame - 1)] - frameTime));
        prev = prevVertices.buffer();
        next = nextVertices.buffer();
    }
    // Resizing waits until the key checks have passed, so a rejected key leaves the slot's list
    // untouched.
    deform.setSize(vertexCount, 0);
    auto value = [&](size_t i) {
        return next == nullptr ? prev[i] : prev[i] + (next[i] - prev[i]) * percent;
    };

    if (alpha == 1) {
        if (blend == MixBlend_Add) {
            // Unweighted keys are absolute positions, so the setup position is subtracted to add
            // only the change: key 12 over setup 10 adds 2.
            for (size_t i = 0; i < vertexCount; ++i)
                deform[i] += weighted ? value(i) : value(i) - setupVertices[i];
        } else {
            for (size_t i = 0; i < vertexCount; ++i) deform[i] = value(i);
        }
        return;
    }
    switch (blend) {
    case MixBlend_Setup:
        for (size_t i = 0; i < vertexCount; ++i) {
            // The old deform is overwritten, so repeated calls do not accumulate: setup 10, key 12
            // and alpha 0.5 give 11.
            deform[i] = weighted ? value(i) * alpha
                                 : setupVertices[i] + (value(i) - setupVertices[i]) * alpha;
        }
        break;
    case MixBlend_First:
    case MixBlend_Replace:
        // Both sides are of the same kind, offsets or positions, so one formula serves weighted
        // and unweighted attachments.
        for (size_t i = 0; i < vertexCount; ++i) deform[i] += (value(i) - deform[i]) * alpha;
        break;
    case MixBlend_Add:
        for (size_t i = 0; i < vertexCount; ++i) {
            deform[i] += weighted ? value(i) * alpha : (value(i) - setupVertices[i]) * alpha;
        }
        break;
    }
}

} // namespace spine
