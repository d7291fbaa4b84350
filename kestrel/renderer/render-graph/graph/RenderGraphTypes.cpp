/*
 * Holds the storage behind the render, resource and access graphs: parallel lists indexed by
 * vertex number, with compact containers for names, ids, constants and bindings. Adding a vertex
 * appends to each per-vertex list, so the lists must stay equally long. The containers allocate
 * from a memory resource, and moving one steals its storage only when both sides share that
 * resource; otherwise the contents are rebuilt. Between frames restartRenderGraph measures the
 * graph, empties it, rewinds the arena and reserves the measured room, in that order.
 */
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include "kestrel/foundation/Hash.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/scene/Light.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace ks::render {

namespace {

// The failure a vector's at() gives, for the lists read as views.
[[noreturn]] void throwOutOfRange() { throw std::out_of_range("vector::at out of range"); }

// Appends text to a list of strings on the list's resource. Made at its size and filled with
// one copy: the string's generic assign path costs more than the copy for a short name.
ksstd::pmr::string& appendString(ksstd::pmr::vector<ksstd::pmr::string>& list,
                                 std::string_view text) {
    auto& s = list.emplace_back(text.size(), boost::container::default_init);
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(s.data(), text.data(), text.size());
    return s;
}

// Appends id to a list of ids; an empty one first takes room for `room` ids at once (the
// vector's growth path is long for a first id, and on an arena outgrown room is never reused).
void appendId(ksstd::pmr::vector<uint32_t>& list, uint32_t id, size_t room) {
    if (list.capacity() == 0) list.reserve(room);
    list.emplace_back(id);
}

// Records the link on both ends: the child in the parent's first list, the parent in the child's
// second. A null parent means a top-level vertex and links nothing. Both records are looked up
// before either list changes, so a bad number throws with the lists untouched.
void linkParentChild(uint32_t parent, uint32_t child, ksstd::pmr::vector<VertexRecord>& records) {
    if (parent == kNullVertex) return;
    auto& p = records.at(parent);
    auto& c = records.at(child);
    // A parent with children mostly has a few; a child mostly one parent.
    constexpr size_t FIRST_CHILDREN = 4;
    appendId(p.first, child, FIRST_CHILDREN);
    appendId(c.second, parent, 1);
}

// Turns a failed search into kNullVertex instead of an exception. The view is copied into a string
// because the index is searched by its own key type.
template <class Index>
uint32_t lookup(const Index& index, std::string_view name) {
    const ksstd::pmr::string key(name.data(), name.size());
    auto it = index.find(key);
    return it == index.end() ? kNullVertex : it->second;
}

// Stores the edge at both ends. Nothing looks for an existing edge, so adding the same pair twice
// stores it twice, and the returned flag is always true.
template <class Graph>
std::pair<std::pair<uint32_t, uint32_t>, bool> appendEdge(uint32_t u, uint32_t v, Graph& graph) {
    graph.edges.at(u).outEdges.emplace_back(v);
    graph.edges.at(v).inEdges.emplace_back(u);
    return {{u, v}, true};
}

} // namespace

void addParentChildEdge(uint32_t parent, uint32_t child,
                        ksstd::pmr::vector<VertexRecord>& records) {
    linkParentChild(parent, child, records);
}

void addParentChildEdge(uint32_t parent, uint32_t child, ObjectTree& tree) {
    if (parent == kNullVertex) return;
    // The range is checked here, before link is called, so a bad number fails with the same error
    // as a vector's at and changes nothing.
    if (parent >= tree.size() || child >= tree.size()) throwOutOfRange();
    tree.link(parent, child);
}

uint32_t IdSpan::at(size_t i) const {
    if (i >= _count) throwOutOfRange();
    return _ids[i];
}

// With equal allocators the block changes hands and no view in it is moved. With different ones
// the views are copied onto the new resource, since a block has to go back to the resource it came
// from.
ResourceViewList::ResourceViewList(ResourceViewList&& rhs, const allocator_type& alloc)
    : _first(alloc) {
    if (alloc == rhs.get_allocator()) {
        _first.name = std::move(rhs._first.name);
        _first.copyValues(rhs._first);
        _more = rhs._more;
        _size = rhs._size;
        _capacity = rhs._capacity;
        rhs.forget();
    } else {
        append(rhs);
        rhs.clear();
    }
}

ResourceViewList& ResourceViewList::operator=(const ResourceViewList& rhs) {
    // Assigning a list to itself must stop here: clear would empty the source before append could
    // read it.
    if (this != &rhs) {
        clear();
        append(rhs);
    }
    return *this;
}

ResourceViewList& ResourceViewList::operator=(ResourceViewList&& rhs) {
    if (this == &rhs) return *this;
    clear();
    if (get_allocator() == rhs.get_allocator()) {
        _first.name = std::move(rhs._first.name);
        _first.copyValues(rhs._first);
        // The views were destroyed by clear, so _size is 0 and this just returns the old block,
        // which would be lost once _more is overwritten.
        release();
        _more = rhs._more;
        _size = rhs._size;
        _capacity = rhs._capacity;
        rhs.forget();
    } else {
        append(rhs); // on this list's resource: the source keeps its block
        rhs.clear();
    }
    return *this;
}

// Destroys the views but keeps the block and its capacity for reuse. The inline view stays a live
// object, so it is reset to blank instead of destroyed.
void ResourceViewList::clear() noexcept {
    if (_more != nullptr) {
        std::destroy(_more, _more + _size);
    } else if (_size != 0) {
        resetFirst();
    }
    _size = 0;
}

