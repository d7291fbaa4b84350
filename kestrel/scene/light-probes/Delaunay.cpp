/*
 * Splits a set of light probes into linked cells: tetrahedra inside the hull, and an open cell
 * outside each hull face. tetgen supplies the tetrahedra, matching faces and then matching edges
 * link the cells, and a last pass gives each cell a matrix. The steps share the member cell list
 * and must run in that order, because links are positions in the list and the outer matrices read
 * the hull normals summed during linking. Input that holds no volume leaves the list empty, and
 * the later steps then add no cells.
 */
#include "kestrel/scene/light-probes/Delaunay.h"

#include "kestrel/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

// The packaged library is built as a library: its failures throw an int instead of exiting.
#define TETLIBRARY
#include <tetgen.h>

namespace ks::gi {

namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return Vec3(a.x - b.x, a.y - b.y, a.z - b.z); }
Vec3 add(const Vec3& a, const Vec3& b) { return Vec3(a.x + b.x, a.y + b.y, a.z + b.z); }
Vec3 cross(const Vec3& a, const Vec3& b) {
    Vec3 out;
    Vec3::cross(a, b, out);
    return out;
}

// m[c * 3 + r]: the matrix whose columns are a, b and c.
Mat3 fromColumns(const Vec3& a, const Vec3& b, const Vec3& c) {
    return Mat3(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z);
}

// (a + b)(a - b) summed over the axes: |a|^2 - |b|^2 with less cancellation.
float differenceOfSquares(const Vec3& a, const Vec3& b) {
    return (a.x + b.x) * (a.x - b.x) + (a.y + b.y) * (a.y - b.y) + (a.z + b.z) * (a.z - b.z);
}

// True when the points span a volume. The library's own handling of flat input frees its memory
// twice and crashes, so flat sets never reach it: relative to the box's size, a set whose largest
// tetrahedron is this thin counts as flat.
bool spansVolume(const std::vector<Vertex>& probes, double diagonal) {
    // Doubles, because products of three small float differences would lose the digits the
    // thinness test depends on.
    struct D3 {
        double x, y, z;
    };
    const auto at = [&probes](size_t i) {
        const Vec3& p = probes[i].position;
        return D3{p.x, p.y, p.z};
    };
    const auto minus = [](const D3& a, const D3& b) { return D3{a.x - b.x, a.y - b.y, a.z - b.z}; };
    const auto crossD = [](const D3& a, const D3& b) {
        return D3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const auto dotD = [](const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };

    // Greedy search in three passes over the probes: the farthest from the first, then the one
    // forming the largest triangle with that edge, then the one farthest from that plane. Needs at
    // least one probe. If all coincide, e1 and n stay zero and the result is false.
    const D3 p0 = at(0);
    D3 e1{0, 0, 0};
    double best = 0;
    for (size_t i = 1; i < probes.size(); ++i) {
        const D3 e = minus(at(i), p0);
        if (dotD(e, e) > best) {
            best = dotD(e, e);
            e1 = e;
        }
    }
    D3 n{0, 0, 0};
    best = 0;
    for (size_t i = 1; i < probes.size(); ++i) {
        const D3 c = crossD(e1, minus(at(i), p0));
        if (dotD(c, c) > best) {
            best = dotD(c, c);
            n = c;
        }
    }
    // The dot product is six times the signed volume of a tetrahedron; only its size matters. The
    // limit grows with the cube of the diagonal, so scaling the scene does not change the answer:
    // a diagonal of 10 gives 1e-9 * 1000 = 1e-6.
    double volume = 0;
    for (size_t i = 1; i < probes.size(); ++i) {
        volume = std::max(volume, std::abs(dotD(n, minus(at(i), p0))));
    }
    return volume > 1e-9 * diagonal * diagonal * diagonal;
}

} // namespace

