#include "kestrel/renderer/pipeline/classic/forward/ForwardStage.h"

#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/AdditiveLightQueue.h"
#include "kestrel/renderer/pipeline/classic/MaskedCompare.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/PlanarShadowQueue.h"
#include "kestrel/renderer/pipeline/classic/RenderInstancedQueue.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/RenderQueueEntry.h"
#include "kestrel/renderer/pipeline/classic/UIPhase.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace ks::pipeline {

namespace {

constexpr uint16_t FORWARD_INSERT_POINT = 100;
constexpr uint32_t NO_PASS_ID = 0xFFFFFFFFU;
constexpr uint32_t CLEAR_COLOR = 0x1;
constexpr uint32_t CLEAR_DEPTH = 0x2;
constexpr uint32_t CLEAR_STENCIL = 0x4;
constexpr uint32_t CLEAR_SKYBOX = 0x8;

const framegraph::NameHandle& forwardPassName() {
    static const framegraph::NameHandle name = framegraph::FrameGraph::internName("forwardPass");
    return name;
}

struct ForwardData {
    ForwardStage* stage{nullptr};
    scene::Camera* camera{nullptr};
    uint32_t cameraOffset{0};
    RenderPipeline* pipeline{nullptr};
    framegraph::TypedHandle<framegraph::TextureResource> outputTex;
    framegraph::TypedHandle<framegraph::TextureResource> depth;
};

// What becomes of a pass's draws: a bit per queue taking them, or one of the two flags.
constexpr uint32_t INSTANCED = 1U << 31U; // beside at most 31 queue bits
constexpr uint32_t MANY_QUEUES = 1U << 30U;
constexpr uint32_t FILLED_QUEUES = 30;

uint32_t passTakers(const std::vector<std::unique_ptr<RenderQueue>>& queues, uint32_t phaseID,
                    const scene::Pass* pass) {
    if (!pass || pass->getPhase() != phaseID || pass->getPassID() != NO_PASS_ID) return 0U;
    if (pass->getBatchingScheme() == 1) return INSTANCED;
    if (queues.size() > FILLED_QUEUES) return MANY_QUEUES;
    uint32_t bits = 0;
    for (size_t q = 0; q != queues.size(); ++q) {
        if (queues[q]->takesPass(pass)) bits |= 1U << q;
    }
    return bits;
}

// Whether two object lists hold the same models at the same depths (by their bits), two objects
// a record, the padding after each depth masked off.
bool sameObjects(const RenderObjectList& a, const RenderObjectList& b) {
    static_assert(sizeof(RenderObject) == 16 && offsetof(RenderObject, model) == 8);
    if (a.size() != b.size()) return false;
    // The depth's four bytes (little-endian) and the model, of each object of a pair.
    static constexpr uint64_t MASK[4] = {0xFFFFFFFFU, ~uint64_t{0}, 0xFFFFFFFFU, ~uint64_t{0}};
    const auto* x = reinterpret_cast<const unsigned char*>(a.data());
    const auto* y = reinterpret_cast<const unsigned char*>(b.data());
    const size_t count = a.size();
    if (!detail::sameMaskedRecords(x, y, count / 2, MASK)) return false;
    if (count % 2 == 0) return true;
    // The last object alone.
    uint64_t u[2];
    uint64_t v[2];
    std::memcpy(u, x + (count - 1) * 16, 16);
    std::memcpy(v, y + (count - 1) * 16, 16);
    return (((u[0] ^ v[0]) & MASK[0]) | ((u[1] ^ v[1]) & MASK[1])) == 0;
}

} // namespace

// The queue entries of a camera's frame are a function of its objects (models and depths), of
// what each model's sub-models hold (Model::getQueueEpoch, Pass::getListsEpoch) and of what
// each pass answers (its phase, pass id, batching, blending and priority, which scripts may
// also write through views: those are asked again). A camera whose frame repeats all of them
// is shown the queues' kept results of its last frame.
struct ForwardStage::KeptDispenses {
    struct PassAnswer {
        const scene::Pass* pass;
        uint32_t takers;
        uint32_t passBits;
    };
    struct Kept {
        const void* camera{nullptr};
        uint64_t lastUse{0};
        bool valid{false};
        // After frames whose objects changed, the objects are kept again only some frames
        // later: the copy costs a changing frame about what the check saves a repeating one.
        uint32_t wait{0};
        uint32_t backoff{0};
        uint64_t listsEpoch{0};
        uint64_t queueEpoch{0};
        RenderObjectList objects;
        std::vector<PassAnswer> passes; // each pass asked, once
        std::vector<uint64_t> results;  // each queue's kept result
    };
    static constexpr size_t CAMERAS = 4;
    // The distinct passes one frame may ask about and still be kept; the table twice as large.
    static constexpr uint32_t MAX_PASSES = 64;
    static constexpr uint32_t SEEN_SLOTS = 2 * MAX_PASSES;
    std::array<Kept, CAMERAS> kept;
    uint64_t uses{0};

