#pragma once

namespace ks::render {

class InputArchive;
class LayoutGraph;

// Appends the archive's stages and phases, then its name tables, to the graph. A damaged
// archive (a read past the end, a count or length the bytes cannot hold, an unknown vertex
// kind, a parent that is no earlier vertex, a phase outside a stage) raises a runtime error
// "load graph failed"; the vertices read before stay in the graph.
void loadLayoutGraph(InputArchive& ar, LayoutGraph& g);

} // namespace ks::render
