#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/scene/light-probes/Delaunay.h"

#include <cstdint>
#include <vector>

namespace ks::gi {

// The roots the outer cells need: one real root of a small polynomial.
class PolynomialSolver {
public:
    // a t^2 + b t + c = 0; -b / 2a when a is not 0 (the vertex), else the linear root, else 0.
    static float getQuadraticUniqueRoot(float a, float b, float c);
    // t^3 + b t^2 + c t + d = 0: the first non-negative real root found, or 0.
    static float getCubicUniqueRoot(float b, float c, float d);
};

// A scene's baked probes and their cells, and the question models ask as they move: which
// coefficients light this position. Main thread only.
class LightProbesData : public RefCounted {
public:
    LightProbesData() = default;
    ~LightProbesData() override = default;

    bool empty() const { return _probes.empty() || _tetrahedrons.empty(); }
    void reset();
    bool hasCoefficients() const { return !empty() && !_probes[0].coefficients.empty(); }

    // One probe per position, without coefficients; the cells stay as they were.
    void updateProbes(const std::vector<Vec3>& points);
    void updateTetrahedrons();

    // Walks from the starting cell (cell 0 when it is not a valid index) to the cell holding the
    // position and returns it, with its vertex weights in `weights`.
    int32_t getInterpolationWeights(const Vec3& position, int32_t tetIndex, Vec4& weights) const;
    // The cell's probes' coefficients blended by the weights (nine entries). False for an
    // invalid cell or a cell probe without nine coefficients.
    bool getInterpolationSHCoefficients(int32_t tetIndex, const Vec4& weights,
                                        std::vector<Vec3>& coefficients) const;

    void getBarycentricCoord(const Vec3& position, const Tetrahedron& tetrahedron,
                             Vec4& weights) const;
    void getOuterCellBarycentricCoord(const Vec3& position, const Tetrahedron& tetrahedron,
                                      Vec4& weights) const;
    // Weights of the position projected onto the triangle's plane; zero for a degenerate one.
    static Vec3 getTriangleBarycentricCoord(const Vec3& p0, const Vec3& p1, const Vec3& p2,
                                            const Vec3& position);

    std::vector<Vertex>& getProbes() { return _probes; }
    const std::vector<Vertex>& getProbes() const { return _probes; }
    void setProbes(const std::vector<Vertex>& probes) { _probes = probes; }
    std::vector<Tetrahedron>& getTetrahedrons() { return _tetrahedrons; }
    const std::vector<Tetrahedron>& getTetrahedrons() const { return _tetrahedrons; }
    void setTetrahedrons(const std::vector<Tetrahedron>& cells) { _tetrahedrons = cells; }

private:
    std::vector<Vertex> _probes;
    std::vector<Tetrahedron> _tetrahedrons;
};

} // namespace ks::gi
