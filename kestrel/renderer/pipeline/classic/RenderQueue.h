#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/renderer/pipeline/common/UnwrittenGrowthAllocator.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ks::gfx {
class CommandBuffer;
class DescriptorSet;
class Device;
class RenderPass;
class Shader;
} // namespace ks::gfx

namespace ks::scene {
class Pass;
class SubModel;
} // namespace ks::scene

namespace ks::pipeline {

class RenderPipeline;
struct RenderObject;

// A stage's description of one of its render queues, given by scripts in the stage's
// initialise record; the derived stage turns it into a queue when it is activated.
class RenderQueueDesc : public RefCounted {
public:
    RenderQueueDesc() = default;
    RenderQueueDesc(bool transparent, uint32_t mode, std::vector<std::string> stageNames)
        : isTransparent(transparent), sortMode(mode), stages(std::move(stageNames)) {}

    bool isTransparent{false};
    uint32_t sortMode{0};            // 0 front to back, 1 back to front
    std::vector<std::string> stages; // phase names
};

// One draw of a queue: a sub-model drawn with one of its passes.
struct RenderPass {
    uint32_t priority{0}; // the model's
    uint32_t hash{0};     // pass priority, sub-model priority, pass index
    float depth{0.0F};
    uint32_t shaderID{0};
    uint32_t passIndex{0};
    scene::SubModel* subModel{nullptr}; // not owned
};

// A queue's entries in draw order.
using RenderPassList = std::vector<RenderPass, UnwrittenGrowthAllocator<RenderPass>>;

// A non-zero result puts the first entry before the second.
using RenderQueueSortFunc = std::function<int(const RenderPass&, const RenderPass&)>;

struct RenderQueueCreateInfo {
    bool isTransparent{false};
    uint32_t phases{0};
    RenderQueueSortFunc sortFunc;
};

// Groups by pass and sub-model priority, then front to back; close depths by shader.
bool opaqueCompareFn(const RenderPass& a, const RenderPass& b);
// Model priority first, then as the opaque order but back to front.
bool transparentCompareFn(const RenderPass& a, const RenderPass& b);
// The sort function a description's sort mode selects: 1 back to front, anything else opaque.
RenderQueueSortFunc sortFuncForMode(uint32_t sortMode);
// The create info a stage makes of one of its descriptions.
RenderQueueCreateInfo makeRenderQueueCreateInfo(const RenderQueueDesc& desc);

// Records one sub-model drawn with one of its passes: pipeline state, material set, local set
// (drawSet when given, else the sub-model's), input assembler, draw. Nothing without geometry
// or when no pipeline state can be made (the state cache says why).
void recordSubModelDraw(scene::SubModel* subModel, scene::Pass* pass, gfx::Shader* shader,
                        gfx::RenderPass* renderPass, uint32_t subpass,
                        gfx::CommandBuffer* cmdBuffer, gfx::DescriptorSet* drawSet = nullptr);

// Collects the (sub-model, pass) draws of a camera that belong to it, sorts and records them.
// Owned by a stage; entries keep their capacity between cameras. Main thread only.
class RenderQueue final {
public:
    RenderQueue(RenderPipeline* pipeline, RenderQueueCreateInfo info);
    // The shown list may be one of the queue's own members.
    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    void clear() {
        _queue.clear();
        _shown = &_queue;
    }
    // False, and nothing added, for a pass of the other transparency or phases, and for indices
    // past the model's sub-models or the sub-model's passes.
    bool insertRenderPass(const RenderObject& renderObject, uint32_t subModelIdx, uint32_t passIdx);
    // The same for a caller whose loop already holds the object's sub-model and its pass at
    // passIdx (both non-null): the transparency and phase checks and the entry are the same.
    bool insertPass(const RenderObject& renderObject, scene::SubModel* subModel, uint32_t passIdx,
                    const scene::Pass* pass);
    // Whether insertPass takes a pass: its phase shares a bit with the queue's phases and its
    // blending matches the queue's transparency. The pass alone decides.
    bool takesPass(const scene::Pass* pass) const;
    // insertPass's entry for a pass that takesPass accepted, without asking again.
    void appendPass(const RenderObject& renderObject, scene::SubModel* subModel, uint32_t passIdx,
                    const scene::Pass* pass);
    // An entry built by makeRenderPass for a pass that takesPass accepted; inline, as the forward
    // stage appends one per queued draw.
    void append(const RenderPass& entry) {
        ownEntries();
        _queue.push_back(entry);
    }
    // Straight writes for a stage that gathers many entries: room for at least `room` entries
    // after those held, handed out as [first, last) unwritten (the kept capacity costs neither
    // an allocation nor stores). endFill keeps the entries before its end, each of which the
    // caller wrote, and drops the rest; in between the queue is used for nothing else.
    RenderPass* beginFill(size_t room, RenderPass*& last);
    void endFill(const RenderPass* end) { _queue.resize(static_cast<size_t>(end - _queue.data())); }
    // Each frame's sorted order is kept under orderKey (a camera, say: the one whose view the
    // entries are of) and tried first when the next sort under that key has as many entries.
    // The result is the same whatever the key; the key only makes the first guess likelier.
    void sort(const void* orderKey = nullptr);
    // Names the result of the last sort under orderKey while the queue keeps it (never 0), else
    // 0: the engine's own orders keep each key's last result unless a sort of changing entries
    // is waiting to keep them again. Any later sort under the key gives a new name or 0.
    uint64_t keptResult(const void* orderKey) const;
    // Shows that result again, as the sort of the same entries would, when the key's kept result
    // still has this name; false, nothing changed, otherwise.
    bool showKeptResult(const void* orderKey, uint64_t name);
    // Per entry: pipeline state, set 1 (the pass's), set 2 (drawSet when given, else the
    // sub-model's), input assembler, draw.
    void recordCommandBuffer(gfx::Device* device, gfx::RenderPass* renderPass,
                             gfx::CommandBuffer* cmdBuffer, uint32_t subpassIndex = 0,
                             gfx::DescriptorSet* drawSet = nullptr);

