/*
 * Assembles the GLSL text of the two planar reflection compute programs from string pieces. An API
 * value is first reduced to a Form, which then decides the precision lines, the layout qualifiers
 * and the depth mapping of the pieces. Both builders put the shared header first, then the
 * resource declarations, then main. The reflect program scatters lit pixels to their mirrored
 * positions; the denoise program reads a reflection image in 2x2 blocks and fills gaps. Nothing is
 * kept between calls, so equal arguments give equal text.
 */
#include "kestrel/renderer/pipeline/classic/deferred/SsprPrograms.h"

#include <string>

namespace ks::pipeline {

namespace {

enum class Form { EXPLICIT, GLES3, NONE };

// Only the values 1 and 2 are singled out, so an API added to the enum later gets the explicit
// form without a change here.
Form formOf(gfx::API api) {
    const auto value = static_cast<uint32_t>(api);
    if (value == 1) return Form::NONE;
    return value == 2 ? Form::GLES3 : Form::EXPLICIT;
}

std::string header(Form form, uint32_t envmap, uint32_t x, uint32_t y) {
    // GLSL ES has no default precision for image2D, so the images declared further down would not
    // compile without these lines.
    std::string text = form == Form::GLES3 ? "precision highp float;\nprecision highp int;\n"
                                             "precision highp image2D;\n"
                                           : "";
    // The reflect text tests this macro with #if, while the denoise builder picks its pieces in
    // C++ and merely carries it.
    text += "#define KS_USE_ENVMAP " + std::to_string(envmap) + "\n";
    text += "layout(local_size_x = " + std::to_string(x) + ", local_size_y = " + std::to_string(y) +
            ", local_size_z = 1) in;\n";
    return text;
}

// The qualifier list of a resource: set and binding in the explicit form only.
std::string at(Form form, uint32_t set, uint32_t binding, const char* extra = nullptr) {
    std::string inner;
    if (form == Form::EXPLICIT) {
        inner = "set = " + std::to_string(set) + ", binding = " + std::to_string(binding);
    }
    // For set 0, binding 4 and "rgba8" the explicit form yields "layout(set = 0, binding = 4,
    // rgba8) " and the GLES form "layout(rgba8) ". With nothing to list the result is empty,
    // because GLSL does not accept an empty layout().
    if (extra) inner += inner.empty() ? std::string(extra) : ", " + std::string(extra);
    return inner.empty() ? "" : "layout(" + inner + ") ";
}

// In std140 the matrices start at bytes 0, 64, 128 and 192, viewPort at 256 and texSize at 272,
// ending at the 280 of CONSTANTS_BYTES. The data must be written in this order, which is not the
// parameter order of updateConstants.
std::string constantsBlock(Form form) {
    return at(form, 0, 0, "std140") +
           "uniform Constants {\n"
           "    mat4 matView;\n"
           "    mat4 matProjInv;\n"
           "    mat4 matViewProj;\n"
           "    mat4 matViewProjInv;\n"
           "    vec4 viewPort;\n"
           "    vec2 texSize;\n"
           "};\n";
}

// Depth as the projection expects it: GLES clips z to [-1, 1].
const char* depthToNdc(Form form) { return form == Form::GLES3 ? "d * 2.0 - 1.0" : "d"; }

} // namespace

// Each invocation unprojects one lit pixel to world space, mirrors it in the horizontal plane
// through the local matrix's origin and stores its colour where the mirrored point projects. With
// h = 1, a point at y = 3 moves to 2 * 1 - 3 = -1. Points on or below the plane and targets off
// the screen are dropped. Because pixels are scattered, some targets receive nothing.
std::string ssprReflectSource(gfx::API api, uint32_t envmap, uint32_t groupSizeX,
                              uint32_t groupSizeY) {
    const Form form = formOf(api);
    if (form == Form::NONE) return "";
    // GLES marks a miss only well above the plane, where its depth precision is trustworthy.
    const std::string missGuard = form == Form::GLES3 ? "P.y - h > 0.5" : "true";
    return header(form, envmap, groupSizeX, groupSizeY) + constantsBlock(form) +
           at(form, 0, 1, "std140") +
           "uniform KSLocal {\n"
           "    mat4 ks_matWorld;\n"
           "    mat4 ks_matWorldIT;\n"
           "    vec4 ks_lightingMapUVParam;\n"
           "};\n" +
           at(form, 0, 2) + "uniform sampler2D lightingTex;\n" + at(form, 0, 3) +
           "uniform sampler2D depth;\n" + at(form, 0, 4, "rgba8") +
           "writeonly uniform image2D reflectionTex;\n"
           "\n"
           "void main() {\n"
           "    float h = (ks_matWorld * vec4(0.0, 0.0, 0.0, 1.0)).y;\n"
           "    ivec2 g = ivec2(gl_GlobalInvocationID.xy);\n"
           "    vec2 uv = vec2(gl_GlobalInvocationID.xy) / texSize;\n"
           "    float d = texture(depth, uv).r;\n"
           "    vec2 screen = uv * viewPort.zw + viewPort.xy;\n"
           "    vec2 ndc = (screen - viewPort.xy) / viewPort.zw * 2.0 - 1.0;\n"
           "    vec4 P = matViewProjInv * vec4(ndc, " +
           depthToNdc(form) +
           ", 1.0);\n"
           "    P /= P.w;\n"
           "    if (P.y <= h) return;\n"
           "#if KS_USE_ENVMAP\n"
           "    if (" +
           missGuard +
           ") imageStore(reflectionTex, g, vec4(0.0, 0.0, 0.0, 1.0));\n"
           "#endif\n"
           "    P.y = 2.0 * h - P.y;\n"
           "    vec4 R = matViewProj * vec4(P.xyz, 1.0);\n"
           "    R /= R.w;\n"
           "    vec2 reflectedUV = R.xy * 0.5 + 0.5;\n"
           "    vec2 off = abs(reflectedUV - 0.5);\n"
           "    if (off.x >= 0.5 || off.y >= 0.5) return;\n"
           "    imageStore(reflectionTex, ivec2(reflectedUV * texSize), texture(lightingTex, "
           "uv));\n"
           "}\n";
}

std::string ssprDenoiseSource(gfx::API api, uint32_t envmap, uint32_t groupSizeX,
                              uint32_t groupSizeY, uint32_t denoiseBinding) {
    const Form form = formOf(api);
    if (form == Form::NONE) return "";
    std::string text = header(form, envmap, groupSizeX, groupSizeY);
    // Only the environment lookup reads the constants, so without the environment map neither this
    // block nor the depth and cube samplers are declared.
    if (envmap != 0) text += constantsBlock(form);
    text += at(form, 0, 1) + "uniform sampler2D reflectionTex;\n";
    if (envmap != 0) {
        text += at(form, 0, 2) + "uniform samplerCube envMap;\n";
        text += at(form, 0, 3) + "uniform sampler2D depth;\n";
    }
    // The output is the one resource in set 1, and its binding has to match the layout of the
    // local set.
    text += at(form, 1, denoiseBinding, "rgba8") + "writeonly uniform image2D denoiseTex;\n";
    if (envmap != 0) {
        // The std::string is needed because two character pointers cannot be added. In the shader,
        // the normal's w of 0 keeps the view matrix's translation out of it.
        text += std::string(
                    "\n"
                    "// The environment along the view ray of texel p, reflected in the plane.\n"
                    "vec4 environment(ivec2 p) {\n"
                    "    vec2 uv = vec2(p) / texSize;\n"
                    "    float d = texture(depth, uv).r;\n"
                    "    vec4 eye = matProjInv * vec4(uv * 2.0 - 1.0, ") +
                depthToNdc(form) +
                ", 1.0);\n"
                "    eye /= eye.w;\n"
                "    vec3 normal = normalize((matView * vec4(0.0, 1.0, 0.0, 0.0)).xyz);\n"
                "    vec3 view = normalize(eye.xyz);\n"
                "    return texture(envMap, reflect(view, normal));\n"
                "}\n";
    }
    // One invocation handles four texels, so (3, 5) covers (6, 10) to (7, 11) and a dispatch needs
    // half the image size each way. With alphas 0, 1, 0, 1 the second texel becomes best; the
    // first and third take its value, while the fourth keeps its own since it is not lower by more
    // than 0.1.
    text +=
        "\n"
        "void main() {\n"
        "    ivec2 id = ivec2(gl_GlobalInvocationID.xy) * 2;\n"
        "    ivec2 offsets[4] = ivec2[4](ivec2(0, 0), ivec2(0, 1), ivec2(1, 0), ivec2(1, 1));\n"
        "    vec4 texels[4];\n"
        "    for (int i = 0; i < 4; ++i) texels[i] = texelFetch(reflectionTex, id + offsets[i], "
        "0);\n"
        "    vec4 best = texels[0];\n"
        "    for (int i = 1; i < 4; ++i) {\n"
        "        if (texels[i].a - best.a > 0.1) best = texels[i];\n"
        "    }\n"
        "    for (int i = 0; i < 4; ++i) {\n"
        "        vec4 result = best.a - texels[i].a > 0.1 ? best : texels[i];\n";
    // With the environment map every texel is written, and only an all-zero one is replaced: the
    // reflect step's black marker with alpha 1 stays black. Without it, black results are skipped
    // and the target keeps its earlier content.
    if (envmap != 0) {
        text +=
            "        if (result == vec4(0.0)) result = environment(id + offsets[i]);\n"
            "        imageStore(denoiseTex, id + offsets[i], result);\n";
    } else {
        text +=
            "        if (result.rgb != vec3(0.0)) imageStore(denoiseTex, id + offsets[i], "
            "result);\n";
    }
    text +=
        "    }\n"
        "}\n";
    return text;
}

} // namespace ks::pipeline
