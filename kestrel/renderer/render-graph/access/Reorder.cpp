/*
 * Computes a new pass order from the relation graph and writes it to the access graph's
 * topologicalOrder. reorderPasses first turns away cyclic graphs, then takes the transitive
 * closure, searches depth-first for pairs of branches that fork and join again, and re-links some
 * of them. A ready list then draws the passes one by one, using up the relation edges as it goes.
 * The closure is taken before the first merge and not updated, so it answers for the original
 * dependencies, while the relation graph changes under it. Both are addressed with the same vertex
 * numbers.
 */
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/render-graph/access/ResourceAccess.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <string>

namespace ks::render {

namespace {

constexpr uint32_t NO_PARENT = 0xFFFFFFFFU;
constexpr int64_t kMaxMark = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinMark = std::numeric_limits<int64_t>::min();

bool hasEdge(const RelationGraph& g, uint32_t from, uint32_t to) {
    // A source beyond the graph counts as having no edge, whereas the edge edits below throw on a
    // bad vertex.
    if (from >= g.numVertices()) return false;
    const auto& out = g.edges[from].outEdges;
    return std::find(out.begin(), out.end(), to) != out.end();
}

void removeEdge(RelationGraph& g, uint32_t from, uint32_t to) {
    auto& out = g.edges.at(from).outEdges;
    // Drops parallel copies too, and does nothing when the edge is absent. Merging relies on the
    // latter, since it may remove the same edge twice.
    out.erase(std::remove(out.begin(), out.end(), to), out.end());
    auto& in = g.edges.at(to).inEdges;
    in.erase(std::remove(in.begin(), in.end(), from), in.end());
}

void addEdgeOnce(RelationGraph& g, uint32_t from, uint32_t to) {
    // A doubled edge would count as two successors, and collectBranchChain would then take a plain
    // chain for a fork.
    if (!hasEdge(g, from, to)) addEdge(from, to, g);
}

// Whether a pass reads (or writes) a resource of traits 1.
bool touchesTraitsOne(const ResourceAccessGraph& accessGraph, const ResourceGraph& resourceGraph,
                      uint32_t accessVertex, bool writes) {
    for (const auto& [name, use] : accessGraph.resourceAccess.at(accessVertex)) {
        // Whatever isReadOnlyAccess rejects counts as a write and not as a read, so one use
        // answers to just one of the two questions.
        if (isReadOnlyAccess(use.access) == writes) continue;
        const auto id = checkedAt(accessGraph.resourceIndex, name, UnorderedMapTag{});
        if (resourceGraph.traits.at(id) == 1) return true;
    }
    return false;
}

// The branch search of one edge u -> v into a finished vertex.
void searchBranch(const RelationGraph& graph, const RelationGraph& closure, uint32_t u, uint32_t v,
                  std::vector<BranchCandidate>& candidates) {
    // Take edges 0->1, 0->2, 1->4, 2->3, 3->4 with 4 already finished when 3->4 is met, so u is 3
    // and v is 4. Going back from 4, vertex 1 does not reach 3 but its predecessor 0 does: the
    // fork edge is 0->1 and the join edge 1->4. Going forward from 0, vertex 2 reaches 3, so the
    // branch edge is 0->2.
    const auto n = graph.numVertices();
    // Backward: the first vertex (breadth-first from v) that reaches u is the fork. One visit
    // per vertex: its first scan is already the earliest in breadth-first order.
    std::vector<char> seen(n, 0);
    std::deque<std::pair<uint32_t, uint32_t>> queue; // (scanned vertex, v's predecessor)
    queue.emplace_back(v, NO_PARENT);
    uint64_t forkEdge = kNoEdge;
    uint64_t joinEdge = kNoEdge;
    while (!queue.empty() && forkEdge == kNoEdge) {
        const auto [z, p] = queue.front();
        queue.pop_front();
        for (const auto f : graph.edges[z].inEdges) {
            // u's own side is left out, so the path found back to the fork belongs to the other
            // branch.
            if (f == u) continue;
            // Carries along which predecessor of v this path started from, because the join edge
            // needs it once the fork turns up further back.
            const auto first = p == NO_PARENT ? f : p;
            if (hasEdge(closure, f, u)) {
                forkEdge = makeEdgeValue(f, z);
                joinEdge = makeEdgeValue(first, v);
                break;
            }
            if (!seen[f]) {
                seen[f] = 1;
                queue.emplace_back(f, first);
            }
        }
    }
    if (forkEdge == kNoEdge) return; // no fork: no candidate from this edge

    // Forward: the first edge from the fork's side whose target reaches u.
    const auto fork = edgeSource(forkEdge);
    const auto forkSuccessor = edgeTarget(forkEdge);
    std::fill(seen.begin(), seen.end(), 0);
    std::deque<uint32_t> forward{fork};
    uint64_t branchEdge = kNoEdge;
    while (!forward.empty() && branchEdge == kNoEdge) {
        const auto w = forward.front();
        forward.pop_front();
        for (const auto j : graph.edges[w].outEdges) {
            // This edge opens the other branch, already described by the fork edge.
            if (w == fork && j == forkSuccessor) continue;
            // In an acyclic graph u has no closure edge to itself, so a fork leading straight to u
            // yields no branch edge.
            if (hasEdge(closure, j, u)) {
                branchEdge = makeEdgeValue(w, j);
                break;
            }
            if (!seen[j]) {
                seen[j] = 1;
                forward.push_back(j);
            }
        }
    }
    // Added even when branchEdge is still kNoEdge. tryMergeBranches refuses such a candidate, yet
    // it counts in the total that the merge share is measured against.
    candidates.push_back({branchEdge, makeEdgeValue(u, v), forkEdge, joinEdge});
}

} // namespace

void searchBranchCandidates(const RelationGraph& graph, const RelationGraph& closure,
                            ksstd::pmr::vector<uint32_t>& colors, uint32_t start,
                            std::vector<BranchCandidate>& candidates) {
    std::vector<std::pair<uint32_t, size_t>> stack;
    // Colours persist across calls, so an edge into a vertex finished from an earlier start also
    // triggers a branch search.
    colors.at(start) = 1;
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
        auto& [w, position] = stack.back();
        const auto& out = graph.edges[w].outEdges;
        bool descended = false;
        while (position < out.size()) {
            const auto t = out[position++];
            if (colors[t] == 1) continue; // a back edge
            // A finished target has been reached by another path before, which makes it a possible
            // join of two branches.
            if (colors[t] == 4) {
                searchBranch(graph, closure, w, t, candidates);
                continue;
            }
            colors[t] = 1;
            stack.emplace_back(t, 0); // invalidates w and position
            descended = true;
            break;
        }
        if (descended) continue;
        colors[stack.back().first] = 4;
        stack.pop_back();
    }
}