    using Queues = std::vector<std::unique_ptr<RenderQueue>>;
    // Shows the camera's kept queue results when its frame reads what the kept one read.
    static bool show(Kept& kept, const Queues& queues, uint32_t phaseID,
                     const RenderObjectList& objects);

    Kept& of(const void* camera) {
        ++uses;
        Kept* oldest = &kept[0];
        for (Kept& entry : kept) {
            if (entry.camera == camera && entry.lastUse != 0) {
                entry.lastUse = uses;
                return entry;
            }
            if (entry.lastUse < oldest->lastUse) oldest = &entry;
        }
        oldest->camera = camera;
        oldest->lastUse = uses;
        oldest->valid = false;
        oldest->wait = 0;
        oldest->backoff = 0;
        return *oldest;
    }
};

// What dispensing reads of each model beside its depth: the model's priority and, per pass of
// its sub-models, the sub-model, the pass, its shader and the sub-model's part of the hash, in
// the order the lists give them, each draw's as its queue entry but for the depth and the
// pass's part of the hash. It is a function of the lists and priorities alone, so it
// holds while Pass::getListsEpoch and Model::getQueueEpoch stay (a model made in a freed one's
// place moves the queue epoch). The passes' own answers are asked every frame. A frame streams
// these packed records where it would walk from each model through its sub-model list to every
// sub-model: the models' records lie in the order they were first met, which is the scene's
// order the culled objects come in, so each object's record is found a few steps after the
// last one's; an open table of their places finds the others. When the objects stop coming in
// that order (the octree switched on or off, models moved between its cells), the records are
// laid out again in the order of the next frame, or every frame would look most of them up.
struct ForwardStage::ModelDraws {
    struct Draw {
        RenderPass entry;  // depth 0, the hash without the pass's part
        scene::Pass* pass; // never null: null passes take no queue
    };
    // An entry's first 16 bytes as lanes: priority, hash, depth, shader id.
    using Lanes = uint32_t __attribute__((vector_size(16)));
    // The lanes a draw's entry takes from its object and pass: the depth and the pass's part.
    static Lanes addedLanes(float depth, uint32_t passBits) {
        uint32_t depthBits = 0;
        std::memcpy(&depthBits, &depth, sizeof(depthBits));
        return Lanes{0, passBits, depthBits, 0};
    }
    // writeRenderPass's entry from a draw: the two parts that change added to its entry in one
    // vector step, and the entry written in two stores rather than a store per field.
    [[gnu::always_inline]] static void write(RenderPass& out, const Draw& draw, Lanes added) {
        static_assert(sizeof(RenderPass) == 32 && offsetof(RenderPass, hash) == 4 &&
                      offsetof(RenderPass, depth) == 8);
        Lanes head;
        std::memcpy(&head, &draw.entry, sizeof(head));
        head |= added;
        auto* bytes = reinterpret_cast<unsigned char*>(&out);
        std::memcpy(bytes, &head, sizeof(head));
        std::memcpy(bytes + sizeof(head),
                    reinterpret_cast<const unsigned char*>(&draw.entry) + sizeof(head),
                    sizeof(RenderPass) - sizeof(head));
    }
    [[gnu::always_inline]] static void write(RenderPass& out, const Draw& draw, float depth,
                                             uint32_t passBits) {
        write(out, draw, addedLanes(depth, passBits));
    }
    struct Model {
        const scene::Model* model;
        uint32_t first; // its draws
        uint32_t count;
    };
    std::vector<Model> models; // in the order first met
    std::vector<Draw> draws;
    uint64_t listsEpoch{~uint64_t{0}};
    uint64_t queueEpoch{~uint64_t{0}};

    // Objects of the last dispense whose records lay off the walk's order (found by address).
    uint32_t strays{0};

