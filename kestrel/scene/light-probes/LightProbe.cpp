/*
 * Finds the light-probe cell around a position and blends the baked coefficients of that cell's
 * probes. Positions become probes, probes become cells, and a walk then steps from cell to cell by
 * the signs of the vertex weights, with a small polynomial solved for cells outside the hull.
 * Cells name probes by index, so the two lists have to agree; the walk and the blend both check
 * those indices. The walk's cell index and weights are what the blend takes as input.
 */
#include "kestrel/scene/light-probes/LightProbe.h"

#include "kestrel/foundation/Log.h"

#include <algorithm>
#include <cmath>

namespace ks::gi {

namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return Vec3(a.x - b.x, a.y - b.y, a.z - b.z); }
Vec3 addScaled(const Vec3& a, const Vec3& b, float s) {
    return Vec3(a.x + b.x * s, a.y + b.y * s, a.z + b.z * s);
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    Vec3 out;
    Vec3::cross(a, b, out);
    return out;
}

bool validIndex(int32_t index, size_t count) {
    return index >= 0 && static_cast<size_t>(index) < count;
}

} // namespace

float PolynomialSolver::getQuadraticUniqueRoot(float a, float b, float c) {
    if (a != 0.0F) return -b / (2.0F * a);
    if (b != 0.0F) return -c / b;
    return 0.0F;
}

float PolynomialSolver::getCubicUniqueRoot(float b, float c, float d) {
    // Depressed cubic y^3 + p y + q = 0 with t = y - b / 3.
    const float p = c / 3.0F - b * b / 9.0F;
    // p and q hold a third and a half of the depressed cubic's coefficients, so the discriminant
    // is just p^3 + q^2. For roots 1, 2 and 3 (b = -6, c = 11, d = -6), p is -1/3, q is 0 and the
    // discriminant is negative.
    const float q = d / 2.0F + b * b * b / 27.0F - b * c / 6.0F;
    const float discriminant = p * p * p + q * q;

    float roots[3];
    int count = 0;
    if (discriminant > 0.0F) {
        const float s = std::sqrt(discriminant);
        roots[count++] = std::cbrt(s - q) + std::cbrt(-q - s);
    } else if (discriminant < 0.0F) {
        // Three real roots; rounding may push the cosine just past 1.
        const float cosine = std::clamp(-q * std::sqrt(-p) / (p * p), -1.0F, 1.0F);
        const float theta = std::acos(cosine);
        const float r = 2.0F * std::sqrt(-p);
        // theta / 3 lies between 0 and 60 degrees, so the roots come out largest, smallest,
        // middle. For roots 1, 2 and 3 the first y is 1, t is 1 + 2, and 3 is returned.
        roots[count++] = r * std::cos(theta / 3.0F);
        roots[count++] = r * std::cos(theta / 3.0F + 2.0943952F);
        roots[count++] = r * std::cos(theta / 3.0F + 4.1887903F);
    } else if (q != 0.0F) {
        // A double root at s and a simple one at -2s.
        const float s = std::cbrt(q);
        roots[count++] = s;
        roots[count++] = -2.0F * s;
    } else {
        roots[count++] = 0.0F;
    }
    for (int i = 0; i < count; ++i) {
        const float t = roots[i] - b / 3.0F;
        if (t >= 0.0F) return t;
    }
    return 0.0F;
}

void LightProbesData::reset() {
    _probes.clear();
    _tetrahedrons.clear();
}

// The old coefficients go with the old probes. Kept cells still index the new list, which may be
// shorter.
void LightProbesData::updateProbes(const std::vector<Vec3>& points) {
    _probes.clear();
    _probes.reserve(points.size());
    for (const Vec3& point : points) _probes.emplace_back(point);
}

// Cells store indices into the probe list, so this has to follow updateProbes. A cell index kept
// from before may name a different cell afterwards.
void LightProbesData::updateTetrahedrons() {
    Delaunay delaunay(_probes);
    _tetrahedrons = delaunay.build();
}

// Without cells it returns 0 and leaves the weights untouched; the blend rejects that index.
int32_t LightProbesData::getInterpolationWeights(const Vec3& position, int32_t tetIndex,
                                                 Vec4& weights) const {
    const size_t count = _tetrahedrons.size();
    int32_t current = validIndex(tetIndex, count) ? tetIndex : 0;
    if (count == 0) return current;

    int32_t previous = -1;
    for (size_t step = 0; step < count; ++step) {
        const Tetrahedron& cell = _tetrahedrons[current];
        // Cells come from scripts and scene files: one that names no probe ends the walk.
        const bool inner = cell.isInnerTetrahedron();
        if (!validIndex(cell.vertex0, _probes.size()) ||
            !validIndex(cell.vertex1, _probes.size()) ||
            !validIndex(cell.vertex2, _probes.size()) ||
            (inner && !validIndex(cell.vertex3, _probes.size()))) {
            KS_LOG_WARNING("Light probes: cell %d names a probe outside the %zu probes", current,
                           _probes.size());
            weights.set(0.0F, 0.0F, 0.0F, 0.0F);
            break;
        }
        getBarycentricCoord(position, cell, weights);
        if (weights.x >= 0.0F && weights.y >= 0.0F && weights.z >= 0.0F && weights.w >= 0.0F) {
            break;
        }

        // The walk leaves through the neighbour of the smallest weight. Ties fall to the later
        // one: (0.5, -0.2, 0.9, -0.2) takes neighbour 3.
        int32_t next = 3;
        if (weights.x < weights.y && weights.x < weights.z && weights.x < weights.w) {
            next = 0;
        } else if (weights.y < weights.z && weights.y < weights.w) {
            next = 1;
        } else if (weights.z < weights.w) {
            next = 2;
        }
        const int32_t neighbour = cell.neighbours[next];
        // Two cells that point at each other would swap until the step limit, so a step straight
        // back ends the walk.
        if (neighbour == previous) break;
        // A missing neighbour, or the step limit, ends at the cell the weights belong to.
        if (!validIndex(neighbour, count) || step + 1 == count) break;
        previous = current;
        current = neighbour;
    }
    return current;
}