int64_t ReadyListComparator::score(uint32_t relationVertex) const {
    // Sorting asks for the same scores over and over, and each miss scans a pass's accesses twice.
    // The cache is held by reference because std::sort copies its comparator, and the copies then
    // share it.
    auto it = _cache.find(relationVertex);
    if (it == _cache.end()) {
        const auto a = _relationGraph.descID.at(relationVertex);
        const int64_t write =
            touchesTraitsOne(_accessGraph, _resourceGraph, a, true) ? kMinMark : 0;
        const int64_t read =
            touchesTraitsOne(_accessGraph, _resourceGraph, a, false) ? kMaxMark : 0;
        it = _cache.emplace(relationVertex, std::make_pair(read, write)).first;
    }
    const auto [read, write] = it->second;
    // Subtracted as unsigned because 0 - INT64_MIN overflows a signed value, which is undefined.
    // Unsigned it wraps back to INT64_MIN, and INT64_MAX - INT64_MIN gives all ones, read as -1.
    return static_cast<int64_t>(static_cast<uint64_t>(read) - static_cast<uint64_t>(write));
}

bool collectBranchChain(const RelationGraph& relationGraph, std::vector<uint32_t> stack,
                        uint32_t endVertex, std::vector<uint32_t>& chain) {
    // The stack holds one vertex at most when started with one, so this follows a single line.
    // There is no visited check, hence the graph must have no cycle.
    while (!stack.empty()) {
        const auto x = stack.back();
        stack.pop_back();
        chain.push_back(x);
        if (x == endVertex) return true;
        const auto& out = relationGraph.edges.at(x).outEdges;
        if (out.size() >= 2) return false;
        // A dead end is dropped and the walk still returns true. With 0->3 beside 0->1->2->3 and 3
        // last, the second chain starts at 3, drops it and stays {0}; the caller appends 3, giving
        // {0, 3}.
        if (out.empty()) {
            chain.pop_back();
            continue;
        }
        stack.push_back(out.front());
    }
    return true;
}