// Adds a view to the heap block, leaving the inline slot behind on the first call. Capacity goes
// 4, 8, 16 and so on. A reference to an earlier view is invalid once the block grows.
ComputeView& ResourceViewList::appendInBlock() {
    if (_more == nullptr) {
        grow(4);
    } else if (_size == _capacity) {
        grow(size_t{_size} * 2);
    }
    auto* view = new (_more + _size) ComputeView(get_allocator());
    ++_size;
    return *view;
}

void ResourceViewList::resetFirst() noexcept {
    static const ComputeView blank;
    _first.name.clear();
    _first.copyValues(blank);
}

// Lets go of the block without freeing it, because another list has just taken it over. Calling
// this on a list that still owns its block would lose the block.
void ResourceViewList::forget() noexcept {
    resetFirst();
    _more = nullptr;
    _size = 0;
    _capacity = 0;
}

// Room for the total is taken first, so the loop does not outgrow the block midway. The source
// must be a different list, as appending to itself would move the views being read.
void ResourceViewList::append(const ResourceViewList& rhs) {
    reserve(size_t{_size} + rhs._size);
    for (const ComputeView& view : rhs) emplace_back(view);
}

// Moves the views into a block of count entries, which must be at least _size. The views may come
// from the inline slot or from an older block; data() gives whichever is in use, so it is read
// before _more changes.
void ResourceViewList::grow(size_t count) {
    auto* resource = get_allocator().resource();
    auto* block = static_cast<ComputeView*>(
        resource->allocate(count * sizeof(ComputeView), alignof(ComputeView)));
    ComputeView* from = data();
    for (size_t i = 0; i != _size; ++i) {
        new (block + i) ComputeView(std::move(from[i]), get_allocator());
    }
    if (_more != nullptr) {
        std::destroy(_more, _more + _size);
        resource->deallocate(_more, _capacity * sizeof(ComputeView), alignof(ComputeView));
    } else {
        resetFirst();
    }
    _more = block;
    _capacity = static_cast<uint32_t>(count);
}

// Frees the block but leaves _size alone, so a list that lives on has to be cleared first or take
// a new size right after.
void ResourceViewList::release() noexcept {
    if (_more == nullptr) return;
    std::destroy(_more, _more + _size);
    get_allocator().resource()->deallocate(_more, _capacity * sizeof(ComputeView),
                                           alignof(ComputeView));
    _more = nullptr;
    _capacity = 0;
}

// Takes over the other pool's array when both use the same resource, else copies the ids into its
// own. Either way the source ends up empty.
IdPool& IdPool::operator=(IdPool&& rhs) {
    if (this == &rhs) return *this;
    if (*_alloc.resource() == *rhs._alloc.resource()) {
        release();
        _ids = std::exchange(rhs._ids, nullptr);
        _size = std::exchange(rhs._size, 0);
        _capacity = std::exchange(rhs._capacity, 0);
        return *this;
    }
    clear();
    reserve(rhs._size);
    if (rhs._size != 0) std::memcpy(_ids, rhs._ids, rhs._size * sizeof(uint32_t));
    _size = rhs._size;
    rhs.clear();
    return *this;
}

// Moves the ids to a larger array; it never shrinks one. release does not touch _size, which is
// why the count survives the swap of arrays. Sizes are stored in 32 bits, so a longer request
// throws before anything is allocated.
void IdPool::reserve(size_t count) {
    if (count <= _capacity) return;
    if (count > 0xFFFFFFFFU) throw std::length_error("id pool too long");
    auto* grown = static_cast<uint32_t*>(
        _alloc.resource()->allocate(count * sizeof(uint32_t), alignof(uint32_t)));
    if (_size != 0) std::memcpy(grown, _ids, _size * sizeof(uint32_t));
    release();
    _ids = grown;
    _capacity = static_cast<uint32_t>(count);
}

void IdPool::release() {
    if (_ids == nullptr) return;
    _alloc.resource()->deallocate(_ids, _capacity * sizeof(uint32_t), alignof(uint32_t));
    _ids = nullptr;
    _capacity = 0;
}

// Gives a node more room for children in the shared id pool, where its ids must lie in one
// unbroken run. Other nodes refer to the pool by offset, so growth of the pool does not disturb
// them.
void ObjectTree::growChildren(Node& n, uint32_t firstRoom) {
    // A run at offset 8 with room 4 in a pool of 12 ids is the last one: taking 4 more makes the
    // pool 16 and the room 8, with no id copied.
    if (n.childRoom != 0 && n.childOffset + n.childRoom == _childIds.size()) {
        // The run that ends the pool grows where it is.
        _childIds.take(n.childRoom);
        n.childRoom *= 2;
        return;
    }
    const uint32_t room = n.childRoom != 0 ? n.childRoom * 2 : std::max(firstRoom, 1U);
    // The data pointer is fetched after this call because take may move the pool. The old run is
    // left behind unused, and its ids are copied to the new one.
    const uint32_t offset = _childIds.take(room);
    if (n.childCount != 0) {
        uint32_t* ids = _childIds.data();
        std::memcpy(ids + offset, ids + n.childOffset, n.childCount * sizeof(uint32_t));
    }
    n.childOffset = offset;
    n.childRoom = room;
}

