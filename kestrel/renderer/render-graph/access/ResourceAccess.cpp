#include "kestrel/renderer/render-graph/access/ResourceAccess.h"
#include "kestrel/renderer/render-graph/access/detail/AccessLookups.h"

#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace ks::render {

static_assert(static_cast<uint32_t>(gfx::Format::DEPTH) == 54U);
static_assert(static_cast<uint32_t>(gfx::Format::DEPTH_STENCIL) == 55U);

namespace {

using access_detail::isDepthFormat;
using access_detail::lookupResource;

constexpr uint32_t READ = 0;
constexpr uint32_t WRITE = 2;
constexpr uint32_t MUTABLE_VIEW_FORMAT = 0x40;
constexpr uint32_t TRANSFER_READ = 0x10000;
constexpr uint32_t TRANSFER_WRITE = 0x1000000;

bool isCarried(uint32_t traits) { return traits >= 2 && traits <= 4; }

uint32_t memoryAccessOf(uint32_t accessType) {
    switch (accessType) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    default: return 0;
    }
}

using History = ksstd::pmr::vector<PassUse>;

// Sets (or inserts in id order) the entry of one access vertex.
void setHistoryEntry(History& history, uint32_t vertex, uint32_t access,
                     const gfx::ResourceRange& range) {
    auto it = std::lower_bound(history.begin(), history.end(), vertex,
                               [](const PassUse& use, uint32_t v) { return use.vertex < v; });
    if (it != history.end() && it->vertex == vertex) {
        it->access = access;
        it->range = range;
        return;
    }
    history.insert(it, PassUse{vertex, access, range});
}

} // namespace

uint64_t computeTextureAccess(const ksstd::pmr::string& name, uint32_t accessType,
                              uint32_t visibility, const ResourceGraph& resourceGraph,
                              bool allowInputAttachment) {
    const auto v = lookupResource(resourceGraph, name);
    const uint32_t u = resourceGraph.descs[v].flags;
    // The description keeps storage at 0x4 and sampled at 0x8; the gfx usage swaps them.
    const uint32_t s = (u & 0x4) ? 0x8 : 0;
    const uint32_t a = u & 0x30;
    uint32_t usage = 0;
    uint32_t memAccess = 0;
    if (accessType == WRITE) {
        usage = s | a;
        memAccess = 2;
    } else {
        const uint32_t b = ((u & 0x40) && allowInputAttachment)
                               ? (u & 0x70)
                               : (s | (u & 0xA0) | ((u & 0x8) ? 0x4 : 0));
        usage = accessType == READ ? b : (s | a | b);
        memAccess = accessType == 0 ? 1 : (accessType == 1 ? 3 : 0);
    }
    const uint32_t stages = visibility != 0 ? visibility : 0x10;
    const auto flags =
        gfx::getAccessFlags(gfx::TextureUsageBit(usage), gfx::MemoryAccessBit(memAccess),
                            gfx::ShaderStageFlagBit(stages));
    return (static_cast<uint64_t>(flags) << 32) | stages;
}

uint32_t computeBufferAccess(const ResourceDesc& desc, uint32_t accessType, uint32_t visibility) {
    const uint32_t usage = accessType == WRITE ? 0x20 : ((desc.flags & 0x1) ? 0x10 : 0x20);
    return static_cast<uint32_t>(gfx::getAccessFlags(
        gfx::BufferUsageBit(usage), gfx::MemoryUsageBit::DEVICE,
        gfx::MemoryAccessBit(memoryAccessOf(accessType)), gfx::ShaderStageFlagBit(visibility)));
}

gfx::ResourceRange getDefaultSpan(const ResourceGraph& resourceGraph, uint32_t vertex) {
    const auto& desc = resourceGraph.descs.at(vertex);
    gfx::ResourceRange range;
    range.width = desc.width;
    range.height = desc.height;
    range.depthOrArraySize = desc.depthOrArraySize;
    const auto& record = resourceGraph.vertices[vertex];
    if (record.tag == 9) {
        const auto& view = resourceGraph.kinds.get<PlaneView>(record);
        range.mipLevel = view.firstMip;
        range.levelCount = view.mipCount;
        range.firstSlice = view.firstSlice;
        range.numSlices = view.sliceCount;
        range.basePlane = view.firstPlane;
        range.planeCount = view.planeCount;
        return range;
    }
    // A format view (kind 8) carries no counts of its own: it spans what the description says.
    range.firstSlice = 0;
    range.numSlices = desc.depthOrArraySize;
    range.mipLevel = 0;
    range.levelCount = desc.mipLevels;
    range.basePlane = 0;
    range.planeCount = 0;
    return range;
}

