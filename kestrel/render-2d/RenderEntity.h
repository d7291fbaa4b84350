#pragma once

#include "kestrel/bindings/dop/ScriptSharedBuffer.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/scene-graph/Node.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace ks {

enum class MaskKind : uint8_t {
    NO_MASK = 0,
    MASK = 1,
    MASK_INVERTED = 2,
    SUB_MASK = 3,
    SUB_MASK_INVERTED = 4,
};

enum class EntityStorage : uint8_t { FIXED_FOUR = 0, LISTED = 1, LISTED_LEAF = 2 };

// The 12-byte block of an entity that scripts write directly (little-endian, packed).
struct EntityAttrLayout {
    float localOpacity{1.0F};
    uint8_t colorR{255};
    uint8_t colorG{255};
    uint8_t colorB{255};
    uint8_t colorA{255};
    uint8_t maskMode{0};
    uint8_t colorDirtyBit{1};
    uint8_t enabledIndex{0};
    uint8_t useLocal{0};
};
static_assert(sizeof(EntityAttrLayout) == 12);
static_assert(std::endian::native == std::endian::little, "blocks shared with scripts");

// The 2D content of one node: its draw infos and per-frame colour and mask state. Lives in the
// node's user-data slot while linked; the batcher finds it only there. Main thread only.
// Aligned to a cache line: what the batcher reads of an entity and of its first draw info then
// fills exactly two lines, and the whole entity is three.
class alignas(64) RenderEntity final : public Node::UserData {
public:
    static constexpr uint8_t INLINE_DRAW_INFOS = 4;

    explicit RenderEntity(EntityStorage storage);
    ~RenderEntity() override;
    // Entities lie side by side in a pool of their own, as nodes do (see BlockPool).
    static void* operator new(size_t bytes, std::align_val_t alignment);
    static void operator delete(void* block, std::align_val_t alignment);
    RenderEntity(const RenderEntity&) = delete;
    RenderEntity& operator=(const RenderEntity&) = delete;

    EntityStorage getStorage() const { return _walk.storage; }

    // The entity in a node's user-data slot, or null when the slot holds nothing or another
    // kind: its first word, the virtual table pointer, compared with an entity's. The class is
    // final, so every entity has that one table; walks ask this of every node of every frame,
    // and a type test would follow two more pointers to the type's name.
    static RenderEntity* ofUserData(Node::UserData* data) {
        static_assert(std::is_final_v<RenderEntity>);
        if (data == nullptr) return nullptr;
        const void* table = nullptr;
        std::memcpy(&table, static_cast<const void*>(data), sizeof table);
        return table == entityTable ? static_cast<RenderEntity*>(data) : nullptr;
    }

    // Both name their node by weak link (the node holds this entity): null once it has gone.
    Node* getNode() const { return _node.get(); }
    // Links both ways: the previous node's slot is cleared, the new node's slot holds this.
    void setNode(Node* node);
    Node* getRenderTransform() const { return _renderTransform.get(); }
    void setRenderTransform(Node* node) { _renderTransform = node; }

    EntityAttrLayout& attributes() { return _attr; }
    const EntityAttrLayout& attributes() const { return _attr; }

    uint8_t getStaticDrawInfoSize() const { return _walk.staticDrawInfoSize; }
    void setStaticDrawInfoSize(uint8_t size) { _walk.staticDrawInfoSize = size; }
    uint8_t getStencilStage() const { return _walk.stencilStage; }
    void setStencilStage(uint8_t stage) { _walk.stencilStage = stage; }

    // A listed draw info comes with what keeps it alive while listed (empty: its owner does).
    void addDynamicRenderDrawInfo(RenderDrawInfo* drawInfo, ScriptKeep keep = {});
    void setDynamicRenderDrawInfo(RenderDrawInfo* drawInfo, uint32_t index, ScriptKeep keep = {});
    void removeDynamicRenderDrawInfo();
    void clearDynamicRenderDrawInfos();
    const std::vector<RenderDrawInfo*>& getDynamicRenderDrawInfos() const {
        const Listed* list = listed();
        return list != nullptr ? list->infos : noDrawInfos();
    }

    void clearStaticRenderDrawInfos();
    // Null for an index past the inline four or for a listed entity. The three past the first
    // are made when one of them is first asked for: most entities draw once, and the walk over
    // them then stays dense.
    RenderDrawInfo* getStaticRenderDrawInfo(uint32_t index) {
        if (_walk.storage != EntityStorage::FIXED_FOUR) return nullptr;
        return index == 0 ? &_first : spareDrawInfo(index);
    }
    // The first inline draw info (null for a listed entity); the others by index, above.
    RenderDrawInfo* getStaticRenderDrawInfos() {
        return _walk.storage == EntityStorage::FIXED_FOUR ? &_first : nullptr;
    }