// Adds a parent to a node that already has at least one. A single parent sits in the node itself;
// the second moves both into the pool.
void ObjectTree::addParent(Node& n, uint32_t parent) {
    // Two or more parents live in the parents' pool, in a run of the next power of two.
    if (n.parentCount == 1) {
        // The inline parent is copied out before parentOffset is set, so it becomes entry 0 of the
        // new run and the order of parents is kept.
        const uint32_t offset = _parentIds.take(2);
        _parentIds.data()[offset] = n.parent;
        n.parentOffset = offset;
    } else if ((n.parentCount & (n.parentCount - 1)) == 0) {
        // A count that is a power of two means the run is full. Going from 2 to 3 parents takes a
        // run of 4, the fourth fits as it is, and the fifth takes a run of 8. The offset is used
        // instead of a pointer because take may move the pool.
        const uint32_t offset = _parentIds.take(n.parentCount * 2);
        uint32_t* ids = _parentIds.data();
        std::memcpy(ids + offset, ids + n.parentOffset, n.parentCount * sizeof(uint32_t));
        n.parentOffset = offset;
    }
    _parentIds.data()[n.parentOffset + n.parentCount++] = parent;
}

// Replaces the node list without running its destructor or freeing anything. It is meant for a
// tree on an arena about to rewind; on an ordinary resource the memory would be lost.
void ObjectTree::forgetOnArena() {
    const auto alloc = _nodes.get_allocator();
    ::new (static_cast<void*>(&_nodes)) ksstd::pmr::vector<Node>(alloc);
    _childIds.forget();
    _parentIds.forget();
}

// Reads a value that must exist; a missing id throws with the flat map's message. The view points
// into the shared byte buffer, so adding or resizing values may invalidate it.
std::string_view ConstantTable::at(uint32_t id) const {
    const Entry* entry = findEntry(id);
    if (entry == nullptr) throwNotFound(kFlatMapNotFound);
    return bytesOf(*entry);
}

const ConstantTable::Entry* ConstantTable::findEntry(uint32_t id) const {
    if (_entries.empty()) return nullptr;
    // Entries are sorted by id, so the last one is a cheap first guess before the binary search,
    // and it answers at once when the newest, highest id is asked for again.
    if (_entries.back().id == id) return &_entries.back();
    const auto it = std::lower_bound(_entries.begin(), _entries.end(), id,
                                     [](const Entry& e, uint32_t key) { return e.id < key; });
    return it != _entries.end() && it->id == id ? &*it : nullptr;
}

// Finds the entry or inserts an empty one in id order. A new entry is placed at the end of the
// bytes with size 0, which lets place extend it there without copying. The returned reference
// lasts until the next insertion.
ConstantTable::Entry& ConstantTable::entryFor(uint32_t id) {
    const auto offset = static_cast<uint32_t>(_bytes.size());
    // Past the inline room a vertex holds many (a scene's built-ins): a few growths, not many.
    constexpr size_t GROWTH = 4;
    if (_entries.size() == _entries.capacity()) _entries.reserve(_entries.capacity() * GROWTH);
    if (_entries.empty() || _entries.back().id < id) {
        _entries.push_back({id, offset, 0});
        return _entries.back();
    }
    // The last id is not below the one sought when this point is reached, so the search cannot
    // return end() and reading it->id needs no test.
    const auto it = std::lower_bound(_entries.begin(), _entries.end(), id,
                                     [](const Entry& e, uint32_t key) { return e.id < key; });
    if (it->id == id) return *it;
    return *_entries.insert(it, Entry{id, offset, 0});
}

// Gives an entry the wanted size, moving its value if needed. With keep, old bytes are preserved
// and added ones zeroed; without it the contents may be undefined and the caller must write them
// all. False means the 32-bit offsets would overflow, and then the entry is unchanged.
bool ConstantTable::place(Entry& entry, size_t size, bool keep) {
    const size_t end = size_t{entry.offset} + entry.size;
    if (size <= entry.size) {
        // The last value's spare bytes go back, so a later growth in place starts from zero.
        if (end == _bytes.size()) _bytes.resize(entry.offset + size);
        entry.size = static_cast<uint32_t>(size);
        return true;
    }
    // The value that ends the buffer grows where it is; another moves to the end and leaves its
    // old bytes unused. With 40 bytes held, a value at 32 of size 8 growing to 16 stays at 32,
    // while one at 0 moves to 40.
    const bool last = end == _bytes.size();
    const size_t offset = last ? entry.offset : _bytes.size();
    if (offset + size > UINT32_MAX) return false;
    if (offset + size > _bytes.capacity()) {
        constexpr size_t GROWTH = 4;
        _bytes.reserve(std::max(offset + size, _bytes.capacity() * GROWTH));
    }
    _bytes.resizeUninitialized(offset + size);
    char* at = _bytes.data() + offset;
    // Both addresses are taken after the resize, which may have moved the buffer. The new place
    // starts at the old end, so the two ranges cannot overlap.
    if (!last && keep) std::memcpy(at, _bytes.data() + entry.offset, entry.size);
    if (keep) std::memset(at + entry.size, 0, size - entry.size);
    entry.offset = static_cast<uint32_t>(offset);
    entry.size = static_cast<uint32_t>(size);
    return true;
}

void ConstantTable::assignElsewhere(uint32_t id, const void* bytes, size_t size) {
    // A value written again with as many bytes (a vertex's built-ins, set once more) is copied
    // over where it is.
    if (const Entry* held = findEntry(id); held != nullptr && held->size == size) {
        if (size != 0) std::memcpy(_bytes.data() + held->offset, bytes, size);
        return;
    }
    Entry& entry = entryFor(id);
    if (!place(entry, size, false) || size == 0) return;
    std::memcpy(_bytes.data() + entry.offset, bytes, size);
}

// Returns the value's writable bytes at the new size, creating the value if it is absent. Old
// content stays up to the smaller of the two sizes and added bytes are zero. An empty span also
// stands for a size the table cannot address.
std::span<char> ConstantTable::resize(uint32_t id, size_t size) {
    Entry& entry = entryFor(id);
    if (!place(entry, size, true)) return {};
    return {_bytes.data() + entry.offset, entry.size};
}

