#pragma once

#include "kestrel/renderer/framegraph/GraphPassBuilder.h"
#include "kestrel/renderer/framegraph/Handle.h"
#include "kestrel/renderer/framegraph/PassRecord.h"
#include "kestrel/renderer/framegraph/Resource.h"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ks::gfx {
class Texture;
} // namespace ks::gfx

namespace ks::framegraph {

class PassGroup;
struct DeviceObjectPools;

// Data of the graph's own present pass.
struct PassDataPresent {
    TypedHandle<TextureResource> texture;
};

// One camera's graph of passes and transient resources: built by the stages, then compiled,
// executed and reset. Names are process-wide; device objects come from the pools of the device
// it draws on, which its user hands it (the render core's owner keeps them). Main thread only.
class FrameGraph {
public:
    // Handles are 16-bit and 0xFFFF means none: one build holds at most this many nodes.
    static constexpr size_t MAX_RESOURCE_NODES = Handle::UNINITIALIZED;

    explicit FrameGraph(DeviceObjectPools* pools = nullptr);
    ~FrameGraph();
    FrameGraph(const FrameGraph&) = delete;
    FrameGraph& operator=(const FrameGraph&) = delete;

    // Interned names are plain text that handles keep pointing at: they stay for the process.
    static NameHandle internName(const char* name);

    // The pools compile takes device objects from; without any, compile refuses (a line).
    void setPools(DeviceObjectPools* pools) { _pools = pools; }
    DeviceObjectPools* getPools() const { return _pools; }

    template <typename ResourceType>
    TypedHandle<ResourceType> create(const NameHandle& name,
                                     const typename ResourceType::Descriptor& desc) {
        if (!canAddNode()) return {};
        auto entry = std::make_unique<ResourceEntry<ResourceType>>(
            name, static_cast<uint16_t>(_virtualResources.size()), desc);
        VirtualResource* resource = entry.get();
        _virtualResources.push_back(std::move(entry));
        return TypedHandle<ResourceType>(createResourceVersion(resource));
    }

    // Runs setup at once and returns the pass data, which stays valid until reset.
    template <typename Data, typename SetupMethod, typename ExecuteMethod>
    Data& addPass(uint16_t insertPoint, const NameHandle& name, SetupMethod&& setup,
                  ExecuteMethod&& execute) {
        using Pass = CallbackPass<Data, std::decay_t<ExecuteMethod>>;
        auto executable = std::make_unique<Pass>(std::forward<ExecuteMethod>(execute));
        Pass* pass = executable.get();
        PassRecord& record = addPassRecord(insertPoint, name, std::move(executable));
        GraphPassBuilder builder(*this, record);
        setup(builder, pass->getData());
        return pass->getData();
    }

    bool hasPass(const NameHandle& name) const;

    void present(const TypedHandle<TextureResource>& input, gfx::Texture* target,
                 bool useMoveSemantic = true);
    void presentByName(const NameHandle& name, gfx::Texture* target, bool useMoveSemantic = true);

    void compile();
    void execute();
    void reset();

    // Blackboard: names handed from stage to stage within one build.
    Handle getBlackboard(const NameHandle& name) const;
    void setBlackboard(const NameHandle& name, const Handle& handle);

    // A new node of the resource at its current version; 0xFFFF when the build is full.
    Handle createResourceVersion(VirtualResource* resource);

    // Null for a handle that names no node of this build.
    ResourceVersion* getResourceNode(const Handle& handle);
    const ResourceVersion* getResourceNode(const Handle& handle) const;

    const std::vector<std::unique_ptr<PassRecord>>& getPasses() const { return _passes; }
    const std::vector<ResourceVersion>& getResourceVersions() const { return _resourceVersions; }
    const std::vector<std::unique_ptr<VirtualResource>>& getVirtualResources() const {
        return _virtualResources;
    }
    const std::vector<std::unique_ptr<PassGroup>>& getPassGroups() const { return _passGroups; }

private:
    PassRecord& addPassRecord(uint16_t insertPoint, const NameHandle& name,
                              std::unique_ptr<Executable> executable);
    bool canAddNode() const;

    void sortPasses();
    void cullPasses();
    void computeLifetimes();
    void mergePasses();
    void assignPassGroupIds();
    void resolveAttachmentOps();
    void buildPassGroups();
    bool canMerge(const PassRecord& head, const PassRecord& candidate) const;
    TargetAttachment* findAttachment(PassRecord& pass, const VirtualResource* resource);
    void requestResources(PassRecord* pass);
    void releaseResources(PassRecord* pass);

    std::vector<std::unique_ptr<PassRecord>> _passes;
    std::vector<ResourceVersion> _resourceVersions;
    std::vector<std::unique_ptr<VirtualResource>> _virtualResources;
    std::vector<std::unique_ptr<PassGroup>> _passGroups;
    std::unordered_map<NameHandle, Handle, NameHandle::Hasher> _blackboard;
    DeviceObjectPools* _pools{nullptr}; // not owned
    bool _mergeEnabled{true};

    // Compile's scratch, kept to reuse its capacity.
    std::vector<Handle::IndexType> _cullStack;
    std::vector<PassRecord*> _group;
    // Records and groups reset emptied, for the next build: a steady frame makes none.
    std::vector<std::unique_ptr<PassRecord>> _sparePasses;
    std::vector<std::unique_ptr<PassGroup>> _spareGroups;
};

template <typename ResourceType>
TypedHandle<ResourceType> GraphPassBuilder::create(const NameHandle& name,
                                                   const typename ResourceType::Descriptor& desc) {
    return _graph.create<ResourceType>(name, desc);
}

} // namespace ks::framegraph
