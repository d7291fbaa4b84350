// libFuzzer target: GLSL text through patchShaderBindings, the rewrite that gives every uniform
// and buffer declaration its set and binding. The first line of the input names the resources
// of the description (alternately blocks and sampler textures, each at its own set and binding);
// the rest is the shader source, as a damaged or hostile effect file would carry it.
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t lineEnd = input.find('\n');
    const std::string_view names =
        lineEnd == std::string_view::npos ? "" : input.substr(0, lineEnd);
    std::string source(lineEnd == std::string_view::npos ? input : input.substr(lineEnd + 1));

    ks::gfx::ShaderInfo info;
    uint32_t index = 0;
    for (size_t at = 0; at < names.size() && index < 64;) {
        const size_t end = std::min(names.find(' ', at), names.size());
        const std::string name(names.substr(at, end - at));
        at = end + 1;
        if (name.empty()) continue;
        if (index % 2 == 0) {
            ks::gfx::UniformBlock block;
            block.set = index % 4;
            block.binding = index;
            block.name = name;
            info.blocks.push_back(block);
        } else {
            ks::gfx::UniformSamplerTexture texture;
            texture.set = index % 4;
            texture.binding = index;
            texture.name = name;
            info.samplerTextures.push_back(texture);
        }
        ++index;
    }
    ks::render::patchShaderBindings(info, source, ksstd::pmr::new_delete_resource());
    // Patching what was patched must hold too: the second pass meets the qualifiers the first
    // one wrote.
    ks::render::patchShaderBindings(info, source, ksstd::pmr::new_delete_resource());
    return 0;
}