// Unlike at, an unknown id does not throw: an empty entry is added and an empty span returned.
std::span<char> ConstantTable::bytes(uint32_t id) {
    Entry& entry = entryFor(id);
    return {_bytes.data() + entry.offset, entry.size};
}

KS_RECORD_DEFINE(BindingData, KS_BINDING_DATA_FIELDS, COPY)
BindingData::~BindingData() = default;

NameTable& NameTable::operator=(NameTable&& rhs) {
    if (this == &rhs) return *this;
    // On one resource the spans and the characters change owner as they are. Offsets, not
    // pointers, link the two, so nothing has to be adjusted.
    if (*_alloc.resource() == *rhs._alloc.resource()) {
        release();
        _spans = std::exchange(rhs._spans, nullptr);
        _count = std::exchange(rhs._count, 0);
        _spanCapacity = std::exchange(rhs._spanCapacity, 0);
        _chars = std::exchange(rhs._chars, nullptr);
        _used = std::exchange(rhs._used, 0);
        _capacity = std::exchange(rhs._capacity, 0);
        return *this;
    }
    clear();
    // The source's used characters cover its names and their terminators, so this one reservation
    // serves the loop that copies them in.
    reserve(rhs.size(), rhs._used);
    for (size_t v = 0; v != rhs.size(); ++v) emplace_back(rhs[v]);
    rhs.clear();
    return *this;
}

// Points the vertex at a fresh copy of the name. The old characters stay in the buffer unused, so
// repeated renaming makes it grow.
void NameTable::assign(size_t v, std::string_view name) {
    if (v >= _count) outOfRange();
    const uint32_t offset = copyIn(name);
    _spans[v] = {offset, static_cast<uint32_t>(name.size())};
}

// Grows the two arrays separately, each to exactly the amount asked for. The old character block
// is freed with the old _capacity, so that field has to change last.
void NameTable::reserve(size_t count, size_t chars) {
    if (count > _spanCapacity) growSpans(count);
    if (chars <= _capacity) return;
    auto* grown = static_cast<char*>(_alloc.resource()->allocate(chars, 1));
    if (_used != 0) std::memcpy(grown, _chars, _used);
    if (_chars != nullptr) _alloc.resource()->deallocate(_chars, _capacity, 1);
    _chars = grown;
    _capacity = chars;
}

void NameTable::growSpans(size_t count) {
    auto* grown =
        static_cast<Span*>(_alloc.resource()->allocate(count * sizeof(Span), alignof(Span)));
    if (_count != 0) std::memcpy(grown, _spans, _count * sizeof(Span));
    if (_spans != nullptr) {
        _alloc.resource()->deallocate(_spans, _spanCapacity * sizeof(Span), alignof(Span));
    }
    _spans = grown;
    _spanCapacity = count;
}

void NameTable::appendGrown(std::string_view name) {
    // At least doubled: on an arena the old list is never reused.
    if (_count == _spanCapacity) growSpans(std::max(_spanCapacity * 2, size_t{16}));
    const uint32_t offset = copyIn(name);
    _spans[_count++] = Span{offset, static_cast<uint32_t>(name.size())};
}

void NameTable::outOfRange() { throw std::out_of_range("NameTable: vertex out of range"); }

// Copies a name into a larger buffer and returns its offset. With capacity 64 and 60 used, a name
// of 10 needs 11 bytes with its terminator: the new capacity is 128, the offset 60 and the used
// count 71.
uint32_t NameTable::copyInGrown(std::string_view name) {
    // At least doubled: on an arena the old buffer is never reused.
    const size_t need = name.size() + 1;
    const size_t capacity = std::max({_capacity * 2, _used + need, size_t{64}});
    auto* grown = static_cast<char*>(_alloc.resource()->allocate(capacity, 1));
    if (_used != 0) std::memcpy(grown, _chars, _used);
    // The old buffer is still alive here, so the name may be a view into this same table. Freeing
    // the old buffer first would break that.
    if (!name.empty()) std::memcpy(grown + _used, name.data(), name.size());
    grown[_used + name.size()] = '\0';
    if (_chars != nullptr) _alloc.resource()->deallocate(_chars, _capacity, 1);
    _chars = grown;
    _capacity = capacity;
    const auto offset = static_cast<uint32_t>(_used);
    _used += need;
    return offset;
}

void NameTable::release() {
    if (_spans != nullptr) {
        _alloc.resource()->deallocate(_spans, _spanCapacity * sizeof(Span), alignof(Span));
        _spans = nullptr;
        _spanCapacity = 0;
    }
    _count = 0;
    if (_chars == nullptr) return;
    _alloc.resource()->deallocate(_chars, _capacity, 1);
    _chars = nullptr;
    _capacity = 0;
    _used = 0;
}

// A single blank record, built at the first call and shared from then on. It is const because a
// write through it would show up for every reader.
const BindingData& VertexBindings::emptyRecord() {
    // On a resource named here: the default one's look-up takes a global lock.
    static const BindingData empty{PmrAllocator(ksstd::pmr::new_delete_resource())};
    return empty;
}

// Takes one block for many records so that most need no allocation of their own. It counts once
// until the block is dropped; a call while a block exists does nothing, whatever its count.
void VertexBindings::reserveRecords(size_t count) {
    if (_block != nullptr || count == 0) return;
    _block = static_cast<BindingData*>(
        _alloc.resource()->allocate(count * sizeof(BindingData), alignof(BindingData)));
    _blockSize = count;
    _blockUsed = 0;
}

