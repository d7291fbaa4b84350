#pragma once

// Small look-ups the access room's units share; only its .cpp files include this.

#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"

#include <cstdint>

namespace ks::render::access_detail {

inline bool isDepthFormat(gfx::Format format) {
    return format == gfx::Format::DEPTH || format == gfx::Format::DEPTH_STENCIL;
}

// A resource by name; absent throws as the map's at() does.
inline uint32_t lookupResource(const ResourceGraph& resourceGraph, const ksstd::pmr::string& name) {
    return checkedAt(resourceGraph.valueIndex, name, UnorderedMapTag{});
}

} // namespace ks::render::access_detail