void CircumSphere::init(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3) {
    // center solves (p_k - p0) . center = r_k, i.e. M^T center = r with M's columns p_k - p0.
    Mat3 inverseTransposed = fromColumns(sub(p1, p0), sub(p2, p0), sub(p3, p0));
    inverseTransposed.inverse();
    inverseTransposed.transpose();
    // The squares are of whole positions, so center comes out in the probes' own space, not
    // relative to p0. With corners (1,0,0), (3,0,0), (1,2,0) and (1,0,2), r is (4, 2, 2), center
    // is (2, 1, 1) and radiusSquared is 3.
    const Vec3 r(0.5F * differenceOfSquares(p1, p0), 0.5F * differenceOfSquares(p2, p0),
                 0.5F * differenceOfSquares(p3, p0));
    Vec3::transformMat3(r, inverseTransposed, center);
    radiusSquared = Vec3::squaredDistance(p0, center);
}

Tetrahedron::Tetrahedron(const Delaunay* delaunay, int32_t w0, int32_t w1, int32_t w2, int32_t w3)
    : vertex0(w0), vertex1(w1), vertex2(w2), vertex3(w3) {
    // The indices are stored in either case; a negative w3 marks an outer cell, which has no
    // circumsphere, and delaunay is then not read.
    if (w3 >= 0) {
        // Indices may come from scripts: a cell naming no probe keeps a zero sphere.
        const auto inList = [delaunay](int32_t index) {
            return index >= 0 && static_cast<size_t>(index) < delaunay->getProbes().size();
        };
        // The null test must come first, since inList reads through the pointer.
        KS_FAIL_IF(delaunay == nullptr || !inList(w0) || !inList(w1) || !inList(w2) || !inList(w3),
                   , "Tetrahedron: probes %d, %d, %d, %d are not all in the list", w0, w1, w2, w3);
        const auto& probes = delaunay->getProbes();
        sphere.init(probes[w0].position, probes[w1].position, probes[w2].position,
                    probes[w3].position);
    }
}

Tetrahedron::Tetrahedron(const Delaunay* delaunay, int32_t w0, int32_t w1, int32_t w2)
    : Tetrahedron(delaunay, w0, w1, w2, -1) {}

// Strict, with a margin on the squared distance, so a point on the sphere itself counts as
// outside. A cell with a zero sphere, such as an outer one, answers false for every point.
bool Tetrahedron::isInCircumSphere(const Vec3& point) const {
    return sphere.radiusSquared - 1e-6F > Vec3::squaredDistance(point, sphere.center);
}

// Meant for real probe indices: a negative one can match the marker an outer cell keeps in
// vertex3.
bool Tetrahedron::contain(int32_t vertexIndex) const {
    return vertex0 == vertexIndex || vertex1 == vertexIndex || vertex2 == vertexIndex ||
           vertex3 == vertexIndex;
}

// Two cells list a shared face in different orders; sorting makes both compare equal, as (5, 2, 9)
// and (9, 5, 2) both become (2, 5, 9). The winding is lost, so hull faces have theirs worked out
// again later.
Triangle::Triangle(int32_t tet, int32_t i, int32_t v0, int32_t v1, int32_t v2, int32_t v3)
    : tetrahedron(tet), index(i), vertex3(v3) {
    int32_t sorted[3] = {v0, v1, v2};
    std::sort(sorted, sorted + 3);
    vertex0 = sorted[0];
    vertex1 = sorted[1];
    vertex2 = sorted[2];
}

Edge::Edge(int32_t tet, int32_t i, int32_t v0, int32_t v1)
    : tetrahedron(tet), index(i), vertex0(std::min(v0, v1)), vertex1(std::max(v0, v1)) {}

std::vector<Tetrahedron> Delaunay::build() {
    reset();
    tetrahedralize();
    computeAdjacency();
    computeMatrices();
    std::vector<Tetrahedron> result;
    // Hands the cells over without copying them and leaves the member list empty.
    result.swap(_tetrahedrons);
    return result;
}

// Only the counts go back to zero for the work lists; loops over them stop at the counts, so
// entries left from an earlier build are not read.
void Delaunay::reset() {
    _tetrahedrons.clear();
    _triangleCount = 0;
    _edgeCount = 0;
}

// The work lists keep their entries between builds and are overwritten by position.
void Delaunay::setTriangle(size_t slot, const Triangle& triangle) {
    if (slot < _triangles.size()) {
        _triangles[slot] = triangle;
    } else {
        // Callers take slots one by one from 0, so slot equals the size here and the new entry
        // lands at its own position.
        _triangles.push_back(triangle);
    }
}