// Builds a record for a slot, from the block while it has room and by a separate allocation after
// that. The slot is overwritten without a look at its old value, so it must be null beforehand.
BindingData& VertexBindings::make(BindingData*& slot) {
    void* raw = _blockUsed != _blockSize
                    ? static_cast<void*>(_block + _blockUsed++)
                    : _alloc.resource()->allocate(sizeof(BindingData), alignof(BindingData));
    slot = ::new (raw) BindingData(_alloc);
    ++_made;
    return *slot;
}

// Tells how a record's memory must be returned. Integers are compared because ordering pointers of
// unrelated allocations is not defined. Without a block the size is 0, the range is empty and the
// answer is false.
bool VertexBindings::inBlock(const BindingData* record) const {
    const auto at = reinterpret_cast<uintptr_t>(record);
    const auto begin = reinterpret_cast<uintptr_t>(_block);
    return at >= begin && at < begin + _blockSize * sizeof(BindingData);
}

void VertexBindings::dropBlock() {
    if (_block != nullptr) {
        _alloc.resource()->deallocate(_block, _blockSize * sizeof(BindingData),
                                      alignof(BindingData));
    }
    _block = nullptr;
    _blockSize = 0;
    _blockUsed = 0;
}

// Widens the array of record pointers. The records themselves do not move, so references to them
// remain valid, and releaseSlots leaves _size as it was.
void VertexBindings::growSlots(size_t capacity) {
    auto* grown = static_cast<BindingData**>(
        _alloc.resource()->allocate(capacity * sizeof(BindingData*), alignof(BindingData*)));
    if (_size != 0) std::memcpy(grown, _slots, _size * sizeof(BindingData*));
    releaseSlots();
    _slots = grown;
    _capacity = capacity;
}

void VertexBindings::releaseSlots() {
    if (_slots != nullptr) {
        _alloc.resource()->deallocate(_slots, _capacity * sizeof(BindingData*),
                                      alignof(BindingData*));
    }
    _slots = nullptr;
    _capacity = 0;
}

void VertexBindings::outOfRange() {
    throw std::out_of_range("VertexBindings: vertex out of range");
}

void VertexBindings::clear() {
    for (size_t v = 0; v != _size; ++v) {
        BindingData* record = _slots[v];
        if (record == nullptr) continue;
        record->~BindingData();
        // A record of the block has no allocation of its own, so it is destroyed but not freed.
        // The block must therefore outlive this loop, and dropBlock comes after it.
        if (!inBlock(record)) {
            _alloc.resource()->deallocate(record, sizeof(BindingData), alignof(BindingData));
        }
    }
    _size = 0;
    dropBlock();
    _made = 0;
}

// Releases what buffers and textures hold and then drops the pointers without destroying records
// or freeing memory. This fits an arena about to rewind and nothing else.
void VertexBindings::forgetOnArena() {
    for (size_t v = 0; v != _size; ++v) {
        BindingData* record = _slots[v];
        // Most records hold constants only: nothing to release.
        if (record == nullptr) continue;
        if (!record->buffers.empty()) record->buffers.clear();
        if (!record->textures.empty()) record->textures.clear();
    }
    // All of it is the arena's, rewinding with the rest.
    _slots = nullptr;
    _size = 0;
    _capacity = 0;
    _block = nullptr;
    _blockSize = 0;
    _blockUsed = 0;
    _made = 0;
}

VertexBindings& VertexBindings::operator=(VertexBindings&& rhs) {
    if (this == &rhs) return *this;
    // Own records go first, while _slots and _block still describe them; both are overwritten
    // below.
    clear();
    if (*_alloc.resource() == *rhs._alloc.resource()) {
        releaseSlots();
        _slots = std::exchange(rhs._slots, nullptr);
        _size = std::exchange(rhs._size, 0);
        _capacity = std::exchange(rhs._capacity, 0);
        _block = std::exchange(rhs._block, nullptr);
        _blockSize = std::exchange(rhs._blockSize, 0);
        _blockUsed = std::exchange(rhs._blockUsed, 0);
        _made = std::exchange(rhs._made, 0);
        return *this;
    }
    reserve(rhs._size);
    for (uint32_t v = 0; v != rhs._size; ++v) {
        emplace_back();
        // Slots without a record stay null, so the copy makes no blank records. A present one is
        // moved into a record built on this table's resource.
        if (rhs._slots[v] != nullptr) write(v) = std::move(*rhs._slots[v]);
    }
    rhs.clear();
    return *this;
}

SceneDraw::SceneDraw() = default;
SceneDraw::SceneDraw(const SceneDraw& rhs) = default;
SceneDraw::SceneDraw(SceneDraw&& rhs) noexcept = default;
SceneDraw& SceneDraw::operator=(const SceneDraw& rhs) = default;
SceneDraw& SceneDraw::operator=(SceneDraw&& rhs) noexcept = default;
SceneDraw::~SceneDraw() = default;

KS_RECORD_DEFINE(RenderGraph, KS_RENDER_GRAPH_FIELDS, FIXED)

RenderGraph::~RenderGraph() = default;

// Declaration order; each pmr container compares the two resources itself.
RenderGraph& RenderGraph::operator=(RenderGraph&& rhs) = default;

// Measures how much of each list is in use, so that the next frame can reserve it. The values are
// given by position and must follow the order of Room's members.
RenderGraph::Room RenderGraph::room() const {
    return {numVertices(),           static_cast<uint32_t>(sortedVertices.size()),
            kinds.sizes(),           names.charCount(),
            layoutNames.charCount(), objects.childIds(),
            objects.parentIds(),     data.recordCount()};
}