    // Forgets every model unless both epochs are the ones the records were made at and no new
    // layout is due; with frame caches off, always (a frame then reads the lists).
    void validate(bool caching) {
        strays = 0;
        const uint64_t lists = scene::Pass::getListsEpoch();
        const uint64_t queue = scene::Model::getQueueEpoch();
        if (caching && lists == listsEpoch && queue == queueEpoch && !places.empty() && !relayout) {
            return;
        }
        relayout = false;
        listsEpoch = caching ? lists : ~uint64_t{0};
        queueEpoch = caching ? queue : ~uint64_t{0};
        if (places.empty()) places.resize(MIN_PLACES, NO_PLACE);
        if (!models.empty()) std::fill(places.begin(), places.end(), NO_PLACE);
        models.clear();
        draws.clear();
    }

    // A walk over a list of objects holds the records' places and its place among them in
    // registers: the entries it writes hold pointers, which the compiler must otherwise take to
    // write over the records' own, reading them again for every object.
    struct Cursor {
        const Model* models;
        size_t count;
        const Draw* draws;
        size_t next; // where the record after the last one found lies
    };
    Cursor begin() const { return {models.data(), models.size(), draws.data(), 0}; }

    // The model's record, made now if it has none. For the objects of one list in turn.
    [[gnu::always_inline]] const Model& of(Cursor& cursor, const scene::Model* model) {
        // The models the camera does not see leave short gaps.
        const size_t end = std::min(cursor.count, cursor.next + LOOK_AHEAD);
        size_t at = cursor.next;
        while (at < end && cursor.models[at].model != model) ++at;
        if (at == end) [[unlikely]] {
            at = find(model);
            // A record made now may have moved them all.
            cursor.models = models.data();
            cursor.count = models.size();
            cursor.draws = draws.data();
        }
        cursor.next = at + 1;
        return cursor.models[at];
    }

    // Where a dispense stands: the objects left, the draws of the current object left, and the
    // pass last asked with its part of the hash and the one queue's place and end taking it
    // (both null when no single queue does).
    struct Run {
        const RenderObject* object; // the next object to look up
        const RenderObject* end;
        Cursor cursor;
        const RenderObject* current{nullptr}; // the one the draws left are of
        const Draw* draw{nullptr};
        const Draw* drawEnd{nullptr};
        const scene::Pass* askedPass{nullptr};
        uint32_t passBits{0};
        RenderPass* at{nullptr};
        RenderPass* last{nullptr};
    };

    // Writes the entries of the run's draws while each takes the pass last asked, its queue has
    // room and each object's record lies a few places ahead; stops at the first that needs more
    // (the caller does that step, then runs again). Out of line and without calls, so that all
    // it carries from object to object stays in registers: with the calls of the other steps
    // beside it, the compiler keeps some of it in memory, each object waiting on the last's
    // stores.
    [[gnu::noinline]] static void run(Run& state) {
        // The pass, its part of the hash and the room's end hold for the whole run; the places
        // are pointers, so that each step is a compare and an add.
        const scene::Pass* const askedPass = state.askedPass;
        const uint32_t passBits = state.passBits;
        RenderPass* const last = state.last;
        const Model* const models = state.cursor.models;
        const Model* const modelsEnd = models + state.cursor.count;
        const Draw* const draws = state.cursor.draws;
        const RenderObject* const end = state.end;
        const RenderObject* object = state.object;
        const RenderObject* current = state.current;
        const Model* next = models + state.cursor.next;
        const Draw* draw = state.draw;
        const Draw* drawEnd = state.drawEnd;
        RenderPass* at = state.at;
        for (;;) {
            if (draw != drawEnd) {
                // The object's depth and the pass's part, added to each of its draws' entries.
                const Lanes added = addedLanes(current->depth, passBits);
                for (; draw != drawEnd; ++draw) {
                    if (draw->pass != askedPass || at == last) break;
                    write(*at++, *draw, added);
                }
                if (draw != drawEnd) break; // the caller takes this draw
            }
            if (object == end) break;
            const scene::Model* model = object->model;
            const Model* found = next;
            // Mostly the next record; models the camera does not see leave short gaps.
            if (found == modelsEnd || found->model != model) [[unlikely]] {
                const Model* const stop = modelsEnd - next > static_cast<ptrdiff_t>(LOOK_AHEAD)
                                              ? next + LOOK_AHEAD
                                              : modelsEnd;
                while (found != stop && found->model != model) ++found;
                if (found == stop) break; // the caller finds or makes its record
            }
            next = found + 1;
            current = object++;
            draw = draws + found->first;
            drawEnd = draw + found->count;
        }
        state.object = object;
        state.current = current;
        state.cursor.next = static_cast<size_t>(next - models);
        state.draw = draw;
        state.drawEnd = drawEnd;
        state.at = at;
    }