void Delaunay::setEdge(size_t slot, const Edge& edge) {
    if (slot < _edges.size()) {
        _edges[slot] = edge;
    } else {
        _edges.push_back(edge);
    }
}

void Delaunay::tetrahedralize() {
    // The upper bound keeps three coordinates per point within an int: with 32 bits, 2147483647 /
    // 3 allows 715827882 probes.
    const size_t count = _probes.size();
    // Fewer than four points hold no tetrahedron; the library would only refuse them.
    if (count < 4 || count > static_cast<size_t>(std::numeric_limits<int>::max() / 3)) return;

    Vec3 minPos(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                std::numeric_limits<float>::max());
    Vec3 maxPos(-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                -std::numeric_limits<float>::max());

    tetgenio in;
    tetgenio out;
    // Numbering from 0 lets the corners that come back index _probes directly.
    in.firstnumber = 0;
    in.mesh_dim = 3;
    in.numberofpoints = static_cast<int>(count);
    in.pointlist = new REAL[count * 3]; // released by tetgenio
    bool finite = true;
    for (size_t i = 0; i < count; ++i) {
        const Vec3& p = _probes[i].position;
        in.pointlist[i * 3 + 0] = p.x;
        in.pointlist[i * 3 + 1] = p.y;
        in.pointlist[i * 3 + 2] = p.z;
        // Tracked apart from the box, because a NaN can drop out of min and max comparisons
        // without showing in the extent.
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        Vec3::min(minPos, p, minPos);
        Vec3::max(maxPos, p, maxPos);
    }
    out.firstnumber = 0;

    // The library asserts (and aborts) on a box flat along an axis, crashes on other flat sets
    // and cannot order non-finite coordinates: such sets are refused here.
    const Vec3 extent(maxPos.x - minPos.x, maxPos.y - minPos.y, maxPos.z - minPos.z);
    // Finite coordinates can still give an infinite extent: -3e38 and 3e38 lie 6e38 apart, beyond
    // a float. The volume test comes last, as it needs a usable diagonal.
    if (!finite || !std::isfinite(extent.x) || !std::isfinite(extent.y) ||
        !std::isfinite(extent.z) || !(extent.x > 0.0F) || !(extent.y > 0.0F) ||
        !(extent.z > 0.0F) || !spansVolume(_probes, extent.length())) {
        KS_LOG_WARNING("Light probes: %zu probes span no volume, no cells built", count);
        return;
    }

    tetgenbehavior behavior;
    behavior.quiet = 1;
    // Cells are added only after this call succeeds, so either handler returns with the list still
    // empty.
    try {
        ::tetrahedralize(&behavior, &in, &out);
    } catch (int code) {
        KS_LOG_WARNING("Light probes: tetrahedralisation of %zu probes failed (code %d)", count,
                       code);
        return;
    } catch (...) {
        KS_LOG_WARNING("Light probes: tetrahedralisation of %zu probes failed", count);
        return;
    }

    const int32_t probeCount = static_cast<int32_t>(count);
    const auto valid = [probeCount](int index) { return index >= 0 && index < probeCount; };
    if (out.tetrahedronlist) {
        // The stride between cells: second-order meshes store extra nodes after the four corners,
        // and only the corners are read.
        const int corners = out.numberofcorners > 0 ? out.numberofcorners : 4;
        for (int i = 0; i < out.numberoftetrahedra; ++i) {
            const int* t = out.tetrahedronlist + static_cast<std::ptrdiff_t>(i) * corners;
            // Later steps index _probes with these values unchecked, so a cell with a corner out
            // of range is dropped here.
            if (!valid(t[0]) || !valid(t[1]) || !valid(t[2]) || !valid(t[3])) continue;
            _tetrahedrons.emplace_back(this, t[0], t[1], t[2], t[3]);
        }
    }

    const Vec3 center((minPos.x + maxPos.x) * 0.5F, (minPos.y + maxPos.y) * 0.5F,
                      (minPos.z + maxPos.z) * 0.5F);
    // Must happen before linking, since neighbours hold positions in this list. Outer cells are
    // appended afterwards and stay behind the sorted inner ones.
    std::sort(_tetrahedrons.begin(), _tetrahedrons.end(),
              [&center](const Tetrahedron& a, const Tetrahedron& b) {
                  return Vec3::squaredDistance(a.sphere.center, center) <
                         Vec3::squaredDistance(b.sphere.center, center);
              });
}