void RenderGraph::reserve(const Room& room) {
    objects.reserve(room.vertices, room.childIds, room.parentIds);
    vertices.reserve(room.vertices);
    names.reserve(room.vertices, room.nameChars);
    layoutNames.reserve(room.vertices, room.layoutNameChars);
    data.reserve(room.vertices);
    // The per-vertex slots and the records behind them are counted apart, since a vertex without
    // bindings has a slot but no record.
    data.reserveRecords(room.bindings);
    valid.reserve(room.vertices);
    kinds.reserve(room.kinds);
    sortedVertices.reserve(room.passes);
}

namespace {

// Empties a list whose elements hold nothing but memory of the arena without running their
// destructors one by one: all they would do is hand that memory back to the arena, which is
// about to rewind under them.
template <class List>
void forgetOnArena(List& list) {
    // The allocator is copied out first because the new list is built over the old one, in the
    // same storage.
    const auto alloc = list.get_allocator();
    ::new (static_cast<void*>(&list)) List(alloc);
}

// Empties each kind's list in place: its records hold nothing but values and memory of the
// graph's resource (the draw and dispatch kinds, which hold references, and the copy passes,
// whose uploads own their bytes, are cleared first).
template <class... Kinds>
void forgetKindsOnArena(RenderGraph::Kinds& kinds) {
    (forgetOnArena(kinds.list<Kinds>()), ...);
}

} // namespace

// Empties the graph for another frame on the given arena and gives it the room the last one used.
// No pointer or reference into the old graph's storage may be used afterwards.
void restartRenderGraph(RenderGraph& graph, FrameArena& arena) {
    // Measured before anything is emptied; afterwards the counts would all be 0 and the
    // reservation pointless.
    const RenderGraph::Room room = graph.room();
    if (graph.objects.get_allocator().resource() == &arena) {
        // Every list starts again empty in place: the records that hold references release
        // them, the rest only hold memory of the arena, which rewinds under the empty lists.
        // A fresh graph moved in would make and move every list once more.
        graph.objects.forgetOnArena();
        forgetOnArena(graph.vertices);
        forgetOnArena(graph.names);
        forgetOnArena(graph.layoutNames);
        graph.data.forgetOnArena();
        forgetOnArena(graph.valid);
        // clear runs the destructors, which the in-place restart below would skip. A new kind that
        // owns references or memory off the arena needs the same treatment here.
        graph.kinds.list<SceneDraw>().clear();
        graph.kinds.list<QuadDraw>().clear();
        graph.kinds.list<ComputeDispatch>().clear();
        // Uploads own their bytes off the arena (a script's, moved in): the frame that ran
        // them is over, so they go now.
        graph.kinds.list<CopyPass>().clear();
        forgetKindsOnArena<RasterPass, RasterSubpass, ComputeSubpass, ComputePass, ResolvePass,
                           CopyPass, MovePass, ExtraPass, RenderQueue, SceneDraw, QuadDraw,
                           ComputeDispatch, ClearTarget, ExtraDraw>(graph.kinds);
        forgetOnArena(graph.index);
        forgetOnArena(graph.sortedVertices);
    } else {
        // The old records go first (their storage is the arena's, so nothing is freed), then
        // the arena rewinds under the empty graph, which holds none of it.
        graph = RenderGraph(PmrAllocator(&arena));
    }
    // The lists must be empty by now: rewinding gives their old memory out again. The reservation
    // comes after it, so it is laid out at the start of the rewound arena.
    arena.reset();
    graph.reserve(room);
}

void addObjectTreeEdge(uint32_t parent, uint32_t child, RenderGraph& graph) {
    addParentChildEdge(parent, child, graph.objects);
}

// Adds a subpass to three parallel lists and returns its position, which is the same in each of
// them.
uint32_t addSubpassTableEntry(std::string_view name, SubpassGraph& table) {
    const auto index = static_cast<uint32_t>(table.subpasses.size());
    table.vertices.emplace_back();
    table.names.emplace_back(name.data(), name.size());
    table.subpasses.emplace_back();
    return index;
}

uint32_t RenderGraph::findVertex(std::string_view name) const { return lookup(index, name); }

// Appends one entry to each per-vertex list and returns the new vertex number, the count before
// the call: in a graph of 7 vertices the new one is 7. The payload must be stored by the caller
// under payloadIndex, and the name is not entered in index here.
inline uint32_t RenderGraph::appendLists(std::string_view name, std::string_view layoutName,
                                         uint32_t tag, uint32_t payloadIndex) {
    const auto v = numVertices();
    objects.emplace_back();
    vertices.emplace_back();
    names.emplace_back(name);
    layoutNames.emplace_back(layoutName);
    data.emplace_back();
    valid.emplace_back(0);
    vertices.back().tag = tag;
    vertices.back().index = payloadIndex;
    return v;
}

// Out of line even here: a top-level add runs the lists alone, with no link code around them.
[[gnu::noinline]] uint32_t RenderGraph::appendTopVertex(std::string_view name,
                                                        std::string_view layoutName, uint32_t tag,
                                                        uint32_t payloadIndex) {
    return appendLists(name, layoutName, tag, payloadIndex);
}

// The lists in this frame, not through the top-level add: a frame adds most vertices as
// children, and the call cost them a second entry and exit.
uint32_t RenderGraph::appendChildVertex(std::string_view name, std::string_view layoutName,
                                        uint32_t tag, uint32_t payloadIndex, uint32_t parent) {
    // Checked first, so a failed add leaves the graph as it was.
    if (parent >= numVertices()) throwOutOfRange();
    const auto v = appendLists(name, layoutName, tag, payloadIndex);
    objects.linkNew(parent, v);
    return v;
}

