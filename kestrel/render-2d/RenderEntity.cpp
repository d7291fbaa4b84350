/*
 * Keeps the draw infos of one 2D entity in one of two layouts chosen at construction, and ties the
 * entity to its node. Under FIXED_FOUR the first draw info is built inside the entity, while the
 * others and the dynamic list come in a Spare allocated on first need; otherwise only a list is
 * built in place. listed() reads without allocating, whereas listedForEdit() may make the Spare.
 */
#include "kestrel/render-2d/RenderEntity.h"

#include "kestrel/scene-graph/BlockPool.h"

#include <algorithm>
#include <new>
#include <utility>

namespace ks {

namespace {

// Never destroyed: entities may be deleted during the process's own teardown.
BlockPool& entityBlocks() {
    static auto* pool = new BlockPool(sizeof(RenderEntity));
    return *pool;
}

} // namespace

void* RenderEntity::operator new(size_t /*bytes*/, std::align_val_t /*alignment*/) {
    // The class is final: every block is of its size, and the pool's blocks are line aligned.
    static_assert(alignof(RenderEntity) <= 64);
    return entityBlocks().take();
}

void RenderEntity::operator delete(void* block, std::align_val_t /*alignment*/) {
    entityBlocks().give(block);
}

RenderEntity::RenderEntity(EntityStorage storage) {
    std::memcpy(&entityTable, static_cast<const void*>(this), sizeof entityTable);
    _walk.storage = storage;
    // Just one of the two members is built here, and the destructor picks the one to destroy by
    // the same field, so storage must not change during the entity's life.
    if (_walk.storage == EntityStorage::FIXED_FOUR) {
        new (&_first) RenderDrawInfo();
    } else {
        new (&_listed) Listed();
    }
}

RenderEntity::~RenderEntity() {
    if (_walk.storage == EntityStorage::FIXED_FOUR) {
        // Last first, as they were made in order.
        if (_spare) {
            // The counter drops before the body runs, so the unsigned i still reaches 0 and stops
            // there: with 4 draw infos it takes 2, 1, 0, which are draw infos 3, 2 and 1.
            for (uint32_t i = INLINE_DRAW_INFOS - 1; i-- > 0;) _spare->more[i].resetDrawInfo();
        }
        _first.resetDrawInfo();
    }
    _entitySharedBuffer.destroy();
    _spare.reset();
    if (_walk.storage == EntityStorage::FIXED_FOUR) {
        _first.~RenderDrawInfo();
    } else {
        _listed.~Listed();
    }
}

const std::vector<RenderDrawInfo*>& RenderEntity::noDrawInfos() {
    static const std::vector<RenderDrawInfo*> none;
    return none;
}

const RenderEntity::Listed* RenderEntity::listed() const {
    if (_walk.storage != EntityStorage::FIXED_FOUR) return &_listed;
    return _spare ? &_spare->listed : nullptr;
}

RenderEntity::Listed& RenderEntity::listedForEdit() {
    return _walk.storage != EntityStorage::FIXED_FOUR ? _listed : spare().listed;
}

RenderEntity::Spare& RenderEntity::spare() {
    if (!_spare) _spare = std::make_unique<Spare>();
    return *_spare;
}

RenderDrawInfo* RenderEntity::spareDrawInfo(uint32_t index) {
    // Draw info 0 is _first, so index 2 means more[1]. A valid index makes the Spare if there is
    // none yet.
    if (index == 0 || index >= INLINE_DRAW_INFOS) return nullptr;
    return &spare().more[index - 1];
}

void RenderEntity::setNode(Node* node) {
    if (_node == node) return;
    // Keep this alive while the old node's slot lets go of it.
    IntrusivePtr<RenderEntity> self(this);
    // Another entity may have taken the old node's slot since; its claim is left alone.
    if (_node != nullptr && _node->getUserData() == this) _node->setUserData(nullptr);
    _node = node;
    if (node != nullptr) node->setUserData(this);
}

void RenderEntity::addDynamicRenderDrawInfo(RenderDrawInfo* drawInfo, ScriptKeep keep) {
    Listed& list = listedForEdit();
    // infos and keeps run in parallel: an edit has to touch both, or a keep would end up beside
    // the wrong draw info.
    list.infos.push_back(drawInfo);
    list.keeps.push_back(std::move(keep));
}

void RenderEntity::setDynamicRenderDrawInfo(RenderDrawInfo* drawInfo, uint32_t index,
                                            ScriptKeep keep) {
    if (index >= getDynamicRenderDrawInfos().size()) return;
    Listed& list = listedForEdit();
    list.infos[index] = drawInfo;
    list.keeps[index] = std::move(keep);
}

void RenderEntity::removeDynamicRenderDrawInfo() {
    // Popping an empty vector is undefined behaviour, so an empty list returns first.
    if (getDynamicRenderDrawInfos().empty()) return;
    Listed& list = listedForEdit();
    list.infos.pop_back();
    list.keeps.pop_back();
}

void RenderEntity::clearDynamicRenderDrawInfos() {
    if (listed() == nullptr) return;
    Listed& list = listedForEdit();
    list.infos.clear();
    list.keeps.clear();
}

void RenderEntity::clearStaticRenderDrawInfos() {
    if (_walk.storage == EntityStorage::FIXED_FOUR) {
        // The size is clamped to the draw infos that exist; a size of 3 resets _first, more[0] and
        // more[1].
        const uint32_t used = std::min<uint32_t>(_walk.staticDrawInfoSize, INLINE_DRAW_INFOS);
        if (used != 0) _first.resetDrawInfo();
        // Ones never made are as a reset leaves them.
        for (uint32_t i = 1; i < used && _spare; ++i) _spare->more[i - 1].resetDrawInfo();
    }
    _walk.staticDrawInfoSize = 0;
}

se::Object* RenderEntity::getEntitySharedBufferForJS() {
    if (_entitySharedBuffer.getJSArrayBuffer() == nullptr) {
        _entitySharedBuffer.initialize(&_attr, sizeof(EntityAttrLayout));
    }
    return _entitySharedBuffer.getJSArrayBuffer();
}

} // namespace ks
