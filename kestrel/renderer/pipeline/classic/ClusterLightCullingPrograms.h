#pragma once

#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <string>

namespace ks::pipeline {

// Graphics API numbers that pick a program form (the enumeration names only Metal).
inline constexpr gfx::API CLUSTER_API_GLES2 = gfx::API(1);
inline constexpr gfx::API CLUSTER_API_GLES3 = gfx::API(2);

// The GLSL texts of the three cluster programs.
struct ClusterProgramSources {
    std::string build;
    std::string reset;
    std::string culling;
};

// GLES 3 gets the form without set qualifiers (std140 constants, std430 buffers with binding
// qualifiers only), GLES 2 empty texts, every other API the form with explicit set and binding
// qualifiers. No text has a version line: the device puts its own in front (the Metal device
// "#version 450"). The work-group depth `zThreads` (1, 2 or 4) is formatted into the local size,
// the shared light array and the light batch size.
ClusterProgramSources clusterProgramSources(gfx::API api, uint32_t zThreads);

} // namespace ks::pipeline
