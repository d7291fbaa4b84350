/*
 * Assembles the GLSL text of the compute programs that build the cluster bounds, reset the index
 * counter and cull the lights. clusterProgramSources picks a GLSL form from the graphics API, and
 * the helpers put precision, local size, constants and storage buffers in front of each main body.
 * The 16 x 8 x 24 grid and the limit of 100 lights are literals in the text, so they must change
 * together with the constants of ClusterLightCulling. Names, bindings and block layout must also
 * match the shader descriptions made there.
 */
#include "kestrel/renderer/pipeline/classic/ClusterLightCullingPrograms.h"

#include <string>

namespace ks::pipeline {

namespace {

// EXPLICIT writes descriptor set numbers into the qualifiers; GLES3 leaves them out, as that
// language has no descriptor sets.
enum class Form { EXPLICIT, GLES3 };

// The device puts the version line in front of every text; the GLES form states its precision.
std::string header(Form form) {
    return form == Form::GLES3 ? "precision highp float;\nprecision highp int;\n" : "";
}

std::string localSize(uint32_t x, uint32_t y, uint32_t z) {
    return "layout(local_size_x = " + std::to_string(x) + ", local_size_y = " + std::to_string(y) +
           ", local_size_z = " + std::to_string(z) + ") in;\n";
}

// std140 places the members at bytes 0, 16, 32 and 96, 160 in all, which is how update() lays out
// its 40 floats. Reordering them here would still compile but read the wrong values.
std::string constantsBlock(Form form) {
    const char* members =
        " {\n"
        "    vec4 ks_nearFar;\n"
        "    vec4 ks_viewPort;\n"
        "    mat4 ks_matView;\n"
        "    mat4 ks_matProjInv;\n"
        "};\n";
    if (form == Form::GLES3) return std::string("layout(std140) uniform KSConst") + members;
    return std::string("layout(set = 0, binding = 0, std140) uniform KSConst") + members;
}

// One storage buffer of a runtime-sized array.
std::string storageBuffer(Form form, uint32_t binding, const char* access, const char* name,
                          const char* type, const char* member) {
    // std430 packs a uint array at 4 bytes per element, where std140 would pad each to 16; the
    // size of the light index buffer counts on the tight form.
    const std::string qualifiers =
        form == Form::GLES3 ? "layout(std430, binding = " + std::to_string(binding) + ")"
                            : "layout(set = 0, binding = " + std::to_string(binding) + ", std430)";
    return qualifiers + " " + access + "buffer " + name + " {\n    " + type + " " + member +
           "[];\n};\n";
}

// Each invocation writes one cluster's box as a min and a max vec4: cluster (3, 2, 5) has index 5
// * 128 + 2 * 16 + 3 = 675 and fills entries 1350 and 1351. Two tile corners are projected onto
// the slice's near and far planes, and the box needs all four points because the rays spread with
// depth.
std::string buildProgram(Form form, uint32_t z) {
    // Slice depths grow by a constant ratio: with near 0.5 and far 2048, slice 12 starts at 0.5 *
    // 4096^(12/24) = 32 and ends near 45.3. Tile sizes are rounded up, so a view 1366 pixels wide
    // gets 86-pixel tiles, and 16 of them span 1376.
    return header(form) + localSize(16, 8, z) + constantsBlock(form) +
           storageBuffer(form, 1, "writeonly ", "b_clustersBuffer", "vec4", "b_clusters") +
           R"(
// Pixel coordinates (z in 0..1) to eye space.
vec4 screenToEye(vec4 coord) {
    vec3 ndc = vec3(2.0 * (coord.x - ks_viewPort.x) / ks_viewPort.z - 1.0,
                    2.0 * (coord.y - ks_viewPort.y) / ks_viewPort.w - 1.0,
                    2.0 * coord.z - 1.0);
    vec4 eye = ks_matProjInv * vec4(ndc, 1.0);
    return eye / eye.w;
}

// The point of the ray through `eye` on the view-space plane z = planeZ.
vec3 onPlane(vec3 eye, float planeZ) {
    return eye * planeZ / eye.z;
}

void main() {
    uvec3 g = gl_GlobalInvocationID;
    uint clusterIndex = g.z * 128u + g.y * 16u + g.x;
    vec2 tileSize = vec2(ceil(ks_viewPort.z / 16.0), ceil(ks_viewPort.w / 8.0));
    vec3 minEye = screenToEye(vec4(vec2(g.xy) * tileSize, 1.0, 1.0)).xyz;
    vec3 maxEye = screenToEye(vec4(vec2(g.xy + 1u) * tileSize, 1.0, 1.0)).xyz;
    float near = ks_nearFar.x;
    float far = ks_nearFar.y;
    float nearZ = -near * pow(far / near, float(g.z) / 24.0);
    float farZ = -near * pow(far / near, float(g.z + 1u) / 24.0);
    vec3 minNear = onPlane(minEye, nearZ);
    vec3 minFar = onPlane(minEye, farZ);
    vec3 maxNear = onPlane(maxEye, nearZ);
    vec3 maxFar = onPlane(maxEye, farZ);
    b_clusters[2u * clusterIndex] = vec4(min(min(minNear, minFar), min(maxNear, maxFar)), 1.0);
    b_clusters[2u * clusterIndex + 1u] = vec4(max(max(minNear, minFar), max(maxNear, maxFar)), 1.0);
}
)";
}

std::string resetProgram(Form form) {
    return header(form) + localSize(1, 1, 1) +
           storageBuffer(form, 0, "writeonly ", "b_globalIndexBuffer", "uint", "b_globalIndex") +
           R"(
void main() {
    if (gl_GlobalInvocationID.x == 0u) {
        b_globalIndex[0] = 0u;
    }
}
)";
}

