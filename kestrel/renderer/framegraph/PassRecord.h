#pragma once

#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/renderer/framegraph/Handle.h"
#include "kestrel/renderer/framegraph/Resource.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace ks::gfx {
class RenderPass;
} // namespace ks::gfx

namespace ks::framegraph {

class FrameGraph;

// What a pass's execute step receives: the realised device objects under the handles the pass
// (and every pass of its device pass) read and wrote, and the active render pass.
// Blocks for the objects a build makes and reset drops (pass callbacks, virtual resources):
// freed blocks wait in per-thread lists by size and serve the next build, so a steady frame
// takes nothing from the heap. Blocks past the largest size class go to the heap directly.
void* takeFrameBlock(size_t size);
void giveFrameBlock(void* block, size_t size) noexcept;

// A stable sort in place for the short lists of a build (passes, attachments): std::stable_sort
// takes a buffer from the heap on every call.
template <typename Iterator, typename Less>
void stableInsertionSort(Iterator first, Iterator last, Less less) {
    for (Iterator it = first; it != last; ++it) {
        std::rotate(std::upper_bound(first, it, *it, less), it, std::next(it));
    }
}

// A pass group's handles and their device objects: a few entries, searched in order.
class HandleTable {
public:
    using value_type = std::pair<Handle, gfx::GFXObject*>;
    using const_iterator = std::vector<value_type>::const_iterator;

    const_iterator begin() const { return _entries.begin(); }
    const_iterator end() const { return _entries.end(); }
    const_iterator find(const Handle& handle) const {
        return std::find_if(_entries.begin(), _entries.end(),
                            [&](const value_type& entry) { return entry.first == handle; });
    }
    size_t count(const Handle& handle) const { return find(handle) == end() ? 0 : 1; }
    // An existing entry is kept.
    void emplace(const Handle& handle, gfx::GFXObject* object) {
        if (count(handle) == 0) _entries.emplace_back(handle, object);
    }
    size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    void clear() { _entries.clear(); }

private:
    std::vector<value_type> _entries;
};

class PassResources {
public:
    template <typename ResourceType>
    typename ResourceType::DeviceResource* getRead(const TypedHandle<ResourceType>& handle) const {
        return lookup<ResourceType>(reads, handle);
    }
    template <typename ResourceType>
    typename ResourceType::DeviceResource* getWrite(const TypedHandle<ResourceType>& handle) const {
        return lookup<ResourceType>(writes, handle);
    }
    gfx::RenderPass* getRenderPass() const { return renderPass; }
    uint32_t getSubpassIndex() const { return subpassIndex; }

    using Table = HandleTable;
    Table reads;
    Table writes;
    gfx::RenderPass* renderPass{nullptr};
    uint32_t subpassIndex{0};

private:
    template <typename ResourceType>
    static typename ResourceType::DeviceResource* lookup(const Table& table, Handle handle) {
        const auto found = table.find(handle);
        return found == table.end()
                   ? nullptr
                   : static_cast<typename ResourceType::DeviceResource*>(found->second);
    }
};

// The executable part of a pass.
class Executable {
public:
    virtual ~Executable() = default;
    static void* operator new(size_t size) { return takeFrameBlock(size); }
    static void operator delete(void* block, size_t size) { giveFrameBlock(block, size); }
    virtual void execute(const PassResources& resources) = 0;
};

// Pass data and the execute callable in one allocation.
template <typename Data, typename ExecuteMethod>
class CallbackPass final : public Executable {
public:
    explicit CallbackPass(ExecuteMethod&& execute) : _execute(std::move(execute)) {}
    explicit CallbackPass(const ExecuteMethod& execute) : _execute(execute) {}

    void execute(const PassResources& resources) override { _execute(_data, resources); }
    Data& getData() { return _data; }

private:
    Data _data;
    ExecuteMethod _execute;
};

// One render target written by a pass.
struct TargetAttachment {
    // 0 is colour; any other value is the depth-stencil attachment (stages use 3).
    enum class Usage : uint8_t {
        COLOR = 0,
        DEPTH = 1,
        STENCIL = 2,
        DEPTH_STENCIL = 3,
    };
    static constexpr uint8_t AUTO_SLOT = 0xFF;
    static constexpr uint8_t COLOR_SLOT_COUNT = 13;
    static constexpr uint8_t DEPTH_STENCIL_SLOT_BASE = 12;

    struct Descriptor {
        Usage usage{Usage::COLOR};
        uint8_t slot{AUTO_SLOT}; // colour slot 0 to 12; ignored for depth-stencil
        uint8_t writeMask{0xFF};
        gfx::LoadOp loadOp{gfx::LoadOp::CLEAR};
        gfx::Color clearColor;
        float clearDepth{1.0F};
        uint32_t clearStencil{0}; // only the low 8 bits reach the device
        gfx::AccessFlagBit beginAccesses{gfx::AccessFlagBit::NONE};
        gfx::AccessFlagBit endAccesses{gfx::AccessFlagBit::NONE};
    };

    Handle textureHandle;
    Descriptor desc;
    gfx::StoreOp storeOp{gfx::StoreOp::DISCARD};
};

// The graph's record of one pass; lives from addPass to the graph's reset.
class PassRecord {
public:
    PassRecord(uint16_t insertPoint, const NameHandle& name, uint16_t id,
               std::unique_ptr<Executable> executable);
    ~PassRecord();
    PassRecord(const PassRecord&) = delete;
    PassRecord& operator=(const PassRecord&) = delete;

    // Starts the record over for a pass of a later build, as if just made; its lists keep
    // their storage.
    void reuse(uint16_t insertPoint, const NameHandle& name, uint16_t id,
               std::unique_ptr<Executable> executable);

    // A new version of the handle's resource written by this pass; 0xFFFF when refused.
    Handle write(FrameGraph& graph, const Handle& handle);
    void addTargetAttachment(TargetAttachment attachment);

    std::unique_ptr<Executable> executable;
    std::vector<Handle> reads;
    std::vector<Handle> writes;
    std::vector<TargetAttachment> attachments;
    std::vector<VirtualResource*> requestList;
    std::vector<VirtualResource*> releaseList;
    NameHandle name;
    uint32_t refCount{0};
    PassRecord* next{nullptr};
    uint16_t usedSlotMask{0};
    uint16_t id{0};
    uint16_t passGroupId{0};
    uint16_t insertPoint{0};
    bool sideEffect{false};
    bool subpass{false};
    bool subpassEnd{false};
    bool hasClearAttachment{false};
    bool clearSkippable{false};
    bool customViewport{false};
    gfx::Viewport viewport;
    gfx::Rect scissor;
};

} // namespace ks::framegraph