    bool empty() const { return _shown->empty(); }
    const RenderPassList& getQueue() const { return *_shown; }
    const RenderQueueCreateInfo& getCreateInfo() const { return _passDesc; }
    RenderPipeline* getPipeline() const { return _pipeline; }

private:
    RenderPipeline* _pipeline{nullptr}; // not owned
    RenderPassList _queue;
    // The entries in draw order: _queue, or after a sort that found the entries of a kept sort
    // again, that sort's kept result, shown as it is instead of copied. _queue then still holds
    // the entries as they came, until a change or a sort takes the shown ones back.
    const RenderPassList* _shown{&_queue};
    RenderPassList _sortBuffer;   // the merge sort's, kept with its capacity
    std::vector<uint32_t> _order; // the keyed sort's entry indices, kept likewise
    std::vector<uint64_t> _items; // its keys beside their indices
    std::vector<uint64_t> _itemsSwap;
    // What the keyed sort kept of the last sort under each of the last few keys: the order of
    // the entries by group and depth, and, where that sort succeeded, its entries before and
    // after (a frame that gives the same entries again gets the same result).
    struct KeptOrder {
        const void* key{nullptr};
        uint64_t lastUse{0};
        bool repeatable{false};
        // After frames that changed, the entries are kept again only some sorts later: copying
        // them costs a changing frame about as much as the check saves a repeating one.
        uint32_t wait{0};
        uint32_t backoff{0};
        uint64_t result{0}; // keptResult's name for output, 0 while output is not the last
        std::vector<uint32_t> order;
        // The keyed sort's buffer under this key: after the sort, the entries as they came, the
        // ones order's indices name, so that a frame whose entries came or went can carry that
        // order over to its own.
        RenderPassList buffer;
        RenderPassList input;
        RenderPassList output;
    };
    static constexpr size_t KEPT_ORDERS = 4;
    std::array<KeptOrder, KEPT_ORDERS> _keptOrders;
    uint64_t _sorts{0};
    // The last name given to a kept result, by any queue: a name is never given twice, so no
    // queue made in another's place answers to a name the other gave.
    static inline uint64_t resultNames = 0;
    RenderQueueCreateInfo _passDesc;

    // Before the entries change or are sorted: the shown ones become the queue's own again.
    void ownEntries() {
        if (_shown != &_queue) [[unlikely]]
            takeShownEntries();
    }
    void takeShownEntries();
    KeptOrder& keptOrder(const void* key);
    template <bool Transparent>
    bool keyedSortKept(const void* orderKey);
    // A short list's sort result under orderKey, copied as the key's kept result.
    void keepShortResult(const void* orderKey);
};

} // namespace ks::pipeline