bool tryMergeBranches(const RenderGraphDispatcher& dispatcher, const ResourceGraph& resourceGraph,
                      RelationGraph& relationGraph, const RelationGraph& closureGraph,
                      const BranchCandidate& candidate) {
    // Without a branch edge both halves would be all ones, and edges.at would throw on such a
    // vertex.
    if (candidate.branchEdge == kNoEdge) return false;
    const auto s = edgeSource(candidate.branchEdge);
    const auto t = edgeTarget(candidate.branchEdge);
    const auto u = edgeSource(candidate.crossEdge);
    const auto v = edgeTarget(candidate.crossEdge);
    const auto f = edgeTarget(candidate.forkEdge);
    const auto p = edgeSource(candidate.joinEdge);
    // Both chains run from s to v inclusive and are collected before an edge is touched, so a
    // refusal leaves the graph as it was.
    std::vector<uint32_t> chain1{s};
    if (!collectBranchChain(relationGraph, {t}, u, chain1)) return false;
    chain1.push_back(v);
    std::vector<uint32_t> chain2{s};
    if (!collectBranchChain(relationGraph, {f}, p, chain2)) return false;
    chain2.push_back(v);
    mergeBranches(dispatcher, resourceGraph, relationGraph, closureGraph, chain1, chain2);
    return true;
}

// Expects two chains with the same first and last vertex and at least two entries each, since the
// second and the second-to-last entries are read.
void mergeBranches(const RenderGraphDispatcher& dispatcher, const ResourceGraph& resourceGraph,
                   RelationGraph& relationGraph, const RelationGraph& closureGraph,
                   const std::vector<uint32_t>& chain1, const std::vector<uint32_t>& chain2) {
    auto& g = relationGraph;
    const auto& accessGraph = dispatcher.resourceAccessGraph;
    const auto v = chain1.back();
    if (chain1.size() == 2) {
        removeEdge(g, chain1[0], chain1[1]);
        return;
    }
    // A chain of two is a direct edge from fork to join. The longer branch already keeps the join
    // behind the fork, so the edge can go without loosening the order.
    if (chain2.size() == 2) {
        removeEdge(g, chain2[0], chain2[1]);
        return;
    }
    const auto reads = [&](uint32_t r) {
        return touchesTraitsOne(accessGraph, resourceGraph, g.descID.at(r), false);
    };
    const auto writes = [&](uint32_t r) {
        return touchesTraitsOne(accessGraph, resourceGraph, g.descID.at(r), true);
    };
    const auto lastPass = [](const std::vector<uint32_t>& chain) {
        return chain[chain.size() - 2];
    };
    const bool a = reads(chain1[1]) || reads(lastPass(chain2));
    const bool b = writes(lastPass(chain1)) || writes(chain2[1]);
    if (a || b) {
        // Y runs before X: the traits-1 producer stays next to its consumer.
        const auto& x = b ? chain1 : chain2;
        const auto& y = b ? chain2 : chain1;
        removeEdge(g, x[0], x[1]);
        removeEdge(g, lastPass(y), v);
        addEdgeOnce(g, lastPass(y), x[1]);
    }

    using Section = std::deque<std::pair<uint32_t, uint32_t>>;
    std::vector<Section> sections;
    // The closure predates the merges, so an original edge never counts as independent, while a
    // link that an earlier merge put in can.
    const auto independent = [&](uint32_t e, uint32_t l) {
        return !hasEdge(closureGraph, e, l) && !hasEdge(closureGraph, l, e);
    };
    const auto cut = [&](const std::vector<uint32_t>& chain, size_t wholeWhen) {
        Section current;
        for (size_t k = 1; k < chain.size(); ++k) {
            if (independent(chain[k - 1], chain[k])) {
                removeEdge(g, chain[k - 1], chain[k]);
                if (!current.empty()) sections.push_back(std::move(current));
                current.clear();
            }
            current.emplace_back(chain[k - 1], chain[k]);
        }
        if (sections.size() == wholeWhen) {
            removeEdge(g, chain[0], chain[1]);
            removeEdge(g, lastPass(chain), v);
            sections.push_back(std::move(current));
        }
    };
    cut(chain1, 0);
    cut(chain2, 1);

    // Interleave the sections by their front pairs' read marks (the lowest value first).
    std::map<uint32_t, int64_t> marks;
    const auto mark = [&](uint32_t r) {
        auto it = marks.find(r);
        if (it == marks.end()) it = marks.emplace(r, reads(r) ? kMaxMark : 0).first;
        return it->second;
    };
    // With chains 0,2,3,4 and 0,1,4 and no traits-1 use, cutting leaves just 2->3. The pairs
    // (0,2), (2,3), (3,4), (0,1), (1,4) then add 0->2, 0->3, 2->4, 3->1 and 0->4, and the last
    // line adds 1->4. The only order left is 0, 2, 3, 1, 4.
    auto prev = chain1[0];
    while (!sections.empty()) {
        size_t chosen = 0;
        int64_t best = 0;
        for (size_t i = 0; i != sections.size(); ++i) {
            const auto [e, l] = sections[i].front();
            const auto value = static_cast<int64_t>(static_cast<uint64_t>(mark(e)) -
                                                    static_cast<uint64_t>(mark(l)));
            // A pair whose second pass alone reads a traits-1 resource scores 0 - INT64_MAX and
            // goes first. The comparison is strict, so on a tie the earlier section wins.
            if (i == 0 || value < best) {
                best = value;
                chosen = i;
            }
        }
        const auto [e, l] = sections[chosen].front();
        sections[chosen].pop_front();
        addEdgeOnce(g, prev, l);
        prev = e;
        // Empty sections must leave at once, because the scan above calls front on each one.
        if (sections[chosen].empty()) sections.erase(sections.begin() + chosen);
    }
    addEdgeOnce(g, prev, v);
}

