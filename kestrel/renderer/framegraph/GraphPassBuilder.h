/*
 * Gives a pass's setup step one object through which it declares what the pass creates, reads and
 * writes. It holds no state of its own: calls work on the graph and the pass record it was made
 * with. The typed overloads are thin wrappers that go through the untyped ones, so both kinds of
 * handle follow the same path.
 */
#pragma once

#include "kestrel/renderer/framegraph/Handle.h"
#include "kestrel/renderer/framegraph/PassRecord.h"

namespace ks::framegraph {

class FrameGraph;

// What a pass's setup step receives; lives only during setup.
class GraphPassBuilder {
public:
    GraphPassBuilder(FrameGraph& graph, PassRecord& pass) : _graph(graph), _pass(pass) {}

    template <typename ResourceType>
    TypedHandle<ResourceType> create(const NameHandle& name,
                                     const typename ResourceType::Descriptor& desc);

    // Records a read once; returns the handle (0xFFFF when refused).
    Handle read(const Handle& handle);
    template <typename ResourceType>
    TypedHandle<ResourceType> read(const TypedHandle<ResourceType>& handle) {
        // The cast selects the untyped overload. Without it the template would be the better match
        // for a typed handle and would call itself without end.
        return TypedHandle<ResourceType>(read(static_cast<const Handle&>(handle)));
    }

    Handle write(const Handle& handle);
    Handle write(const Handle& handle, const TargetAttachment::Descriptor& desc);
    template <typename ResourceType>
    TypedHandle<ResourceType> write(const TypedHandle<ResourceType>& handle) {
        return TypedHandle<ResourceType>(write(static_cast<const Handle&>(handle)));
    }
    template <typename ResourceType>
    TypedHandle<ResourceType> write(const TypedHandle<ResourceType>& handle,
                                    const TargetAttachment::Descriptor& desc) {
        return TypedHandle<ResourceType>(write(static_cast<const Handle&>(handle), desc));
    }

    Handle lookupBlackboard(const NameHandle& name) const;
    void storeBlackboard(const NameHandle& name, const Handle& handle);

    void sideEffect();
    void subpass(bool end, bool clearActionIgnorable);
    void setViewport(const gfx::Viewport& viewport, const gfx::Rect& scissor);

private:
    // Borrowed, like the pass record, so both must outlive the builder.
    FrameGraph& _graph;
    PassRecord& _pass;
};

} // namespace ks::framegraph
