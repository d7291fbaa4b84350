#pragma once

#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/math/Vec3.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ks::gi {

// One light probe: its baked coefficients (nine RGB triples, or none), its position, and the
// outward normal the build gives hull probes ((0, 0, 0) for interior ones).
struct Vertex {
    Vertex() = default;
    explicit Vertex(const Vec3& pos) : position(pos) {}

    std::vector<Vec3> coefficients;
    Vec3 position;
    Vec3 normal;
};

struct CircumSphere {
    // The point equidistant from the four corners; a flat tetrahedron gets the origin.
    void init(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3);

    float radiusSquared{0.0F};
    Vec3 center;
};

class Delaunay;

// One cell: an inner tetrahedron, or an outer cell extruded from a hull face (vertex3 -1, or -2
// when its cubic degenerates to a quadratic).
struct Tetrahedron {
    Tetrahedron() = default;
    Tetrahedron(const Delaunay* delaunay, int32_t w0, int32_t w1, int32_t w2, int32_t w3);
    Tetrahedron(const Delaunay* delaunay, int32_t w0, int32_t w1, int32_t w2);

    bool isInCircumSphere(const Vec3& point) const;
    bool contain(int32_t vertexIndex) const;
    bool isInnerTetrahedron() const { return vertex3 >= 0; }
    bool isOuterCell() const { return vertex3 < 0; }

    bool invalid{false};
    int32_t vertex0{-1};
    int32_t vertex1{-1};
    int32_t vertex2{-1};
    int32_t vertex3{-1};
    // Across the face opposite vertex k (inner), or the edge opposite vertex k with the inner
    // tetrahedron at 3 (outer).
    std::array<int32_t, 4> neighbours{-1, -1, -1, -1};
    Mat3 matrix;
    Vec3 offset;
    CircumSphere sphere;
};

// A cell face while the build matches neighbours.
struct Triangle {
    Triangle() = default;
    Triangle(int32_t tet, int32_t i, int32_t v0, int32_t v1, int32_t v2, int32_t v3);
    bool isSame(const Triangle& other) const {
        return vertex0 == other.vertex0 && vertex1 == other.vertex1 && vertex2 == other.vertex2;
    }

    bool invalid{false};
    bool isOuterFace{true};
    int32_t tetrahedron{-1};
    int32_t index{-1};
    int32_t vertex0{-1}; // the three face vertices, ascending
    int32_t vertex1{-1};
    int32_t vertex2{-1};
    int32_t vertex3{-1}; // the cell's vertex opposite the face
};

// An outer cell's edge while the build links outer cells.
struct Edge {
    Edge() = default;
    Edge(int32_t tet, int32_t i, int32_t v0, int32_t v1);
    bool isSame(const Edge& other) const {
        return vertex0 == other.vertex0 && vertex1 == other.vertex1;
    }

    int32_t tetrahedron{-1};
    int32_t index{-1};
    int32_t vertex0{-1}; // smaller index first
    int32_t vertex1{-1};
};

// The Delaunay tetrahedralisation of a probe set, with one outer cell per hull face. Lives for one
// build; the build also writes the probes' hull normals. Main thread only.
class Delaunay {
public:
    explicit Delaunay(std::vector<Vertex>& probes) : _probes(probes) {}

    // The cells, sorted by circumcentre distance from the probes' box centre; empty for fewer
    // than four probes, coplanar probes, or input the tetrahedraliser rejects.
    std::vector<Tetrahedron> build();

    const std::vector<Vertex>& getProbes() const { return _probes; }

private:
    void reset();
    void tetrahedralize();
    void computeAdjacency();
    void computeMatrices();
    void computeTetrahedronMatrix(Tetrahedron& tetrahedron) const;
    void computeOuterCellMatrix(Tetrahedron& tetrahedron) const;
    void setTriangle(size_t slot, const Triangle& triangle);
    void setEdge(size_t slot, const Edge& edge);

    std::vector<Vertex>& _probes;
    std::vector<Tetrahedron> _tetrahedrons;
    std::vector<Triangle> _triangles;
    std::vector<Edge> _edges;
    size_t _triangleCount{0};
    size_t _edgeCount{0};
};

} // namespace ks::gi
