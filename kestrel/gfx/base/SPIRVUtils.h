#pragma once

#include "kestrel/gfx/base/GFXDef.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace glslang {
class TProgram;
class TShader;
} // namespace glslang

namespace ks::gfx {

// GLSL to SPIR-V on glslang: one process-wide compiler. Not locked: callers never compile on two
// threads at once (the Metal shader translation holds its own lock around it).
class SPIRVUtils {
public:
    static SPIRVUtils* getInstance();

    SPIRVUtils();
    ~SPIRVUtils();
    SPIRVUtils(const SPIRVUtils&) = delete;
    SPIRVUtils& operator=(const SPIRVUtils&) = delete;

    // Starts glslang and picks the Vulkan and SPIR-V versions (2: Vulkan 1.2, SPIR-V 1.5).
    void initialize(int vulkanMinorVersion);
    // Compiles one stage into output(); a failed parse or link, or a text past the limits of
    // detail/GLSLBounds.h (its length, macro expansion, tokens, tree size and depth), is logged
    // and leaves no words. Deep expressions within them take a lot of stack: callers run it on a
    // thread with a large one (64 MiB holds the deepest).
    void compileGLSL(ShaderStageFlagBit type, const std::string& source);
    // After a vertex stage: dense input locations, matched into `attributes` by old location;
    // attributes without a shader input are removed.
    void compressInputLocations(std::vector<Attribute>& attributes);
    // Frees the parsed shader and linked program (their words stay in output()).
    void destroyParseObjects();

    const std::vector<uint32_t>& output() const { return _output; }
    int clientInputSemanticsVersion() const { return _clientInputSemanticsVersion; }
    uint32_t clientVersion() const { return _clientVersion; }
    uint32_t targetVersion() const { return _targetVersion; }

private:
    int _clientInputSemanticsVersion{0};
    uint32_t _clientVersion{0x400000};
    uint32_t _targetVersion{0x10000};
    std::unique_ptr<glslang::TShader> _shader;
    std::unique_ptr<glslang::TProgram> _program;
    std::vector<uint32_t> _output;
};

} // namespace ks::gfx