uint32_t findRootResource(const ResourceGraph& resourceGraph, uint32_t vertex) {
    auto v = vertex;
    while (true) {
        const auto& parents = resourceGraph.vertices.at(v).second;
        if (parents.empty() || parents.front() == kNullVertex) return v;
        v = parents.front();
    }
}

uint32_t getDescriptorVisibility(const RenderGraph& renderGraph, const LayoutGraph& layoutGraph,
                                 uint32_t passID, std::string_view slotName) {
    const ksstd::pmr::string slot(slotName.data(), slotName.size());
    uint32_t nameID = 0;
    if (auto it = layoutGraph.descriptorIds.find(slot); it != layoutGraph.descriptorIds.end()) {
        nameID = it->second;
    } else if (auto jt = layoutGraph.valueIndex.find(slot); jt != layoutGraph.valueIndex.end()) {
        nameID = jt->second;
    } else {
        return 0;
    }

    NameRef layoutName = renderGraph.layoutNames.at(passID);
    if (layoutName.empty()) {
        const auto& parents = renderGraph.objects[passID].parents;
        if (parents.empty()) return 0;
        layoutName = renderGraph.layoutNames.at(parents.front());
    }
    if (layoutName.empty()) return 0;

    const auto layoutVertex = locate(kNullVertex, layoutName, layoutGraph);
    if (layoutVertex == kNullVertex) return 0;
    for (const auto& [rate, entry] : layoutGraph.descriptorSets.at(layoutVertex)) {
        for (const auto& range : entry.layout.ranges) {
            for (const auto& descriptor : range.descriptorList) {
                if (descriptor.nameId == nameID) return range.stageFlags;
            }
        }
    }
    return 0;
}

void registerResourceUse(ResourceAccessGraph& accessGraph, const ResourceGraph& resourceGraph,
                         AccessMap& accessMap, const ViewUse& use) {
    const auto v = lookupResource(resourceGraph, use.name);
    auto& names = accessGraph.resourceNames;
    // Every view of every pass scans the frame's names: lengths first, bytes after, inline.
    const size_t size = use.name.size();
    const char* bytes = use.name.data();
    const auto same = [size, bytes](const ksstd::pmr::string& held) {
        return held.size() == size && std::memcmp(held.data(), bytes, size) == 0;
    };
    if (std::none_of(names.begin(), names.end(), same)) {
        names.emplace_back(use.name);
        accessGraph.resourceIndex.emplace(use.name, v);
    }
    accessMap.emplace(use.name, ResourceUse{use.access, use.range});
}