// Works in batches, with each invocation loading one light into shared memory in view space. A
// barrier waits for the whole batch, then each invocation tests all of it against its own cluster.
// With z = 4 a batch holds 512 lights, so 600 lights make one of 512 and one of 88.
std::string cullingProgram(Form form, uint32_t z) {
    // Must equal the product of the local sizes, because gl_LocalInvocationIndex indexes the
    // shared array.
    const std::string batch = std::to_string(16 * 8 * z);
    // A cluster keeps its first 100 hits in slot order and drops later ones. One atomicAdd then
    // reserves its range, so ranges do not overlap, though their order can vary: a cluster with 7
    // lights that receives offset 40 writes entries 40 to 46 and stores (40, 7) in the grid.
    return header(form) + localSize(16, 8, z) + constantsBlock(form) +
           storageBuffer(form, 1, "readonly ", "b_ksLightsBuffer", "vec4", "b_ksLights") +
           storageBuffer(form, 2, "writeonly ", "b_clusterLightIndicesBuffer", "uint",
                         "b_clusterLightIndices") +
           storageBuffer(form, 3, "writeonly ", "b_clusterLightGridBuffer", "uvec4",
                         "b_clusterLightGrid") +
           storageBuffer(form, 4, "readonly ", "b_clustersBuffer", "vec4", "b_clusters") +
           storageBuffer(form, 5, "", "b_globalIndexBuffer", "uint", "b_globalIndex") +
           "\n#define LIGHTS_PER_BATCH " + batch + "u\n" + R"(#define MAX_LIGHTS_PER_CLUSTER 100u

// A light of the current batch: view-space position with the type code in w (1 sphere, 2 spot,
// 3 point, 4 ranged directional), size/range/cone, and the view-space direction of spot lights.
struct CCLight {
    vec4 position;
    vec4 sizeRangeAngle;
    vec4 direction;
};

shared CCLight lights[LIGHTS_PER_BATCH];

bool lightTouchesCluster(CCLight light, vec3 clusterMin, vec3 clusterMax) {
    float code = light.position.w;
    // A ranged directional light's slot carries no extents: it lights every cluster.
    if (code > 3.5) {
        return true;
    }
    float range = light.sizeRangeAngle.y;
    if (code > 1.5 && code < 2.5) {
        // Spot light: its cone against the cluster's bounding sphere.
        vec3 centre = (clusterMin + clusterMax) * 0.5;
        float radius = length((clusterMax - clusterMin) * 0.5);
        vec3 v = centre - light.position.xyz;
        float lenSq = dot(v, v);
        float a = dot(v, light.direction.xyz);
        float cosAngle = light.sizeRangeAngle.z;
        float sinAngle = sqrt(max(1.0 - cosAngle * cosAngle, 0.0));
        float distance = cosAngle * sqrt(max(lenSq - a * a, 0.0)) - a * sinAngle;
        return !(distance > radius || a > radius + range || a < -radius);
    }
    // Sphere and point lights: their range sphere against the cluster box.
    vec3 closest = clamp(light.position.xyz, clusterMin, clusterMax);
    vec3 d = closest - light.position.xyz;
    return dot(d, d) <= range * range;
}

void main() {
    uvec3 g = gl_GlobalInvocationID;
    uint clusterIndex = g.z * 128u + g.y * 16u + g.x;
    vec3 clusterMin = b_clusters[2u * clusterIndex].xyz;
    vec3 clusterMax = b_clusters[2u * clusterIndex + 1u].xyz;
    uint lightCount = uint(b_ksLights[3].w);
    uint visibleCount = 0u;
    uint visibleIndices[MAX_LIGHTS_PER_CLUSTER];

    for (uint lightOffset = 0u; lightOffset < lightCount; lightOffset += LIGHTS_PER_BATCH) {
        uint batchSize = min(LIGHTS_PER_BATCH, lightCount - lightOffset);
        if (gl_LocalInvocationIndex < batchSize) {
            uint slot = (lightOffset + gl_LocalInvocationIndex) * 4u;
            vec4 position = b_ksLights[slot];
            vec3 direction = vec3(0.0);
            if (position.w > 1.5 && position.w < 2.5) {
                direction = normalize((ks_matView * vec4(b_ksLights[slot + 3u].xyz, 1.0)).xyz -
                                      (ks_matView * vec4(0.0, 0.0, 0.0, 1.0)).xyz);
            }
            lights[gl_LocalInvocationIndex] =
                CCLight(vec4((ks_matView * vec4(position.xyz, 1.0)).xyz, position.w),
                        b_ksLights[slot + 2u], vec4(direction, 0.0));
        }
        barrier();
        for (uint i = 0u; i < batchSize; ++i) {
            if (visibleCount < MAX_LIGHTS_PER_CLUSTER &&
                lightTouchesCluster(lights[i], clusterMin, clusterMax)) {
                visibleIndices[visibleCount] = lightOffset + i;
                ++visibleCount;
            }
        }
        // The next batch overwrites the shared lights.
        barrier();
    }

    uint offset = atomicAdd(b_globalIndex[0], visibleCount);
    for (uint i = 0u; i < visibleCount; ++i) {
        b_clusterLightIndices[offset + i] = visibleIndices[i];
    }
    b_clusterLightGrid[clusterIndex] = uvec4(offset, visibleCount, 0u, 0u);
}
)";
}

} // namespace

// zThreads must be the value the dispatch sizes were divided by, or the groups would cover too few
// or too many z slices.
ClusterProgramSources clusterProgramSources(gfx::API api, uint32_t zThreads) {
    // GLES2 has no compute shaders, so there is no text to give.
    if (api == CLUSTER_API_GLES2) return {};
    const Form form = api == CLUSTER_API_GLES3 ? Form::GLES3 : Form::EXPLICIT;
    return {buildProgram(form, zThreads), resetProgram(form), cullingProgram(form, zThreads)};
}

} // namespace ks::pipeline
