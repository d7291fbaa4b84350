// Clipping, the path constraint and atlas reading, each beside the cheaper form of the same work.
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PathConstraint.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonClipping.h"
#include "kestrel/editor-support/spine/Slot.h"

#include "bench/RatioReporter.h"
#include "tests/support/spine/AtlasTexts.h"
#include "tests/support/spine/SkeletonBuilder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// An octagon of radius 100 around the origin; 1000 small triangles either crossing its rim or
// well inside it.
template <bool CROSSING>
void BM_ClipTriangles(benchmark::State& state) {
    kstest::spine::SkeletonBuilder b;
    b.bone("root");
    b.slot("clip", "root", "c");
    auto* clip = new spine::ClippingAttachment("c");
    for (int i = 0; i < 8; ++i) {
        // The step is an eighth of a turn in radians, so the corners run counter-clockwise from
        // (100, 0) through (0, 100) at i = 2.
        const float a = float(i) * 0.785398f;
        clip->getVertices().add(100 * std::cos(a));
        clip->getVertices().add(100 * std::sin(a));
    }
    // Counts floats, not corners: 8 corners of x and y make 16.
    clip->setWorldVerticesLength(16);
    b.defaultSkin().setAttachment(0, "c", clip);
    spine::Skeleton skeleton(&b.data());
    // The clip polygon is placed through its slot's bone, so the world transforms must be ready
    // before startClip().
    skeleton.updateWorldTransform();
    spine::SkeletonClipping clipping;
    // Started once, outside the loop, so that preparing the polygon is not part of the measured
    // time.
    clipping.startClip(*skeleton.getSlots()[0], clip);

    std::vector<float> vertices, uvs;
    std::vector<unsigned short> triangles;
    for (int i = 0; i < 1000; ++i) {
        const float a = float(i) * 0.0062831f;
        // The octagon's edges come as near as 92.4 to the origin and its corners lie at 100. From
        // 95, the triangle at angle 0 spans x = 95 to 105 and is cut. From 40, with legs of 10, no
        // corner gets farther out than 50, so nothing is cut.
        const float r = CROSSING ? 95.0f : 40.0f;
        const float x = r * std::cos(a), y = r * std::sin(a);
        for (float v : {x, y, x + 10, y, x, y + 10}) vertices.push_back(v);
        for (float v : {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f}) uvs.push_back(v);
        // Triangles share no vertices: triangle 1 uses 3, 4 and 5. The highest index is 2999, well
        // within an unsigned short.
        for (int k = 0; k < 3; ++k) triangles.push_back((unsigned short)(i * 3 + k));
    }
    for (auto _ : state) {
        // The third argument is the number of indices, 3000, and the last is the stride in floats,
        // 2 for tightly packed pairs.
        clipping.clipTriangleList(vertices.data(), triangles.data(), triangles.size(), uvs.data(),
                                  2);
        benchmark::DoNotOptimize(clipping.outputVertices().buffer());
    }
    clipping.stopClip();
}
BENCHMARK_TEMPLATE(BM_ClipTriangles, true)->Name("clip_1000_triangles_octagon/ours");
BENCHMARK_TEMPLATE(BM_ClipTriangles, false)->Name("clip_1000_triangles_octagon/floor");

// 20 bones along a four-curve path.
template <bool CONSTANT_SPEED>
void BM_PathConstraint(benchmark::State& state) {
    kstest::spine::SkeletonBuilder b;
    b.bone("root");
    b.slot("track", "root", "path");
    auto* path = new spine::PathAttachment("path");
    for (int p = 0; p < 5; ++p) {
        const float x = float(p) * 100, y = (p % 2) * 50.0f;
        // Each point is stored as incoming handle, point, outgoing handle, six floats in all, so
        // five points give the 30 set below. Point 1 adds (70, 50), (100, 50) and (130, 70).
        for (float v : {x - 30, y, x, y, x + 30, y + 20}) path->getVertices().add(v);
        // One running total per curve, not per point: 110, 220, 330, 440.
        if (p > 0) path->getLengths().add(float(p) * 110);
    }
    path->setWorldVerticesLength(30);
    // The only setting that differs between the two cases, so the gap between their times is the
    // cost of constant speed.
    path->setConstantSpeed(CONSTANT_SPEED);
    b.defaultSkin().setAttachment(0, "path", path);
    // Created with no bones, since they do not exist yet; the loop below adds each one after
    // making it.
    auto& data = b.path("p", {}, "track");
    for (int i = 0; i < 20; ++i) {
        const std::string name = "b" + std::to_string(i);
        b.bone(name.c_str(), "root", 0, 0, 0, 20);
        data.getBones().add(b.data().findBone(name.c_str()));
    }
    data.setRotateMode(spine::RotateMode_ChainScale);
    data.setSpacingMode(spine::SpacingMode_Percent);
    data.setPositionMode(spine::PositionMode_Percent);
    // In percent mode this is a twentieth of the path, so 20 bones take up its full length.
    data.setSpacing(0.05f);
    data.setTranslateMix(1);
    data.setRotateMix(1);
    spine::Skeleton skeleton(&b.data());
    for (auto _ : state) {
        // Both cases also pay here for the plain world transforms of the root and the 20 bones.
        skeleton.updateWorldTransform();
        // The root has index 0, so index 20 is b19, the last bone on the path.
        benchmark::DoNotOptimize(skeleton.getBones()[20]->getWorldX());
    }
}
BENCHMARK_TEMPLATE(BM_PathConstraint, true)->Name("path_20_bones_constant_speed/ours");
BENCHMARK_TEMPLATE(BM_PathConstraint, false)->Name("path_20_bones_constant_speed/floor");

void BM_AtlasRead(benchmark::State& state) {
    const std::string text = kstest::spine::atlasOfRegions(1000);
    for (auto _ : state) {
        // Built and destroyed in every pass, so freeing the regions is timed too. The null
        // argument means no texture loader, which leaves just the text to read.
        spine::Atlas atlas(text.data(), int(text.size()), "", nullptr);
        benchmark::DoNotOptimize(atlas.getRegions().size());
    }
}
BENCHMARK(BM_AtlasRead)->Name("atlas_1000_regions/ours");

// The floor: splitting the same text into trimmed lines, nothing more.
void BM_AtlasLineSplit(benchmark::State& state) {
    const std::string text = kstest::spine::atlasOfRegions(1000);
    for (auto _ : state) {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            // A last line without a newline runs to the end of the text.
            if (end == std::string::npos) end = text.size();
            size_t first = start;
            while (first < end && (text[first] == ' ' || text[first] == '\t')) ++first;
            // Only leading blanks are dropped, and an empty line still adds an empty string.
            lines.emplace_back(text, first, end - first);
            // Steps over the newline. For "a\n b" start goes 0, 2, 5, and 5 is past the size of 4,
            // which ends the loop.
            start = end + 1;
        }
        benchmark::DoNotOptimize(lines.size());
    }
}
BENCHMARK(BM_AtlasLineSplit)->Name("atlas_1000_regions/floor");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