void Delaunay::computeAdjacency() {
    const size_t innerCount = _tetrahedrons.size();
    for (size_t i = 0; i < innerCount; ++i) {
        const Tetrahedron& t = _tetrahedrons[i];
        const auto tet = static_cast<int32_t>(i);
        // Face k is the one opposite vertex k, so a triangle's index is also the neighbour slot to
        // fill.
        setTriangle(_triangleCount++, Triangle(tet, 0, t.vertex1, t.vertex3, t.vertex2, t.vertex0));
        setTriangle(_triangleCount++, Triangle(tet, 1, t.vertex0, t.vertex2, t.vertex3, t.vertex1));
        setTriangle(_triangleCount++, Triangle(tet, 2, t.vertex0, t.vertex3, t.vertex1, t.vertex2));
        setTriangle(_triangleCount++, Triangle(tet, 3, t.vertex0, t.vertex1, t.vertex2, t.vertex3));
    }

    // Compares each unmatched face with those after it, so the time grows with the square of the
    // face count. At most two cells share a face, so the first match ends the search.
    for (size_t i = 0; i < _triangleCount; ++i) {
        Triangle& face = _triangles[i];
        if (!face.isOuterFace) continue;
        for (size_t k = i + 1; k < _triangleCount; ++k) {
            Triangle& other = _triangles[k];
            if (!face.isSame(other)) continue;
            _tetrahedrons[face.tetrahedron].neighbours[face.index] = other.tetrahedron;
            _tetrahedrons[other.tetrahedron].neighbours[other.index] = face.tetrahedron;
            face.isOuterFace = false;
            other.isOuterFace = false;
            break;
        }
        if (!face.isOuterFace) continue;

        // A hull face: its outer cell, wound so that its normal points away from the hull.
        int32_t a = face.vertex0;
        int32_t b = face.vertex1;
        int32_t c = face.vertex2;
        const Vec3& pa = _probes[a].position;
        // The vertex opposite the face lies inside the hull, so a positive dot product means the
        // normal points inward. For (0,0,0), (1,0,0), (0,1,0) and inner vertex (0,0,1), the normal
        // (0,0,1) gives 1, so it is flipped and b and c are swapped to keep the winding in step.
        Vec3 normal = cross(sub(_probes[b].position, pa), sub(_probes[c].position, pa));
        if (Vec3::dot(normal, sub(_probes[face.vertex3].position, pa)) > 0.0F) {
            normal.set(-normal.x, -normal.y, -normal.z);
            std::swap(b, c);
        }
        // The normal's length is twice the face's area, so larger faces pull a probe's summed
        // normal further their way.
        for (const int32_t v : {a, b, c}) {
            _probes[v].normal = add(_probes[v].normal, normal);
        }
        Tetrahedron outer(this, a, b, c);
        outer.neighbours[3] = face.tetrahedron;
        // The size before the push is the position the outer cell is about to take.
        _tetrahedrons[face.tetrahedron].neighbours[face.index] =
            static_cast<int32_t>(_tetrahedrons.size());
        _tetrahedrons.push_back(outer);
    }

    // Outer cells start at innerCount. Edge k is opposite vertex k: for vertices 7, 4, 9 the edges
    // are (4, 9), (7, 9) and (4, 7), each stored smaller index first. Slot 3 already holds the
    // inner cell.
    for (size_t j = innerCount; j < _tetrahedrons.size(); ++j) {
        const Tetrahedron& t = _tetrahedrons[j];
        const auto tet = static_cast<int32_t>(j);
        setEdge(_edgeCount++, Edge(tet, 0, t.vertex1, t.vertex2));
        setEdge(_edgeCount++, Edge(tet, 1, t.vertex2, t.vertex0));
        setEdge(_edgeCount++, Edge(tet, 2, t.vertex0, t.vertex1));
    }
    for (size_t i = 0; i < _edgeCount; ++i) {
        const Edge& edge = _edges[i];
        for (size_t k = i + 1; k < _edgeCount; ++k) {
            const Edge& other = _edges[k];
            if (!edge.isSame(other)) continue;
            _tetrahedrons[edge.tetrahedron].neighbours[edge.index] = other.tetrahedron;
            _tetrahedrons[other.tetrahedron].neighbours[other.index] = edge.tetrahedron;
        }
    }

    for (Vertex& probe : _probes) {
        // Interior probes touch no hull face; their zero normal has no direction to normalize and
        // stays as it is.
        if (probe.normal != Vec3()) probe.normal.normalize();
    }
}

