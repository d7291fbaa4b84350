/*
 * Builds a graph of passes over versioned resources, turns it into device passes and runs them.
 * Stages add nodes and passes; compile sorts and culls the passes, finds each resource's lifetime,
 * merges passes with equal targets, numbers the groups, settles load and store operations and
 * takes device objects from the pools; execute then runs the groups in order. Handles are indexes
 * into the node list, so a node may be retargeted but not moved to another index. Compile adds to
 * counts and lists kept on the nodes and passes, so a build is compiled once and reset before the
 * next one.
 */
#include "kestrel/renderer/framegraph/FrameGraph.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/StringHelper.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/framegraph/DeviceObjectPool.h"
#include "kestrel/renderer/framegraph/PassGroup.h"

#include <algorithm>

namespace ks::framegraph {

namespace {

// Visits a pass and then those mergePasses linked behind it, in pass order; a pass that merged
// nothing is visited alone.
template <typename Visit>
void forChain(PassRecord* head, Visit&& visit) {
    for (PassRecord* pass = head; pass != nullptr; pass = pass->next) visit(pass);
}

} // namespace

FrameGraph::FrameGraph(DeviceObjectPools* pools) : _pools(pools) {}

FrameGraph::~FrameGraph() {
    // Blackboard, device passes, virtual resources, resource nodes, pass nodes; each list last
    // to first.
    _blackboard.clear();
    while (!_passGroups.empty()) _passGroups.pop_back();
    while (!_virtualResources.empty()) _virtualResources.pop_back();
    _resourceVersions.clear();
    while (!_passes.empty()) _passes.pop_back();
}

NameHandle FrameGraph::internName(const char* name) { return NamePool::instance().intern(name); }

bool FrameGraph::canAddNode() const {
    // A new node's index is the current size. At 65534 nodes one more fits, with index 65534; at
    // 65535 the next index would be 0xFFFF, which a handle reads as none.
    KS_FAIL_IF(_resourceVersions.size() >= MAX_RESOURCE_NODES, false,
               "frame graph: more than %zu resource nodes in one build; refused",
               MAX_RESOURCE_NODES - 1);
    return true;
}

Handle FrameGraph::createResourceVersion(VirtualResource* resource) {
    if (resource == nullptr || !canAddNode()) return {};
    // The node starts with no writer and no readers. Growing the list can move it, so a node
    // pointer taken earlier must not be used after this; handles stay good.
    _resourceVersions.push_back({resource, nullptr, 0, resource->version});
    return Handle(static_cast<Handle::IndexType>(_resourceVersions.size() - 1));
}

ResourceVersion* FrameGraph::getResourceNode(const Handle& handle) {
    // A default handle holds 0xFFFF, an index the node limit keeps out of reach, so it gives null
    // here as well.
    return handle.index() < _resourceVersions.size() ? &_resourceVersions[handle.index()] : nullptr;
}

const ResourceVersion* FrameGraph::getResourceNode(const Handle& handle) const {
    return handle.index() < _resourceVersions.size() ? &_resourceVersions[handle.index()] : nullptr;
}

Handle FrameGraph::getBlackboard(const NameHandle& name) const {
    const auto found = _blackboard.find(name);
    return found == _blackboard.end() ? Handle() : found->second;
}

void FrameGraph::setBlackboard(const NameHandle& name, const Handle& handle) {
    _blackboard[name] = handle;
}

PassRecord& FrameGraph::addPassRecord(uint16_t insertPoint, const NameHandle& name,
                                      std::unique_ptr<Executable> executable) {
    // The id is the place in build order, taken before sortPasses moves the records. The returned
    // reference survives later additions and the sort, because the vector moves owning pointers
    // and not the records themselves.
    const auto id = static_cast<uint16_t>(_passes.size());
    if (_sparePasses.empty()) {
        _passes.push_back(
            std::make_unique<PassRecord>(insertPoint, name, id, std::move(executable)));
    } else {
        _passes.push_back(std::move(_sparePasses.back()));
        _sparePasses.pop_back();
        // Reset cleared nothing but the callback of a spare record, so reuse has to bring the
        // other fields back to those of a new pass.
        _passes.back()->reuse(insertPoint, name, id, std::move(executable));
    }
    return *_passes.back();
}

bool FrameGraph::hasPass(const NameHandle& name) const {
    return std::any_of(_passes.begin(), _passes.end(),
                       [&](const std::unique_ptr<PassRecord>& pass) { return pass->name == name; });
}

void FrameGraph::reset() {
    // Last to first, as before: each pass's callback goes, its record waits for the next build.
    while (!_passes.empty()) {
        std::unique_ptr<PassRecord> pass = std::move(_passes.back());
        _passes.pop_back();
        // The callback and what it captured end with this build, rather than lingering in the
        // spare record until some later pass takes it.
        pass->executable.reset();
        _sparePasses.push_back(std::move(pass));
    }
    // Nodes hold plain pointers to the virtual resources, so they go before the resources do.
    _resourceVersions.clear();
    while (!_virtualResources.empty()) _virtualResources.pop_back();
    while (!_passGroups.empty()) {
        std::unique_ptr<PassGroup> group = std::move(_passGroups.back());
        _passGroups.pop_back();
        group->recycle();
        _spareGroups.push_back(std::move(group));
    }
    // The names stay with no handle, which reads as absent: a steady frame stores the same
    // names again without making entries.
    for (auto& entry : _blackboard) entry.second = Handle();
}

// ---------------------------------------------------------------------------------------------
// Compile.

void FrameGraph::compile() {
    KS_CHECK_MAIN_THREAD("FrameGraph::compile");
    if (_passes.empty()) return;
    KS_FAIL_IF(_pools == nullptr, , "frame graph: no device-object pools; the build is skipped");
    // The order matters. Culling settles which passes are live before lifetimes are taken from
    // them; lifetimes sort the attachments that merging compares pair by pair; group ids need the
    // final chains; the load and store choices compare group ids; and the groups are built from
    // the settled result.
    sortPasses();
    cullPasses();
    computeLifetimes();
    if (_mergeEnabled) mergePasses();
    assignPassGroupIds();
    resolveAttachmentOps();
    buildPassGroups();
}

void FrameGraph::sortPasses() {
    // Stability keeps build order among equal insert points: 20, 10, 20 becomes 10, first 20,
    // second 20. The present pass relies on this, as it takes its writer's insert point and must
    // run after it.
    stableInsertionSort(
        _passes.begin(), _passes.end(),
        [](const std::unique_ptr<PassRecord>& a, const std::unique_ptr<PassRecord>& b) {
            return a->insertPoint < b->insertPoint;
        });
}

void FrameGraph::cullPasses() {
    for (const auto& pass : _passes) {
        // A pass counts one for each version it writes, plus one for a side effect, which belongs
        // to no version and so is not taken away when outputs go unread. With two writes and one
        // of them unread, the count goes from 2 to 1 and the pass lives; with both unread it
        // reaches 0 and the pass is culled.
        pass->refCount = static_cast<uint32_t>(pass->writes.size()) + (pass->sideEffect ? 1 : 0);
        for (const Handle& read : pass->reads) ++_resourceVersions[read.index()].readerCount;
    }

    _cullStack.clear();
    for (size_t i = 0; i < _resourceVersions.size(); ++i) {
        const ResourceVersion& node = _resourceVersions[i];
        // A version without a writer, such as a freshly created or imported one, has no pass to
        // cull.
        if (node.readerCount == 0 && node.writer != nullptr) {
            _cullStack.push_back(static_cast<Handle::IndexType>(i));
        }
    }
    while (!_cullStack.empty()) {
        PassRecord* writer = _resourceVersions[_cullStack.back()].writer;
        _cullStack.pop_back();
        // The zero test keeps the unsigned count from wrapping. The reads below are given up at
        // the moment the pass dies, and not for a pass that still has a used output.
        if (writer->refCount == 0 || --writer->refCount != 0) continue;
        for (const Handle& read : writer->reads) {
            ResourceVersion& node = _resourceVersions[read.index()];
            // Dropping the last reader may leave an earlier pass without use, so culling travels
            // back along the chain of reads. A count reaches zero once, so a version is not pushed
            // twice.
            if (node.readerCount > 0 && --node.readerCount == 0 && node.writer != nullptr) {
                _cullStack.push_back(read.index());
            }
        }
    }

    // A resource's count sums the remaining readers over its versions. It is taken after culling,
    // so reads given up by culled passes are not in it.
    for (const ResourceVersion& node : _resourceVersions) {
        node.resource->refCount += node.readerCount;
    }
}

void FrameGraph::computeLifetimes() {
    for (const auto& pass : _passes) {
        if (pass->refCount == 0) continue;
        for (const Handle& read : pass->reads) {
            // Passes are walked in sorted order and before merging, so lifetimes refer to single
            // passes, including those that later join a chain.
            _resourceVersions[read.index()].resource->updateLifetime(pass.get());
        }
        for (const Handle& write : pass->writes) {
            VirtualResource* resource = _resourceVersions[write.index()].resource;
            resource->updateLifetime(pass.get());
            ++resource->writerCount;
        }
        // canMerge and mergePasses pair attachments by index, so two passes with the same targets
        // must list them in the same order, whatever order their setups used.
        stableInsertionSort(pass->attachments.begin(), pass->attachments.end(),
                            [](const TargetAttachment& a, const TargetAttachment& b) {
                                if (a.desc.usage != b.desc.usage) {
                                    return a.desc.usage < b.desc.usage;
                                }
                                return a.desc.slot < b.desc.slot;
                            });
    }

    for (const auto& resource : _virtualResources) {
        // A resource used by culled passes alone has no user here and gets no device object.
        if (resource->firstUser == nullptr || resource->lastUser == nullptr) continue;
        // Nobody reads it: realised only as a render target of its last user (a depth buffer
        // used within one pass); a buffer written and never read is not.
        if (resource->refCount == 0 &&
            findAttachment(*resource->lastUser, resource.get()) == nullptr) {
            continue;
        }
        resource->firstUser->requestList.push_back(resource.get());
        resource->lastUser->releaseList.push_back(resource.get());
    }
}

TargetAttachment* FrameGraph::findAttachment(PassRecord& pass, const VirtualResource* resource) {
    for (TargetAttachment& attachment : pass.attachments) {
        // The resource is compared and not the handle, because different versions of one resource
        // have different handles.
        if (_resourceVersions[attachment.textureHandle.index()].resource == resource) {
            return &attachment;
        }
    }
    return nullptr;
}

bool FrameGraph::canMerge(const PassRecord& head, const PassRecord& candidate) const {
    // Merged passes share the head's attachment setup, which leaves no place for a clear between
    // the head's work and the candidate's.
    if (candidate.hasClearAttachment) return false;
    if (head.attachments.size() != candidate.attachments.size()) return false;
    for (size_t k = 0; k < head.attachments.size(); ++k) {
        const TargetAttachment& a = head.attachments[k];
        const TargetAttachment& b = candidate.attachments[k];
        if (a.desc.usage != b.desc.usage || a.desc.slot != b.desc.slot ||
            a.desc.writeMask != b.desc.writeMask ||
            _resourceVersions[a.textureHandle.index()].resource !=
                _resourceVersions[b.textureHandle.index()].resource) {
            return false;
        }
    }
    return true;
}

void FrameGraph::mergePasses() {
    PassRecord* head = nullptr;
    for (const auto& owned : _passes) {
        PassRecord* pass = owned.get();
        if (pass->refCount == 0) continue;
        // The comparison is with the current head, and a mismatch starts a new one, so merging
        // joins neighbouring live passes. For targets A, A, B, A the first two merge and the last
        // A stands alone.
        if (head == nullptr || !canMerge(*head, *pass)) {
            head = pass;
            continue;
        }
        PassRecord* tail = head;
        while (tail->next != nullptr) tail = tail->next;
        tail->next = pass;
        // A zero count makes the later steps skip this pass as an entry of its own; they reach it
        // through the head's chain, where its resource lists are still walked.
        pass->refCount = 0;
        for (size_t k = 0; k < head->attachments.size(); ++k) {
            const TargetAttachment& headAttachment = head->attachments[k];
            const TargetAttachment& passAttachment = pass->attachments[k];
            ResourceVersion& headNode = _resourceVersions[headAttachment.textureHandle.index()];
            const ResourceVersion& passNode =
                _resourceVersions[passAttachment.textureHandle.index()];
            // The two passes now write the target as one, so the resource has one writer fewer.
            if (headNode.resource->writerCount > 0) --headNode.resource->writerCount;
            uint32_t readers = headNode.readerCount + passNode.readerCount;
            // The merged pass's load was a read of the head's version; it happens in place now.
            if (passAttachment.desc.loadOp == gfx::LoadOp::LOAD && readers > 0) --readers;
            // The head's version now speaks for both. If it had 1 reader, the load, and the merged
            // version has 2, the result is 1 + 2 - 1 = 2.
            headNode.readerCount = readers;
        }
    }
}

void FrameGraph::assignPassGroupIds() {
    uint16_t counter = 0;
    bool chainOpen = false;
    for (const auto& pass : _passes) {
        if (pass->refCount == 0) continue;
        const bool continuing = pass->subpass && chainOpen;
        // The first live pass gets id 1, the id buildPassGroups starts from. Take subpass A,
        // subpass B with its end set, then plain C: A gets 1, B continues with 1 and closes the
        // chain, C gets 2. If B had a clear that may not be skipped, B would start group 2 and C
        // would get 3.
        if (!continuing || (pass->hasClearAttachment && !pass->clearSkippable)) ++counter;
        forChain(pass.get(), [&](PassRecord* member) { member->passGroupId = counter; });
        chainOpen = pass->subpass && !pass->subpassEnd;
    }
}

void FrameGraph::resolveAttachmentOps() {
    for (const auto& pass : _passes) {
        if (pass->refCount == 0) continue;
        for (TargetAttachment& attachment : pass->attachments) {
            const ResourceVersion& node = _resourceVersions[attachment.textureHandle.index()];
            VirtualResource* resource = node.resource;
            // An imported resource outlives the graph's passes, so its contents count as needed
            // even when no pass reads them.
            const bool neededLater = resource->imported || node.readerCount != 0;
            if (neededLater && !pass->subpass) {
                if (attachment.desc.writeMask != 0) attachment.storeOp = gfx::StoreOp::STORE;
            }
            if (neededLater && pass->subpass) {
                // Within a group the contents stay in the render pass, so a store is needed when
                // the last user sits in another group. That user may be a merged pass; it has the
                // id of its chain.
                if (resource->lastUser != nullptr &&
                    resource->lastUser->passGroupId != pass->passGroupId) {
                    attachment.storeOp = gfx::StoreOp::STORE;
                }
            }
            // Say versions 1 and 2 of a depth target are written by two subpasses of group 3, and
            // the second loads. Its load becomes DISCARD, and so does the store of version 1, as
            // the contents are passed on inside the render pass.
            if (pass->subpass && attachment.desc.loadOp == gfx::LoadOp::LOAD && node.version >= 2) {
                const auto previous = std::find_if(
                    _resourceVersions.begin(), _resourceVersions.end(),
                    [&](const ResourceVersion& other) {
                        return other.resource == resource && other.version == node.version - 1;
                    });
                // Without the previous version there is nothing to fold: leave both alone.
                if (previous == _resourceVersions.end() || previous->writer == nullptr) continue;
                // Only contents still inside the same render pass may be dropped.
                if (previous->writer->passGroupId != pass->passGroupId) continue;
                attachment.desc.loadOp = gfx::LoadOp::DISCARD;
                if (TargetAttachment* earlier = findAttachment(*previous->writer, resource)) {
                    earlier->storeOp = gfx::StoreOp::DISCARD;
                }
            }
        }
    }
}

void FrameGraph::requestResources(PassRecord* pass) {
    DeviceObjectPools& pools = *_pools;
    forChain(pass, [&pools](PassRecord* member) {
        for (VirtualResource* resource : member->requestList) {
            if (!resource->imported) resource->request(pools);
        }
    });
}

void FrameGraph::releaseResources(PassRecord* pass) {
    DeviceObjectPools& pools = *_pools;
    forChain(pass, [&pools](PassRecord* member) {
        // Each pass gives its resources back in the reverse of the order they were listed in.
        for (auto it = member->releaseList.rbegin(); it != member->releaseList.rend(); ++it) {
            if (!(*it)->imported) (*it)->release(pools);
        }
    });
}

void FrameGraph::buildPassGroups() {
    // Counting before the groups are built means that objects freed during this compile carry the
    // new count and start with age 0.
    _pools->advanceFrame();

    _group.clear();
    uint16_t currentId = 1;
    const auto closeGroup = [this]() {
        if (_spareGroups.empty()) {
            _passGroups.push_back(std::make_unique<PassGroup>());
        } else {
            _passGroups.push_back(std::move(_spareGroups.back()));
            _spareGroups.pop_back();
        }
        _passGroups.back()->build(*this, _group);
        // Release follows build, so the group's objects are still held while it is built. It also
        // happens before the next group's requests, so within one frame a later group can be
        // handed the same object for an equal description.
        for (PassRecord* pass : _group) releaseResources(pass);
        _group.clear();
    };
    for (const auto& pass : _passes) {
        if (pass->refCount == 0) continue;
        // Ids do not decrease along the sorted passes, so a change of id marks the end of a group.
        if (pass->passGroupId != currentId) {
            closeGroup();
            currentId = pass->passGroupId;
        }
        requestResources(pass.get());
        _group.push_back(pass.get());
    }
    closeGroup(); // also when every pass was culled: one device pass that executes nothing
}

void FrameGraph::execute() {
    KS_CHECK_MAIN_THREAD("FrameGraph::execute");
    if (_passes.empty()) return;
    // Groups run in build order, which reuse of one object by several groups depends on. After a
    // refused compile there are no groups and nothing runs.
    for (const auto& group : _passGroups) group->execute();
}

// ---------------------------------------------------------------------------------------------
// Present.

void FrameGraph::present(const TypedHandle<TextureResource>& input, gfx::Texture* target,
                         bool useMoveSemantic) {
    const ResourceVersion* node = getResourceNode(input);
    KS_FAIL_IF(node == nullptr || node->writer == nullptr, ,
               "frame graph: present of handle %u skipped: no pass wrote it",
               static_cast<unsigned>(input.index()));
    KS_FAIL_IF(target == nullptr, , "frame graph: present skipped: no target texture");

    static const NameHandle PRESENT_NAME = internName("Present");
    PassDataPresent& data = addPass<PassDataPresent>(
        node->writer->insertPoint, PRESENT_NAME,
        [&](GraphPassBuilder& builder, PassDataPresent& setup) {
            setup.texture = builder.read(input);
            builder.sideEffect();
        },
        [this, target](const PassDataPresent& setup, const PassResources& table) {
            gfx::Texture* source = table.getRead(setup.texture);
            // After a move the handle names the target's own resource, so there is nothing to
            // copy.
            if (source == nullptr || source == target) return;
            // The graph's device, as for every other pass it runs.
            gfx::Device* device = _pools ? _pools->getDevice() : nullptr;
            gfx::CommandBuffer* cmdBuff = device ? device->getCommandBuffer() : nullptr;
            if (cmdBuff == nullptr) return;
            gfx::TextureBlit region;
            region.srcExtent = {source->getWidth(), source->getHeight(), 1};
            region.dstExtent = {target->getWidth(), target->getHeight(), 1};
            cmdBuff->blitTexture(source, target, &region, 1, gfx::Filter::POINT);
        });
    if (!useMoveSemantic) return;

    // A backend that numbers none of its textures leaves every typed id 0: the object id,
    // never reused, then tells the targets apart instead of sending them all to the first.
    const uint32_t targetID =
        target->getTypedID() != 0 ? target->getTypedID() : target->getObjectID();
    const auto nameOf = [targetID] {
        const std::string text =
            StringHelper::format("Present Target %d", static_cast<int>(targetID));
        return internName(text.c_str());
    };
    NameHandle targetName;
    if (_pools != nullptr) {
        // The cache saves formatting and interning on each present: id 7 yields "Present Target 7"
        // the first time and is looked up from then on.
        auto cached = _pools->presentNames.find(targetID);
        if (cached == _pools->presentNames.end()) {
            cached = _pools->presentNames.emplace(targetID, nameOf()).first;
        }
        targetName = cached->second;
    } else {
        targetName = nameOf();
    }

    // A second present to the same target within one build finds the resource the first one
    // imported; after a reset the handle is invalid and the target is imported anew.
    Handle imported = getBlackboard(targetName);
    if (!imported.isValid()) {
        // When no node is left, the present pass added above stays as a plain copy.
        if (!canAddNode()) return;
        auto resource = std::make_unique<ResourceEntry<TextureResource>>(
            targetName, static_cast<uint16_t>(_virtualResources.size()), target->getInfo(), target);
        VirtualResource* raw = resource.get();
        _virtualResources.push_back(std::move(resource));
        imported = createResourceVersion(raw);
        setBlackboard(targetName, imported);
    }

    // Every earlier pass now renders straight into the target.
    VirtualResource* targetResource = _resourceVersions[imported.index()].resource;
    VirtualResource* moved = _resourceVersions[data.texture.index()].resource;
    // Versions and writers stay as they are and just the resource changes. The moved resource then
    // has no node left, so computeLifetimes gives it no user and no pooled object is requested for
    // it.
    for (ResourceVersion& other : _resourceVersions) {
        if (other.resource == moved) other.resource = targetResource;
    }
    // The pass's read list keeps the input version, so the writer still counts a reader when
    // passes are culled; the imported node has no writer to keep alive.
    data.texture = TypedHandle<TextureResource>(imported);
}

void FrameGraph::presentByName(const NameHandle& name, gfx::Texture* target, bool useMoveSemantic) {
    const Handle handle = getBlackboard(name);
    KS_FAIL_IF(!handle.isValid(), , "frame graph: present of \"%s\" skipped: not in the blackboard",
               name.str ? name.str : "");
    present(TypedHandle<TextureResource>(handle), target, useMoveSemantic);
}

} // namespace ks::framegraph