    // After a dispense of `objectCount` objects: with an eighth of them or more met off the
    // records' order, the next dispense lays the records out again (a look-up off the order,
    // paid every frame, costs about what making the record again costs once). Orders that keep
    // changing (two cameras whose walks differ) would make a new layout every frame and gain
    // nothing by it: each new layout waits twice as many dispenses as the last, up to MAX_WAIT.
    void settle(size_t objectCount) {
        if (wait != 0) --wait;
        if (strays < MIN_STRAYS || size_t{strays} * 8 < objectCount || wait != 0) return;
        relayout = true;
        backoff = std::min(std::max(backoff * 2, 1U), MAX_WAIT);
        wait = backoff;
    }

private:
    static constexpr size_t MIN_PLACES = 64;
    static constexpr size_t LOOK_AHEAD = 4;
    static constexpr uint32_t NO_PLACE = ~0U;
    static constexpr uint32_t MIN_STRAYS = 16; // fewer cost less than laying out again
    static constexpr uint32_t MAX_WAIT = 64;
    std::vector<uint32_t> places; // indices into models, a power of two, at most half full
    bool relayout{false};
    uint32_t wait{0};    // dispenses before the next new layout may come
    uint32_t backoff{0}; // the wait the last new layout set

    static size_t hashOf(const scene::Model* model) {
        const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(model));
        return static_cast<size_t>(((address >> 4U) * 0x9E3779B97F4A7C15ULL) >> 32U);
    }

    // The index of the model's record, made now if it has none.
    [[gnu::noinline]] size_t find(const scene::Model* model) {
        const size_t mask = places.size() - 1;
        size_t at = hashOf(model) & mask;
        for (; places[at] != NO_PLACE; at = (at + 1) & mask) {
            if (models[places[at]].model == model) {
                ++strays;
                return places[at];
            }
        }
        add(model);
        return models.size() - 1;
    }

    void add(const scene::Model* model) {
        if ((models.size() + 1) * 2 > places.size()) grow();
        const size_t mask = places.size() - 1;
        size_t at = hashOf(model) & mask;
        while (places[at] != NO_PLACE) at = (at + 1) & mask;
        places[at] = static_cast<uint32_t>(models.size());
        Model& added = models.emplace_back(Model{model, static_cast<uint32_t>(draws.size()), 0});
        const uint32_t priority = model->getPriority();
        for (const auto& held : model->getSubModels()) {
            scene::SubModel* subModel = held.get();
            if (!subModel) continue;
            const uint32_t subBits = subModelHashBits(subModel);
            const auto& passes = subModel->getPasses();
            const uint32_t count = passes ? static_cast<uint32_t>(passes->size()) : 0;
            for (uint32_t j = 0; j < count; ++j) {
                scene::Pass* pass = (*passes)[j].get();
                if (!pass) continue;
                const auto shaderID =
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(subModel->getShader(j)));
                Draw& draw = draws.emplace_back();
                writeRenderPass(draw.entry, 0.0F, priority, subModel, j, 0, subBits, shaderID);
                draw.pass = pass;
            }
        }
        added.count = static_cast<uint32_t>(draws.size()) - added.first;
    }

    void grow() {
        places.assign(places.size() * 2, NO_PLACE);
        const size_t mask = places.size() - 1;
        for (size_t i = 0; i != models.size(); ++i) {
            size_t at = hashOf(models[i].model) & mask;
            while (places[at] != NO_PLACE) at = (at + 1) & mask;
            places[at] = static_cast<uint32_t>(i);
        }
    }
};

ForwardStage::ForwardStage()
    : _instancedQueue(new RenderInstancedQueue()),
      _uiPhase(std::make_unique<UIPhase>()),
      _kept(std::make_unique<KeptDispenses>()),
      _modelDraws(std::make_unique<ModelDraws>()) {}

ForwardStage::~ForwardStage() = default;

uint32_t ForwardStage::getOutOfOrderLookups() const { return _modelDraws->strays; }

RenderStageInfo& ForwardStage::getInitializeInfo() {
    static RenderStageInfo info = [] {
        RenderStageInfo result{"ForwardStage", 10, 0, {}};
        IntrusivePtr<RenderQueueDesc> opaque(new RenderQueueDesc(false, 0, {"default"}));
        IntrusivePtr<RenderQueueDesc> transparent(
            new RenderQueueDesc(true, 1, {"default", "planarShadow"}));
        result.renderQueues = {opaque, transparent};
        return result;
    }();
    return info;
}

