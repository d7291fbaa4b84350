#include "kestrel/bindings/jswrapper/v8/Object.h"

#include "kestrel/bindings/jswrapper/BlockSlabs.h"

#include "kestrel/bindings/jswrapper/v8/ObjectExtras.h"

#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/bindings/jswrapper/NativeObjectMap.h"
#include "kestrel/bindings/jswrapper/PrivateObject.h"
#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/jswrapper/v8/Class.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/bindings/jswrapper/v8/detail/Handles.h"
#include "kestrel/bindings/jswrapper/v8/detail/Utils.h"
#include "kestrel/foundation/Log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__)
#define KS_SLABS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KS_SLABS_ASAN 1
#endif
#endif

#ifdef KS_SLABS_ASAN
#include <sanitizer/asan_interface.h>
#else
#include <sys/mman.h>
#endif

namespace se {

// The block slabs (BlockSlabs.h), beside the wrappers that take most of their blocks.

namespace slabs {

namespace {

#ifdef KS_SLABS_ASAN
// A freed block reads as freed while it waits in a free list: a use after free still reports.
void poison(void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void unpoison(void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
void poison(void* /*p*/, size_t /*n*/) {}
void unpoison(void* /*p*/, size_t /*n*/) {}
#endif

constexpr size_t SLAB_BYTES = size_t{64} << 10;
constexpr size_t HEADER_BYTES = 64;
constexpr size_t SIZE_CLASSES = MAX_BLOCK / BLOCK_ALIGN;

struct Link {
    Link* next;
};

struct Heap;

enum class Listed : uint8_t { NONE, PARTIAL, FULL, RETURNED, ORPHANS };

// At the start of every slab; the blocks follow it.
struct Slab {
    // Null once the taking thread has ended: the slab is then only counted down.
    std::atomic<Heap*> owner;
    Link* free;
    Slab* prev;
    Slab* next;
    uint32_t live;
    uint32_t carved; // blocks handed out at least once; the rest were never touched
    uint32_t capacity;
    uint32_t blockSize;
    uint8_t sizeClass;
    Listed listed;

    char* block(uint32_t index) {
        return reinterpret_cast<char*>(this) + HEADER_BYTES + size_t(index) * blockSize;
    }
};
static_assert(sizeof(Slab) <= HEADER_BYTES);

struct SlabList {
    Slab* first = nullptr;

    void push(Slab* slab, Listed as) {
        slab->prev = nullptr;
        slab->next = first;
        if (first) first->prev = slab;
        first = slab;
        slab->listed = as;
    }
    void remove(Slab* slab) {
        if (slab->prev) {
            slab->prev->next = slab->next;
        } else {
            first = slab->next;
        }
        if (slab->next) slab->next->prev = slab->prev;
        slab->prev = slab->next = nullptr;
        slab->listed = Listed::NONE;
    }
};

// One size of block: slabs with room (taken from first), full ones, one empty spare, and the
// empty ones whose memory went back to the system (their address range kept for the next burst).
struct Pool {
    SlabList partial;
    SlabList full;
    SlabList returned;
    Slab* spare = nullptr;
};

// One thread's slabs. The blocks other threads free arrive in `remote`, under gSlabMutex.
struct Heap {
    Pool pools[SIZE_CLASSES];
    Link* remote = nullptr;
    std::atomic<bool> hasRemote{false};
};

// The rare paths: frees from other threads, ended threads' slabs, and the takes of a thread
// whose own heap has ended (from gLockedHeap, only ever under the mutex).
constinit std::mutex gSlabMutex;
constinit Heap gLockedHeap;
constinit SlabList gOrphans;
constinit std::atomic<size_t> gHeldSlabs{0};
constinit std::atomic<size_t> gReturnedSlabs{0};
constinit std::atomic<uintptr_t> gMapHint{0};

thread_local constinit Heap* tHeap = nullptr;
thread_local constinit bool tHeapClosed = false;

Slab* slabOf(void* block) {
    return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(block) & ~(SLAB_BYTES - 1));
}

void* mapSlabMemory() {
#ifdef KS_SLABS_ASAN
    // From the sanitizer's heap: its leak check then reads the wrappers' pointers too.
    return std::aligned_alloc(SLAB_BYTES, SLAB_BYTES);
#else
    constexpr int PROT = PROT_READ | PROT_WRITE;
    constexpr int FLAGS = MAP_PRIVATE | MAP_ANONYMOUS;
    // Right below the last slab first: the system usually has that range free, and aligned.
    if (const uintptr_t hint = gMapHint.load(std::memory_order_relaxed)) {
        void* at = mmap(reinterpret_cast<void*>(hint), SLAB_BYTES, PROT, FLAGS, -1, 0);
        if (at != MAP_FAILED) {
            if ((reinterpret_cast<uintptr_t>(at) & (SLAB_BYTES - 1)) == 0) {
                gMapHint.store(hint - SLAB_BYTES, std::memory_order_relaxed);
                return at;
            }
            munmap(at, SLAB_BYTES);
        }
    }
    void* wide = mmap(nullptr, 2 * SLAB_BYTES, PROT, FLAGS, -1, 0);
    if (wide == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(wide);
    const uintptr_t aligned = (start + SLAB_BYTES - 1) & ~(SLAB_BYTES - 1);
    if (aligned > start) munmap(wide, aligned - start);
    const uintptr_t end = start + 2 * SLAB_BYTES;
    if (end > aligned + SLAB_BYTES) {
        munmap(reinterpret_cast<void*>(aligned + SLAB_BYTES), end - aligned - SLAB_BYTES);
    }
    gMapHint.store(aligned - SLAB_BYTES, std::memory_order_relaxed);
    return reinterpret_cast<void*>(aligned);
#endif
}

void unmapSlab(Slab* slab) {
    gHeldSlabs.fetch_sub(1, std::memory_order_relaxed);
#ifdef KS_SLABS_ASAN
    unpoison(slab, SLAB_BYTES);
    std::free(slab);
#else
    gMapHint.store(reinterpret_cast<uintptr_t>(slab), std::memory_order_relaxed);
    munmap(slab, SLAB_BYTES);
#endif
}

#ifndef KS_SLABS_ASAN
constexpr size_t PAGE_BYTES = 4096;
#endif

// The memory of an empty slab goes back to the system, the range stays for the next burst: a
// collection empties slabs by the hundred and the next frames fill as many again, which as new
// mappings would cost a fault and a cleared page for every page. The system takes those pages
// when it needs them; until then, reusing one costs nothing. The header's page stays.
void returnSlab(Pool& pool, Slab* slab) {
#ifndef KS_SLABS_ASAN
    if (madvise(reinterpret_cast<char*>(slab) + PAGE_BYTES, SLAB_BYTES - PAGE_BYTES, MADV_FREE) ==
        0) {
        gHeldSlabs.fetch_sub(1, std::memory_order_relaxed);
        gReturnedSlabs.fetch_add(1, std::memory_order_relaxed);
        pool.returned.push(slab, Listed::RETURNED);
        return;
    }
#endif
    (void)pool;
    unmapSlab(slab);
}

Slab* reclaimSlab(Pool& pool) {
    Slab* slab = pool.returned.first;
    if (slab == nullptr) return nullptr;
    pool.returned.remove(slab);
    gReturnedSlabs.fetch_sub(1, std::memory_order_relaxed);
    gHeldSlabs.fetch_add(1, std::memory_order_relaxed);
    return slab;
}

// Its blocks all untouched again: the next ones are carved in address order.
void resetSlab(Slab* slab) {
    slab->free = nullptr;
    slab->live = 0;
    slab->carved = 0;
    poison(slab->block(0), SLAB_BYTES - HEADER_BYTES);
}

Slab* newSlab(Heap* heap, unsigned sizeClass) {
    void* memory = mapSlabMemory();
    if (memory == nullptr) return nullptr;
    gHeldSlabs.fetch_add(1, std::memory_order_relaxed);
    auto* slab = ::new (memory) Slab{};
    slab->owner.store(heap, std::memory_order_relaxed);
    slab->blockSize = uint32_t((sizeClass + 1) * BLOCK_ALIGN);
    slab->capacity = uint32_t((SLAB_BYTES - HEADER_BYTES) / slab->blockSize);
    slab->sizeClass = uint8_t(sizeClass);
    resetSlab(slab);
    return slab;
}

void* carve(Pool& pool, Slab* slab) {
    void* block;
    if (Link* link = slab->free) {
        unpoison(link, slab->blockSize);
        slab->free = link->next;
        block = link;
    } else {
        block = slab->block(slab->carved++);
        unpoison(block, slab->blockSize);
    }
    if (++slab->live == slab->capacity) {
        pool.partial.remove(slab);
        pool.full.push(slab, Listed::FULL);
    }
    return block;
}

// Back into its slab on the heap that owns it (its own thread, or under the mutex).
void release(Heap& heap, Slab* slab, void* block) {
    Pool& pool = heap.pools[slab->sizeClass];
    auto* link = static_cast<Link*>(block);
    link->next = slab->free;
    slab->free = link;
    poison(link, slab->blockSize);
    const bool wasFull = slab->listed == Listed::FULL;
    if (--slab->live == 0) {
        if (wasFull) {
            pool.full.remove(slab);
        } else {
            pool.partial.remove(slab);
        }
        if (pool.spare == nullptr) {
            resetSlab(slab);
            pool.spare = slab;
        } else {
            returnSlab(pool, slab);
        }
    } else if (wasFull) {
        pool.full.remove(slab);
        pool.partial.push(slab, Listed::PARTIAL);
    }
}

void* takeFrom(Heap& heap, unsigned sizeClass) {
    Pool& pool = heap.pools[sizeClass];
    Slab* slab = pool.partial.first;
    if (slab == nullptr) {
        slab = pool.spare;
        pool.spare = nullptr;
        if (slab == nullptr) {
            slab = reclaimSlab(pool);
            if (slab) resetSlab(slab);
        }
        if (slab == nullptr) slab = newSlab(&heap, sizeClass);
        if (slab == nullptr) return nullptr;
        pool.partial.push(slab, Listed::PARTIAL);
    }
    return carve(pool, slab);
}

// The blocks other threads freed, each back into its slab. Under the mutex.
void releaseRemote(Heap& heap) {
    Link* link = heap.remote;
    heap.remote = nullptr;
    heap.hasRemote.store(false, std::memory_order_relaxed);
    while (link) {
        unpoison(link, sizeof(Link));
        Link* next = link->next;
        release(heap, slabOf(link), link);
        link = next;
    }
}

void closeHeap() {
    Heap* heap = tHeap;
    tHeap = nullptr;
    tHeapClosed = true; // later takes on this thread go to the locked heap
    if (heap == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(gSlabMutex);
        releaseRemote(*heap);
        // Slabs with live blocks stay until their last block goes, wherever it is freed.
        for (Pool& pool : heap->pools) {
            if (pool.spare) unmapSlab(pool.spare);
            while (Slab* slab = reclaimSlab(pool)) unmapSlab(slab);
            for (SlabList* list : {&pool.partial, &pool.full}) {
                while (Slab* slab = list->first) {
                    list->remove(slab);
                    slab->owner.store(nullptr, std::memory_order_relaxed);
                    gOrphans.push(slab, Listed::ORPHANS);
                }
            }
        }
    }
    delete heap;
}

struct HeapCloser {
    HeapCloser() = default;
    HeapCloser(const HeapCloser&) = delete;
    HeapCloser& operator=(const HeapCloser&) = delete;
    ~HeapCloser() { closeHeap(); }
};

Heap* openHeap() {
    if (tHeapClosed) return nullptr;
    thread_local HeapCloser closer; // closes the heap when the thread ends
    (void)closer;
    tHeap = new (std::nothrow) Heap();
    return tHeap;
}

[[gnu::noinline]] void* takeSlow(unsigned sizeClass) {
    Heap* heap = tHeap ? tHeap : openHeap();
    if (heap == nullptr) {
        std::lock_guard<std::mutex> lock(gSlabMutex);
        return takeFrom(gLockedHeap, sizeClass);
    }
    if (heap->hasRemote.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(gSlabMutex);
        releaseRemote(*heap);
    }
    return takeFrom(*heap, sizeClass);
}

[[gnu::noinline]] void giveRemote(Slab* slab, void* block) {
    std::lock_guard<std::mutex> lock(gSlabMutex);
    Heap* owner = slab->owner.load(std::memory_order_relaxed);
    if (owner == &gLockedHeap) {
        release(gLockedHeap, slab, block);
    } else if (owner == nullptr) {
        poison(block, slab->blockSize);
        if (--slab->live == 0) {
            gOrphans.remove(slab);
            unmapSlab(slab);
        }
    } else {
        auto* link = static_cast<Link*>(block);
        link->next = owner->remote;
        owner->remote = link;
        poison(link, slab->blockSize);
        owner->hasRemote.store(true, std::memory_order_relaxed);
    }
}

} // namespace

void* take(size_t size) noexcept {
    if (size == 0 || size > MAX_BLOCK) return nullptr;
    const auto sizeClass = unsigned((size - 1) / BLOCK_ALIGN);
    if (Heap* heap = tHeap) [[likely]] {
        Pool& pool = heap->pools[sizeClass];
        if (Slab* slab = pool.partial.first) [[likely]] {
            return carve(pool, slab);
        }
    }
    return takeSlow(sizeClass);
}

void give(void* block) noexcept {
    if (block == nullptr) return;
    Slab* slab = slabOf(block);
    Heap* heap = tHeap;
    if (heap != nullptr && slab->owner.load(std::memory_order_relaxed) == heap) [[likely]] {
        release(*heap, slab, block);
        return;
    }
    giveRemote(slab, block);
}

size_t heldSlabs() noexcept { return gHeldSlabs.load(std::memory_order_relaxed); }

} // namespace slabs

namespace {

// The source name the script layer's failure lines carry.
constexpr const char* SOURCE_FILE = "kestrel/bindings/jswrapper/v8/Object";
constexpr size_t MAX_STACK_ARGS = 10;
// Loans outstanding at once (nested calls share them; past this, objects are made as usual) and
// idle loans kept between calls.
constexpr uint32_t MAX_LOANS = 64;
constexpr uint32_t MAX_IDLE_LOANS = 32;

// Everything this unit keeps for the process. Constant-initialised (ready whatever the order of
// the units); the set is made by the engine's first start, when the first isolate arrives.
struct ObjectState {
    v8::Isolate* isolate = nullptr;
    uint32_t liveObjects = 0;
    // Class instances, linked through the objects themselves (no allocation per instance): the
    // clean-up sweep also needs the ones that never got a native object, which carry no wrapper
    // class id for V8's handle walk to find. Kept across restarts.
    Object* firstInstance = nullptr;
    // ArrayBuffers over the memory of a wrapped native, by the object that wraps it: detached
    // when that object loses its native. Weak: a collected buffer leaves an empty handle.
    std::unordered_multimap<const Object*, v8::Global<v8::ArrayBuffer>>* memoryViews = nullptr;
    // Inside a collector's weak callback, where V8 takes no calls but handle resets.
    bool inWeakCallback = false;
};

constinit ObjectState gState;

// The plain objects lent to the calls running now (Object::sLoans.top of them), and those given
// back, with an empty handle, ready to lend again. Apart from the state every property access
// reads.
struct LoanPool {
    Object* loans[MAX_LOANS] = {};
    Object* idle[MAX_IDLE_LOANS] = {};
    uint32_t idleCount = 0;
};

constinit LoanPool gLoans;

// Cuts off the buffers over `owner`'s native: they read byteLength 0 from now on. An owner that
// goes (collected, or swept at the clean-up) has no buffer any script can still reach: its
// buffers keep it alive, so they are unreachable too, and the entries are only forgotten.
void detachMemoryViews(const Object* owner, bool ownerGoes = false) {
    if (gState.memoryViews == nullptr || gState.memoryViews->empty()) return;
    const auto [from, to] = gState.memoryViews->equal_range(owner);
    if (from == to) return;
    if (!ownerGoes && !gState.inWeakCallback && gState.isolate != nullptr) {
        v8::HandleScope scope(gState.isolate);
        for (auto it = from; it != to; ++it) {
            if (it->second.IsEmpty()) continue;
            v8::Local<v8::ArrayBuffer> buffer = it->second.Get(gState.isolate);
            if (buffer->IsDetachable()) buffer->Detach();
        }
    }
    gState.memoryViews->erase(from, to);
}

// The object's script handle in a new local handle, empty while it must not be touched: as
// ObjectWrap::handle, without the calls, for the property accesses native code makes often.
[[gnu::always_inline]] inline v8::Local<v8::Object> localHandle(const ObjectWrap& wrap) {
    const detail::PersistentSlot* slot = wrap.liveSlot();
    if (slot == nullptr) return {};
    const v8::Global<v8::Object>& handle = detail::asGlobal<v8::Object>(*slot);
    if (handle.IsEmpty()) return {};
    return v8::Local<v8::Object>::New(gState.isolate, handle);
}

v8::Local<v8::Context> currentContext() {
    ScriptEngine* engine = ScriptEngine::getInstance();
    if (engine && engine->getIsolate() == gState.isolate) return engine->getContext();
    return gState.isolate->GetCurrentContext();
}

v8::Local<v8::String> cachedKey(const char* name) {
    ScriptEngine* engine = ScriptEngine::getInstance();
    if (engine && engine->getIsolate() == gState.isolate) return engine->getCachedKey(name);
    return v8::String::NewFromUtf8(gState.isolate, name).FromMaybe(v8::Local<v8::String>());
}

size_t elementSize(Object::TypedArrayType type) {
    switch (type) {
    case Object::TypedArrayType::INT8:
    case Object::TypedArrayType::UINT8:
    case Object::TypedArrayType::UINT8_CLAMPED: return 1;
    case Object::TypedArrayType::INT16:
    case Object::TypedArrayType::UINT16: return 2;
    case Object::TypedArrayType::INT32:
    case Object::TypedArrayType::UINT32:
    case Object::TypedArrayType::FLOAT32: return 4;
    case Object::TypedArrayType::FLOAT64: return 8;
    case Object::TypedArrayType::NONE: break;
    }
    return 0;
}

v8::Local<v8::TypedArray> makeTypedArray(Object::TypedArrayType type,
                                         v8::Local<v8::ArrayBuffer> buffer, size_t offset,
                                         size_t count) {
    switch (type) {
    case Object::TypedArrayType::INT8: return v8::Int8Array::New(buffer, offset, count);
    case Object::TypedArrayType::INT16: return v8::Int16Array::New(buffer, offset, count);
    case Object::TypedArrayType::INT32: return v8::Int32Array::New(buffer, offset, count);
    case Object::TypedArrayType::UINT8: return v8::Uint8Array::New(buffer, offset, count);
    case Object::TypedArrayType::UINT8_CLAMPED:
        return v8::Uint8ClampedArray::New(buffer, offset, count);
    case Object::TypedArrayType::UINT16: return v8::Uint16Array::New(buffer, offset, count);
    case Object::TypedArrayType::UINT32: return v8::Uint32Array::New(buffer, offset, count);
    case Object::TypedArrayType::FLOAT32: return v8::Float32Array::New(buffer, offset, count);
    case Object::TypedArrayType::FLOAT64: return v8::Float64Array::New(buffer, offset, count);
    case Object::TypedArrayType::NONE: break;
    }
    return {};
}

void freeMallocedContents(void* data, size_t /*length*/, void* /*userData*/) { std::free(data); }

// The bytes live in our own allocation: a failed allocation is a null result, where V8's own
// allocation would end the process.
// Up to this size V8's own allocator holds the bytes: no deleter, no external store to track.
// Larger buffers are sized by scripts and files, and V8 ends the process when it cannot
// allocate one, so they come from malloc, whose failure is a refusal.
constexpr size_t V8_ALLOCATED_BYTES = size_t{1} << 20;

v8::MaybeLocal<v8::ArrayBuffer> newArrayBuffer(const void* data, size_t byteLength) {
    if (byteLength == 0) return v8::ArrayBuffer::New(gState.isolate, 0);
    if (byteLength <= V8_ALLOCATED_BYTES) {
        v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(gState.isolate, byteLength);
        if (data) std::memcpy(buffer->Data(), data, byteLength);
        return buffer;
    }
    void* bytes = data ? std::malloc(byteLength) : std::calloc(1, byteLength);
    if (bytes == nullptr) {
        SE_REPORT_E("Can't allocate an ArrayBuffer of %zu bytes\n", byteLength);
        return {};
    }
    if (data) std::memcpy(bytes, data, byteLength);
    std::shared_ptr<v8::BackingStore> store =
        v8::ArrayBuffer::NewBackingStore(bytes, byteLength, freeMallocedContents, nullptr);
    return v8::ArrayBuffer::New(gState.isolate, std::move(store));
}

bool isAscii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

Object* parseJSON(v8::Local<v8::String> text) {
    v8::TryCatch tryCatch(gState.isolate); // a malformed text is a null result, not a script error
    v8::Local<v8::Value> parsed;
    if (!v8::JSON::Parse(currentContext(), text).ToLocal(&parsed) || !parsed->IsObject()) {
        return nullptr;
    }
    return Object::createObjectFromHandle(nullptr, parsed.As<v8::Object>());
}

} // namespace

// Wrappers come from the block slabs; a failure is a null result.
static_assert(sizeof(Object) <= slabs::MAX_BLOCK && alignof(Object) <= slabs::BLOCK_ALIGN);

void* Object::operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return slabs::take(size);
}

void Object::operator delete(void* block) noexcept { slabs::give(block); }

void Object::operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept {
    slabs::give(block);
}

Object::Object() { ++gState.liveObjects; }

uint32_t Object::getLiveCount() { return gState.liveObjects; }

Object::~Object() {
    --gState.liveObjects;
    detachMemoryViews(this, true);
    if (_listedInstance) unlistInstance();
    if (_rootCount > 0) _wrap.unref();
    PrivateObjectBase* holder = _privateObject;
    _privateObject = nullptr;
    _privateData = nullptr;
    delete holder; // its kind decides what happens to the native object
}

void Object::listInstance() {
    _nextInstance = gState.firstInstance;
    if (_nextInstance) _nextInstance->_prevInstance = this;
    gState.firstInstance = this;
    _listedInstance = true;
}

void Object::unlistInstance() {
    if (_prevInstance) {
        _prevInstance->_nextInstance = _nextInstance;
    } else {
        gState.firstInstance = _nextInstance;
    }
    if (_nextInstance) _nextInstance->_prevInstance = _prevInstance;
    _prevInstance = nullptr;
    _nextInstance = nullptr;
    _listedInstance = false;
}

constinit Object::LoanState Object::sLoans;

void Object::setIsolate(v8::Isolate* isolate) {
    if (isolate == nullptr) {
        // The idle loans hold no handle; they go with the isolate all the same, so that nothing
        // of one engine run is left for a leak check to find.
        while (gLoans.idleCount > 0) {
            ++gState.liveObjects; // idle loans are not counted; the destructor uncounts
            delete gLoans.idle[--gLoans.idleCount];
        }
    }
    gState.isolate = isolate;
    ObjectWrap::setEngineAlive(isolate != nullptr);
}

[[gnu::hot]] v8::Isolate* Object::getIsolate() { return gState.isolate; }

Object* Object::lend() {
    if (sLoans.top >= MAX_LOANS) return nullptr;
    Object* object = nullptr;
    if (gLoans.idleCount > 0) {
        object = gLoans.idle[--gLoans.idleCount];
        ++gState.liveObjects;
    } else {
        object = new (std::nothrow) Object();
        if (object == nullptr) return nullptr;
    }
    object->incRef(); // the loan's own reference; the caller owns the other, as ever
    gLoans.loans[sLoans.top++] = object;
    return object;
}

void Object::takeBackLoans(uint32_t mark) {
    while (sLoans.top > mark) {
        Object* object = gLoans.loans[--sLoans.top];
        // Only the loan's reference left, and nothing tied to it: no one can reach it any more.
        // One made before an engine restart inside the call keeps a handle of the old isolate
        // that must never be touched again: it goes.
        const bool unheld = object->getRefCount() == 1 && object->_rootCount == 0 &&
                            object->_privateObject == nullptr && object->_cls == nullptr &&
                            !object->_listedInstance && object->_wrap.liveSlot() != nullptr;
        if (unheld && gState.isolate != nullptr && gLoans.idleCount < MAX_IDLE_LOANS) {
            object->_wrap.reset(); // lets the script object go now, as a freed one would
            object->_finalizeCallback = nullptr;
            object->_unmapAtFinalize = true;
            --gState.liveObjects;
            gLoans.idle[gLoans.idleCount++] = object;
        } else {
            object->decRef(); // held elsewhere: theirs now
        }
    }
}

Object* Object::createObjectFromHandle(Class* cls, v8::Local<v8::Object> handle) {
    if (handle.IsEmpty() || gState.isolate == nullptr) return nullptr;
    Object* object = cls == nullptr && sLoans.depth > 0 ? lend() : nullptr;
    if (object == nullptr) object = new (std::nothrow) Object();
    if (object == nullptr) return nullptr;
    object->_cls = cls;
    ObjectWrap::Fields fields = ObjectWrap::Fields::UNKNOWN;
    if (cls) {
        // Instances only: a class's prototype object has no internal field and is the class's own.
        const bool instance = handle->InternalFieldCount() == 1;
        if (instance) object->listInstance();
        fields = instance ? ObjectWrap::Fields::ONE : ObjectWrap::Fields::OTHER;
    }
    object->_wrap.init(handle, object, cls != nullptr, fields);
    object->_wrap.setFinalizeCallback(&Object::onWeakFinalize);
    return object;
}

Object* Object::createInstanceFromHandle(Class* cls, v8::Local<v8::Object> handle) {
    if (cls == nullptr) return createObjectFromHandle(cls, handle);
    if (handle.IsEmpty() || gState.isolate == nullptr) return nullptr;
    auto* object = new (std::nothrow) Object();
    if (object == nullptr) return nullptr;
    object->_cls = cls;
    object->listInstance();
    object->_wrap.init(handle, object, true, ObjectWrap::Fields::ONE);
    object->_wrap.setFinalizeCallback(&Object::onWeakFinalize);
    return object;
}

Object* Object::createPlainObject() {
    if (gState.isolate == nullptr) return nullptr;
    v8::HandleScope scope(gState.isolate);
    return createObjectFromHandle(nullptr, v8::Object::New(gState.isolate));
}

Object* Object::createObjectWithClass(Class* cls) {
    if (gState.isolate == nullptr || cls == nullptr) return nullptr;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> handle = cls->newInstanceHandle();
    if (handle.IsEmpty()) return nullptr;
    return createObjectFromHandle(cls, handle);
}

Object* Object::createProxyTarget(Object* proxy) {
    if (gState.isolate == nullptr || proxy == nullptr) return nullptr;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> handle = proxy->getHandle();
    if (handle.IsEmpty() || !handle->IsProxy()) return nullptr;
    v8::Local<v8::Value> target = handle.As<v8::Proxy>()->GetTarget();
    if (!target->IsObject()) return nullptr; // a revoked proxy has none
    return createObjectFromHandle(nullptr, target.As<v8::Object>());
}

Object* Object::createArrayObject(size_t length) {
    if (gState.isolate == nullptr) return nullptr;
    if (length > static_cast<size_t>(INT32_MAX)) {
        SE_REPORT_E("Array length %zu is too large\n", length);
        return nullptr;
    }
    v8::HandleScope scope(gState.isolate);
    return createObjectFromHandle(nullptr,
                                  v8::Array::New(gState.isolate, static_cast<int>(length)));
}

Object* Object::createArrayBufferObject(const void* data, size_t byteLength) {
    if (gState.isolate == nullptr) return nullptr;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::ArrayBuffer> buffer;
    if (!newArrayBuffer(data, byteLength).ToLocal(&buffer)) return nullptr;
    return createObjectFromHandle(nullptr, buffer);
}

Object* Object::createExternalArrayBufferObject(void* data, size_t byteLength,
                                                BufferContentsFreeFunc freeFunc,
                                                void* freeUserData) {
    if (gState.isolate == nullptr) return nullptr;
    v8::HandleScope scope(gState.isolate);
    std::shared_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
        data, byteLength, freeFunc ? freeFunc : v8::BackingStore::EmptyDeleter, freeUserData);
    return createObjectFromHandle(nullptr, v8::ArrayBuffer::New(gState.isolate, std::move(store)));
}

Object* Object::createTypedArray(TypedArrayType type, const void* data, size_t byteLength) {
    if (type == TypedArrayType::NONE) {
        SE_REPORT_E("Don't pass se::Object::TypedArrayType::NONE to createTypedArray API!");
        return nullptr;
    }
    if (gState.isolate == nullptr) return nullptr;
    const size_t count = byteLength / elementSize(type);
    if (count > v8::TypedArray::kMaxLength) {
        SE_REPORT_E("Typed array of %zu bytes is too large\n", byteLength);
        return nullptr;
    }
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::ArrayBuffer> buffer;
    if (!newArrayBuffer(data, byteLength).ToLocal(&buffer)) return nullptr;
    return createObjectFromHandle(nullptr, makeTypedArray(type, buffer, 0, count));
}

Object* Object::createTypedArrayWithBuffer(TypedArrayType type, const Object* arrayBuffer,
                                           size_t byteOffset, size_t byteLength) {
    if (type == TypedArrayType::NONE) {
        SE_REPORT_E("Don't pass se::Object::TypedArrayType::NONE to createTypedArray API!");
        return nullptr;
    }
    if (gState.isolate == nullptr || arrayBuffer == nullptr) return nullptr;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> handle = arrayBuffer->getHandle();
    if (handle.IsEmpty() || !handle->IsArrayBuffer()) {
        SE_REPORT_E("createTypedArrayWithBuffer needs an ArrayBuffer\n");
        return nullptr;
    }
    v8::Local<v8::ArrayBuffer> buffer = handle.As<v8::ArrayBuffer>();
    const size_t size = elementSize(type);
    const size_t bufferLength = buffer->ByteLength();
    // The view must lie inside the buffer and start on an element boundary.
    if (byteOffset > bufferLength || byteLength > bufferLength - byteOffset ||
        byteOffset % size != 0 || byteLength / size > v8::TypedArray::kMaxLength) {
        SE_REPORT_E("Typed array view (offset %zu, %zu bytes) does not fit a buffer of %zu bytes\n",
                    byteOffset, byteLength, bufferLength);
        return nullptr;
    }
    return createObjectFromHandle(nullptr,
                                  makeTypedArray(type, buffer, byteOffset, byteLength / size));
}

Object* Object::createJSONObject(const std::string& jsonStr) {
    if (gState.isolate == nullptr) return nullptr;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Value> text;
    if (!internal::seValueToV8Value(gState.isolate, Value(jsonStr), &text)) return nullptr;
    return parseJSON(text.As<v8::String>());
}

Object* Object::createJSONObject(std::string&& jsonStr) {
    if (gState.isolate == nullptr) return nullptr;
    // A one-byte external string reads every byte as Latin-1: only pure ASCII keeps its meaning
    // that way. Other text goes through V8's UTF-8 decoding like every other string.
    if (!isAscii(jsonStr)) {
        std::string text = std::move(jsonStr);
        return createJSONObject(static_cast<const std::string&>(text));
    }
    v8::HandleScope scope(gState.isolate);
    auto* resource = new (std::nothrow) internal::ExternalStringResource(std::move(jsonStr));
    if (resource == nullptr) return nullptr;
    v8::Local<v8::String> text;
    if (!v8::String::NewExternalOneByte(gState.isolate, resource).ToLocal(&text)) {
        delete resource; // V8 did not take it
        return nullptr;
    }
    // The resource stays intact until V8 disposes of it: parsed strings may still point into it.
    return parseJSON(text);
}

[[gnu::hot]] v8::Local<v8::Object> Object::getHandle() const { return localHandle(_wrap); }

bool Object::getProperty(const char* name, Value* data, bool cachePropertyName) {
    data->setUndefined();
    if (gState.isolate == nullptr || name == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = localHandle(_wrap);
    if (object.IsEmpty()) return false;
    // One engine look-up serves the key and the context, as for setProperty.
    ScriptEngine* engine = ScriptEngine::getInstance();
    const bool engineIsolate = engine != nullptr && engine->getIsolate() == gState.isolate;
    v8::Local<v8::String> key =
        cachePropertyName && engineIsolate
            ? engine->getCachedKey(name)
            : v8::String::NewFromUtf8(gState.isolate, name).FromMaybe(v8::Local<v8::String>());
    if (key.IsEmpty()) return false;
    v8::Local<v8::Context> context =
        engineIsolate ? engine->getContext() : gState.isolate->GetCurrentContext();
    if (!object->Has(context, key).FromMaybe(false)) return false;
    v8::Local<v8::Value> value;
    if (!object->Get(context, key).ToLocal(&value)) return false;
    internal::v8ValueToSeValue(gState.isolate, value, data);
    return true;
}

bool Object::setProperty(const char* name, const Value& data) {
    if (gState.isolate == nullptr || name == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = localHandle(_wrap);
    if (object.IsEmpty()) return false;
    // One engine look-up serves the key and the context: a frequent call from native code.
    ScriptEngine* engine = ScriptEngine::getInstance();
    const bool engineIsolate = engine != nullptr && engine->getIsolate() == gState.isolate;
    v8::Local<v8::String> key =
        engineIsolate
            ? engine->getCachedKey(name)
            : v8::String::NewFromUtf8(gState.isolate, name).FromMaybe(v8::Local<v8::String>());
    if (key.IsEmpty()) return false;
    v8::Local<v8::Value> value;
    if (data.getType() == Value::Type::Number) { // the common case, without the general switch
        value = v8::Number::New(gState.isolate, data.toDouble());
    } else if (!internal::seValueToV8Value(gState.isolate, data, &value)) {
        return false;
    }
    v8::Local<v8::Context> context =
        engineIsolate ? engine->getContext() : gState.isolate->GetCurrentContext();
    return object->Set(context, key, value).IsJust();
}

bool Object::defineFunction(const char* funcName, V8FunctionCallback func) {
    if (gState.isolate == nullptr || funcName == nullptr || func == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    if (object.IsEmpty()) return false;
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::String> key = cachedKey(funcName);
    if (key.IsEmpty()) return false;
    // The name is the callback's data: a failure report reads it back to name the function.
    v8::Local<v8::Function> function;
    if (!v8::FunctionTemplate::New(gState.isolate, func, key)
             ->GetFunction(context)
             .ToLocal(&function)) {
        return false;
    }
    return object->Set(context, key, function).FromMaybe(false);
}

bool Object::defineAccessorProperty(const char* name, V8FunctionCallback getter,
                                    V8FunctionCallback setter) {
    if (gState.isolate == nullptr || name == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    if (object.IsEmpty()) return false;
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::String> key = cachedKey(name);
    if (key.IsEmpty()) return false;
    v8::Local<v8::Function> getterFunction;
    v8::Local<v8::Function> setterFunction;
    if (getter && !v8::FunctionTemplate::New(gState.isolate, getter, key)
                       ->GetFunction(context)
                       .ToLocal(&getterFunction)) {
        return false;
    }
    if (setter && !v8::FunctionTemplate::New(gState.isolate, setter, key)
                       ->GetFunction(context)
                       .ToLocal(&setterFunction)) {
        return false;
    }
    object->SetAccessorProperty(key, getterFunction, setterFunction);
    return true;
}

bool Object::isFunction() const {
    if (gState.isolate == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    return !object.IsEmpty() && object->IsFunction();
}

bool Object::isArray() const {
    if (gState.isolate == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    return !object.IsEmpty() && object->IsArray();
}

bool Object::isTypedArray() const {
    if (gState.isolate == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    return !object.IsEmpty() && object->IsTypedArray();
}

bool Object::isArrayBuffer() const {
    if (gState.isolate == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    return !object.IsEmpty() && object->IsArrayBuffer();
}

bool Object::isProxy() const {
    if (gState.isolate == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    return !object.IsEmpty() && object->IsProxy();
}

namespace {

// The call both callers share: the result converted into `rval`, a throw reported under the
// function object's address.
bool invoke(Object* function, v8::Local<v8::Object> handle, v8::Local<v8::Value> receiver, int argc,
            v8::Local<v8::Value>* argv, Value* rval) {
    v8::MaybeLocal<v8::Value> result =
        handle->CallAsFunction(currentContext(), receiver, argc, argv);
    v8::Local<v8::Value> resultValue;
    if (result.ToLocal(&resultValue)) {
        if (rval) internal::v8ValueToSeValue(gState.isolate, resultValue, rval);
        return true;
    }
    SE_REPORT_ERROR(SOURCE_FILE, "Invoking function (%p) failed!", static_cast<void*>(function));
    if (ScriptEngine* engine = ScriptEngine::getInstance()) engine->clearException();
    return false;
}

// `this` of a call: undefined without an object; false when the object's handle is gone.
bool callReceiver(Object* thisObject, v8::Local<v8::Value>* receiver) {
    *receiver = v8::Undefined(gState.isolate);
    if (thisObject == nullptr) return true;
    v8::Local<v8::Object> thisHandle = thisObject->getHandle();
    if (thisHandle.IsEmpty()) return false;
    *receiver = thisHandle;
    return true;
}

} // namespace

[[gnu::hot]] bool Object::call(const ValueVector& args, Object* thisObject, Value* rval) {
    if (gState.isolate == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> function = getHandle();
    if (function.IsEmpty()) return false;

    v8::Local<v8::Value> stackArgs[MAX_STACK_ARGS];
    std::vector<v8::Local<v8::Value>> heapArgs;
    v8::Local<v8::Value>* argv = stackArgs;
    if (args.size() > MAX_STACK_ARGS) {
        heapArgs.resize(args.size());
        argv = heapArgs.data();
    }
    const bool converted = internal::seValuesToV8Args(gState.isolate, args, argv);

    v8::Local<v8::Value> receiver;
    if (!callReceiver(thisObject, &receiver)) return false;
    if (!converted) return false;
    return invoke(this, function, receiver, static_cast<int>(args.size()), argv, rval);
}

[[gnu::hot]] bool callWithNumber(Object* function, double argument) {
    if (gState.isolate == nullptr || function == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> handle = function->getHandle();
    if (handle.IsEmpty()) return false;
    v8::Local<v8::Value> argv[1] = {v8::Number::New(gState.isolate, argument)};
    return invoke(function, handle, v8::Undefined(gState.isolate), 1, argv, nullptr);
}

bool callWithTextObject(Object* function, Object* thisObject, const TextProperty* properties,
                        size_t propertyCount, const Value* rest, size_t restCount) {
    if (gState.isolate == nullptr || function == nullptr || restCount >= MAX_STACK_ARGS) {
        return false;
    }
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> handle = function->getHandle();
    if (handle.IsEmpty()) return false;
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Object> object = v8::Object::New(gState.isolate);
    // As setProperty on a plain object: a text that cannot be made leaves its property out.
    for (size_t i = 0; i < propertyCount; ++i) {
        v8::Local<v8::String> key = cachedKey(properties[i].name);
        v8::Local<v8::String> text;
        if (key.IsEmpty() || !internal::newString(gState.isolate, *properties[i].text, &text)) {
            continue;
        }
        // A script setter on Object.prototype can throw here: reported as setProperty's is.
        (void)object->Set(context, key, text).IsJust();
    }
    bool converted = true;
    v8::Local<v8::Value> argv[MAX_STACK_ARGS];
    argv[0] = object;
    for (size_t i = 0; i < restCount; ++i) {
        if (!internal::seValueToV8Value(gState.isolate, rest[i], &argv[i + 1])) {
            argv[i + 1] = v8::Undefined(gState.isolate);
            converted = false;
        }
    }
    v8::Local<v8::Value> receiver;
    if (!callReceiver(thisObject, &receiver)) return false;
    if (!converted) return false;
    return invoke(function, handle, receiver, static_cast<int>(restCount + 1), argv, nullptr);
}

bool Object::getArrayLength(uint32_t* length) const {
    *length = 0;
    if (gState.isolate == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    if (object.IsEmpty() || !object->IsArray()) return false;
    *length = object.As<v8::Array>()->Length();
    return true;
}

bool Object::getArrayElement(uint32_t index, Value* data) const {
    if (gState.isolate == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    if (object.IsEmpty()) return false;
    v8::Local<v8::Value> value;
    if (!object->Get(currentContext(), index).ToLocal(&value)) return false;
    internal::v8ValueToSeValue(gState.isolate, value, data);
    return true;
}

bool Object::setArrayElement(uint32_t index, const Value& data) {
    if (gState.isolate == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    if (object.IsEmpty()) return false;
    v8::Local<v8::Value> value;
    if (!internal::seValueToV8Value(gState.isolate, data, &value)) return false;
    return object->Set(currentContext(), index, value).FromMaybe(false);
}

bool Object::getAllKeys(std::vector<std::string>* allKeys) const {
    if (gState.isolate == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    if (object.IsEmpty()) return false;
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Array> keys;
    if (!object->GetOwnPropertyNames(context).ToLocal(&keys)) return false;
    const uint32_t count = keys->Length();
    for (uint32_t i = 0; i < count; ++i) {
        v8::Local<v8::Value> key;
        if (!keys->Get(context, i).ToLocal(&key)) {
            allKeys->clear();
            return false;
        }
        if (key->IsString()) {
            v8::String::Utf8Value utf8(gState.isolate, key);
            if (*utf8) allKeys->emplace_back(*utf8, utf8.length());
        } else if (key->IsNumber()) {
            char buffer[16];
            snprintf(buffer, sizeof buffer, "%d", key->Int32Value(context).FromMaybe(0));
            allKeys->emplace_back(buffer);
        }
    }
    return true;
}

bool Object::getArrayBufferData(uint8_t** ptr, size_t* length) const {
    *ptr = nullptr;
    if (length) *length = 0;
    if (gState.isolate == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    if (object.IsEmpty() || !object->IsArrayBuffer()) return false;
    v8::Local<v8::ArrayBuffer> buffer = object.As<v8::ArrayBuffer>();
    *ptr = static_cast<uint8_t*>(buffer->Data());
    if (length) *length = buffer->ByteLength();
    return true;
}

bool Object::detachArrayBuffer() {
    if (gState.isolate == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    if (object.IsEmpty() || !object->IsArrayBuffer()) return false;
    v8::Local<v8::ArrayBuffer> buffer = object.As<v8::ArrayBuffer>();
    if (!buffer->IsDetachable()) return false;
    buffer->Detach();
    return true;
}

Object::TypedArrayType Object::getTypedArrayType() const {
    if (gState.isolate == nullptr) return TypedArrayType::NONE;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    if (object.IsEmpty() || !object->IsTypedArray()) return TypedArrayType::NONE;
    if (object->IsInt8Array()) return TypedArrayType::INT8;
    if (object->IsInt16Array()) return TypedArrayType::INT16;
    if (object->IsInt32Array()) return TypedArrayType::INT32;
    if (object->IsUint8Array()) return TypedArrayType::UINT8;
    if (object->IsUint8ClampedArray()) return TypedArrayType::UINT8_CLAMPED;
    if (object->IsUint16Array()) return TypedArrayType::UINT16;
    if (object->IsUint32Array()) return TypedArrayType::UINT32;
    if (object->IsFloat32Array()) return TypedArrayType::FLOAT32;
    if (object->IsFloat64Array()) return TypedArrayType::FLOAT64;
    return TypedArrayType::NONE;
}

bool Object::getTypedArrayData(uint8_t** ptr, size_t* length) const {
    *ptr = nullptr;
    if (length) *length = 0;
    if (gState.isolate == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    if (object.IsEmpty() || !object->IsTypedArray()) return false;
    v8::Local<v8::TypedArray> array = object.As<v8::TypedArray>();
    *ptr = static_cast<uint8_t*>(array->Buffer()->Data()) + array->ByteOffset();
    if (length) *length = array->ByteLength();
    return true;
}

std::string Object::toString() const {
    static const char* const FAILED = "<string conversion failed>";
    if (gState.isolate == nullptr) return FAILED;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> object = getHandle();
    if (object.IsEmpty()) return FAILED;
    // Only used for messages: a throwing toString is no error.
    v8::TryCatch tryCatch(gState.isolate);
    v8::Local<v8::String> text;
    if (!object->ToString(currentContext()).ToLocal(&text)) return FAILED;
    v8::String::Utf8Value utf8(gState.isolate, text);
    if (*utf8 == nullptr) return FAILED;
    return std::string(*utf8, static_cast<size_t>(utf8.length()));
}

bool callClearing(Object* function, const ValueVector& args, Object* thisObject, Value* rval) {
    if (gState.isolate == nullptr || function == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::TryCatch tryCatch(gState.isolate); // dropped at the end of the scope: nothing propagates
    return function->call(args, thisObject, rval);
}

bool Object::registerNativeRef(Object* other) {
    ScriptEngine* engine = ScriptEngine::getInstance();
    Object* global = engine ? engine->getGlobalObject() : nullptr;
    if (global == nullptr || other == nullptr) return false;
    Value jsb;
    if (!global->getProperty("jsb", &jsb, true) || !jsb.isObject()) return false;
    Value func;
    if (!jsb.toObject()->getProperty("registerNativeRef", &func, true) || !func.isObject()) {
        return false;
    }
    ValueVector args;
    args.emplace_back(this, false);
    args.emplace_back(other, false);
    func.toObject()->call(args, global);
    return true;
}

namespace {

// The private key of a kept-objects slot ("ks.kept.<slot>"): no script can read it.
bool keptKey(const char* slot, v8::Local<v8::Private>* key) {
    v8::Local<v8::String> name;
    if (!v8::String::NewFromUtf8(gState.isolate, (std::string("ks.kept.") + slot).c_str())
             .ToLocal(&name)) {
        return false;
    }
    *key = v8::Private::ForApi(gState.isolate, name);
    return true;
}

// Appends `target` to the array `handle` holds under `key`, making the array on first use.
bool appendToPrivateList(v8::Local<v8::Object> handle, v8::Local<v8::Context> context,
                         v8::Local<v8::Private> key, v8::Local<v8::Object> target) {
    v8::Local<v8::Value> held;
    v8::Local<v8::Array> list;
    if (handle->GetPrivate(context, key).ToLocal(&held) && held->IsArray()) {
        list = held.As<v8::Array>();
    } else {
        list = v8::Array::New(gState.isolate);
        if (!handle->SetPrivate(context, key, list).FromMaybe(false)) return false;
    }
    return list->Set(context, list->Length(), target).FromMaybe(false);
}

} // namespace

bool Object::attachHiddenReference(Object* other) {
    if (gState.isolate == nullptr || other == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> handle = getHandle();
    v8::Local<v8::Object> target = other->getHandle();
    if (handle.IsEmpty() || target.IsEmpty()) return false;
    v8::Local<v8::Context> context = currentContext();
    // A private key: no script can read, enumerate or delete what it holds.
    v8::Local<v8::Private> key = v8::Private::ForApi(
        gState.isolate, v8::String::NewFromUtf8Literal(gState.isolate, "ks.hiddenReferences"));
    return appendToPrivateList(handle, context, key, target);
}

Object* createNativeMemoryView(Object* owner, void* data, size_t length) {
    if (gState.isolate == nullptr || owner == nullptr || owner->getPrivateData() == nullptr) {
        return nullptr;
    }
    v8::HandleScope scope(gState.isolate);
    Object* buffer = Object::createExternalArrayBufferObject(
        data, length, [](void*, size_t, void*) {}, nullptr);
    if (buffer == nullptr) return nullptr;
    if (!buffer->attachHiddenReference(owner)) {
        buffer->decRef();
        return nullptr;
    }
    if (gState.memoryViews == nullptr) {
        gState.memoryViews =
            new std::unordered_multimap<const Object*, v8::Global<v8::ArrayBuffer>>();
    }
    // Buffers collected since the last call leave empty entries: drop this owner's.
    auto& views = *gState.memoryViews;
    const auto [from, to] = views.equal_range(owner);
    for (auto it = from; it != to;) it = it->second.IsEmpty() ? views.erase(it) : std::next(it);
    v8::Global<v8::ArrayBuffer> weak(gState.isolate, buffer->getHandle().As<v8::ArrayBuffer>());
    weak.SetWeak();
    views.emplace(owner, std::move(weak));
    return buffer;
}

bool setHiddenReferences(Object* owner, const char* slot, const std::vector<Object*>& others) {
    if (gState.isolate == nullptr || owner == nullptr || slot == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> handle = owner->getHandle();
    if (handle.IsEmpty()) return false;
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Private> key;
    if (!keptKey(slot, &key)) return false;
    if (others.empty()) return handle->DeletePrivate(context, key).FromMaybe(false);
    v8::Local<v8::Array> list = v8::Array::New(gState.isolate, static_cast<int>(others.size()));
    uint32_t index = 0;
    for (Object* other : others) {
        v8::Local<v8::Object> target = other ? other->getHandle() : v8::Local<v8::Object>();
        if (target.IsEmpty()) continue;
        if (!list->Set(context, index++, target).FromMaybe(false)) return false;
    }
    return handle->SetPrivate(context, key, list).FromMaybe(false);
}

bool appendHiddenReference(Object* owner, const char* slot, Object* other) {
    if (gState.isolate == nullptr || owner == nullptr || slot == nullptr || other == nullptr) {
        return false;
    }
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> handle = owner->getHandle();
    v8::Local<v8::Object> target = other->getHandle();
    if (handle.IsEmpty() || target.IsEmpty()) return false;
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Private> key;
    if (!keptKey(slot, &key)) return false;
    return appendToPrivateList(handle, context, key, target);
}

bool hiddenReference(Object* owner, const char* slot, uint32_t index, Value* to) {
    to->setUndefined();
    if (gState.isolate == nullptr || owner == nullptr || slot == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> handle = owner->getHandle();
    if (handle.IsEmpty()) return false;
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Private> key;
    if (!keptKey(slot, &key)) return false;
    v8::Local<v8::Value> held;
    if (!handle->GetPrivate(context, key).ToLocal(&held) || !held->IsArray()) return true;
    v8::Local<v8::Value> element;
    if (!held.As<v8::Array>()->Get(context, index).ToLocal(&element)) return false;
    internal::v8ValueToSeValue(gState.isolate, element, to);
    return true;
}

bool arrayElementsAreObjects(Object* array, uint32_t length, uint32_t* firstOther) {
    if (gState.isolate == nullptr || array == nullptr) return false;
    v8::HandleScope scope(gState.isolate);
    v8::Local<v8::Object> handle = array->getHandle();
    if (handle.IsEmpty()) return false;
    v8::Local<v8::Context> context = currentContext();
    for (uint32_t i = 0; i < length; ++i) {
        v8::Local<v8::Value> element;
        if (!handle->Get(context, i).ToLocal(&element) || !element->IsObject()) {
            *firstOther = i;
            return false;
        }
    }
    return true;
}

void Object::root() {
    if (_rootCount == 0) _wrap.ref();
    ++_rootCount;
}

void Object::unroot() {
    if (_rootCount == 0) return;
    if (--_rootCount == 0) _wrap.unref();
}

void Object::setPrivateObject(PrivateObjectBase* privateObject) {
    if (_privateObject) {
        detachMemoryViews(this);
        // A second holder replaces the first: forget the old mapping, let the old holder go.
        if (_privateData) NativeObjectMap::erase(_privateData, this);
        PrivateObjectBase* old = _privateObject;
        _privateObject = nullptr;
        _privateData = nullptr;
        delete old;
    }
    // Every constructor comes here: the wrap makes the one handle scope and local handle.
    if (gState.isolate) _wrap.wrap(this, 0);
    _privateObject = privateObject;
    _privateData = privateObject ? privateObject->rawPointer() : nullptr;
    if (_privateData) NativeObjectMap::emplace(_privateData, this);
}

void Object::dropPrivateObject() {
    detachMemoryViews(this);
    PrivateObjectBase* holder = _privateObject;
    _privateObject = nullptr;
    _privateData = nullptr;
    delete holder;
}

void* Object::findPrivateDataAs(const char* typeName) const {
    if (_privateObject == nullptr || _privateData == nullptr) return nullptr;
    const char* heldType = _privateObject->typeName();
    // The names of one type are one string in most builds: the address settles most checks.
    if (heldType == typeName || std::strcmp(heldType, typeName) == 0) return _privateData;
    // An object of a class derived from the wanted type's class is a valid wanted type. From the
    // class of the held native's type upwards, each step goes through the class's own cast to
    // its parent, so a base at a non-zero offset is read at its own address. Classes below the
    // held type's (an object made for a pointer's dynamic type) share its address: such an
    // object is only made when the addresses agree.
    Class* wanted = ClassTypeRegistry::find(typeName);
    if (wanted == nullptr) return nullptr;
    void* data = _privateData;
    bool fromHeld = false;
    for (Class* cls = _cls; cls; cls = cls->getParentClass()) {
        if (!fromHeld && cls->getNativeTypeName() &&
            std::strcmp(cls->getNativeTypeName(), heldType) == 0) {
            fromHeld = true;
        }
        if (cls == wanted) return data;
        if (fromHeld && cls->getToParent()) data = cls->getToParent()(data);
    }
    return nullptr;
}

void* Object::getPrivateDataAs(const char* typeName) const {
    if (_privateObject == nullptr || _privateData == nullptr) return nullptr;
    if (void* found = findPrivateDataAs(typeName)) return found;
    SE_REPORT_E("se::Object (%p) wraps a native %s, not a %s\n", static_cast<const void*>(this),
                _privateObject->typeName(), typeName);
    return nullptr;
}

void Object::runFinalizer() {
    if (_finalizeCallback) {
        _finalizeCallback(this);
    } else if (_cls && _cls->getFinalizeFunction()) {
        _cls->getFinalizeFunction()(this);
    }
}

void Object::onWeakFinalize(Object* object) {
    if (object->_unmapAtFinalize && object->_privateData) {
        NativeObjectMap::erase(object->_privateData, object);
    }
    const bool outer = gState.inWeakCallback;
    gState.inWeakCallback = true;
    object->runFinalizer();
    object->decRef(); // the creator's reference
    gState.inWeakCallback = outer;
}

namespace {

// Collects the wrappers first: finalizing while V8 walks its handles would change the list it
// walks.
class WrapperCollector final : public v8::PersistentHandleVisitor {
public:
    static constexpr uint16_t WRAPPER_CLASS_ID = 0x1234;

    void VisitPersistentHandle(v8::Persistent<v8::Value>* value, uint16_t classId) override {
        if (classId != WRAPPER_CLASS_ID) return;
        v8::Local<v8::Value> local = v8::Local<v8::Value>::New(gState.isolate, *value);
        if (!local->IsObject()) return;
        Object* object = internal::getWrappedObject(local.As<v8::Object>());
        if (object && seen.insert(object).second) found.push_back(object);
    }

    std::vector<Object*> found;
    std::unordered_set<Object*> seen;
};

} // namespace

class ObjectSweep {
public:
    static void finalize(Object* object) {
        if (object->_privateData == nullptr) {
            // A class instance without a native (a failed or native-less constructor): what its
            // weak callback would have done, the finalizer and the creator's reference.
            object->runFinalizer();
            object->_wrap.reset();
            object->decRef();
            return;
        }
        NativeObjectMap::erase(object->_privateData, object);
        object->runFinalizer();
        // Finalized now: the collection run later in clean-up must not finalize it again.
        object->_wrap.reset();
        const uint32_t count = object->getRefCount() - 1; // less the sweep's own hold
        if (count != 1) {
            KS_LOG_WARNING("se::Object (%p) reference count (%u) is not 1",
                           static_cast<void*>(object), count);
        }
        object->decRef();
    }
};

void Object::visitRemainingObjects() {
    if (gState.isolate == nullptr) return;
    WrapperCollector collector;
    {
        v8::HandleScope scope(gState.isolate);
        gState.isolate->VisitHandlesWithClassIds(&collector);
    }
    for (Object* object = gState.firstInstance; object; object = object->_nextInstance) {
        if (object->_privateData == nullptr && !object->_wrap.isEmpty() &&
            collector.seen.insert(object).second) {
            collector.found.push_back(object);
        }
    }
    // Hold every object until the sweep is done: finalizing one may release another.
    for (Object* object : collector.found) object->incRef();
    for (Object* object : collector.found) ObjectSweep::finalize(object);
    for (Object* object : collector.found) object->decRef();
    // Handles of the isolate about to go: none may outlive it.
    if (gState.memoryViews != nullptr) gState.memoryViews->clear();
}

} // namespace se