    uint32_t getRenderDrawInfosSize() const {
        if (_walk.storage == EntityStorage::FIXED_FOUR) {
            return _walk.staticDrawInfoSize < INLINE_DRAW_INFOS ? _walk.staticDrawInfoSize
                                                                : INLINE_DRAW_INFOS;
        }
        return static_cast<uint32_t>(_listed.infos.size());
    }
    RenderDrawInfo* getRenderDrawInfoAt(uint32_t index) {
        if (_walk.storage == EntityStorage::FIXED_FOUR) return getStaticRenderDrawInfo(index);
        return index < _listed.infos.size() ? _listed.infos[index] : nullptr;
    }

    MaskKind getMaskMode() const { return static_cast<MaskKind>(_attr.maskMode); }
    bool getIsMask() const { return _attr.maskMode == 1 || _attr.maskMode == 2; }
    bool getIsSubMask() const { return _attr.maskMode == 3 || _attr.maskMode == 4; }
    bool getIsMaskInverted() const { return _attr.maskMode == 2 || _attr.maskMode == 4; }
    bool getEnabled() const { return _attr.enabledIndex != 0; }

    bool getUseLocal() const { return _attr.useLocal != 0; }
    void setUseLocal(bool value) { _attr.useLocal = value ? 1 : 0; }
    bool getColorDirty() const { return _attr.colorDirtyBit != 0; }
    void setColorDirty(bool value) { _attr.colorDirtyBit = value ? 1 : 0; }
    float getColorAlpha() const { return static_cast<float>(_attr.colorA) / 255.0F; }
    float getLocalOpacity() const { return _attr.localOpacity; }
    float getOpacity() const { return _opacity; }
    void setOpacity(float value) { _opacity = value; }
    bool getVBColorDirty() const { return _walk.vbColorDirty; }
    void setVBColorDirty(bool value) { _walk.vbColorDirty = value; }

    // The walk's usual entity in one test: neither a mask nor colour-dirty, a fixed entity
    // drawing only its first inline draw, already at `stage`, its vertex colours clean.
    bool drawsFirstOnlyAt(uint8_t stage) const {
        uint16_t maskAndColor = 0;
        std::memcpy(&maskAndColor,
                    reinterpret_cast<const char*>(&_attr) + offsetof(EntityAttrLayout, maskMode),
                    sizeof maskAndColor);
        uint32_t walk = 0;
        std::memcpy(&walk, &_walk, sizeof walk);
        // Little-endian: stage, FIXED_FOUR (0), one draw, colours clean (0).
        return maskAndColor == 0 && walk == (uint32_t{stage} | 1U << 16);
    }
    // The first inline draw of a fixed entity (drawsFirstOnlyAt says it is one).
    RenderDrawInfo& firstDrawInfo() { return _first; }

    // The same ArrayBuffer on every call; needs the script engine.
    se::Object* getEntitySharedBufferForJS();

private:
    struct Listed {
        std::vector<RenderDrawInfo*> infos;
        std::vector<ScriptKeep> keeps; // one per listed draw info
    };
    // What a fixed entity holds past its first draw info, made on first use: the other three
    // inline draw infos and the list a fixed entity keeps but never draws.
    struct Spare {
        std::array<RenderDrawInfo, INLINE_DRAW_INFOS - 1> more;
        Listed listed;
    };
    // An entity's table pointer, taken by each one made: none can be in a slot before the
    // first is made, and no object's table pointer is null.
    static inline const void* entityTable = nullptr;

    static const std::vector<RenderDrawInfo*>& noDrawInfos();
    const Listed* listed() const;
    Listed& listedForEdit();
    Spare& spare();
    RenderDrawInfo* spareDrawInfo(uint32_t index);

    // What the walk reads for every node comes first (32 bytes with the base), then the first
    // draw info, whose first 96 bytes are what the walk reads of a draw, or a listed entity's
    // list.
    EntityAttrLayout _attr;
    float _opacity{1.0F};
    // Side by side, so that the walk tests them in one word.
    struct WalkState {
        uint8_t stencilStage{0};
        EntityStorage storage{EntityStorage::FIXED_FOUR};
        uint8_t staticDrawInfoSize{0};
        bool vbColorDirty{true};
    };
    static_assert(sizeof(WalkState) == 4);
    WalkState _walk;
    union {
        RenderDrawInfo _first; // FIXED_FOUR
        Listed _listed;        // LISTED, LISTED_LEAF
    };
    std::unique_ptr<Spare> _spare; // FIXED_FOUR only
    WeakLink<Node> _node;
    WeakLink<Node> _renderTransform;
    ScriptSharedBuffer _entitySharedBuffer;
};

} // namespace ks