bool ForwardStage::initialize(const RenderStageInfo& info) {
    RenderStage::initialize(info);
    _renderQueueDescriptions = info.renderQueues;
    _phaseID = getPhaseBit("default");
    return true;
}

void ForwardStage::activate(RenderPipeline* pipeline, RenderFlow* flow) {
    RenderStage::activate(pipeline, flow);
    for (const auto& desc : _renderQueueDescriptions) {
        if (!desc) continue;
        _renderQueues.push_back(
            std::make_unique<RenderQueue>(pipeline, makeRenderQueueCreateInfo(*desc)));
    }
    _additiveLightQueue = std::make_unique<AdditiveLightQueue>(pipeline);
    _planarShadowQueue = std::make_unique<PlanarShadowQueue>(pipeline);
    _uiPhase->activate(pipeline);
}

void ForwardStage::destroy() {
    _additiveLightQueue.reset();
    if (_planarShadowQueue) {
        _planarShadowQueue->destroy();
        _planarShadowQueue.reset();
    }
    if (_instancedQueue) _instancedQueue->clear();
    RenderStage::destroy();
}

void ForwardStage::dispenseRenderObject2Queues(const scene::Camera* camera) {
    if (!_pipeline->isRenderQueueReset()) return;
    _instancedQueue->clear();
    for (auto& queue : _renderQueues) queue->clear();

    const RenderObjectList& objects = _pipeline->getPipelineSceneData()->getRenderObjects();
    // With frame caches off, the camera's kept results are neither shown nor touched.
    const bool caching = scene::Pass::frameCachesEnabled();
    std::optional<KeptDispenses::Kept> unkept;
    KeptDispenses::Kept& kept = caching ? _kept->of(camera) : unkept.emplace();
    if (caching && KeptDispenses::show(kept, _renderQueues, _phaseID, objects)) {
        _instancedQueue->sort();
        return;
    }
    // This frame is kept unless a changing camera's wait runs; the epochs as the fill reads.
    bool keeping = caching && kept.wait == 0;
    if (caching && !keeping) --kept.wait;
    kept.valid = false;
    kept.passes.clear();
    const uint64_t listsEpoch = scene::Pass::getListsEpoch();
    const uint64_t queueEpoch = scene::Model::getQueueEpoch();
    // The passes asked about, each once: a small open table of their addresses.
    std::array<const scene::Pass*, KeptDispenses::SEEN_SLOTS> seen{};
    bool seenNull = false;
    const auto note = [&](const scene::Pass* pass, uint32_t takers, uint32_t passBits) {
        // Instanced draws merge into their buffers as they are dispensed: never shown again.
        if (takers == INSTANCED || kept.passes.size() == KeptDispenses::MAX_PASSES) {
            keeping = false;
            return;
        }
        if (!pass) {
            if (seenNull) return;
            seenNull = true;
        } else {
            const auto address = reinterpret_cast<uintptr_t>(pass);
            uint32_t slot = static_cast<uint32_t>((address >> 4U) * 0x9E3779B1U) &
                            (KeptDispenses::SEEN_SLOTS - 1);
            while (seen[slot] != nullptr) {
                if (seen[slot] == pass) return;
                slot = (slot + 1) & (KeptDispenses::SEEN_SLOTS - 1);
            }
            seen[slot] = pass;
        }
        kept.passes.push_back({pass, takers, passBits});
    };
    // What becomes of a pass depends on the pass alone (the stage's filter, instancing, which
    // queues take it), and neighbouring objects mostly share theirs: it is asked again only when
    // the pass changes, and the loop keeps the answer in registers.
    const size_t queueCount = _renderQueues.size();
    constexpr uint32_t NO_QUEUE = 0xFFFFFFFFU;
    // Entries are written straight into the queues' storage, room made a block at a time. The
    // one queue a pass goes to has its place and end in the loop's registers (both null for a
    // pass that no single queue takes); the others wait here. Nothing the loop keeps in
    // registers is seen by the out-of-line helpers, so their stores cannot make it reload.
    constexpr size_t FILL_BLOCK = 256;
    std::array<RenderPass*, FILLED_QUEUES> fillAt{};
    std::array<RenderPass*, FILLED_QUEUES> fillLast{};
    const auto makeRoom = [&](uint32_t q) __attribute__((noinline)) {
        if (fillAt[q]) _renderQueues[q]->endFill(fillAt[q]);
        fillAt[q] = _renderQueues[q]->beginFill(FILL_BLOCK, fillLast[q]);
    };
    struct Answer {
        uint32_t takers;    // a bit per queue, or one of the two flags
        uint32_t passBits;  // the pass's part of the entries' hash
        uint32_t onlyQueue; // the one queue taking the pass, if one
        RenderPass* at;     // its place and end
        RenderPass* last;
    };
    // A new pass: the place of the one queue goes back to its slot, and the new answer is taken.
    const auto askAgain = [&](const scene::Pass* pass, uint32_t onlyQueue, RenderPass* at)
        __attribute__((noinline)) {
        if (onlyQueue != NO_QUEUE) fillAt[onlyQueue] = at;
        Answer answer{passTakers(_renderQueues, _phaseID, pass), pass ? passHashBits(pass) : 0,
                      NO_QUEUE, nullptr, nullptr};
        if (keeping) note(pass, answer.takers, answer.passBits);
        const uint32_t bits = answer.takers;
        if ((bits & (INSTANCED | MANY_QUEUES)) == 0 && std::has_single_bit(bits)) {
            answer.onlyQueue = static_cast<uint32_t>(std::countr_zero(bits));
            if (!fillAt[answer.onlyQueue]) makeRoom(answer.onlyQueue);
            answer.at = fillAt[answer.onlyQueue];
            answer.last = fillLast[answer.onlyQueue];
        }
        return answer;
    };
    const auto moreRoom = [&](uint32_t q, RenderPass * at) __attribute__((noinline)) {
        fillAt[q] = at;
        makeRoom(q);
        return std::pair<RenderPass*, RenderPass*>{fillAt[q], fillLast[q]};
    };
    // The rare answers: instancing, more queues than bits, several queues.
    const auto other = [&](uint32_t takers, const RenderObject& ro, const ModelDraws::Draw& draw)
        __attribute__((noinline)) {
        scene::SubModel* subModel = draw.entry.subModel;
        const uint32_t j = draw.entry.passIndex;
        scene::Pass* pass = draw.pass;
        if (takers == INSTANCED) {
            InstancedBuffer* buffer = pass->getInstancedBuffer();
            if (!buffer) return;
            buffer->merge(subModel, j);
            _instancedQueue->add(buffer);
            return;
        }
        if (takers == MANY_QUEUES) {
            for (auto& queue : _renderQueues) queue->insertPass(ro, subModel, j, pass);
            return;
        }
        RenderPass entry;
        ModelDraws::write(entry, draw, ro.depth, passHashBits(pass));
        for (uint32_t bits = takers; bits != 0; bits &= bits - 1) {
            const auto q = static_cast<uint32_t>(std::countr_zero(bits));
            if (fillAt[q] == fillLast[q]) makeRoom(q);
            *fillAt[q]++ = entry;
        }
    };
    const scene::Pass* askedPass = nullptr;
    Answer answer{0, 0, NO_QUEUE, nullptr, nullptr};
    const auto visit = [&](const RenderObject& ro, const ModelDraws::Draw& draw)
        __attribute__((always_inline)) {
        scene::Pass* pass = draw.pass;
        if (pass != askedPass) {
            askedPass = pass;
            answer = askAgain(pass, answer.onlyQueue, answer.at);
        }
        if (answer.at == answer.last) {
            if (answer.onlyQueue == NO_QUEUE) {
                if (answer.takers != 0) other(answer.takers, ro, draw);
                return;
            }
            std::tie(answer.at, answer.last) = moreRoom(answer.onlyQueue, answer.at);
        }
        // makeRenderPass's entry, its pass part taken once per pass.
        ModelDraws::write(*answer.at++, draw, ro.depth, answer.passBits);
    };
    ModelDraws& table = *_modelDraws;
    table.validate(caching);
    ModelDraws::Run run{objects.data(), objects.data() + objects.size(), table.begin()};
    for (;;) {
        // The plain steps, then the one after them that needs more, in the same order.
        ModelDraws::run(run);
        if (run.draw != run.drawEnd) {
            answer.at = run.at;
            visit(*run.current, *run.draw++);
            run.askedPass = askedPass;
            run.passBits = answer.passBits;
            run.at = answer.at;
            run.last = answer.last;
            continue;
        }
        if (run.object == run.end) break;
        const ModelDraws::Model& held = table.of(run.cursor, run.object->model);
        run.current = run.object++;
        run.draw = run.cursor.draws + held.first;
        run.drawEnd = run.draw + held.count;
    }
    table.settle(objects.size());
    answer.at = run.at;
    if (answer.onlyQueue != NO_QUEUE) fillAt[answer.onlyQueue] = answer.at;
    for (uint32_t q = 0; q != FILLED_QUEUES && q != queueCount; ++q) {
        if (fillAt[q]) _renderQueues[q]->endFill(fillAt[q]);
    }

    _instancedQueue->sort();
    // Sorted under the camera: its frames repeat, another camera's need not.
    for (auto& queue : _renderQueues) queue->sort(camera);
    if (!keeping) return;
    kept.results.resize(queueCount);
    for (size_t q = 0; q != queueCount; ++q) {
        kept.results[q] = _renderQueues[q]->keptResult(camera);
        if (kept.results[q] == 0) return; // the queue waits before keeping again
    }
    kept.objects.resize(objects.size());
    std::copy(objects.begin(), objects.end(), kept.objects.begin());
    kept.listsEpoch = listsEpoch;
    kept.queueEpoch = queueEpoch;
    kept.valid = true;
}

