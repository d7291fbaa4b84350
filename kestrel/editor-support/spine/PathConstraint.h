/*
 * Keeps the live state of one path constraint: its own position, spacing and mixes, a target slot
 * and a bone list, held apart from the setup object it points to. Evaluation is entered through
 * apply or, by way of the Updatable interface, update; computeWorldPositions and its static
 * helpers deal with the points along the path. The float vectors are members, so their storage
 * lasts from one evaluation to the next.
 */
#pragma once

#include "kestrel/editor-support/spine/Updatable.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>

namespace spine {

class Bone;
class PathAttachment;
class PathConstraintData;
class Skeleton;
class Slot;

// Places a chain of bones along the path attachment of a slot.
class PathConstraint : public Updatable {
    SPINE_RTTI_DECL
public:
    PathConstraint(PathConstraintData& data, Skeleton& skeleton);
    ~PathConstraint() override;

    void update() override;
    bool isActive() override { return _active; }
    void setActive(bool value) override { _active = value; }
    virtual size_t getOrder();
    void apply();

    PathConstraintData& getData() { return *_data; }
    Vector<Bone*>& getBones() { return _bones; }
    Slot* getTarget() { return _target; }
    void setTarget(Slot* v) { _target = v; }
    // Position, spacing and the two mixes belong to this constraint; setting them leaves the
    // values of the same name in the data object unchanged.
    float getPosition() const { return _position; }
    void setPosition(float v) { _position = v; }
    float getSpacing() const { return _spacing; }
    void setSpacing(float v) { _spacing = v; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }

private:
    static constexpr float EPSILON = 0.00001f;

    // Hands back a reference, not a new vector, so copy anything that must survive a later call.
    Vector<float>& computeWorldPositions(PathAttachment& path, int spacesCount, bool tangents,
                                         bool percentPosition, bool percentSpacing);
    // The three add functions are static: they see no constraint state and work only on the
    // vectors and indices passed in.
    static void addBeforePosition(float p, Vector<float>& temp, int i, Vector<float>& output,
                                  int o);
    static void addAfterPosition(float p, Vector<float>& temp, int i, Vector<float>& output, int o);
    static void addCurvePosition(float p, float x1, float y1, float cx1, float cy1, float cx2,
                                 float cy2, float x2, float y2, Vector<float>& output, int o,
                                 bool tangents);

    // Fixed at construction and dereferenced by getData without a check, so the data object must
    // outlive this constraint.
    PathConstraintData* const _data;
    Vector<Bone*> _bones;
    Slot* _target;
    float _position, _spacing, _rotateMix, _translateMix;
    Vector<float> _spaces, _positions, _world, _curves, _lengths, _segments;
    bool _active = false;
};

} // namespace spine
