#pragma once

#include "kestrel/editor-support/IMiddleware.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace se {
class Object;
template <typename T>
class RawRefPrivateObject;
} // namespace se

namespace ks {
class UIMeshBuffer;
} // namespace ks

namespace ks::middleware {

class MeshBuffer;
class SharedBufferManager;

// Drives the middleware objects (skeletal animation renderers): scripts call update, then render,
// once per frame; render fills one mesh buffer per vertex format and hands their UI mesh buffers
// to the root's 2D batcher. Also owns the render-info and attach-info buffers scripts read.
// One per process, made on first use. Main thread only.
class MiddlewareManager final {
public:
    // The batcher's accessor ids of the middleware mesh buffers: format 7, every other format.
    static constexpr uint16_t ACC_ID_TWO_COLOR = 0xFFFF;
    static constexpr uint16_t ACC_ID_ONE_COLOR = 0xFFFE;

    static MiddlewareManager* getInstance();
    // Null when none was made.
    static MiddlewareManager* getInstanceIfExists() { return instance; }
    // Deletes the instance, if any, and clears the pointer. Attached objects stay their owners'.
    // Called from inside update or render, the instance is forgotten at once and deleted when
    // that pass ends.
    static void destroyInstance();

    // 1, 2, ... 255, then 0 and round again: one counter for the process.
    static uint8_t generateModuleID();

    void update(float dt);
    void render(float dt);

    // Registers once; an object detached earlier in the running pass is still detached at its end.
    void attach(IMiddleware* object);
    // Removes at once outside a pass, at the end of the pass inside one.
    void detach(IMiddleware* object);
    bool isAttached(IMiddleware* object) const;
    // Lets go of every count the manager holds (the script engine is about to clean up); an
    // object nothing else holds goes now and leaves the lists as it goes.
    void releaseHeldObjects();

    // Made on first request with the default sizes; null (with a log line) for a format no vertex
    // layout has.
    MeshBuffer* meshBufferFor(int32_t format);
    // The UI mesh buffers of every vertex format, as the batcher takes them.
    std::vector<UIMeshBuffer*> allUIMeshBuffers() const;

    // Null, or 0, for a format without a mesh buffer or a position it does not have; these
    // queries make no mesh buffer.
    se::Object* getVBTypedArray(int32_t format, int32_t bufferPos) const;
    se::Object* getIBTypedArray(int32_t format, int32_t bufferPos) const;
    // The bytes the last publish wrote into that array.
    uint32_t getVBTypedArrayLength(int32_t format, int32_t bufferPos) const;
    uint32_t getIBTypedArrayLength(int32_t format, int32_t bufferPos) const;
    // The format's current buffer position + 1; makes the mesh buffer when missing.
    uint32_t getBufferCount(int32_t format);

    SharedBufferManager* getRenderInfoMgr() const { return _renderInfo.get(); }
    SharedBufferManager* getAttachInfoMgr() const { return _attachInfo.get(); }

    // Plain flags that scripts may read and write; the pass itself is tracked apart from them.
    bool isRendering{false};
    bool isUpdating{false};

    MiddlewareManager(const MiddlewareManager&) = delete;
    MiddlewareManager& operator=(const MiddlewareManager&) = delete;

private:
    // Script wrappers of the instance refer to it without owning it (never deleted by them).
    friend class se::RawRefPrivateObject<MiddlewareManager>;

    MiddlewareManager();
    ~MiddlewareManager();

    static MiddlewareManager* instance;

    // Runs fn on every object listed when the pass starts, skipping detached and null ones.
    template <typename Fn>
    void runPass(Fn&& fn);
    void applyDetaches();
    bool inPass() const { return _passDepth > 0 || isUpdating || isRendering; }
    MeshBuffer* findMeshBuffer(int32_t format) const;
    // True when this pass's end deleted the manager.
    bool endPass();

    // Moves the hold on an object no longer listed to _letGo.
    void dropHold(IMiddleware* object);

    std::vector<IMiddleware*> _updateList;
    std::vector<IMiddleware*> _detachList;
    // A count on every counted object listed, and on the ones detached since the last update:
    // those go at its start, so an object is never freed inside its own call to detach.
    std::vector<std::pair<IMiddleware*, IntrusivePtr<RefCounted>>> _held;
    std::vector<IntrusivePtr<RefCounted>> _letGo;
    std::map<int32_t, std::unique_ptr<MeshBuffer>> _meshBuffers;
    std::unique_ptr<SharedBufferManager> _renderInfo;
    std::unique_ptr<SharedBufferManager> _attachInfo;
    std::vector<uint16_t> _registeredAccIds;
    int32_t _passDepth{0};
    bool _destroyPending{false};
};

} // namespace ks::middleware