bool ForwardStage::KeptDispenses::show(Kept& kept, const Queues& queues, uint32_t phaseID,
                                       const RenderObjectList& objects) {
    if (!kept.valid) return false;
    kept.valid = false;
    // The epochs first: while they stay, every pass kept is still held by a list of a model.
    if (kept.listsEpoch != scene::Pass::getListsEpoch() ||
        kept.queueEpoch != scene::Model::getQueueEpoch() || kept.results.size() != queues.size())
        return false;
    if (!sameObjects(objects, kept.objects)) {
        constexpr uint32_t MAX_BACKOFF = 16;
        kept.backoff = std::min(std::max(kept.backoff * 2, 1U), MAX_BACKOFF);
        kept.wait = kept.backoff;
        return false;
    }
    for (const PassAnswer& answer : kept.passes) {
        const scene::Pass* pass = answer.pass;
        if (passTakers(queues, phaseID, pass) != answer.takers ||
            (pass ? passHashBits(pass) : 0) != answer.passBits)
            return false;
    }
    for (size_t q = 0; q != queues.size(); ++q) {
        if (queues[q]->keptResult(kept.camera) != kept.results[q]) return false;
    }
    for (size_t q = 0; q != queues.size(); ++q) {
        queues[q]->showKeptResult(kept.camera, kept.results[q]);
    }
    kept.backoff = 0;
    kept.valid = true;
    return true;
}

