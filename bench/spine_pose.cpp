// Skeleton world transforms and weighted mesh vertices beside plain loops over flat arrays.
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/Slot.h"

#include "bench/RatioReporter.h"
#include "tests/support/spine/SkeletonBuilder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Times two steps of posing a skeleton, each against a hand-written loop doing the same kind of
// arithmetic on flat float arrays. One pair walks a chain of bones and turns local values into
// world matrices; the other blends each mesh vertex from the matrices of four bones. All four
// benchmarks do their setup before the timed loop, and the two rows of a pair share the name
// before the slash.
constexpr int BONES = 100;

// A chain of 100 bones, each a little rotated and scaled.
void buildChain(kstest::spine::SkeletonBuilder& b) {
    b.bone("b0");
    for (int i = 1; i < BONES; ++i) {
        const std::string name = "b" + std::to_string(i);
        const std::string parent = "b" + std::to_string(i - 1);
        // The angle cycles from 0 to 18 degrees: bone 8 gets 3 * (8 % 7) = 3. Each parent is added
        // before its child.
        b.bone(name.c_str(), parent.c_str(), 2, 0.5f, 3.0f * float(i % 7)).setScaleX(1.01f);
    }
}

void BM_UpdateWorldTransform(benchmark::State& state) {
    kstest::spine::SkeletonBuilder b;
    buildChain(b);
    // The skeleton is built on the builder's data, so b is declared first and outlives it.
    spine::Skeleton skeleton(&b.data());
    for (auto _ : state) {
        skeleton.updateWorldTransform();
        benchmark::DoNotOptimize(skeleton.getBones()[BONES - 1]->getWorldX());
    }
}
BENCHMARK(BM_UpdateWorldTransform)->Name("world_transform_100_bones/ours");

// The same 2x3 products from local values kept in flat arrays, parents first.
void BM_UpdateWorldTransformPlain(benchmark::State& state) {
    std::vector<float> x(BONES, 2), y(BONES, 0.5f), rot(BONES), sx(BONES, 1.01f), sy(BONES, 1);
    for (int i = 0; i < BONES; ++i) rot[size_t(i)] = 3.0f * float(i % 7);
    std::vector<float> m(size_t(BONES) * 6);
    for (auto _ : state) {
        for (size_t i = 0; i < size_t(BONES); ++i) {
            const float r = rot[i] * 0.017453292f, ry = (rot[i] + 90) * 0.017453292f;
            const float la = std::cos(r) * sx[i], lb = std::cos(ry) * sy[i];
            const float lc = std::sin(r) * sx[i], ld = std::sin(ry) * sy[i];
            float* o = &m[i * 6];
            // The root has no parent row, and i - 1 would wrap around for an unsigned zero. Each
            // row holds the four matrix terms, then world x and y.
            if (i == 0) {
                o[0] = la, o[1] = lb, o[2] = lc, o[3] = ld, o[4] = x[i], o[5] = y[i];
                continue;
            }
            const float* p = &m[(i - 1) * 6];
            o[4] = p[0] * x[i] + p[1] * y[i] + p[4];
            o[5] = p[2] * x[i] + p[3] * y[i] + p[5];
            o[0] = p[0] * la + p[1] * lc;
            o[1] = p[0] * lb + p[1] * ld;
            o[2] = p[2] * la + p[3] * lc;
            o[3] = p[2] * lb + p[3] * ld;
        }
        // Index 600 - 2 = 598 is 99 * 6 + 4, the world x of the last bone, as read in the other
        // benchmark.
        benchmark::DoNotOptimize(m[m.size() - 2]);
    }
}
BENCHMARK(BM_UpdateWorldTransformPlain)->Name("world_transform_100_bones/baseline");

constexpr int VERTICES = 500;
constexpr int INFLUENCES = 4;

void BM_WeightedVertices(benchmark::State& state) {
    kstest::spine::SkeletonBuilder b;
    buildChain(b);
    b.slot("s", "b0", "m");
    auto* mesh = new spine::MeshAttachment("m");
    for (int v = 0; v < VERTICES; ++v) {
        // The bone list holds a count and then that many bone indices per vertex: vertex 99 adds
        // 4, 99, 16, 33, 50. The vertex list holds x, y and weight per influence, and the four
        // weights of 0.25 sum to 1.
        mesh->getBones().add(INFLUENCES);
        for (int k = 0; k < INFLUENCES; ++k) {
            mesh->getBones().add(size_t((v + k * 17) % BONES));
            mesh->getVertices().add(float(v % 13));
            mesh->getVertices().add(float(k));
            mesh->getVertices().add(0.25f);
        }
    }
    mesh->setWorldVerticesLength(VERTICES * 2);
    b.defaultSkin().setAttachment(0, "m", mesh);
    spine::Skeleton skeleton(&b.data());
    // The vertices are computed from the bones' world matrices, so these must be filled before the
    // timed loop.
    skeleton.updateWorldTransform();
    spine::Slot& slot = *skeleton.getSlots()[0];
    std::vector<float> out(VERTICES * 2);
    for (auto _ : state) {
        mesh->computeWorldVertices(slot, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_WeightedVertices)->Name("weighted_vertices_500x4/ours");

void BM_WeightedVerticesPlain(benchmark::State& state) {
    std::vector<float> bones(size_t(BONES) * 6);
    for (size_t i = 0; i < bones.size(); ++i) bones[i] = float(i % 5) * 0.5f;
    std::vector<int> index;
    std::vector<float> local;
    for (int v = 0; v < VERTICES; ++v) {
        for (int k = 0; k < INFLUENCES; ++k) {
            index.push_back((v + k * 17) % BONES);
            local.push_back(float(v % 13));
            local.push_back(float(k));
            local.push_back(0.25f);
        }
    }
    std::vector<float> out(VERTICES * 2);
    for (auto _ : state) {
        // n is not reset per vertex: it equals v * 4 + k, so vertex 2's second influence is n = 9,
        // with its bone in index[9] and its triple from local[27]. No counts are stored, as the
        // number of influences is fixed.
        for (size_t v = 0, n = 0; v < size_t(VERTICES); ++v) {
            float wx = 0, wy = 0;
            for (int k = 0; k < INFLUENCES; ++k, ++n) {
                const float* m = &bones[size_t(index[n]) * 6];
                const float vx = local[n * 3], vy = local[n * 3 + 1], w = local[n * 3 + 2];
                wx += (vx * m[0] + vy * m[1] + m[4]) * w;
                wy += (vx * m[2] + vy * m[3] + m[5]) * w;
            }
            out[v * 2] = wx;
            out[v * 2 + 1] = wy;
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_WeightedVerticesPlain)->Name("weighted_vertices_500x4/baseline");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