// valueIndex is given the names list because its slots store vertex numbers, not text. It reads
// names through that list, so the two must stay in step.
ResourceGraph::ResourceGraph(const allocator_type& alloc)
    : vertices(alloc),
      names(alloc),
      descs(alloc),
      traits(alloc),
      states(alloc),
      samplerInfo(alloc),
      kinds(alloc),
      valueIndex(names, alloc),
      renderPasses(alloc) {}

ResourceGraph::~ResourceGraph() {
    renderPasses.clear();
    // The kinds from the last to the first; the name index and the per-vertex lists follow in
    // reverse declaration order.
    kinds.clearFromLast();
}

uint32_t ResourceGraph::findVertex(std::string_view name) const {
    const auto* slot = valueIndex.find(name);
    return slot == valueIndex.end() ? kNullVertex : slot->second;
}

// Hashes a name to 32 bits. Insertion and search must share this function, as a slot is compared
// by its stored hash before its text.
uint32_t VertexNameIndex::hashOf(std::string_view name) {
    uint32_t h = 0;
    hashCombine(h, hashFold(ksstd::pmr::StringHash::hashBytes(name.data(), name.size())));
    return h;
}

const VertexNameIndex::Slot* VertexNameIndex::find(std::string_view name) const {
    // Besides saving the hash, this guards a table with no slots yet, where the mask would wrap
    // and the probe would read past the end.
    if (_size == 0) return nullptr;
    const uint32_t hash = hashOf(name);
    const size_t mask = _slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = _slots[i];
        // Names collide into the next slots, so a free slot proves the name is absent. That holds
        // because entries are not removed one by one, which would leave gaps in a probe run.
        if (slot.second == kNullVertex) return nullptr;
        if (slot.hash == hash) {
            const auto& key = (*_names)[slot.second];
            if (std::string_view(key.data(), key.size()) == name) return &slot;
        }
    }
}

// Enters v under its name, or returns false and keeps the earlier vertex if the name is known.
// With 16 slots, 8 names fit; the ninth makes 18 exceed 16 and doubles the table to 32.
bool VertexNameIndex::insert(uint32_t v, std::string_view name) {
    // At most half full, so a probe always meets a free slot soon.
    if ((_size + 1) * 2 > _slots.size()) rehash(std::max<size_t>(16, _slots.size() * 2));
    const uint32_t hash = hashOf(name);
    const size_t mask = _slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = _slots[i];
        if (slot.second == kNullVertex) {
            slot = {hash, v};
            ++_size;
            return true;
        }
        if (slot.hash == hash) {
            const auto& other = (*_names)[slot.second];
            if (std::string_view(other.data(), other.size()) == name) return false;
        }
    }
}

// Picks a power of two that keeps the table at most half full: for 20 names, 16 and 32 are below
// 40, so 64 slots are made. A smaller request than the present size does nothing.
void VertexNameIndex::reserve(size_t count) {
    size_t slots = 16;
    while (slots < count * 2) slots *= 2;
    if (slots > _slots.size()) rehash(slots);
}

// Places the entries anew by their stored hashes, without reading names or looking for duplicates.
// slotCount must be a power of two, since its mask selects the slot, and larger than the number of
// entries.
void VertexNameIndex::rehash(size_t slotCount) {
    ksstd::pmr::vector<Slot> old(std::move(_slots));
    _slots = ksstd::pmr::vector<Slot>(slotCount, Slot{}, old.get_allocator());
    const size_t mask = slotCount - 1;
    for (const Slot& slot : old) {
        if (slot.second == kNullVertex) continue;
        size_t i = slot.hash & mask;
        while (_slots[i].second != kNullVertex) i = (i + 1) & mask;
        _slots[i] = slot;
    }
}

void VertexNameIndex::clear() {
    for (Slot& slot : _slots) slot = Slot{};
    _size = 0;
}

void ResourceGraph::reserve(const Room& room) {
    const uint32_t count = room.vertices;
    kinds.reserve(room.kinds);
    vertices.reserve(count);
    names.reserve(count);
    descs.reserve(count);
    traits.reserve(count);
    states.reserve(count);
    samplerInfo.reserve(count);
    valueIndex.reserve(count);
}

// Adds a resource to each per-vertex list. The name has to be in names along with its index entry,
// because later searches compare against names at that number. A duplicate name still gets a
// vertex, reachable by number but not by name.
uint32_t ResourceGraph::appendVertex(std::string_view name, const ResourceDesc& desc,
                                     uint32_t residency, const gfx::SamplerInfo& sampler,
                                     uint32_t tag, uint32_t payloadIndex) {
    const auto v = numVertices();
    vertices.emplace_back();
    appendString(names, name);
    valueIndex.insert(v, name); // an existing name keeps its first vertex
    descs.emplace_back(desc);
    traits.emplace_back(residency);
    states.emplace_back(0);
    samplerInfo.emplace_back(sampler);
    vertices.back().tag = tag;
    vertices.back().index = payloadIndex;
    return v;
}