uint64_t trackResourceAccess(ResourceAccessGraph& accessGraph, uint32_t vertex,
                             ResourceGraph& resourceGraph, const ViewUse& use) {
    const auto resource = checkedAt(accessGraph.resourceIndex, use.name, UnorderedMapTag{});
    gfx::ResourceRange span = use.range;
    if (auto it = accessGraph.movedRangeOverrides.find(use.name);
        it != accessGraph.movedRangeOverrides.end()) {
        span = it->second.range;
    }
    const bool carried = isCarried(resourceGraph.traits.at(resource));
    auto& desc = resourceGraph.descs.at(resource);
    auto& histories = accessGraph.resourceAccessHistory;

    auto found = histories.find(use.name);
    if (found == histories.end()) {
        auto& history =
            histories.emplace(use.name, History(histories.get_allocator())).first->second;
        history.emplace_back(PassUse{vertex, use.access, span});
        uint32_t prev = 0;
        if (carried) {
            auto& leaf = accessGraph.leafPasses[vertex];
            leaf.isExternal = 1;
            leaf.needCulling = isReadOnlyAccess(use.access) ? 1 : 0;
            prev = resourceGraph.states.at(resource);
        }
        const auto root = findRootResource(resourceGraph, lookupResource(resourceGraph, use.name));
        if (root == resource) {
            history.insert(history.begin(), PassUse{0, prev, span});
            return static_cast<uint64_t>(prev) << 32;
        }
        // A subresource starts from its root's latest state before this pass.
        const auto& rootName = resourceGraph.names[root];
        auto& rootHistory =
            histories.try_emplace(rootName, History(histories.get_allocator())).first->second;
        const PassUse* before = nullptr;
        if (!rootHistory.empty()) {
            if (rootHistory.back().vertex != vertex) {
                before = &rootHistory.back();
            } else if (rootHistory.size() >= 2) {
                before = &rootHistory[rootHistory.size() - 2];
            }
        }
        // histories is node-based: the subresource's list stays where it is.
        auto& subHistory = histories.find(use.name)->second;
        if (before) {
            const PassUse copy = *before;
            setHistoryEntry(subHistory, copy.vertex, copy.access, copy.range);
        }
        setHistoryEntry(rootHistory, vertex, use.access, span);
        auto& rootDesc = resourceGraph.descs[root];
        if (isDepthFormat(desc.format) || desc.format != rootDesc.format) {
            rootDesc.textureFlags |= MUTABLE_VIEW_FORMAT;
        }
        return static_cast<uint64_t>(prev) << 32;
    }

    auto& history = found->second;
    const PassUse last = history.back();
    uint32_t prev = last.access;
    const bool isTexture = desc.dimension != 0;
    const bool prevWrites = !isReadOnlyAccess(prev);
    const bool nowWrites = !isReadOnlyAccess(use.access);
    const bool needDependency =
        isTexture ? (prevWrites || use.access != prev || nowWrites) : (prevWrites || nowWrites);

    uint32_t dep = 0;
    if (needDependency) {
        dep = last.vertex;
        setHistoryEntry(history, vertex, use.access, span);
        if (carried && use.accessType != READ) {
            if (auto leaf = accessGraph.leafPasses.find(vertex);
                leaf != accessGraph.leafPasses.end()) {
                leaf->second.needCulling = 0;
            }
        }
    } else {
        // A read after reads follows whatever the earlier reads followed.
        for (auto it = history.rbegin(); it != history.rend(); ++it) {
            const bool skip = isReadOnlyAccess(it->access) && (!isTexture || it->access == prev);
            if (!skip) {
                dep = it->vertex;
                break;
            }
        }
        if (carried) {
            auto& leaf = accessGraph.leafPasses[vertex];
            if (use.accessType != READ) leaf.needCulling = 0;
            prev = resourceGraph.states.at(resource);
        }
        setHistoryEntry(history, vertex, use.access, span);
    }
    // A pass whose second view of a resource finds its own first one keeps its leaf entry:
    // erasing it would drop the pass's own tie to the sink.
    if (dep != vertex) accessGraph.leafPasses.erase(dep);
    if (use.accessType != WRITE && isDepthFormat(desc.format)) {
        desc.textureFlags |= MUTABLE_VIEW_FORMAT;
    }
    return (static_cast<uint64_t>(prev) << 32) | dep;
}

void addDependency(ResourceAccessGraph& accessGraph, RelationGraph& relationGraph, uint32_t dep,
                   uint32_t vertex) {
    if (dep == vertex) return; // the edge would make the pass its own predecessor
    const auto& out = accessGraph.edges.at(dep).outEdges;
    if (std::find(out.begin(), out.end(), vertex) != out.end()) return;
    addEdge(dep, vertex, accessGraph);
    addEdge(dep, vertex, relationGraph);
}

void splitDepthStencilPlanes(const ksstd::pmr::string& name, const AttachmentView& view,
                             ksstd::pmr::vector<std::pair<ksstd::pmr::string, uint32_t>>& out) {
    const auto used = [](const ksstd::pmr::string& slot) { return !slot.empty() && slot != "_"; };
    const bool hasSlash = name.find('/') != ksstd::pmr::string::npos;
    const auto before = out.size();
    // The names are made in out's storage, never on the name's own resource.
    const auto plane = [&](const char* suffix, uint32_t index) {
        auto& entry = out.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                                       std::forward_as_tuple(index));
        if (!hasSlash) entry.first.append(suffix);
    };
    if (view.attachmentType == 1) {
        if (used(view.slotName)) plane("/depth", 0);
        if (used(view.slotName1)) plane("/stencil", 1);
    }
    if (out.size() == before) out.emplace_back(name, 0);
}