void ForwardStage::render(scene::Camera* camera) {
    if (!_pipeline || !camera) return;
    auto& commandBuffers = _pipeline->getCommandBuffers();
    PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    const scene::RenderWindow* window = camera->getWindow();
    if (commandBuffers.empty() || !sceneData || !window) return;
    gfx::CommandBuffer* cmdBuffer = commandBuffers[0];

    _renderArea = RenderPipeline::getRenderArea(camera);
    dispenseRenderObject2Queues(camera);

    _pipeline->getPipelineUBO()->updateShadowBlock(camera);
    _instancedQueue->uploadBuffers(cmdBuffer);
    _additiveLightQueue->gatherLightPasses(camera, cmdBuffer);
    _planarShadowQueue->gatherShadowPasses(camera, cmdBuffer);

    const uint32_t cameraOffset = _pipeline->getPipelineUBO()->getCameraBlockOffset();
    const float shadingScale = sceneData->getShadingScale();
    const auto width = static_cast<uint32_t>(static_cast<float>(window->getWidth()) * shadingScale);
    const auto height =
        static_cast<uint32_t>(static_cast<float>(window->getHeight()) * shadingScale);
    const uint32_t clearFlags = camera->getClearFlag();
    RenderPipeline* pipeline = _pipeline;

    auto setup = [&](framegraph::GraphPassBuilder& builder, ForwardData& data) {
        data.stage = this;
        data.camera = camera;
        data.cameraOffset = cameraOffset;
        data.pipeline = pipeline;

        const gfx::Color& cameraColor = camera->getClearColor();
        if ((clearFlags & CLEAR_COLOR) != 0) {
            clearColors[0].x = cameraColor.x;
            clearColors[0].y = cameraColor.y;
            clearColors[0].z = cameraColor.z;
        }
        clearColors[0].w = cameraColor.w;

        auto colorUsage = gfx::TextureUsageBit::COLOR_ATTACHMENT;
        if (shadingScale != 1.0F) colorUsage |= gfx::TextureUsageBit::TRANSFER_SRC;
        const gfx::Format colorFormat =
            sceneData->isHDR() ? gfx::Format::RGBA16F : gfx::Format::RGBA8;
        data.outputTex = builder.create<framegraph::TextureResource>(
            RenderPipeline::fgStrHandleOutColorTexture,
            gfx::texture2DInfo(colorUsage, colorFormat, width, height));
        framegraph::TargetAttachment::Descriptor color;
        color.usage = framegraph::TargetAttachment::Usage::COLOR;
        color.loadOp = (clearFlags & CLEAR_COLOR) != 0    ? gfx::LoadOp::CLEAR
                       : (clearFlags & CLEAR_SKYBOX) != 0 ? gfx::LoadOp::DISCARD
                                                          : gfx::LoadOp::LOAD;
        color.clearColor = clearColors[0];
        color.clearDepth = 1.0F;
        color.clearStencil = 0;
        color.beginAccesses = gfx::AccessFlagBit::COLOR_ATTACHMENT_WRITE;
        color.endAccesses = gfx::AccessFlagBit::COLOR_ATTACHMENT_WRITE;
        data.outputTex = builder.write(data.outputTex, color);
        builder.storeBlackboard(RenderPipeline::fgStrHandleOutColorTexture, data.outputTex);

        data.depth = builder.create<framegraph::TextureResource>(
            RenderPipeline::fgStrHandleOutDepthTexture,
            gfx::texture2DInfo(gfx::TextureUsageBit::DEPTH_STENCIL_ATTACHMENT,
                               gfx::Format::DEPTH_STENCIL, width, height));
        framegraph::TargetAttachment::Descriptor depth;
        depth.usage = framegraph::TargetAttachment::Usage::DEPTH_STENCIL;
        const bool clearDepthStencil =
            (clearFlags & (CLEAR_DEPTH | CLEAR_STENCIL)) == (CLEAR_DEPTH | CLEAR_STENCIL);
        depth.loadOp = clearDepthStencil ? gfx::LoadOp::CLEAR : gfx::LoadOp::LOAD;
        depth.clearDepth = camera->getClearDepth();
        depth.clearStencil = camera->getClearStencil();
        depth.beginAccesses = gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE;
        depth.endAccesses = gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE;
        data.depth = builder.write(data.depth, depth);
        builder.storeBlackboard(RenderPipeline::fgStrHandleOutDepthTexture, data.depth);

        builder.setViewport(pipeline->getViewport(camera), pipeline->getScissor(camera));
    };

    auto execute = [](const ForwardData& data, const framegraph::PassResources& resources) {
        ForwardStage* stage = data.stage;
        RenderPipeline* pipeline = data.pipeline;
        gfx::CommandBuffer* cmd = pipeline->getCommandBuffers()[0];
        gfx::RenderPass* renderPass = resources.getRenderPass();
        gfx::Device* device = stage->getDevice();

        cmd->bindDescriptorSet(globalSet, pipeline->getDescriptorSet(), 1, &data.cameraOffset);
        if (!pipeline->getPipelineSceneData()->getRenderObjects().empty()) {
            auto& queues = stage->getRenderQueues();
            if (!queues.empty()) queues[0]->recordCommandBuffer(device, renderPass, cmd);
            stage->getInstancedQueue()->recordCommandBuffer(device, renderPass, cmd);
            stage->getAdditiveLightQueue()->recordCommandBuffer(device, renderPass, cmd);
            cmd->bindDescriptorSet(globalSet, pipeline->getDescriptorSet(), 1, &data.cameraOffset);
            stage->getPlanarShadowQueue()->recordCommandBuffer(device, renderPass, cmd);
            if (queues.size() > 1) queues[1]->recordCommandBuffer(device, renderPass, cmd);
        }
        stage->_uiPhase->render(data.camera, renderPass);
        drawProfilerModel(renderPass, cmd, pipeline->getProfiler(), data.camera);
    };

    framegraph::FrameGraph& graph = _pipeline->getFrameGraph();
    graph.addPass<ForwardData>(FORWARD_INSERT_POINT, forwardPassName(), setup, execute);

    gfx::Framebuffer* framebuffer = window->getFramebuffer();
    if (framebuffer && !framebuffer->getColorTextures().empty()) {
        graph.presentByName(RenderPipeline::fgStrHandleOutColorTexture,
                            framebuffer->getColorTextures()[0], true);
    }
}

} // namespace ks::pipeline
