/*
 * Runs attached objects through an update pass and a render pass, then hands the meshes they wrote
 * to the batcher. render rewinds the mesh buffers, lets the objects fill them, publishes the last
 * position of each and passes on their UI mesh buffers. While a pass runs, detaches queue in
 * _detachList and destruction waits for the outermost pass to end. A dropped hold moves from _held
 * to _letGo and is normally released at the start of a later update.
 */
#include "kestrel/editor-support/MiddlewareManager.h"

#include "kestrel/editor-support/IOTypedArray.h"
#include "kestrel/editor-support/MeshBuffer.h"
#include "kestrel/editor-support/SharedBufferManager.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/render-runtime/RenderRoot.h"

#include <algorithm>

namespace ks::middleware {

namespace {
// Floats per vertex that a mesh buffer may be made for: anything else from a script would size
// the stages from nonsense.
constexpr int32_t MIN_VERTEX_FORMAT = 1;
constexpr int32_t MAX_VERTEX_FORMAT = 64;

uint8_t gModuleId = 0;
} // namespace

MiddlewareManager* MiddlewareManager::instance = nullptr;

MiddlewareManager* MiddlewareManager::getInstance() {
    if (!instance) instance = new MiddlewareManager();
    return instance;
}

// instance is cleared first, so a getInstance call during the rest of a running pass makes a new
// manager, while the old one finishes its pass and is deleted by endPass.
void MiddlewareManager::destroyInstance() {
    MiddlewareManager* manager = instance;
    instance = nullptr;
    if (manager == nullptr) return;
    if (manager->_passDepth > 0) {
        // An object's update or render is on the stack: the pass still walks the lists.
        manager->_destroyPending = true;
        return;
    }
    delete manager;
}

uint8_t MiddlewareManager::generateModuleID() { return ++gModuleId; }

MiddlewareManager::MiddlewareManager()
    : _renderInfo(std::make_unique<SharedBufferManager>(se::Object::TypedArrayType::UINT32)),
      _attachInfo(std::make_unique<SharedBufferManager>(se::Object::TypedArrayType::FLOAT32)) {}

MiddlewareManager::~MiddlewareManager() {
    // The batcher keeps the UI mesh buffers it was given: take them back before they go.
    if (render::RenderRoot* root = render::RenderRoot::current()) {
        if (Batcher2d* batcher = root->getBatcher2D()) {
            for (uint16_t accId : _registeredAccIds) batcher->syncMeshBuffersToNative(accId, {});
        }
    }
    _meshBuffers.clear();
    _renderInfo.reset();
    _attachInfo.reset();
    // Attached objects are their creators'; the manager's counts go last, once the lists are
    // empty, as a freed object detaches itself.
    std::vector<std::pair<IMiddleware*, IntrusivePtr<RefCounted>>> held = std::move(_held);
    std::vector<IntrusivePtr<RefCounted>> letGo = std::move(_letGo);
    _updateList.clear();
    _detachList.clear();
}

template <typename Fn>
void MiddlewareManager::runPass(Fn&& fn) {
    // Objects attached during the pass wait for the next one. The list only grows during a pass,
    // but the size is checked again in case a script cleared a flag and detached at once.
    const std::size_t count = _updateList.size();
    for (std::size_t i = 0; i < count && i < _updateList.size(); ++i) {
        // Read by index, not iterator: an attach from inside fn may reallocate the vector.
        IMiddleware* object = _updateList[i];
        if (object == nullptr) continue;
        // During a pass detach only queues, so an object detached by one that ran earlier is still
        // in _updateList and must be skipped here.
        if (std::find(_detachList.begin(), _detachList.end(), object) != _detachList.end()) {
            continue;
        }
        fn(object);
    }
}

// True means this manager has been deleted, and the caller must return without touching a member.
// The end of a nested pass only lowers the depth.
bool MiddlewareManager::endPass() {
    --_passDepth;
    if (_destroyPending && _passDepth == 0) {
        delete this;
        return true;
    }
    return false;
}

void MiddlewareManager::update(float dt) {
    KS_CHECK_MAIN_THREAD("MiddlewareManager::update");
    if (!inPass() && !_letGo.empty()) {
        // Moved to a local first, because freeing an object can call back into detach and reach
        // _letGo. The holds end with this block.
        std::vector<IntrusivePtr<RefCounted>> letGo = std::move(_letGo);
        _letGo.clear();
    }
    isUpdating = true;
    ++_passDepth;
    if (IOTypedArray* writer = _attachInfo->writer()) {
        // Each update starts over with one zero word, which leaves the write position at 4 when
        // the array has room.
        writer->rewind();
        writer->appendUint32(0);
    }
    runPass([dt](IMiddleware* object) { object->update(dt); });
    isUpdating = false;
    if (endPass()) return;
    applyDetaches();
}

void MiddlewareManager::render(float dt) {
    KS_CHECK_MAIN_THREAD("MiddlewareManager::render");
    // This includes formats that no object draws into this time: their stages are then empty and
    // publishing them returns at once.
    for (auto& [format, meshBuffer] : _meshBuffers) {
        if (meshBuffer) meshBuffer->rewind();
    }
    isRendering = true;
    ++_passDepth;
    runPass([dt](IMiddleware* object) { object->render(dt); });
    isRendering = false;
    if (endPass()) return;

    render::RenderRoot* root = render::RenderRoot::current();
    Batcher2d* batcher = root ? root->getBatcher2D() : nullptr;
    for (auto& [format, meshBuffer] : _meshBuffers) {
        if (!meshBuffer) continue;
        // Only the current position is left to publish; fullStep has already published those
        // before it. This runs without a batcher too, so the script arrays still get the data.
        meshBuffer->publishIndices();
        meshBuffer->publishVertices();
        if (batcher == nullptr) continue;
        const uint16_t accId = format == 7 ? ACC_ID_TWO_COLOR : ACC_ID_ONE_COLOR;
        batcher->copyMeshBuffersToNative(accId, meshBuffer->uiMeshBuffers());
        if (std::find(_registeredAccIds.begin(), _registeredAccIds.end(), accId) ==
            _registeredAccIds.end()) {
            _registeredAccIds.push_back(accId);
        }
    }
    applyDetaches();
}

// Called after the loop in runPass, as erasing would shift entries under it. erase keeps the order
// of the rest, which is the order of update and render. An object queued twice is found only the
// first time.
void MiddlewareManager::applyDetaches() {
    for (IMiddleware* object : _detachList) {
        auto it = std::find(_updateList.begin(), _updateList.end(), object);
        if (it != _updateList.end()) _updateList.erase(it);
        dropHold(object);
    }
    _detachList.clear();
}

void MiddlewareManager::releaseHeldObjects() {
    KS_CHECK_MAIN_THREAD("MiddlewareManager::releaseHeldObjects");
    // The holds move to locals so that an object which detaches itself while being freed meets
    // empty lists, not ones in the middle of destruction.
    std::vector<std::pair<IMiddleware*, IntrusivePtr<RefCounted>>> held = std::move(_held);
    std::vector<IntrusivePtr<RefCounted>> letGo = std::move(_letGo);
    _held.clear();
    _letGo.clear();
}

void MiddlewareManager::dropHold(IMiddleware* object) {
    auto it = std::find_if(_held.begin(), _held.end(),
                           [object](const auto& entry) { return entry.first == object; });
    if (it == _held.end()) return;
    // The count is moved, not released, so an object that detaches itself is not freed by this
    // call while its own method is still on the stack.
    _letGo.push_back(std::move(it->second));
    _held.erase(it);
}

void MiddlewareManager::attach(IMiddleware* object) {
    KS_CHECK_MAIN_THREAD("MiddlewareManager::attach");
    if (std::find(_updateList.begin(), _updateList.end(), object) != _updateList.end()) return;
    auto pending = std::find(_detachList.begin(), _detachList.end(), object);
    if (pending != _detachList.end()) _detachList.erase(pending);
    _updateList.push_back(object);
    auto held = std::find_if(_held.begin(), _held.end(),
                             [object](const auto& entry) { return entry.first == object; });
    if (held != _held.end()) return; // held once
    // An object that is not RefCounted is attached without a hold, so its creator must keep it
    // alive until it is detached.
    if (auto* counted = dynamic_cast<RefCounted*>(object)) _held.emplace_back(object, counted);
}

void MiddlewareManager::detach(IMiddleware* object) {
    KS_CHECK_MAIN_THREAD("MiddlewareManager::detach");
    if (inPass()) {
        _detachList.push_back(object);
        return;
    }
    auto it = std::find(_updateList.begin(), _updateList.end(), object);
    if (it != _updateList.end()) _updateList.erase(it);
    dropHold(object);
}

bool MiddlewareManager::isAttached(IMiddleware* object) const {
    return std::find(_updateList.begin(), _updateList.end(), object) != _updateList.end();
}

MeshBuffer* MiddlewareManager::meshBufferFor(int32_t format) {
    // Checked before the lookup below, since operator[] would add a map entry even for a refused
    // format.
    if (format < MIN_VERTEX_FORMAT || format > MAX_VERTEX_FORMAT) {
        KS_LOG_ERROR("MiddlewareManager: no mesh buffer for vertex format %d", format);
        return nullptr;
    }
    std::unique_ptr<MeshBuffer>& slot = _meshBuffers[format];
    if (!slot) slot = std::make_unique<MeshBuffer>(format);
    return slot.get();
}

std::vector<UIMeshBuffer*> MiddlewareManager::allUIMeshBuffers() const {
    std::vector<UIMeshBuffer*> all;
    for (const auto& [format, meshBuffer] : _meshBuffers) {
        if (meshBuffer) {
            all.insert(all.end(), meshBuffer->uiMeshBuffers().begin(),
                       meshBuffer->uiMeshBuffers().end());
        }
    }
    return all;
}

// Creates nothing, unlike meshBufferFor, so the getters below give null or 0 for a format that has
// no mesh buffer yet.
MeshBuffer* MiddlewareManager::findMeshBuffer(int32_t format) const {
    auto it = _meshBuffers.find(format);
    return it == _meshBuffers.end() ? nullptr : it->second.get();
}

se::Object* MiddlewareManager::getVBTypedArray(int32_t format, int32_t bufferPos) const {
    MeshBuffer* meshBuffer = findMeshBuffer(format);
    if (meshBuffer == nullptr || bufferPos < 0) return nullptr;
    IOTypedArray* array = meshBuffer->vertexArray(static_cast<std::size_t>(bufferPos));
    return array ? array->scriptArray() : nullptr;
}

se::Object* MiddlewareManager::getIBTypedArray(int32_t format, int32_t bufferPos) const {
    MeshBuffer* meshBuffer = findMeshBuffer(format);
    if (meshBuffer == nullptr || bufferPos < 0) return nullptr;
    IOTypedArray* array = meshBuffer->indexArray(static_cast<std::size_t>(bufferPos));
    return array ? array->scriptArray() : nullptr;
}

// A length in bytes, not elements, from the last publish at this position. Positions past
// getBufferCount can still carry the length of an earlier frame.
uint32_t MiddlewareManager::getVBTypedArrayLength(int32_t format, int32_t bufferPos) const {
    MeshBuffer* meshBuffer = findMeshBuffer(format);
    if (meshBuffer == nullptr || bufferPos < 0) return 0;
    IOTypedArray* array = meshBuffer->vertexArray(static_cast<std::size_t>(bufferPos));
    return array ? static_cast<uint32_t>(array->writePosition()) : 0;
}

uint32_t MiddlewareManager::getIBTypedArrayLength(int32_t format, int32_t bufferPos) const {
    MeshBuffer* meshBuffer = findMeshBuffer(format);
    if (meshBuffer == nullptr || bufferPos < 0) return 0;
    IOTypedArray* array = meshBuffer->indexArray(static_cast<std::size_t>(bufferPos));
    return array ? static_cast<uint32_t>(array->writePosition()) : 0;
}

// Position 0 counts as one, so a mesh buffer with nothing written reports 1, and a refused format
// reports 0. Asking creates the mesh buffer when there is none.
uint32_t MiddlewareManager::getBufferCount(int32_t format) {
    MeshBuffer* meshBuffer = meshBufferFor(format);
    return meshBuffer ? static_cast<uint32_t>(meshBuffer->getBufferPos()) + 1 : 0;
}

} // namespace ks::middleware
