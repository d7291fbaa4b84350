/*
 * Records what a pass declares while its setup runs: the versions it reads and writes, its
 * attachments and its flags. FrameGraph::compile works from these records to cull, merge and group
 * the passes.
 */
#include "kestrel/renderer/framegraph/GraphPassBuilder.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"

#include <algorithm>

namespace ks::framegraph {

Handle GraphPassBuilder::read(const Handle& handle) {
    KS_FAIL_IF(_graph.getResourceNode(handle) == nullptr, Handle(),
               "frame graph: pass \"%s\" reads handle %u, which names no resource",
               _pass.name.str ? _pass.name.str : "", static_cast<unsigned>(handle.index()));
    // A version read twice is listed once, so cullPasses counts this pass as a single reader of
    // it.
    if (std::find(_pass.reads.begin(), _pass.reads.end(), handle) == _pass.reads.end()) {
        _pass.reads.push_back(handle);
    }
    return handle;
}

Handle GraphPassBuilder::write(const Handle& handle) { return _pass.write(_graph, handle); }

Handle GraphPassBuilder::write(const Handle& handle, const TargetAttachment::Descriptor& desc) {
    const Handle written = _pass.write(_graph, handle);
    if (!written.isValid()) return written;
    // Loading keeps the previous contents: that counts as reading the previous version.
    if (desc.loadOp == gfx::LoadOp::LOAD) ++_graph.getResourceNode(handle)->readerCount;
    // The store starts as DISCARD; resolveAttachmentOps turns it into STORE where the contents are
    // needed later.
    _pass.addTargetAttachment({written, desc, gfx::StoreOp::DISCARD});
    return written;
}

Handle GraphPassBuilder::lookupBlackboard(const NameHandle& name) const {
    return _graph.getBlackboard(name);
}

void GraphPassBuilder::storeBlackboard(const NameHandle& name, const Handle& handle) {
    _graph.setBlackboard(name, handle);
}

void GraphPassBuilder::sideEffect() { _pass.sideEffect = true; }

void GraphPassBuilder::subpass(bool end, bool clearActionIgnorable) {
    // A chain runs on through the following live subpass passes until one has end set or a clear
    // that may not be skipped starts a new group.
    _pass.subpass = true;
    _pass.subpassEnd = end;
    _pass.clearSkippable = clearActionIgnorable;
}

void GraphPassBuilder::setViewport(const gfx::Viewport& viewport, const gfx::Rect& scissor) {
    _pass.customViewport = true;
    _pass.viewport = viewport;
    _pass.scissor = scissor;
}

} // namespace ks::framegraph
