#pragma once

// Compiles a compute program text with glslang as the devices take it: the explicit form as the
// Metal path does (Vulkan GLSL to SPIR-V), the GLES 3 form as an OpenGL ES 3.1 text.

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <map>
#include <string>
#include <vector>

namespace kstest {

// What one compile gave: the log on failure, the SPIR-V words and the reflected bindings by
// block name (-1: no binding qualifier).
struct Compiled {
    bool ok{false};
    std::string log;
    std::vector<uint32_t> spirv;
    std::map<std::string, int> blocks;
    // Samplers and images by name (-1: no binding qualifier).
    std::map<std::string, int> uniforms;
};

// The explicit form as the Metal path takes it (Vulkan GLSL to SPIR-V); the GLES 3 form as an
// OpenGL ES 3.1 text.
inline Compiled compile(const std::string& source, bool gles) {
    // Started once and left running: the engine's own compiler shares the process.
    static const bool started = glslang::InitializeProcess();
    (void)started;
    Compiled result;
    glslang::TShader shader(EShLangCompute);
    // The version line comes first, as the device puts it.
    const std::string versioned = (gles ? "#version 310 es\n" : "#version 450\n") + source;
    const char* text = versioned.c_str();
    shader.setStrings(&text, 1);
    auto messages = EShMsgDefault;
    if (gles) {
        shader.setEnvInput(glslang::EShSourceGlsl, EShLangCompute, glslang::EShClientNone, 0);
    } else {
        messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
        shader.setEnvInput(glslang::EShSourceGlsl, EShLangCompute, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_2);
        shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_5);
    }
    if (!shader.parse(GetDefaultResources(), gles ? 310 : 450, gles ? EEsProfile : ECoreProfile,
                      false, true, messages)) {
        result.log = shader.getInfoLog();
        return result;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        result.log = program.getInfoLog();
        return result;
    }
    if (!gles) glslang::GlslangToSpv(*program.getIntermediate(EShLangCompute), result.spirv);
    program.buildReflection();
    for (int i = 0; i < program.getNumUniformBlocks(); ++i) {
        result.blocks[program.getUniformBlock(i).name] = program.getUniformBlock(i).getBinding();
    }
    for (int i = 0; i < program.getNumUniformVariables(); ++i) {
        result.uniforms[program.getUniform(i).name] = program.getUniform(i).getBinding();
    }
    for (int i = 0; i < program.getNumBufferBlocks(); ++i) {
        result.blocks[program.getBufferBlock(i).name] = program.getBufferBlock(i).getBinding();
    }
    result.ok = true;
    return result;
}

} // namespace kstest