// hasCoefficients looks at the first probe alone, so the cell's own probes are checked here. The
// checks come before the resize, so a false result leaves the output as it was.
bool LightProbesData::getInterpolationSHCoefficients(int32_t tetIndex, const Vec4& weights,
                                                     std::vector<Vec3>& coefficients) const {
    if (!hasCoefficients() || !validIndex(tetIndex, _tetrahedrons.size())) return false;
    const Tetrahedron& cell = _tetrahedrons[tetIndex];
    const bool inner = cell.isInnerTetrahedron();
    const int32_t vertices[4] = {cell.vertex0, cell.vertex1, cell.vertex2, cell.vertex3};
    const int used = inner ? 4 : 3;
    for (int i = 0; i < used; ++i) {
        if (!validIndex(vertices[i], _probes.size()) ||
            _probes[vertices[i]].coefficients.size() != 9) {
            return false;
        }
    }

    coefficients.resize(9);
    const std::vector<Vec3>& c0 = _probes[cell.vertex0].coefficients;
    const std::vector<Vec3>& c1 = _probes[cell.vertex1].coefficients;
    const std::vector<Vec3>& c2 = _probes[cell.vertex2].coefficients;
    for (size_t i = 0; i < 9; ++i) {
        Vec3 blended(0.0F, 0.0F, 0.0F);
        blended = addScaled(blended, c0[i], weights.x);
        blended = addScaled(blended, c1[i], weights.y);
        blended = addScaled(blended, c2[i], weights.z);
        if (inner) blended = addScaled(blended, _probes[cell.vertex3].coefficients[i], weights.w);
        coefficients[i] = blended;
    }
    return true;
}

// Indexes the probes unchecked: the caller has to validate the cell's vertices first.
void LightProbesData::getBarycentricCoord(const Vec3& position, const Tetrahedron& tetrahedron,
                                          Vec4& weights) const {
    if (tetrahedron.vertex3 < 0) {
        getOuterCellBarycentricCoord(position, tetrahedron, weights);
        return;
    }
    Vec3 v;
    Vec3::transformMat3(sub(position, _probes[tetrahedron.vertex3].position), tetrahedron.matrix,
                        v);
    // The fourth weight is the remainder, so the four sum to 1. At vertex3 itself the offset is
    // zero and the result is (0, 0, 0, 1).
    weights.set(v.x, v.y, v.z, 1.0F - v.x - v.y - v.z);
}

void LightProbesData::getOuterCellBarycentricCoord(const Vec3& position,
                                                   const Tetrahedron& tetrahedron,
                                                   Vec4& weights) const {
    const Vertex& v0 = _probes[tetrahedron.vertex0];
    const Vertex& v1 = _probes[tetrahedron.vertex1];
    const Vertex& v2 = _probes[tetrahedron.vertex2];
    const Vec3 normal = cross(sub(v1.position, v0.position), sub(v2.position, v0.position));
    if (Vec3::dot(sub(position, v0.position), normal) < 0.0F) {
        // Inside the hull: the smallest weight points at the inner tetrahedron.
        weights.set(0.0F, 0.0F, 0.0F, -1.0F);
        return;
    }

    Vec3 coefficients;
    // The transformed position plus the offset gives the coefficients of a polynomial in t: cubic
    // when vertex3 is -1, quadratic for other negative values. Its root is the multiple of the
    // vertex normals by which the hull triangle is moved before the weights are taken.
    Vec3::transformMat3(position, tetrahedron.matrix, coefficients);
    coefficients.set(coefficients.x + tetrahedron.offset.x, coefficients.y + tetrahedron.offset.y,
                     coefficients.z + tetrahedron.offset.z);
    const float t = tetrahedron.vertex3 == -1 ? PolynomialSolver::getCubicUniqueRoot(
                                                    coefficients.x, coefficients.y, coefficients.z)
                                              : PolynomialSolver::getQuadraticUniqueRoot(
                                                    coefficients.x, coefficients.y, coefficients.z);
    const Vec3 b = getTriangleBarycentricCoord(addScaled(v0.position, v0.normal, t),
                                               addScaled(v1.position, v1.normal, t),
                                               addScaled(v2.position, v2.normal, t), position);
    weights.set(b.x, b.y, b.z, 0.0F);
}

Vec3 LightProbesData::getTriangleBarycentricCoord(const Vec3& p0, const Vec3& p1, const Vec3& p2,
                                                  const Vec3& position) {
    const Vec3 normal = cross(sub(p1, p0), sub(p2, p0));
    // Keeps the normalize and the divisions below away from a near-zero length.
    if (normal.lengthSquared() <= 1e-6F) return Vec3(0.0F, 0.0F, 0.0F);
    Vec3 unit = normal;
    unit.normalize();
    const float area2 = Vec3::dot(unit, normal);
    // Each weight is the signed area of the triangle opposite its vertex over the whole area, so
    // it turns negative outside that edge. For (0,0,0), (1,0,0), (0,1,0) and position (0.25, 0.25,
    // 5) the weights are 0.5, 0.25 and 0.25; the height drops out.
    const float b0 = Vec3::dot(unit, cross(sub(p1, position), sub(p2, position))) / area2;
    const float b1 = Vec3::dot(unit, cross(sub(p2, position), sub(p0, position))) / area2;
    return Vec3(b0, b1, 1.0F - b0 - b1);
}

} // namespace ks::gi