bool recordResourceViews(const Graphs& graphs, uint32_t vertex, AccessMap& accessMap,
                         const ComputeViewMap& computeViews) {
    auto& accessGraph = graphs.resourceAccessGraph;
    auto& resourceGraph = graphs.resourceGraph;
    const auto passID = accessGraph.passID.at(vertex);
    bool dependsOnPass = false;
    for (const auto& [name, views] : computeViews) {
        const auto resource = lookupResource(resourceGraph, name);
        const auto& desc = resourceGraph.descs[resource];
        uint32_t visibility = 0;
        for (const auto& view : views) {
            visibility |=
                getDescriptorVisibility(graphs.renderGraph, graphs.layoutGraph, passID, view.name) |
                view.shaderStageFlags;
        }
        for (const auto& view : views) {
            const uint32_t access =
                desc.dimension == 0
                    ? computeBufferAccess(desc, view.accessType, visibility)
                    : static_cast<uint32_t>(computeTextureAccess(name, view.accessType, visibility,
                                                                 resourceGraph, false) >>
                                            32);
            auto span = getDefaultSpan(resourceGraph, resource);
            span.firstSlice = view.plane;
            span.numSlices = 1;
            const ViewUse use{name, view.accessType, visibility, access, span};
            registerResourceUse(accessGraph, resourceGraph, accessMap, use);
            const auto dep =
                static_cast<uint32_t>(trackResourceAccess(accessGraph, vertex, resourceGraph, use));
            addDependency(accessGraph, graphs.relationGraph, dep, vertex);
            dependsOnPass = dep != 0;
            if (!resourceGraph.vertices[resource].first.empty() && view.plane != 0xFFFFFFFFU) {
                const auto planeName =
                    getSubresNameByPlane(name, view.plane, resourceGraph,
                                         accessGraph.resourceNames.get_allocator().resource());
                const ksstd::pmr::string key(planeName.data(), planeName.size());
                accessGraph.resourceIndex.emplace(key, lookupResource(resourceGraph, key));
            }
        }
    }
    return dependsOnPass;
}

void recordTransferAccess(const Graphs& graphs, uint32_t vertex, const ksstd::pmr::string& name,
                          uint32_t firstSlice, uint32_t firstMip, uint32_t plane,
                          uint32_t sliceCount, uint32_t mipCount, bool isSource) {
    auto& accessGraph = graphs.resourceAccessGraph;
    auto& resourceGraph = graphs.resourceGraph;
    const auto resource = lookupResource(resourceGraph, name);
    const auto& desc = resourceGraph.descs[resource];
    gfx::ResourceRange span;
    span.width = desc.width;
    span.height = desc.height;
    span.depthOrArraySize = desc.depthOrArraySize;
    span.firstSlice = firstSlice;
    span.numSlices = sliceCount;
    span.mipLevel = firstMip;
    span.levelCount = mipCount;
    span.basePlane = plane;
    const auto& record = resourceGraph.vertices[resource];
    span.planeCount = record.tag == 9 ? resourceGraph.kinds.get<PlaneView>(record).planeCount : 0;
    const ViewUse use{name, isSource ? READ : WRITE, 0, isSource ? TRANSFER_READ : TRANSFER_WRITE,
                      span};
    registerResourceUse(accessGraph, resourceGraph, accessGraph.resourceAccess.at(vertex), use);
    const auto dep =
        static_cast<uint32_t>(trackResourceAccess(accessGraph, vertex, resourceGraph, use));
    addDependency(accessGraph, graphs.relationGraph, dep, vertex);
}

void removeRelationVertex(RelationGraph& relationGraph, uint32_t vertex) {
    auto& edges = relationGraph.edges;
    edges.erase(edges.begin() + vertex);
    if (vertex < relationGraph.descID.size()) {
        relationGraph.descID.erase(relationGraph.descID.begin() + vertex);
    }
    const auto shift = [vertex](ksstd::pmr::vector<uint32_t>& ids) {
        for (auto& id : ids) {
            if (id > vertex && id != kNullVertex) --id;
        }
    };
    for (auto& record : edges) {
        shift(record.outEdges);
        shift(record.inEdges);
    }
    // The access-id index follows the shifted vertices.
    for (auto it = relationGraph.vertexMap.begin(); it != relationGraph.vertexMap.end();) {
        if (it->second == vertex) {
            it = relationGraph.vertexMap.erase(it);
            continue;
        }
        if (it->second > vertex) --it->second;
        ++it;
    }
}