void Delaunay::computeMatrices() {
    for (Tetrahedron& tetrahedron : _tetrahedrons) {
        if (tetrahedron.vertex3 >= 0) {
            computeTetrahedronMatrix(tetrahedron);
        } else {
            computeOuterCellMatrix(tetrahedron);
        }
    }
}

void Delaunay::computeTetrahedronMatrix(Tetrahedron& tetrahedron) const {
    const Vec3& p3 = _probes[tetrahedron.vertex3].position;
    // (M^-1)^T for M with rows p_k - p3 is the inverse of the matrix with those columns.
    Mat3 m = fromColumns(sub(_probes[tetrahedron.vertex0].position, p3),
                         sub(_probes[tetrahedron.vertex1].position, p3),
                         sub(_probes[tetrahedron.vertex2].position, p3));
    // Applied to a point minus p3, this gives the weights of vertices 0 to 2; the fourth is 1
    // minus their sum. With p3 at the origin and the others 2 along each axis, (1, 0, 0) gives
    // (0.5, 0, 0) and leaves 0.5 for vertex 3.
    m.inverse();
    tetrahedron.matrix = m;
}

// Moves the face's corners along their normals by t and asks for which t the moved plane passes
// through a point q. That is a cubic in t; matrix * q + offset gives its t squared, t and constant
// coefficients, in that order.
void Delaunay::computeOuterCellMatrix(Tetrahedron& tetrahedron) const {
    const Vertex& v0 = _probes[tetrahedron.vertex0];
    const Vertex& v1 = _probes[tetrahedron.vertex1];
    const Vertex& v2 = _probes[tetrahedron.vertex2];
    const Vec3& p2 = v2.position;
    const Vec3& n2 = v2.normal;
    const Vec3 a = sub(v0.position, p2);
    const Vec3 b = sub(v0.normal, n2);
    const Vec3 c = sub(v1.position, p2);
    const Vec3 d = sub(v1.normal, n2);

    // The moved edges are a + t * b and c + t * d. Their cross product is ac + t * adbc + t * t *
    // bd, which is where the three rows come from.
    const Vec3 bd = cross(b, d);
    const Vec3 adbc = add(cross(a, d), cross(b, c));
    const Vec3 ac = cross(a, c);

    const float cubic = -Vec3::dot(n2, bd);
    Vec3 rows[3] = {bd, adbc, ac};
    Vec3 constants(-Vec3::dot(n2, adbc) - Vec3::dot(p2, bd),
                   -Vec3::dot(n2, ac) - Vec3::dot(p2, adbc), -Vec3::dot(p2, ac));

    // Dividing by the cubic coefficient makes the leading term 1, so it need not be stored.
    if (std::abs(cubic) > 1e-6F) {
        const float inv = 1.0F / cubic;
        for (Vec3& row : rows) row.set(row.x * inv, row.y * inv, row.z * inv);
        constants.set(constants.x * inv, constants.y * inv, constants.z * inv);
    } else {
        // The rows stay undivided here. With p2 at the origin, a = (1,0,0), c = (0,1,0) and all
        // normals (0,0,1), the point (0.2, 0.2, 3) gives (0, -1, 3): -t + 3 = 0, so t is its
        // height 3. The marker is still negative, so the cell still counts as outer.
        tetrahedron.vertex3 = -2;
    }
    // Row k of the matrix is rows[k].
    tetrahedron.matrix = Mat3(rows[0].x, rows[1].x, rows[2].x, rows[0].y, rows[1].y, rows[2].y,
                              rows[0].z, rows[1].z, rows[2].z);
    tetrahedron.offset = constants;
}

} // namespace ks::gi