namespace {

// The render-graph name of a relation vertex's pass, for log lines.
std::string passNameOf(const RenderGraphDispatcher& d, uint32_t relationVertex) {
    const auto access = d.relationGraph.descID.at(relationVertex);
    const auto pass = d.resourceAccessGraph.passID.at(access);
    if (pass == kSourcePassID) return "(source)";
    // The sink's pass id lies beyond the name table, so it falls through to the last line.
    if (pass < d.renderGraph.names.size()) return std::string(d.renderGraph.names[pass]);
    return "(sink)";
}

// Only the adjacency lists are emptied; the records stay, so vertex numbers remain valid.
void clearAccessEdges(ResourceAccessGraph& graph) {
    for (auto& record : graph.edges) {
        record.outEdges.clear();
        record.inEdges.clear();
    }
}

} // namespace

std::vector<uint32_t> findDependencyCycle(const RelationGraph& graph) {
    // Iterative depth-first search: a successor still on the path closes a cycle.
    const uint32_t n = graph.numVertices();
    enum : uint8_t { WHITE, ON_PATH, DONE };
    std::vector<uint8_t> color(n, WHITE);
    std::vector<std::pair<uint32_t, size_t>> path;
    for (uint32_t start = 0; start != n; ++start) {
        if (color[start] != WHITE) continue;
        color[start] = ON_PATH;
        path.emplace_back(start, 0);
        while (!path.empty()) {
            auto& [v, next] = path.back();
            const auto& out = graph.edges[v].outEdges;
            if (next == out.size()) {
                // Nothing reachable from a finished vertex closes a cycle, so later starts can
                // skip it.
                color[v] = DONE;
                path.pop_back();
                continue;
            }
            const uint32_t w = out[next++];
            if (w >= n) continue;
            if (color[w] == ON_PATH) {
                std::vector<uint32_t> cycle;
                // The cycle is the tail of the path from w on: with 0, 2, 5 on the path and an
                // edge 5->2, the result is 2, 5.
                auto it = std::find_if(path.begin(), path.end(),
                                       [w](const auto& entry) { return entry.first == w; });
                for (; it != path.end(); ++it) cycle.push_back(it->first);
                return cycle;
            }
            if (color[w] == WHITE) {
                color[w] = ON_PATH;
                path.emplace_back(w, 0); // invalidates v and next
            }
        }
    }
    return {};
}

