#include "kestrel/render-2d/RenderEntity.h"

#include <algorithm>
#include <utility>

namespace ks {

RenderEntity::RenderEntity(EntityStorage storage) : _storage(storage) {}

RenderEntity::~RenderEntity() {
    if (_storage == EntityStorage::FIXED_FOUR) {
        // Last first, as they were made in order.
        for (uint32_t i = INLINE_DRAW_INFOS; i-- > 0;) _staticDrawInfos[i].resetDrawInfo();
    }
    _entitySharedBuffer.destroy();
}

void RenderEntity::setNode(Node* node) {
    if (_node == node) return;
    // Keep this alive while the old node's slot lets go of it.
    IntrusivePtr<RenderEntity> self(this);
    if (_node != nullptr && _node->getUserData() == this) _node->setUserData(nullptr);
    _node = node;
    if (_node != nullptr) _node->setUserData(this);
}

void RenderEntity::addDynamicRenderDrawInfo(RenderDrawInfo* drawInfo, ScriptKeep keep) {
    _dynamicDrawInfos.push_back(drawInfo);
    _dynamicKeeps.push_back(std::move(keep));
}

void RenderEntity::setDynamicRenderDrawInfo(RenderDrawInfo* drawInfo, uint32_t index,
                                            ScriptKeep keep) {
    if (index >= _dynamicDrawInfos.size()) return;
    _dynamicDrawInfos[index] = drawInfo;
    _dynamicKeeps[index] = std::move(keep);
}

void RenderEntity::removeDynamicRenderDrawInfo() {
    if (_dynamicDrawInfos.empty()) return;
    _dynamicDrawInfos.pop_back();
    _dynamicKeeps.pop_back();
}

void RenderEntity::clearStaticRenderDrawInfos() {
    if (_storage == EntityStorage::FIXED_FOUR) {
        const uint32_t used = std::min<uint32_t>(_staticDrawInfoSize, INLINE_DRAW_INFOS);
        for (uint32_t i = 0; i < used; ++i) _staticDrawInfos[i].resetDrawInfo();
    }
    _staticDrawInfoSize = 0;
}

se::Object* RenderEntity::getEntitySharedBufferForJS() {
    if (_entitySharedBuffer.getJSArrayBuffer() == nullptr) {
        _entitySharedBuffer.initialize(&_attr, sizeof(EntityAttrLayout));
    }
    return _entitySharedBuffer.getJSArrayBuffer();
}

} // namespace ks