namespace {

// True when some "/"-separated segment of the path is "." or "..": only those change it.
bool hasDotSegment(std::string_view path) {
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const size_t length = end - start;
        if ((length == 1 || length == 2) && path[start] == '.' &&
            (length == 1 || path[start + 1] == '.')) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

void normalizePath(ksstd::pmr::string& path) {
    // Layout paths rarely hold a dot segment; without one the path is already its own form.
    if (!hasDotSegment(std::string_view(path.data(), path.size()))) return;
    const bool absolute = path.front() == '/';
    // Per-thread buffers: paths are normalised for every builder and drawn vertex, every frame.
    thread_local std::vector<std::string_view> kept;
    thread_local ksstd::pmr::string out(ksstd::pmr::new_delete_resource());
    kept.clear();
    std::string_view rest(path.data(), path.size());
    if (absolute) rest.remove_prefix(1);
    while (true) {
        const auto slash = rest.find('/');
        const auto segment = rest.substr(0, slash);
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    out.clear();
    if (absolute) out.push_back('/');
    for (size_t i = 0; i != kept.size(); ++i) {
        if (i) out.push_back('/');
        out.append(kept[i].data(), kept[i].size());
    }
    kept.clear(); // the views point into path, which is about to change
    path.assign(out.data(), out.size());
}

void buildLayoutPath(ksstd::pmr::string& out, uint32_t vertex, std::string_view name,
                     const LayoutGraph& layoutGraph) {
    out.clear();
    if (vertex != kNullVertex) {
        thread_local std::vector<uint32_t> chain;
        chain.clear();
        for (auto v = vertex; v != kNullVertex;) {
            chain.push_back(v);
            const auto& parents = layoutGraph.vertices.at(v).second;
            v = parents.empty() ? kNullVertex : parents.front();
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            out.push_back('/');
            out.append(layoutGraph.names[*it]);
        }
    }
    out.push_back('/');
    out.append(name.data(), name.size());
}

namespace {

// A path part that neither splits nor folds: no "/", and not "." or "..".
bool isPlainPart(std::string_view part) {
    if (part.find('/') != std::string_view::npos) return false;
    return part != "." && part != "..";
}

// The path of start's chain and name walked through the index part by part, when every part is
// plain (the joined path then needs no normalising); false to take the text path.
bool locatePlain(uint32_t start, std::string_view name, const LayoutGraph& layoutGraph,
                 uint32_t& found) {
    if (!isPlainPart(name)) return false;
    constexpr size_t MAX_DEPTH = 8;
    std::array<uint32_t, MAX_DEPTH> chain{};
    size_t depth = 0;
    for (auto v = start; v != kNullVertex;) {
        const auto& parents = layoutGraph.vertices.at(v).second;
        const auto& part = layoutGraph.names[v];
        if (depth == MAX_DEPTH || !isPlainPart(std::string_view(part.data(), part.size()))) {
            return false;
        }
        chain[depth++] = v;
        v = parents.empty() ? kNullVertex : parents.front();
    }
    const LayoutPathIndex& index = layoutGraph.pathToVertex;
    uint32_t node = 0;
    for (size_t i = depth; i != 0 && node != kNullVertex; --i) {
        const auto& part = layoutGraph.names[chain[i - 1]];
        node = index.childNode(node, std::string_view(part.data(), part.size()));
    }
    if (node != kNullVertex) node = index.childNode(node, name);
    found = node == kNullVertex ? kNullVertex : index.vertexOf(node);
    return true;
}

// A recent answer of locate: the path index's version it was found at, the start and the name's
// text. Vertices' names and parents change only through the index's enter, which moves the
// version, and versions are never shared, so an equal version, start and text is the same
// question of the same layout. A line each, so its place is a shift of its slot.
struct alignas(64) LocateAnswer {
    static constexpr size_t TEXT = 22;
    uint64_t version{0};
    uint64_t question{0}; // the start, and the name's size above it: one compare for both
    uint32_t found{0};
    char text[TEXT]{};
};

// The start and the name's size as an answer keeps them.
inline uint64_t questionOf(uint32_t start, size_t size) {
    return uint64_t{start} | (uint64_t{size} << 32U);
}

// The answer's text against a name of its size (1 to TEXT bytes), in overlapping word loads:
// the look-up is made for every builder and drawn vertex, where a library call costs more
// than the compare.
bool sameText(const char* text, std::string_view name) {
    static_assert(LocateAnswer::TEXT <= 24); // three words cover every byte
    const size_t n = name.size();
    const char* p = name.data();
    const auto word = [](const char* at) {
        uint64_t v = 0;
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    const auto half = [](const char* at) {
        uint32_t v = 0;
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    if (n >= 8) {
        if (word(text) != word(p) || word(text + n - 8) != word(p + n - 8)) return false;
        return n <= 16 || word(text + 8) == word(p + 8);
    }
    if (n >= 4) return half(text) == half(p) && half(text + n - 4) == half(p + n - 4);
    for (size_t i = 0; i != n; ++i) {
        if (text[i] != p[i]) return false;
    }
    return true;
}

uint32_t locateByParts(uint32_t start, std::string_view name, const LayoutGraph& layoutGraph) {
    uint32_t found = kNullVertex;
    if (locatePlain(start, name, layoutGraph, found)) return found;
    // Kept per thread: every builder and drawn vertex locates its layout, every frame.
    thread_local ksstd::pmr::string path(ksstd::pmr::new_delete_resource());
    buildLayoutPath(path, start, name, layoutGraph);
    normalizePath(path);
    return layoutGraph.pathToVertex.find(std::string_view(path.data(), path.size()));
}

// The place of a question's answer (a name of 1 to TEXT bytes). Every builder and drawn vertex
// asks again, every frame, the few questions the frame's passes and phases make: the answers
// are kept per thread, checked by version and text. The place only spreads those few: one
// multiply, its top bits seeing all of the start, the size and the name's first and last bytes.
[[gnu::always_inline]] inline LocateAnswer& answerFor(uint32_t start, std::string_view name) {
    constexpr unsigned ANSWER_BITS = 5;
    KS_FAST_THREAD_LOCAL thread_local std::array<LocateAnswer, size_t{1} << ANSWER_BITS> answers{};
    const auto byte = [](char c) { return static_cast<uint32_t>(static_cast<unsigned char>(c)); };
    const uint32_t mixed = (start ^ (static_cast<uint32_t>(name.size()) << 8U) ^
                            (byte(name.front()) << 16U) ^ (byte(name.back()) << 24U)) *
                           0x9E3779B1U;
    return answers[mixed >> (32U - ANSWER_BITS)];
}

// A question not answered recently: located, then kept in the answer's place. Out of line and
// finding the place again itself, so the answered case saves no registers and ends here in a
// jump.
[[gnu::noinline]] uint32_t locateAndKeep(uint32_t start, std::string_view name,
                                         const LayoutGraph& layoutGraph) {
    LocateAnswer& answer = answerFor(start, name);
    const uint32_t found = locateByParts(start, name, layoutGraph);
    answer.version = layoutGraph.pathToVertex.version();
    answer.question = questionOf(start, name.size());
    answer.found = found;
    std::memcpy(answer.text, name.data(), name.size());
    return found;
}

} // namespace

uint32_t locate(uint32_t start, std::string_view name, const LayoutGraph& layoutGraph) {
    // An empty name wraps past TEXT too.
    if (name.size() - 1 >= LocateAnswer::TEXT) return locateByParts(start, name, layoutGraph);
    const LocateAnswer& answer = answerFor(start, name);
    if (answer.version == layoutGraph.pathToVertex.version() &&
        answer.question == questionOf(start, name.size()) && sameText(answer.text, name)) {
        return answer.found;
    }
    return locateAndKeep(start, name, layoutGraph);
}

ksstd::pmr::string getSubresNameByPlane(const ksstd::pmr::string& name, uint32_t plane,
                                        const ResourceGraph& resourceGraph,
                                        ksstd::pmr::memory_resource* scratch) {
    const auto v = lookupResource(resourceGraph, name);
    const auto& desc = resourceGraph.descs[v];
    if (desc.format == gfx::Format::DEPTH_STENCIL) {
        return name + (plane == 0 ? "/depth" : "/stencil");
    }
    const auto& parents = resourceGraph.vertices[v].second;
    if (parents.empty() || parents.front() == kNullVertex) return name;
    if (desc.dimension != 2 || desc.depthOrArraySize < 2) return {};

    ksstd::pmr::vector<uint32_t> stack(scratch);
    std::set<std::string_view> leaves; // byte-wise order, equal names collapse
    const auto& children = resourceGraph.vertices[v].first;
    stack.assign(children.rbegin(), children.rend());
    while (!stack.empty()) {
        const auto c = stack.back();
        stack.pop_back();
        const auto& grandChildren = resourceGraph.vertices[c].first;
        if (grandChildren.empty()) {
            leaves.emplace(resourceGraph.names[c].data(), resourceGraph.names[c].size());
        } else {
            stack.insert(stack.end(), grandChildren.rbegin(), grandChildren.rend());
        }
    }
    // A plane past the collected names has no name: lookups then find nothing.
    if (plane >= leaves.size()) return {};
    const auto it = std::next(leaves.begin(), plane);
    return ksstd::pmr::string(it->data(), it->size());
}

} // namespace ks::render