namespace {

// A cycle has no order to sort into: one line names its passes, and they keep the order they
// were added in, as without reordering.
bool refuseCycle(RenderGraphDispatcher& d) {
    const std::vector<uint32_t> cycle = findDependencyCycle(d.relationGraph);
    if (cycle.empty()) return false;
    std::string names;
    for (const uint32_t v : cycle) names += passNameOf(d, v) + " -> ";
    // The first name is repeated to close the loop in the message, as in "A -> B -> A".
    names += passNameOf(d, cycle.front());
    KS_LOG_ERROR(
        "RenderGraph: the passes %s depend on one another in a cycle; not reordered, "
        "they run in the order added",
        names.c_str());
    auto& order = d.resourceAccessGraph.topologicalOrder;
    order.assign(d.relationGraph.descID.begin(), d.relationGraph.descID.end());
    clearAccessEdges(d.resourceAccessGraph);
    return true;
}

} // namespace

void RenderGraphDispatcher::reorderPasses() {
    buildAccessGraphOnce();
    // Has to precede the merging, whose chain walk would not end on a cycle.
    if (refuseCycle(*this)) return;
    const auto n = relationGraph.numVertices();
    const auto alloc = resourceAccessGraph.edges.get_allocator();

    RelationGraph closure(alloc);
    ksstd::pmr::vector<uint32_t> vertexMap(n, 0U, alloc);
    // The searches below query closure with relation vertex numbers, so it has to number its
    // vertices the same way.
    transitiveClosure(relationGraph, closure, vertexMap);

    ksstd::pmr::vector<uint32_t> colors(n, 0U, scratch);
    std::vector<BranchCandidate> candidates;
    for (uint32_t v = 0; v != n; ++v) {
        if (colors[v] == 0) searchBranchCandidates(relationGraph, closure, colors, v, candidates);
    }

    // A weight of 0.25 gives a limit of 0.75: with 8 candidates merging stops after the sixth, as
    // 6/8 is no longer below it. The emptiness test also keeps the division from having a zero
    // divisor.
    const double limit = 1.0 - static_cast<double>(_parallelWeight);
    if (!candidates.empty() && limit > 0.0) {
        const auto initial = static_cast<double>(candidates.size());
        size_t merges = 0;
        size_t i = 0;
        while (i < candidates.size() && static_cast<double>(merges) / initial < limit) {
            if (tryMergeBranches(*this, resourceGraph, relationGraph, closure, candidates[i])) {
                // i stays put, since the next candidate slides into the freed slot. A refused
                // candidate is passed over and not tried again.
                candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
                ++merges;
            } else {
                ++i;
            }
        }
    }

    auto& order = resourceAccessGraph.topologicalOrder;
    order.clear();
    ReadyListComparator::ScoreCache cache;
    const ReadyListComparator compare(cache, relationGraph, resourceAccessGraph, resourceGraph);
    std::vector<char> placed(n, 0);
    std::vector<uint32_t> ready;
    std::vector<uint32_t> pending;
    if (n != 0) ready.push_back(0);
    for (uint32_t step = 0; step != n && !ready.empty(); ++step) {
        std::sort(ready.begin(), ready.end(), compare);
        // The lowest score sits at the back: passes that write a traits-1 resource go first, then
        // those that do both, then those that do neither, and pure readers last.
        const auto x = ready.back();
        ready.pop_back();
        placed[x] = 1;
        order.push_back(relationGraph.descID[x]);
        // What the previous pick released joins only now, after this pick. With A and B ready and
        // C released by A, B is placed before C even if C scores lower.
        ready.insert(ready.end(), pending.begin(), pending.end());
        pending.clear();
        auto out = relationGraph.edges[x].outEdges; // copied: removed below
        for (const auto y : out) {
            const auto& in = relationGraph.edges[y].inEdges;
            // Edges of placed passes are already removed, so y is free once x is its only
            // remaining predecessor. The search through pending keeps a successor listed twice
            // from being queued twice.
            if (!placed[y] &&
                std::all_of(in.begin(), in.end(), [x](uint32_t p) { return p == x; }) &&
                std::find(pending.begin(), pending.end(), y) == pending.end()) {
                pending.push_back(y);
            }
        }
        for (const auto y : out) removeEdge(relationGraph, x, y);
        // With nothing else to pick, the released passes move up at once; otherwise the loop would
        // stop early.
        if (ready.empty()) ready.swap(pending);
    }
    // Vertices the ready list never reached (not below vertex 0) still get their place.
    for (uint32_t v = 0; v != n; ++v) {
        if (!placed[v]) order.push_back(relationGraph.descID[v]);
    }

    clearAccessEdges(resourceAccessGraph);
}

} // namespace ks::render