// Adds a depth and a stencil view below a resource and returns the depth view's number. A parent
// called "shadow" gets "shadow/depth" and "shadow/stencil", both with the parent's description,
// traits and sampler.
uint32_t addDepthStencilPlaneViews(uint32_t parent, ResourceGraph& graph) {
    constexpr std::string_view planes[] = {"depth", "stencil"};
    // Copies: the adds below may reallocate the lists these entries live in.
    const auto desc = graph.descs.at(parent);
    const auto traits = graph.traits.at(parent);
    const auto sampler = graph.samplerInfo.at(parent);
    const auto& parentName = graph.names.at(parent);
    const size_t stem = parentName.size() + 1;
    // The view names are built on the stack when they fit, else on the graph's own resource.
    char local[128];
    ksstd::pmr::string spill(graph.names.get_allocator());
    char* name = local;
    // Sized for the longer suffix, so one buffer serves both names. Parent names up to 120
    // characters fit the 128 bytes: 120, the slash and the 7 of "stencil".
    if (stem + planes[1].size() > sizeof local) {
        spill.resize(stem + planes[1].size());
        name = spill.data();
    }
    // The parent's name is read for the last time here, before any add; growing the names list
    // would leave the reference dangling.
    std::memcpy(name, parentName.data(), parentName.size());
    name[stem - 1] = '/';
    uint32_t first = kNullVertex;
    for (uint16_t plane = 0; plane != 2; ++plane) {
        // The suffix is written over the previous one, and the length passed below marks the
        // name's end, as the buffer has no terminator.
        std::memcpy(name + stem, planes[plane].data(), planes[plane].size());
        PlaneView view;
        view.format = static_cast<uint32_t>(gfx::Format::DEPTH_STENCIL);
        view.firstMip = 0;
        view.mipCount = 1;
        view.firstSlice = 0;
        view.sliceCount = 1;
        view.firstPlane = plane;
        view.planeCount = 1;
        const auto v = addResourceVertex(std::string_view(name, stem + planes[plane].size()), desc,
                                         traits, &sampler, std::move(view), parent, graph);
        if (plane == 0) first = v;
    }
    return first;
}

KS_RECORD_DEFINE(ResourceAccessGraph, KS_RESOURCE_ACCESS_GRAPH_FIELDS, FIXED)

ResourceAccessGraph::~ResourceAccessGraph() {
    if (renderPassInfoSpares == nullptr) return;
    // Hands the render pass descriptions back for reuse by a later graph. The spares are held by
    // pointer, so they must outlive this graph.
    for (auto& info : rpInfo) renderPassInfoSpares->give(std::move(info.rpInfo));
}

// Takes the most recently returned description, or a blank one if none is left. give has already
// emptied its lists, so both cases look the same to the caller.
gfx::RenderPassInfo RenderPassInfoSpares::take() {
    if (_infos.empty()) return {};
    gfx::RenderPassInfo info = std::move(_infos.back());
    _infos.pop_back();
    return info;
}

gfx::SubpassInfo RenderPassInfoSpares::takeSubpass() {
    if (_subpasses.empty()) return {};
    gfx::SubpassInfo subpass = std::move(_subpasses.back());
    _subpasses.pop_back();
    return subpass;
}

// Strips a description and stores it, with its subpasses kept separately for takeSubpass. What is
// worth keeping is the storage of the lists, not their contents.
void RenderPassInfoSpares::give(gfx::RenderPassInfo&& info) {
    for (auto& subpass : info.subpasses) {
        // Moving just the four lists into a new object puts the subpass's other fields back to
        // their defaults, so no setting of the old pass leaks into the next.
        gfx::SubpassInfo empty;
        empty.inputs = std::move(subpass.inputs);
        empty.colors = std::move(subpass.colors);
        empty.resolves = std::move(subpass.resolves);
        empty.preserves = std::move(subpass.preserves);
        empty.inputs.clear();
        empty.colors.clear();
        empty.resolves.clear();
        empty.preserves.clear();
        _subpasses.emplace_back(std::move(empty));
    }
    info.subpasses.clear();
    info.colorAttachments.clear();
    info.dependencies.clear();
    info.depthStencilAttachment = {};
    info.depthStencilResolveAttachment = {};
    _infos.emplace_back(std::move(info));
}

void ResourceAccessGraph::reserve(uint32_t count) {
    edges.reserve(count);
    passID.reserve(count);
    resourceAccess.reserve(count);
    rpInfo.reserve(count);
    barrier.reserve(count);
}

// Adds an access vertex for a pass with one entry in each parallel list. A pass may own several
// vertices, but passIndex leads to the first one added.
uint32_t addAccessVertex(uint32_t passID, ResourceAccessGraph& graph) {
    const auto v = graph.numVertices();
    graph.edges.emplace_back();
    graph.passID.emplace_back(passID);
    graph.resourceAccess.emplace_back();
    graph.rpInfo.emplace_back();
    if (graph.renderPassInfoSpares != nullptr) {
        graph.rpInfo.back().rpInfo = graph.renderPassInfoSpares->take();
    }
    graph.barrier.emplace_back();
    graph.passIndex.emplace(passID, v); // an existing entry is kept
    return v;
}

// Wraps an access vertex in the relation graph: descID leads from the new number to the access
// vertex, vertexMap the other way.
uint32_t addRelationVertex(uint32_t accessID, RelationGraph& graph) {
    const auto v = graph.numVertices();
    graph.edges.emplace_back();
    graph.descID.emplace_back(accessID);
    graph.vertexMap.emplace(accessID, v);
    return v;
}

std::pair<std::pair<uint32_t, uint32_t>, bool> addEdge(uint32_t u, uint32_t v,
                                                       ResourceAccessGraph& graph) {
    return appendEdge(u, v, graph);
}

std::pair<std::pair<uint32_t, uint32_t>, bool> addEdge(uint32_t u, uint32_t v,
                                                       RelationGraph& graph) {
    return appendEdge(u, v, graph);
}

} // namespace ks::render
