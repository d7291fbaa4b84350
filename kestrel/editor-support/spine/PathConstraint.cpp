/*
 * Places a chain of bones along the path attached to a target slot, mixing their world position,
 * rotation and optionally scale towards it. apply checks the path, fills _spaces with the gap
 * before each point, has computeWorldPositions turn the gaps into points, and then walks the bones
 * from point to point. Points are stored as x, y and angle triples in _positions. The member lists
 * are scratch buffers reused between calls, so the order of these steps matters and the returned
 * positions hold only until the next call.
 */
#include "kestrel/editor-support/spine/PathConstraint.h"

#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/MathUtil.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PathConstraintData.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/editor-support/spine/SlotData.h"

#include <cmath>

namespace spine {

SPINE_RTTI_IMPL(PathConstraint, Updatable)

PathConstraint::PathConstraint(PathConstraintData& data, Skeleton& skeleton)
    : _data(&data),
      _target(data.getTarget() != nullptr ? skeleton.findSlot(data.getTarget()->getName())
                                          : nullptr),
      _position(data.getPosition()),
      _spacing(data.getSpacing()),
      _rotateMix(data.getRotateMix()),
      _translateMix(data.getTranslateMix()) {
    // Ten slots for the ten chords by which a curve is measured; the size does not change
    // afterwards.
    _segments.setSize(10, 0);
    _bones.ensureCapacity(data.getBones().size());
    for (size_t i = 0; i < data.getBones().size(); ++i) {
        // A lookup that yields null is still stored, which keeps the indices in line with the
        // data; apply returns early if it meets one.
        _bones.add(skeleton.findBone(data.getBones()[i]->getName()));
    }
}

PathConstraint::~PathConstraint() = default;

size_t PathConstraint::getOrder() { return _data->getOrder(); }

void PathConstraint::update() { apply(); }

namespace {

// Scripts can give a path fewer lengths than curves or fewer points than it claims: such a
// path is not followed, so that no read leaves its lists.
bool pathUsable(PathAttachment& path, Slot& slot) {
    const size_t verticesLength = path.getWorldVerticesLength();
    if (verticesLength % 2 != 0) return false;
    // Each path point takes three x, y pairs, six floats. With 18 floats there are 3 points, which
    // make 3 curves when closed and 2 when open.
    const size_t curveCount = verticesLength / 6;
    // For an open path without points the subtraction wraps around, but the next line rejects that
    // path before the value is used.
    const size_t lengthsNeeded = path.isClosed() ? curveCount : curveCount - 1;
    if (path.isClosed() ? curveCount < 1 : curveCount < 2) return false;
    if (path.getLengths().size() < lengthsNeeded) return false;
    Vector<size_t>& bones = path.getBones();
    Vector<float>& deform = slot.getDeform();
    if (bones.size() == 0) {
        // For an unweighted path a non-empty deform list stands in for the vertices, so its size
        // is the one that counts.
        const size_t available = deform.size() > 0 ? deform.size() : path.getVertices().size();
        return available >= verticesLength;
    }
    const size_t skeletonBones = slot.getBone().getSkeleton().getBones().size();
    size_t v = 0, influences = 0;
    // The weighted bone list holds, for each vertex, a count followed by that many bone indices.
    // The walk checks every count and index before use and sums the influences.
    for (size_t vertex = 0; vertex < verticesLength / 2; ++vertex) {
        if (v >= bones.size()) return false;
        const size_t n = bones[v++];
        // Compared with what remains instead of adding n to v, so a huge count cannot overflow.
        if (n > bones.size() - v) return false;
        for (size_t k = 0; k < n; ++k, ++v) {
            if (bones[v] >= skeletonBones) return false;
        }
        influences += n;
    }
    // Each influence takes three floats in the vertices but two in the deform list, which carries
    // no weight.
    if (path.getVertices().size() / 3 < influences) return false;
    return deform.size() == 0 || deform.size() / 2 >= influences;
}

} // namespace

void PathConstraint::apply() {
    if (_target == nullptr) return;
    Attachment* attachment = _target->getAttachment();
    if (attachment == nullptr || !attachment->getRTTI().instanceOf(PathAttachment::rtti)) return;
    PathAttachment& path = *static_cast<PathAttachment*>(attachment);
    const float rotateMix = _rotateMix, translateMix = _translateMix;
    const bool translate = translateMix > 0, rotate = rotateMix > 0;
    if (!translate && !rotate) return;
    if (!pathUsable(path, *_target)) return;

    PathConstraintData& data = *_data;
    const bool percentSpacing = data.getSpacingMode() == SpacingMode_Percent;
    const RotateMode rotateMode = data.getRotateMode();
    const bool tangents = rotateMode == RotateMode_Tangent,
               scale = rotateMode == RotateMode_ChainScale;
    const size_t boneCount = _bones.size();
    // Tangent mode needs one point per bone. The chain modes aim each bone at the next point, so
    // they need one more at the end.
    const size_t spacesCount = tangents ? boneCount : boneCount + 1;
    // Checked before anything is written, so a missing bone leaves the whole chain untouched.
    for (size_t i = 0; i < boneCount; ++i) {
        if (_bones[i] == nullptr) return;
    }
    // The loops below fill the entries from 1 on; entry 0 belongs to the first point, which has no
    // gap before it. computeWorldPositions may scale the gaps in place, so they are rebuilt on
    // every call.
    _spaces.setSize(spacesCount, 0);
    const float spacing = _spacing;
    if (scale || !percentSpacing) {
        if (scale) _lengths.setSize(boneCount, 0);
        const bool lengthSpacing = data.getSpacingMode() == SpacingMode_Length;
        for (size_t i = 0, n = spacesCount - 1; i < n; ++i) {
            Bone* bone = _bones[i];
            // A bone of almost no length gets a gap of 0, which avoids dividing by its length
            // below.
            const float setupLength = bone->getData().getLength();
            if (setupLength < EPSILON) {
                if (scale) _lengths[i] = 0;
                _spaces[i + 1] = 0;
            } else if (percentSpacing) {
                if (scale) {
                    const float x = setupLength * bone->getA(), y = setupLength * bone->getC();
                    _lengths[i] = MathUtil::sqrt(x * x + y * y);
                }
                _spaces[i + 1] = spacing;
            } else {
                const float x = setupLength * bone->getA(), y = setupLength * bone->getC();
                const float length = MathUtil::sqrt(x * x + y * y);
                if (scale) _lengths[i] = length;
                // Scales the gap by how much the bone is stretched in the world. With setup length
                // 50, world length 100 and spacing 10, length mode gives 60 * 100 / 50 = 120 and
                // the other mode 20.
                _spaces[i + 1] =
                    (lengthSpacing ? setupLength + spacing : spacing) * length / setupLength;
            }
        }
    } else {
        for (size_t i = 1; i < spacesCount; ++i) _spaces[i] = spacing;
    }

    Vector<float>& positions =
        computeWorldPositions(path, int(spacesCount), tangents,
                              data.getPositionMode() == PositionMode_Percent, percentSpacing);
    float boneX = positions[0], boneY = positions[1];
    float offsetRotation = data.getOffsetRotation();
    bool tip;
    if (offsetRotation == 0) {
        tip = rotateMode == RotateMode_Chain;
    } else {
        tip = false;
        Bone& p = _target->getBone();
        // The sign of the determinant tells whether the target bone is mirrored; if so, the offset
        // has to turn the other way.
        offsetRotation *= p.getA() * p.getD() - p.getB() * p.getC() > 0 ? DEG_RAD : -DEG_RAD;
    }
    // Here p indexes the point after bone i, while boneX and boneY hold the point where the bone
    // starts.
    for (size_t i = 0, p = 3; i < boneCount; ++i, p += 3) {
        Bone& bone = *_bones[i];
        bone.setWorldX(bone.getWorldX() + (boneX - bone.getWorldX()) * translateMix);
        bone.setWorldY(bone.getWorldY() + (boneY - bone.getWorldY()) * translateMix);
        const float x = positions[p], y = positions[p + 1], dx = x - boneX, dy = y - boneY;
        if (scale) {
            const float length = _lengths[i];
            if (length >= EPSILON) {
                // Stretches the bone's x axis to span the two points. A distance of 30 for a
                // length of 20 at mix 0.5 gives (1.5 - 1) * 0.5 + 1 = 1.25. It runs before the
                // rotation, which reads the scaled values.
                const float s = (MathUtil::sqrt(dx * dx + dy * dy) / length - 1) * rotateMix + 1;
                bone.setA(bone.getA() * s);
                bone.setC(bone.getC() * s);
            }
        }
        boneX = x;
        boneY = y;
        if (rotate) {
            const float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
            float r;
            if (tangents) {
                // The angle stored with the bone's own starting point.
                r = positions[p - 1];
            } else if (_spaces[i + 1] < EPSILON) {
                // The two points coincide, so dx and dy give no direction; the curve's tangent at
                // the next point is used, which computeWorldPositions writes for such gaps.
                r = positions[p + 2];
            } else {
                r = MathUtil::atan2(dy, dx);
            }
            r -= MathUtil::atan2(c, a);
            if (tip) {
                // Moves the next bone's start from the path point towards this bone's rotated tip.
                // At full mix it lands exactly on the tip, so the chain stays connected even where
                // the path bends.
                const float cs = MathUtil::cos(r), sn = MathUtil::sin(r);
                const float length = bone.getData().getLength();
                boneX += (length * (cs * a - sn * c) - dx) * rotateMix;
                boneY += (length * (sn * a + cs * c) - dy) * rotateMix;
            } else {
                r += offsetRotation;
            }
            // Takes off or adds one turn so that a partial mix goes the short way round: 1.5 PI
            // becomes -0.5 PI.
            if (r > PI) {
                r -= PI_2;
            } else if (r < -PI) {
                r += PI_2;
            }
            r *= rotateMix;
            const float cs = MathUtil::cos(r), sn = MathUtil::sin(r);
            bone.setA(cs * a - sn * c);
            bone.setB(cs * b - sn * d);
            bone.setC(sn * a + cs * c);
            bone.setD(sn * b + cs * d);
        }
        // The world values were written directly, so the applied local ones no longer match them.
        bone.setAppliedValid(false);
    }
}

// Walks the path by the gaps in _spaces and writes one triple per point. Without constant speed
// the path's stored lengths choose the curve, and the distance within it serves directly as the
// curve parameter. With constant speed the curves are measured in world space first, which costs
// more but gives even steps. Relies on pathUsable having accepted the path.
Vector<float>& PathConstraint::computeWorldPositions(PathAttachment& path, int spacesCount,
                                                     bool tangents, bool percentPosition,
                                                     bool percentSpacing) {
    Slot& target = *_target;
    float position = _position;
    // The two extra floats serve tangent mode, where apply also reads x and y one point past the
    // last. With 2 bones that is 8 floats, and the last read is at 6 and 7.
    _positions.setSize(size_t(spacesCount) * 3 + 2, 0);
    Vector<float>& out = _positions;
    Vector<float>& world = _world;
    const bool closed = path.isClosed();
    int verticesLength = int(path.getWorldVerticesLength());
    int curveCount = verticesLength / 6;
    int prevCurve = -1;
    Vector<float>& pathLengths = path.getLengths();

    if (!path.isConstantSpeed()) {
        // From here on this is the index of the last curve, not a count: for 3 points it is 2 when
        // closed and 1 when open. The stored lengths are running totals, so that entry is the
        // length of the whole path.
        curveCount -= closed ? 1 : 2;
        const float pathLength = pathLengths[size_t(curveCount)];
        if (percentPosition) position *= pathLength;
        if (percentSpacing) {
            for (int i = 1; i < spacesCount; ++i) _spaces[size_t(i)] *= pathLength;
        }
        world.setSize(8, 0);
        for (int i = 0, o = 0, curve = 0; i < spacesCount; ++i, o += 3) {
            const float space = _spaces[size_t(i)];
            position += space;
            float p = position;
            if (closed) {
                p = MathUtil::fmod(p, pathLength);
                if (p < 0) p += pathLength;
                // A wrapped position can lie before the previous one, so the search starts over.
                curve = 0;
            } else if (p < 0) {
                // prevCurve records what world holds, with -2 for the start of the path and -3 for
                // its end, so consecutive points in the same place do not compute the vertices
                // again.
                if (prevCurve != -2) {
                    prevCurve = -2;
                    path.computeWorldVertices(target, 2, 4, world, 0);
                }
                addBeforePosition(p, world, 0, out, o);
                continue;
            } else if (p > pathLength) {
                if (prevCurve != -3) {
                    prevCurve = -3;
                    // The last point's incoming control and its anchor, which give the direction
                    // in which to leave the path.
                    path.computeWorldVertices(target, size_t(verticesLength - 6), 4, world, 0);
                }
                addAfterPosition(p - pathLength, world, 0, out, o);
                continue;
            }
            // Never past the last curve, even when p is not a number.
            for (;; ++curve) {
                if (curve >= curveCount) break;
                if (!(p > pathLengths[size_t(curve)])) break;
            }
            if (curve == 0) {
                p /= pathLengths[0];
            } else {
                const float prev = pathLengths[size_t(curve - 1)];
                p = (p - prev) / (pathLengths[size_t(curve)] - prev);
            }
            if (curve != prevCurve) {
                prevCurve = curve;
                // The closing curve wraps round the list: the last anchor and its outgoing control
                // come from the end, the first point's incoming control and anchor from the
                // beginning.
                if (closed && curve == curveCount) {
                    path.computeWorldVertices(target, size_t(verticesLength - 4), 4, world, 0);
                    path.computeWorldVertices(target, 0, 4, world, 4);
                } else {
                    // Skips the incoming control of the curve's first point; curve 1 reads floats
                    // 8 to 15.
                    path.computeWorldVertices(target, size_t(curve * 6 + 2), 8, world, 0);
                }
            }
            addCurvePosition(p, world[0], world[1], world[2], world[3], world[4], world[5],
                             world[6], world[7], out, o, tangents || (i > 0 && space < EPSILON));
        }
        return out;
    }

    // Lays the vertices out anchor first, so that curve i starts at i * 6 and shares its end
    // anchor with the next one. For 18 floats a closed path needs 20: 16 from offset 2, the first
    // incoming control, and the first anchor repeated. An open path drops both outer controls and
    // keeps 14.
    if (closed) {
        verticesLength += 2;
        world.setSize(size_t(verticesLength), 0);
        path.computeWorldVertices(target, 2, size_t(verticesLength - 4), world, 0);
        path.computeWorldVertices(target, 0, 2, world, size_t(verticesLength - 4));
        world[size_t(verticesLength - 2)] = world[0];
        world[size_t(verticesLength - 1)] = world[1];
    } else {
        curveCount--;
        verticesLength -= 4;
        world.setSize(size_t(verticesLength), 0);
        path.computeWorldVertices(target, 2, size_t(verticesLength), world, 0);
    }

    _curves.setSize(size_t(curveCount), 0);
    float pathLength = 0;
    float x1 = world[0], y1 = world[1], cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0, x2 = 0, y2 = 0;
    float tmpx, tmpy, dddfx, dddfy, ddfx, ddfy, dfx, dfy;
    for (int i = 0, w = 2; i < curveCount; ++i, w += 6) {
        cx1 = world[size_t(w)];
        cy1 = world[size_t(w + 1)];
        cx2 = world[size_t(w + 2)];
        cy2 = world[size_t(w + 3)];
        x2 = world[size_t(w + 4)];
        y2 = world[size_t(w + 5)];
        // Forward differences at steps of a quarter: each curve's length is approximated by four
        // chords without evaluating the cubic again. The totals accumulate in _curves.
        tmpx = (x1 - cx1 * 2 + cx2) * 0.1875f;
        tmpy = (y1 - cy1 * 2 + cy2) * 0.1875f;
        dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.09375f;
        dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.09375f;
        ddfx = tmpx * 2 + dddfx;
        ddfy = tmpy * 2 + dddfy;
        dfx = (cx1 - x1) * 0.75f + tmpx + dddfx * 0.16666667f;
        dfy = (cy1 - y1) * 0.75f + tmpy + dddfy * 0.16666667f;
        pathLength += MathUtil::sqrt(dfx * dfx + dfy * dfy);
        for (int k = 0; k < 3; ++k) {
            dfx += ddfx;
            dfy += ddfy;
            ddfx += dddfx;
            ddfy += dddfy;
            pathLength += MathUtil::sqrt(dfx * dfx + dfy * dfy);
        }
        _curves[size_t(i)] = pathLength;
        x1 = x2;
        y1 = y2;
    }
    if (percentPosition) {
        position *= pathLength;
    } else {
        // A fixed position is given in the path's stored lengths and is scaled to the measured
        // one: 50 on a path stored as 200 but measured as 400 becomes 100.
        position *= pathLength / pathLengths[size_t(curveCount - 1)];
    }
    if (percentSpacing) {
        for (int i = 1; i < spacesCount; ++i) _spaces[size_t(i)] *= pathLength;
    }

    float curveLength = 0;
    for (int i = 0, o = 0, curve = 0, segment = 0; i < spacesCount; ++i, o += 3) {
        const float space = _spaces[size_t(i)];
        position += space;
        float p = position;
        if (closed) {
            p = MathUtil::fmod(p, pathLength);
            if (p < 0) p += pathLength;
            curve = 0;
        } else if (p < 0) {
            addBeforePosition(p, world, 0, out, o);
            continue;
        } else if (p > pathLength) {
            addAfterPosition(p - pathLength, world, verticesLength - 4, out, o);
            continue;
        }
        for (;; ++curve) {
            // Stops at the last curve, so a position that rounding puts past the final total, or a
            // NaN, still gets a valid index.
            if (curve >= curveCount - 1) break;
            if (!(p > _curves[size_t(curve)])) break;
        }
        if (curve == 0) {
            p /= _curves[0];
        } else {
            const float prev = _curves[size_t(curve - 1)];
            p = (p - prev) / (_curves[size_t(curve)] - prev);
        }
        if (curve != prevCurve) {
            prevCurve = curve;
            const size_t ii = size_t(curve) * 6;
            x1 = world[ii];
            y1 = world[ii + 1];
            cx1 = world[ii + 2];
            cy1 = world[ii + 3];
            cx2 = world[ii + 4];
            cy2 = world[ii + 5];
            x2 = world[ii + 6];
            y2 = world[ii + 7];
            // The same differences at steps of a tenth. _segments receives the running chord
            // lengths of this one curve and is rebuilt only when the curve changes.
            tmpx = (x1 - cx1 * 2 + cx2) * 0.03f;
            tmpy = (y1 - cy1 * 2 + cy2) * 0.03f;
            dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.006f;
            dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.006f;
            ddfx = tmpx * 2 + dddfx;
            ddfy = tmpy * 2 + dddfy;
            dfx = (cx1 - x1) * 0.3f + tmpx + dddfx * 0.16666667f;
            dfy = (cy1 - y1) * 0.3f + tmpy + dddfy * 0.16666667f;
            curveLength = MathUtil::sqrt(dfx * dfx + dfy * dfy);
            _segments[0] = curveLength;
            for (int ii2 = 1; ii2 < 10; ++ii2) {
                dfx += ddfx;
                dfy += ddfy;
                ddfx += dddfx;
                ddfy += dddfy;
                curveLength += MathUtil::sqrt(dfx * dfx + dfy * dfy);
                _segments[size_t(ii2)] = curveLength;
            }
            segment = 0;
        }
        // Turns the fraction of the curve back into a distance, to look up in _segments.
        p *= curveLength;
        for (;; ++segment) {
            if (segment >= 9) break;
            if (!(p > _segments[size_t(segment)])) break;
        }
        if (segment == 0) {
            p /= _segments[0];
        } else {
            const float prev = _segments[size_t(segment - 1)];
            // Segment number plus the fraction inside it, later multiplied by 0.1: halfway through
            // segment 3 gives 3.5 and a curve parameter of 0.35. This is what evens out the speed
            // along the curve.
            p = float(segment) + (p - prev) / (_segments[size_t(segment)] - prev);
        }
        addCurvePosition(p * 0.1f, x1, y1, cx1, cy1, cx2, cy2, x2, y2, out, o,
                         tangents || (i > 0 && space < EPSILON));
    }
    return out;
}

// Extends the path in a straight line before its first anchor. p is negative, so the point moves
// back: anchor (10, 0), control (20, 0) and p -5 give (5, 0).
void PathConstraint::addBeforePosition(float p, Vector<float>& temp, int i, Vector<float>& output,
                                       int o) {
    const float x1 = temp[size_t(i)], y1 = temp[size_t(i + 1)];
    const float dx = temp[size_t(i + 2)] - x1, dy = temp[size_t(i + 3)] - y1;
    const float r = MathUtil::atan2(dy, dx);
    output[size_t(o)] = x1 + p * MathUtil::cos(r);
    output[size_t(o + 1)] = y1 + p * MathUtil::sin(r);
    output[size_t(o + 2)] = r;
}

// Extends the path past its end in the direction from the last control to the last anchor; p is
// the distance beyond the end.
void PathConstraint::addAfterPosition(float p, Vector<float>& temp, int i, Vector<float>& output,
                                      int o) {
    const float x1 = temp[size_t(i + 2)], y1 = temp[size_t(i + 3)];
    const float dx = x1 - temp[size_t(i)], dy = y1 - temp[size_t(i + 1)];
    const float r = MathUtil::atan2(dy, dx);
    output[size_t(o)] = x1 + p * MathUtil::cos(r);
    output[size_t(o + 1)] = y1 + p * MathUtil::sin(r);
    output[size_t(o + 2)] = r;
}

void PathConstraint::addCurvePosition(float p, float x1, float y1, float cx1, float cy1, float cx2,
                                      float cy2, float x2, float y2, Vector<float>& output, int o,
                                      bool tangents) {
    // A path of no length leads to divisions of zero by zero; the NaN ends here as the curve's
    // start point. std::isnan is needed because MathUtil::isNan knows just one bit pattern.
    if (p < EPSILON || std::isnan(p)) {
        output[size_t(o)] = x1;
        output[size_t(o + 1)] = y1;
        output[size_t(o + 2)] = MathUtil::atan2(cy1 - y1, cx1 - x1);
        return;
    }
    // Weights of the cubic Bézier curve; at p 0.5 they are 0.125, 0.375, 0.375 and 0.125.
    const float tt = p * p, ttt = tt * p, u = 1 - p, uu = u * u, uuu = uu * u;
    const float ut = u * p, ut3 = ut * 3, uut3 = u * ut3, utt3 = ut3 * p;
    const float x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt;
    const float y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt;
    output[size_t(o)] = x;
    output[size_t(o + 1)] = y;
    // Without the flag the angle slot is left as it was, so callers may read it only for points
    // where they asked for it.
    if (tangents) {
        // Near the start the difference used below shrinks towards zero and its angle gets
        // unreliable, so the first control gives the direction.
        if (double(p) < 0.001) {
            output[size_t(o + 2)] = MathUtil::atan2(cy1 - y1, cx1 - x1);
        } else {
            // Subtracts the point of the quadratic curve through the first three control points;
            // the line from there to the cubic's point is its tangent.
            output[size_t(o + 2)] = MathUtil::atan2(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt),
                                                    x - (x1 * uu + cx1 * ut * 2 + cx2 * tt));
        }
    }
}

} // namespace spine
