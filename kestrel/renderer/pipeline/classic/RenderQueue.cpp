#include "kestrel/renderer/pipeline/classic/RenderQueue.h"

#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/MaskedCompare.h"
#include "kestrel/renderer/pipeline/classic/RenderQueueEntry.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace ks::pipeline {

namespace {

// closeDepths for two depths known in order (near not above far, neither NaN), as neighbours of
// one group in a sorted list are: the distance needs no absolute value and the larger magnitude
// is one of two.
inline bool closeInOrder(float near, float far) {
    const float larger = far > -near ? far : -near;
    const float scale = larger > 1.0F ? larger : 1.0F;
    if (!(far - near <= scale * 0.000001F)) return false;
    return std::isfinite(near) && std::isfinite(far);
}

// The distance past which no two depths of magnitudes up to the one whose bits (sign cleared)
// are magnitudeBits are close: closeInOrder's scale is at most their largest magnitude (or 1),
// and rounding keeps the product in order, so a distance above this fails its test. Infinite
// when a magnitude is.
inline float closeBound(uint32_t magnitudeBits) {
    float magnitude = 0.0F;
    std::memcpy(&magnitude, &magnitudeBits, sizeof(magnitude));
    return (magnitude > 1.0F ? magnitude : 1.0F) * 0.000001F;
}

// The classic queues' two orders (drawBefore, with close depths grouped by shader).
inline bool opaqueLess(const RenderPass& a, const RenderPass& b) {
    return drawBefore<false, DepthTie::CLOSE_BY_SHADER>(sortFieldsOf(a), sortFieldsOf(b));
}

inline bool transparentLess(const RenderPass& a, const RenderPass& b) {
    return drawBefore<true, DepthTie::CLOSE_BY_SHADER>(sortFieldsOf(a), sortFieldsOf(b));
}

int opaqueOrder(const RenderPass& a, const RenderPass& b) { return opaqueLess(a, b) ? 1 : 0; }
int transparentOrder(const RenderPass& a, const RenderPass& b) {
    return transparentLess(a, b) ? 1 : 0;
}

using Entries = RenderPassList;

// The one draw sort, the merge sort of the close-depth rule, through the queue's kept buffer:
// std::stable_sort takes its buffer from the heap on every call.
template <class Less>
void stableSort(Entries& entries, Entries& buffer, Less less) {
    const size_t half = (entries.size() + 1) / 2;
    if (buffer.size() < half) buffer.resize(half);
    sortDraws<DepthTie::CLOSE_BY_SHADER>(entries.data(), entries.data() + entries.size(),
                                         buffer.data(), less);
}

// What turns a float's bits into an unsigned key in the order of the values: all ones for a
// negative value (~bits), else the sign bit alone (bits | sign).
inline uint32_t orderFlip(uint32_t bits) {
    return static_cast<uint32_t>(static_cast<int32_t>(bits) >> 31U) | 0x80000000U;
}

// Float bits as an unsigned key in the order of the values (NaN excepted; -0 before +0).
inline uint32_t orderedBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits ^ orderFlip(bits);
}

// The engine's two orders as radix keys, one 32-bit word at a time, least significant first:
// depth (front to back, or back to front), hash, and for the transparent order the priority.
template <bool Transparent>
inline uint32_t keyWord(const RenderPass& entry, uint32_t word) {
    if (word == 0) return Transparent ? ~orderedBits(entry.depth) : orderedBits(entry.depth);
    return word == 1 ? entry.hash : entry.priority;
}

// One stable counting pass of the items by the byte at shift into out. Depths share their top
// bytes, so most items fall into a few buckets, and a single count or cursor per bucket makes
// each item wait on the one before. The items are taken as four quarters side by side, each with
// counts and cursors of its own: four independent chains. A bucket holds the first quarter's
// items, then the second's, and so on, each in order, so the pass stays stable.
void radixPass(const std::vector<uint64_t>& items, std::vector<uint64_t>& out, uint32_t shift) {
    constexpr uint32_t QUARTERS = 4;
    const auto count = static_cast<uint32_t>(items.size());
    const uint32_t quarter = count / QUARTERS;
    // The last quarter also takes what the division leaves.
    const uint64_t* in = items.data();
    const uint64_t* q1 = in + quarter;
    const uint64_t* q2 = in + 2 * quarter;
    const uint64_t* q3 = in + 3 * quarter;
    const auto bucket = [shift](uint64_t item) {
        return static_cast<uint32_t>(item >> shift) & 0xFFU;
    };
    std::array<std::array<uint32_t, 256>, QUARTERS> cursors{};
    for (uint32_t i = 0; i != quarter; ++i) {
        ++cursors[0][bucket(in[i])];
        ++cursors[1][bucket(q1[i])];
        ++cursors[2][bucket(q2[i])];
        ++cursors[3][bucket(q3[i])];
    }
    for (uint32_t i = 4 * quarter; i != count; ++i) ++cursors[3][bucket(in[i])];
    uint32_t sum = 0;
    for (uint32_t b = 0; b != 256; ++b) {
        for (auto& quarterCursors : cursors) {
            const uint32_t n = quarterCursors[b];
            quarterCursors[b] = sum;
            sum += n;
        }
    }
    uint64_t* dst = out.data();
    for (uint32_t i = 0; i != quarter; ++i) {
        const uint64_t a = in[i];
        const uint64_t b = q1[i];
        const uint64_t c = q2[i];
        const uint64_t d = q3[i];
        dst[cursors[0][bucket(a)]++] = a;
        dst[cursors[1][bucket(b)]++] = b;
        dst[cursors[2][bucket(c)]++] = c;
        dst[cursors[3][bucket(d)]++] = d;
    }
    for (uint32_t i = 4 * quarter; i != count; ++i) dst[cursors[3][bucket(in[i])]++] = in[i];
}

// The depth whose key word (keyWord's word 0) is bits.
template <bool Transparent>
inline float depthOfKeyWord(uint32_t bits) {
    const uint32_t ordered = Transparent ? ~bits : bits;
    const uint32_t raw = (ordered & 0x80000000U) != 0 ? (ordered & 0x7FFFFFFFU) : ~ordered;
    float depth = 0.0F;
    std::memcpy(&depth, &raw, sizeof(depth));
    return depth;
}

// Depth key words of the numbers (infinities included) lie between these two, in either order:
// those of -inf and +inf, which the complement swaps. A NaN's lies outside.
constexpr uint32_t LOWEST_NUMBER_WORD = 0x007FFFFFU;
constexpr uint32_t HIGHEST_NUMBER_WORD = 0xFF800000U;

// A stable sort into order of the entries whose 64-bit keys wait in keys, for keys that span
// less than 2^32 (lowest and highest their range): each key less the smallest, beside its index,
// makes one 64-bit item whose order is the key's with ties in list order. The items are spread
// over one or two buckets an entry and each bucket finished by insertion: a counting pass, a
// spreading pass and a few moves, where a radix sort makes four of each. Where every key shares
// its group, an entry's bucket is its depth's place on a straight line between the two ends of
// the range: float bits grow with the logarithm of the value, so bucketing on them crowds the far
// depths of an evenly spread frame into a few buckets. Any other span buckets on its top bits.
// Neither mapping puts a smaller key in a later bucket, so the insertion only finishes buckets
// (it would sort whatever it were given: the mapping decides only how much it moves).
// The sorted items are left in spread, each index in its low 32 bits; bucketOf is overwritten.
// False when the span is wider, or when the insertion moves far more than a spread key set needs
// (keys bunched in a few buckets): the radix sort then decides.
template <bool Transparent>
bool bucketSort(const RenderPass* entries, uint64_t lowest, uint64_t highest, const uint64_t* keys,
                uint32_t count, uint64_t* spread, uint32_t* bucketOf) {
    const uint64_t span = highest - lowest;
    if (span > 0xFFFFFFFFU) return false;
    constexpr uint32_t MAX_BUCKET_BITS = 12; // larger queues share buckets
    const uint32_t bucketBits =
        std::min(static_cast<uint32_t>(std::bit_width(count)), MAX_BUCKET_BITS);
    std::array<uint32_t, 1U << MAX_BUCKET_BITS> starts;
    uint32_t buckets = 0;
    // The depths at the two ends, nearest first or (back to front) farthest first, and the
    // distance between them, finite or not.
    const float first = depthOfKeyWord<Transparent>(static_cast<uint32_t>(lowest));
    const float range = depthOfKeyWord<Transparent>(static_cast<uint32_t>(highest)) - first;
    // Two line buckets an entry: fewer items share one, and each that does may be out of order,
    // a wrong guess for the insertion's test; the few more counts to sum cost less.
    const uint32_t lineBuckets = std::min(count, 1U << (MAX_BUCKET_BITS - 1)) * 2;
    const float lines = static_cast<float>(lineBuckets - 1);
    const float scale = range != 0.0F ? lines / range : 0.0F;
    if ((lowest >> 32U) == (highest >> 32U) && std::isfinite(range) && std::isfinite(scale)) {
        // Every depth lies between the ends, so no distance from the first end overflows where
        // the whole range does not, and rounding keeps the order: a farther depth never gets a
        // smaller product. The product stays below the bucket count.
        buckets = lineBuckets;
        const uint32_t top = buckets - 1;
        std::fill_n(starts.begin(), buckets, 0U);
        for (uint32_t i = 0; i != count; ++i) {
            const float along = (entries[i].depth - first) * scale;
            // Unsigned, so that whatever the product the bucket is one of the line's.
            const uint32_t b = std::min(static_cast<uint32_t>(static_cast<int32_t>(along)), top);
            bucketOf[i] = b;
            ++starts[b];
        }
    } else {
        const auto spanBits = static_cast<uint32_t>(std::bit_width(span));
        const uint32_t shift = spanBits > bucketBits ? spanBits - bucketBits : 0;
        buckets = static_cast<uint32_t>((span >> shift) + 1);
        std::fill_n(starts.begin(), buckets, 0U);
        for (uint32_t i = 0; i != count; ++i) {
            const auto b = static_cast<uint32_t>((keys[i] - lowest) >> shift);
            bucketOf[i] = b;
            ++starts[b];
        }
    }
    // The running sum stays in a register: summing in place makes each step wait on the store
    // before it.
    uint32_t sum = 0;
#pragma GCC unroll 4
    for (uint32_t b = 0; b != buckets; ++b) {
        const uint32_t n = starts[b];
        starts[b] = sum;
        sum += n;
    }
    for (uint32_t i = 0; i != count; ++i) {
        spread[starts[bucketOf[i]]++] = ((keys[i] - lowest) << 32U) | i;
    }
    // A key set spread evenly moves each item past about one other. The item before stays in a
    // register, as most items stay where they are.
    uint64_t budget = uint64_t{count} * 8;
    uint64_t before = spread[0];
    for (uint64_t* at = spread + 1; at != spread + count; ++at) {
        const uint64_t item = *at;
        if (before <= item) [[likely]] {
            before = item;
            continue;
        }
        uint64_t* hole = at;
        do {
            *hole = *(hole - 1);
            --hole;
        } while (hole != spread && *(hole - 1) > item);
        *hole = item;
        const auto moved = static_cast<uint64_t>(at - hole);
        if (moved > budget) return false;
        budget -= moved;
        before = *at;
    }
    return true;
}

template <bool Transparent, bool Gathered, class Index>
bool finishKeyedSort(Entries& entries, Entries& buffer, const Index* sorted, uint64_t* items,
                     float bound, uint32_t* keep);

// What repairing last frame's order found.
enum class Repair : uint8_t { SORTED, NOT_A_NUMBER, OTHER };

// The key repairOrder orders by: the hash above the depth's key word. The two fields lie side by
// side, so one load and a rotation put them in place (orderFlip then turns the low half).
template <bool Transparent>
inline uint64_t repairKey(const RenderPass& entry) {
    static_assert(offsetof(RenderPass, depth) == offsetof(RenderPass, hash) + 4);
    uint64_t fields = 0; // the hash, then the depth's bits (little-endian)
    std::memcpy(&fields, &entry.hash, sizeof(fields));
    const uint64_t key = std::rotl(fields, 32);
    const uint32_t flip = orderFlip(static_cast<uint32_t>(key));
    return key ^ (Transparent ? ~flip : flip);
}

// repairOrder's step for an entry out of place at i (gathered there already): it moves back
// among the ones before to its place in (key, index) order. The number of places moved.
// Out of line, so that the walk's straight path keeps its registers.
template <bool Transparent>
[[gnu::noinline]] uint32_t moveBack(RenderPass* out, uint32_t* order, uint32_t i, uint64_t key) {
    const RenderPass entry = out[i];
    const uint32_t index = order[i];
    uint32_t hole = i;
    do {
        out[hole] = out[hole - 1];
        order[hole] = order[hole - 1];
        --hole;
    } while (hole != 0 &&
             (repairKey<Transparent>(out[hole - 1]) > key ||
              (repairKey<Transparent>(out[hole - 1]) == key && order[hole - 1] > index)));
    out[hole] = entry;
    order[hole] = index;
    return i - hole;
}

// Puts order, a permutation of the entries' indices (last frame's sorted order of as many
// entries), into the order of (key, index), each key the hash above the depth's key word, and
// gathers the entries into out in that order: insertion repairs a few moved entries among the
// gathered ones, so finishing reads them in place rather than gathering them again. Items are
// unique in that order, so any permutation sorted by it is the one result a stable sort by key
// gives. The gathering pass branches on nothing: it notes in marks (room for count indices) each
// place whose key is not above the one before it; insertion then looks only at those and at the
// place after each move (a move changes only the entry before that place). A branch per entry
// missed its guess at every moved one, each miss waiting on its gathered entry. SORTED when order
// is now in that order (out with it) and, for the transparent order, one priority throughout,
// with magnitudeBits the largest magnitude of the depths by its bits; NOT_A_NUMBER at a NaN depth
// (unless OTHER comes first); OTHER when the priorities differ or the insertion moves far more
// than a few entries need. Order stays a permutation either way; the entries are only read.
template <bool Transparent>
[[gnu::noinline]] Repair repairOrder(const RenderPass* entries, uint32_t* order, RenderPass* out,
                                     uint32_t count, uint32_t* marks, uint32_t& magnitudeBits) {
    static_assert(sizeof(RenderPass) == 32);
    constexpr uint32_t INFINITY_BITS = 0x7F800000U; // NaNs' magnitude bits lie above
    // Magnitudes by their bits, which order them as their values do.
    const auto magnitudeOf = [](const RenderPass& entry) {
        uint32_t bits = 0;
        std::memcpy(&bits, &entry.depth, sizeof(bits));
        return bits & 0x7FFFFFFFU;
    };
    const RenderPass& first = entries[order[0]];
    std::memcpy(&out[0], &first, sizeof(RenderPass));
    const uint32_t priority = first.priority;
    uint32_t otherPriorities = 0;
    uint64_t beforeKey = repairKey<Transparent>(first);
    uint32_t marked = 0;
    const uint32_t* at = order + 1;
    RenderPass* put = out + 1;
    for (uint32_t i = 1; i != count; ++i, ++at, ++put) {
        const RenderPass& entry = entries[*at];
        std::memcpy(put, &entry, sizeof(RenderPass));
        if constexpr (Transparent) otherPriorities |= entry.priority ^ priority;
        const uint64_t key = repairKey<Transparent>(entry);
        // Equal keys too: their order is the indices'.
        marks[marked] = i;
        marked += key <= beforeKey ? 1U : 0U;
        beforeKey = key;
    }
    if (Transparent && otherPriorities != 0) return Repair::OTHER;
    marks[marked] = count; // past the last place: room, as place 0 is never marked
    uint64_t budget = uint64_t{count} * 4;
    const uint32_t* mark = marks;
    for (uint32_t i = *mark++; i != count;) {
        const RenderPass entry = out[i];
        const uint32_t index = order[i];
        const uint64_t key = repairKey<Transparent>(entry);
        const uint64_t keyBefore = repairKey<Transparent>(out[i - 1]);
        if (key > keyBefore || (key == keyBefore && index > order[i - 1])) {
            i = *mark++;
            continue;
        }
        // Mostly one place back: past the entry before, not the one before that.
        uint32_t moved = 1;
        if (i >= 2 && (repairKey<Transparent>(out[i - 2]) < key ||
                       (repairKey<Transparent>(out[i - 2]) == key && order[i - 2] < index))) {
            std::memcpy(&out[i], &out[i - 1], sizeof(RenderPass));
            std::memcpy(&out[i - 1], &entry, sizeof(RenderPass));
            order[i] = order[i - 1];
            order[i - 1] = index;
        } else {
            moved = moveBack<Transparent>(out, order, i, key);
        }
        if (moved > budget) return Repair::OTHER;
        budget -= moved;
        // The place after a move has a new entry before it.
        ++i;
        if (*mark == i) ++mark;
    }
    // The depths are looked at only now, in order. With one group (the ends share their hash,
    // the key's top half) they are monotone from end to end, so the ends hold the largest
    // magnitude, and any NaN, whose key word lies outside the numbers', lies at an end. Several
    // groups take a pass over them all.
    uint32_t magnitude = std::max(magnitudeOf(out[0]), magnitudeOf(out[count - 1]));
    if (out[0].hash != out[count - 1].hash) {
        for (const RenderPass* at = out; at != out + count; ++at)
            magnitude = std::max(magnitude, magnitudeOf(*at));
    }
    // A NaN's magnitude bits lie above every number's.
    if (magnitude > INFINITY_BITS) return Repair::NOT_A_NUMBER;
    magnitudeBits = magnitude;
    return Repair::SORTED;
}

// Last frame's sorted order under a key (order, indices of last, the entries as they came to
// that sort) carried over to this frame's entries when some came or went since. Both lists come
// in the scene's order, so they match, entry for entry by sub-model and pass index, in long
// stretches: each stretch's end is found by probes at doubling distances and a binary search
// between the last two, and where the lists part, a few entries' look ahead on either side finds
// where they meet again. Dropped entries leave the order, and each new one goes where a binary
// search of the carried order (nearly sorted: depths moved a little) puts it. An entry dropped
// and another new in its place within a stretch may pass for it: the order is only a first
// guess for repairOrder, which checks every step. Order becomes a permutation of this frame's
// indices, or on false (too many new entries) is left empty, so that no later frame reads it as
// a permutation.
template <bool Transparent>
[[gnu::noinline]] bool carryOrder(const RenderPass* entries, uint32_t count, const RenderPass* last,
                                  std::vector<uint32_t>& order, std::vector<uint32_t>& scratch) {
    constexpr uint32_t NONE = ~0U;
    constexpr uint32_t MAX_NEW = 16; // more, and the bucket sort costs less than the inserts
    constexpr uint32_t LOOK_AHEAD = 8;
    const auto lastCount = static_cast<uint32_t>(order.size());
    if (scratch.size() < lastCount) scratch.resize(lastCount);
    uint32_t* newIndex = scratch.data(); // of each of last's entries, or NONE
    std::array<uint32_t, MAX_NEW> added;
    uint32_t addedCount = 0;
    const auto same = [](const RenderPass& a, const RenderPass& b) {
        return a.subModel == b.subModel && a.passIndex == b.passIndex;
    };
    uint32_t i = 0;
    uint32_t j = 0;
    while (i != count && j != lastCount) {
        if (same(entries[i], last[j])) [[likely]] {
            // The stretch matching from here: matched below `low`, not at `high` (or its end).
            const uint32_t reach = std::min(count - i, lastCount - j);
            uint32_t low = 0;
            uint32_t high = 1;
            while (high < reach && same(entries[i + high], last[j + high])) {
                low = high;
                high *= 2;
            }
            high = std::min(high, reach);
            while (high - low > 1) {
                const uint32_t middle = low + (high - low) / 2;
                if (same(entries[i + middle], last[j + middle])) {
                    low = middle;
                } else {
                    high = middle;
                }
            }
            // Four indices a store: the stretches are long.
            using Indices = uint32_t __attribute__((vector_size(16)));
            Indices next = Indices{0, 1, 2, 3} + i;
            uint32_t k = 0;
            for (; k + 4 <= high; k += 4, next += 4U) {
                std::memcpy(&newIndex[j + k], &next, sizeof(next));
            }
            for (; k != high; ++k) newIndex[j + k] = i + k;
            i += high;
            j += high;
            continue;
        }
        // The nearest place where the lists meet again: last's entries before it dropped, or
        // this frame's before it new; neither within reach, one of each.
        uint32_t dropped = 1;
        uint32_t fresh = 1;
        for (uint32_t k = 1; k <= LOOK_AHEAD; ++k) {
            if (j + k < lastCount && same(entries[i], last[j + k])) {
                dropped = k;
                fresh = 0;
                break;
            }
            if (i + k < count && same(entries[i + k], last[j])) {
                dropped = 0;
                fresh = k;
                break;
            }
        }
        if (addedCount + fresh > MAX_NEW) {
            order.clear();
            return false;
        }
        for (; dropped != 0; --dropped) newIndex[j++] = NONE;
        for (; fresh != 0; --fresh) added[addedCount++] = i++;
    }
    for (; j != lastCount; ++j) newIndex[j] = NONE;
    if (addedCount + (count - i) > MAX_NEW) {
        order.clear();
        return false;
    }
    for (; i != count; ++i) added[addedCount++] = i;
    // Last frame's order of the entries still here, each taken once.
    uint32_t* at = order.data();
    uint32_t placed = 0;
    for (uint32_t r = 0; r != lastCount; ++r) {
        const uint32_t old = at[r];
        if (old >= lastCount || newIndex[old] == NONE) continue;
        at[placed++] = newIndex[old];
        newIndex[old] = NONE;
    }
    if (placed + addedCount != count) {
        order.clear();
        return false;
    }
    order.resize(count);
    at = order.data();
    for (uint32_t k = 0; k != addedCount; ++k) {
        const uint32_t index = added[k];
        const uint64_t key = repairKey<Transparent>(entries[index]);
        // The first place whose (key, index) lies above the new entry's.
        uint32_t low = 0;
        uint32_t high = placed;
        while (low != high) {
            const uint32_t middle = (low + high) / 2;
            const uint32_t other = at[middle];
            const uint64_t otherKey = repairKey<Transparent>(entries[other]);
            if (otherKey < key || (otherKey == key && other < index)) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        std::memmove(at + low + 1, at + low, (placed - low) * sizeof(uint32_t));
        at[low] = index;
        ++placed;
    }
    return true;
}

// The engine's orders without the merge sort's guesses, where that gives the same result.
// Entries of one group (priority and hash) sorted by depth fall into runs of neighbours with
// close depths. Closeness holds for every pair between two close entries of a sorted list, so
// where each run's ends are close, each run is a set of mutually close entries that the order
// ranks by shader alone, ahead of or behind every entry outside it by depth: the order is then
// a strict weak one over these entries, and every stable sort, the merge sort included, gives
// the one result built here (a stable sort by group and depth, each run re-ranked by shader,
// ties in their first order). A NaN depth or a run whose ends are not close returns false, the
// entries untouched, and the merge sort decides.
template <bool Transparent>
bool keyedSort(Entries& entries, Entries& buffer, std::vector<uint32_t>& order,
               std::vector<uint64_t>& items, std::vector<uint64_t>& itemsSwap,
               std::vector<uint32_t>& kept) {
    constexpr uint32_t WORDS = Transparent ? 3 : 2;
    const auto count = static_cast<uint32_t>(entries.size());
    order.resize(count);
    items.resize(count);
    itemsSwap.resize(count);
    // Last frame's order of as many entries first: where it still holds, or holds after a few
    // moves, the keys are read only in that walk. Where entries came or went, that order
    // carried over to this frame's (the buffer still holds last frame's entries, the ones its
    // indices name) is the first guess instead.
    if (kept.size() != count && kept.size() == buffer.size() && !kept.empty()) {
        carryOrder<Transparent>(entries.data(), count, buffer.data(), kept, order);
    }
    if (kept.size() == count) {
        buffer.resize(count);
        uint32_t magnitude = 0;
        // The order's own indices are free now: they take the marks.
        switch (repairOrder<Transparent>(entries.data(), kept.data(), buffer.data(), count,
                                         order.data(), magnitude)) {
        case Repair::SORTED:
            return finishKeyedSort<Transparent, true>(
                entries, buffer, kept.data(), itemsSwap.data(), closeBound(magnitude), nullptr);
        case Repair::NOT_A_NUMBER: return false;
        case Repair::OTHER: break;
        }
    }
    // One pass over the entries: the bucket sort's keys (the hash above the depth), their range,
    // and whether the priorities (transparent order) all agree, which lets the three words be one
    // 64-bit key.
    uint64_t lowest = ~uint64_t{0};
    uint64_t highest = 0;
    bool onePriority = true;
    const uint32_t firstPriority = entries.front().priority;
    uint64_t* keys = items.data();
    for (uint32_t i = 0; i != count; ++i) {
        const RenderPass& entry = entries[i];
        if constexpr (Transparent) onePriority &= entry.priority == firstPriority;
        const uint64_t key = (uint64_t{entry.hash} << 32U) | keyWord<Transparent>(entry, 0);
        keys[i] = key;
        lowest = std::min(lowest, key);
        highest = std::max(highest, key);
    }
    // Magnitudes by their bits, which order them as their values do.
    const auto magnitudeOf = [](float depth) {
        uint32_t bits = 0;
        std::memcpy(&bits, &depth, sizeof(bits));
        return bits & 0x7FFFFFFFU;
    };
    uint32_t magnitude = 0; // of the depths
    // A NaN depth's key word lies outside the numbers': with one group at an end of the range,
    // with several anywhere, so only then are the depths looked at one by one. One group's
    // depths run from one end of the range to the other, so the ends hold the largest magnitude.
    if ((lowest >> 32U) == (highest >> 32U)) {
        if (static_cast<uint32_t>(lowest) < LOWEST_NUMBER_WORD ||
            static_cast<uint32_t>(highest) > HIGHEST_NUMBER_WORD)
            return false;
        magnitude =
            std::max(magnitudeOf(depthOfKeyWord<Transparent>(static_cast<uint32_t>(lowest))),
                     magnitudeOf(depthOfKeyWord<Transparent>(static_cast<uint32_t>(highest))));
    } else {
        for (const RenderPass& entry : entries) {
            if (std::isnan(entry.depth)) return false;
            magnitude = std::max(magnitude, magnitudeOf(entry.depth));
        }
    }
    const float bound = closeBound(magnitude);
    if (onePriority) {
        if (bucketSort<Transparent>(entries.data(), lowest, highest, keys, count, itemsSwap.data(),
                                    order.data())) {
            kept.resize(count);
            return finishKeyedSort<Transparent, false>(entries, buffer, itemsSwap.data(),
                                                       itemsSwap.data(), bound, kept.data());
        }
    }
    // Bits that differ somewhere in each key word: a byte in which every key agrees orders
    // nothing and costs no pass.
    std::array<uint32_t, WORDS> anyOne{};
    std::array<uint32_t, WORDS> allOne{};
    allOne.fill(0xFFFFFFFFU);
    for (const RenderPass& entry : entries) {
        for (uint32_t word = 0; word != WORDS; ++word) {
            const uint32_t key = keyWord<Transparent>(entry, word);
            anyOne[word] |= key;
            allOne[word] &= key;
        }
    }
    for (uint32_t i = 0; i != count; ++i) order[i] = i;
    bool anyPass = false;
    // Per key word, the word and the entry's index side by side, sorted a byte at a time: the
    // passes read one array in order instead of the entries by index.
    for (uint32_t word = 0; word != WORDS; ++word) {
        const uint32_t differing = anyOne[word] ^ allOne[word];
        if (differing == 0) continue;
        anyPass = true;
        for (uint32_t i = 0; i != count; ++i) {
            items[i] = (uint64_t{keyWord<Transparent>(entries[order[i]], word)} << 32U) | order[i];
        }
        for (uint32_t byte = 0; byte != 4; ++byte) {
            if (((differing >> (byte * 8)) & 0xFFU) == 0) continue;
            radixPass(items, itemsSwap, 32 + byte * 8);
            items.swap(itemsSwap);
        }
        for (uint32_t i = 0; i != count; ++i) order[i] = static_cast<uint32_t>(items[i]);
    }
    // The last word's pass left the same indices in items' low halves; keys that all agree
    // leave the list as it is.
    if (!anyPass) {
        for (uint32_t i = 0; i != count; ++i) items[i] = i;
    }
    // With one priority the order is that of the 64-bit keys, the one the next frame checks.
    if (onePriority) kept.resize(count);
    return finishKeyedSort<Transparent, false>(entries, buffer, items.data(), items.data(), bound,
                                               onePriority ? kept.data() : nullptr);
}

// Re-ranks the run [start, end) of close entries by shader, ties in their first order (the
// items' low halves keep the first indices). False, nothing moved, when its ends are not close.
// Out of line: runs are few, and the scan keeps its registers.
[[gnu::noinline]] bool rankRunByShader(RenderPass* sorted, uint64_t* items, uint32_t start,
                                       uint32_t end) {
    if (!closeDepths(sorted[start].depth, sorted[end - 1].depth)) return false;
    for (uint32_t i = start + 1; i < end; ++i) {
        const RenderPass value = sorted[i];
        const uint64_t item = items[i];
        const auto index = static_cast<uint32_t>(item);
        uint32_t hole = i;
        while (hole > start && (sorted[hole - 1].shaderID != value.shaderID
                                    ? sorted[hole - 1].shaderID > value.shaderID
                                    : static_cast<uint32_t>(items[hole - 1]) > index)) {
            sorted[hole] = sorted[hole - 1];
            items[hole] = items[hole - 1];
            --hole;
        }
        sorted[hole] = value;
        items[hole] = item;
    }
    return true;
}

// Whether any of the four entries from at may join the one before it (at[-1] for the first):
// finishKeyedSort's first two tests (one group, not farther apart than bound), with its sums,
// four neighbours a step. False means each of the four begins a run of its own. Bounds holds
// bound in every lane.
using SortLanes = float __attribute__((vector_size(16)));

template <bool Transparent>
[[gnu::always_inline]] inline bool mayJoinOfFour(const RenderPass* at, SortLanes bounds) {
    static_assert(sizeof(RenderPass) == 32 && offsetof(RenderPass, priority) == 0 &&
                  offsetof(RenderPass, hash) == 4 && offsetof(RenderPass, depth) == 8);
    using Words = uint32_t __attribute__((vector_size(16)));
    using Halves = uint64_t __attribute__((vector_size(16)));
    if constexpr (!Transparent) {
        // The opaque order's group is the hash alone: an entry's hash and depth are one 64-bit
        // word (the hash in its low half), two entries' words a vector, each beside the word of
        // the entry before it.
        const auto word = [](const RenderPass* entry) {
            uint64_t bits = 0;
            std::memcpy(&bits, &entry->hash, sizeof(bits));
            return bits;
        };
        const auto mayJoin = [&bounds](Halves now, Halves before) {
            Words a;
            Words b;
            std::memcpy(&a, &now, sizeof(a));
            std::memcpy(&b, &before, sizeof(b));
            SortLanes far;
            SortLanes near;
            std::memcpy(&far, &a, sizeof(far));
            std::memcpy(&near, &b, sizeof(near));
            const auto grouped = a == b;            // the hash lanes, 0 and 2
            const auto apart = far - near > bounds; // the depth lanes, 1 and 3
            Halves g;
            Halves d;
            std::memcpy(&g, &grouped, sizeof(g));
            std::memcpy(&d, &apart, sizeof(d));
            return g & ~(d >> 32U); // each half's low 32 bits
        };
        const uint64_t w0 = word(at - 1);
        const uint64_t w1 = word(at);
        const uint64_t w2 = word(at + 1);
        const uint64_t w3 = word(at + 2);
        const uint64_t w4 = word(at + 3);
        const Halves joins =
            mayJoin(Halves{w1, w2}, Halves{w0, w1}) | mayJoin(Halves{w3, w4}, Halves{w2, w3});
        return ((joins[0] | joins[1]) & 0xFFFFFFFFU) != 0;
    } else {
        // Each entry's first 16 bytes: priority, hash, depth, shader id, turned into lanes.
        Words e0, e1, e2, e3, before;
        std::memcpy(&e0, at, sizeof(Words));
        std::memcpy(&e1, at + 1, sizeof(Words));
        std::memcpy(&e2, at + 2, sizeof(Words));
        std::memcpy(&e3, at + 3, sizeof(Words));
        std::memcpy(&before, at - 1, sizeof(Words));
        const Words low = __builtin_shufflevector(e0, e1, 0, 4, 1, 5);  // p0 p1 h0 h1
        const Words high = __builtin_shufflevector(e2, e3, 0, 4, 1, 5); // p2 p3 h2 h3
        const Words hash = __builtin_shufflevector(low, high, 2, 3, 6, 7);
        const Words priority = __builtin_shufflevector(low, high, 0, 1, 4, 5);
        const Words depthBits =
            __builtin_shufflevector(__builtin_shufflevector(e0, e1, 2, 6, 2, 6),
                                    __builtin_shufflevector(e2, e3, 2, 6, 2, 6), 0, 1, 4, 5);
        // The same lanes of the entries before: at[-1], at[0], at[1], at[2].
        const Words hashBefore = __builtin_shufflevector(hash, before, 5, 0, 1, 2);
        const Words priorityBefore = __builtin_shufflevector(priority, before, 4, 0, 1, 2);
        const Words depthBitsBefore = __builtin_shufflevector(depthBits, before, 6, 0, 1, 2);
        SortLanes near; // back to front: the entry is the nearer
        SortLanes far;
        std::memcpy(&near, &depthBits, sizeof(near));
        std::memcpy(&far, &depthBitsBefore, sizeof(far));
        const auto joins =
            (hash == hashBefore) & (priority == priorityBefore) & ~(far - near > bounds);
        Halves halves;
        std::memcpy(&halves, &joins, sizeof(halves));
        return (halves[0] | halves[1]) != 0;
    }
}

// Entries in order by group and depth (the indices in sorted, stable): each run of close
// neighbours re-ranked by shader, and the entries put in that order. A run is ranked in items:
// sorted itself when it is the items' low halves; for last frame's repaired order, items take
// the run's indices first, so that order is not widened as a whole for the few runs. Gathered:
// the buffer holds the entries in that order already; else keep, where given, takes the sorted
// indices (before any run is ranked) as the next frame's first guess, on the gathering's way.
// Bound is closeBound of the depths' largest magnitude: most neighbours lie farther apart and
// take no closeness test. False, the entries untouched, for a run whose ends are not close.
template <bool Transparent, bool Gathered, class Index>
bool finishKeyedSort(Entries& entries, Entries& buffer, const Index* sorted, uint64_t* items,
                     float bound, uint32_t* keep) {
    const auto rankRun = [&](RenderPass* out, uint32_t start, uint32_t end) {
        if constexpr (!std::is_same_v<Index, uint64_t>) {
            for (uint32_t k = start; k != end; ++k) items[k] = sorted[k];
        }
        return rankRunByShader(out, items, start, end);
    };
    const auto count = static_cast<uint32_t>(entries.size());
    // The entries stay as they are until the end, for the merge sort should a run fail. A run
    // is re-ranked once the entry after it is known not to join it; until then the entries of
    // the open run, the one before the next entry included, stay as gathered.
    buffer.resize(count);
    const RenderPass* in = entries.data();
    RenderPass* out = buffer.data();
    if constexpr (!Gathered) {
        if (keep != nullptr) {
            for (uint32_t i = 0; i != count; ++i) {
                const auto index = static_cast<uint32_t>(sorted[i]);
                keep[i] = index;
                out[i] = in[index];
            }
        } else {
            for (uint32_t i = 0; i != count; ++i) out[i] = in[static_cast<uint32_t>(sorted[i])];
        }
    }
    const RenderPass* runStart = out;
    RenderPass* at = out + 1;
    const RenderPass* const end = out + count;
    const SortLanes bounds = SortLanes{} + bound;
    for (;;) {
        // Mostly four entries at a time that each stand alone.
        while (end - at >= 4 && !mayJoinOfFour<Transparent>(at, bounds)) {
            if (at - runStart > 1 && !rankRun(out, static_cast<uint32_t>(runStart - out),
                                              static_cast<uint32_t>(at - out))) [[unlikely]]
                return false;
            runStart = at + 3;
            at += 4;
        }
        if (at >= end) break;
        const RenderPass& before = at[-1];
        const bool grouped =
            at->hash == before.hash && (!Transparent || at->priority == before.priority);
        const float near = Transparent ? at->depth : before.depth;
        const float far = Transparent ? before.depth : at->depth;
        const bool joins = grouped && !(far - near > bound) && closeInOrder(near, far);
        if (!joins) {
            if (at - runStart > 1 && !rankRun(out, static_cast<uint32_t>(runStart - out),
                                              static_cast<uint32_t>(at - out))) [[unlikely]]
                return false;
            runStart = at;
        }
        ++at;
    }
    const auto start = static_cast<uint32_t>(runStart - out);
    if (count - start > 1 && !rankRun(out, start, count)) return false;
    entries.swap(buffer);
    return true;
}

// A sorted queue visits its sub-models in depth order, scattered through memory, and each
// draw's reads wait on the one before. The loop asks for a sub-model's fields some entries
// ahead (its first line holds all a draw reads of it, the attribute hash included): hints only,
// so what is read and recorded stays the same.
constexpr size_t PREFETCH_FAR = 16;

// Whether two lists hold the same entries, field by field (depths by their bits); the padding
// after the pass index is masked off.
bool sameEntries(const Entries& a, const Entries& b) {
    static_assert(sizeof(RenderPass) == 32 && offsetof(RenderPass, passIndex) == 16 &&
                  offsetof(RenderPass, subModel) == 24);
    if (a.size() != b.size()) return false;
    // The pass index's four bytes (little-endian) of the third word.
    static constexpr uint64_t MASK[4] = {~uint64_t{0}, ~uint64_t{0}, 0xFFFFFFFFU, ~uint64_t{0}};
    return detail::sameMaskedRecords(reinterpret_cast<const unsigned char*>(a.data()),
                                     reinterpret_cast<const unsigned char*>(b.data()), a.size(),
                                     MASK);
}

// Below this the merge sort is as quick as the keyed one's counting.
constexpr size_t KEYED_SORT_MIN = 32;

// SubModel::getPass and getShader through the sub-model's inline accessors.
inline scene::Pass* passAt(const scene::SubModel& subModel, uint32_t index) {
    const auto& passes = subModel.getPasses();
    return passes && index < passes->size() ? (*passes)[index].get() : nullptr;
}

inline gfx::Shader* shaderAt(const scene::SubModel& subModel, uint32_t index) {
    const auto& shaders = subModel.getShaders();
    return index < shaders.size() ? shaders[index].get() : nullptr;
}

// passAt and shaderAt from the sub-model's copy where it holds the index.
inline scene::Pass* drawPassAt(const scene::SubModel& subModel, uint32_t index,
                               gfx::Shader*& shader) {
    const scene::SubModel::DrawPasses* draw = subModel.getDrawPasses();
    if (draw && index < scene::SubModel::DrawPasses::INLINE) {
        shader = draw->slots[index].shader;
        return draw->slots[index].pass;
    }
    shader = shaderAt(subModel, index);
    return passAt(subModel, index);
}

// drawPassAt for the recording loop, out of line: the loop then keeps the draws whose
// sub-model's copy holds the pass on its straight path, without a jump there and back. Both
// come back in registers, so the loop's shader needs no place in memory.
struct DrawPass {
    scene::Pass* pass;
    gfx::Shader* shader;
};
[[gnu::noinline, gnu::cold]] DrawPass drawPassNotHeld(const scene::SubModel& subModel,
                                                      uint32_t index) {
    DrawPass found{nullptr, nullptr};
    found.pass = drawPassAt(subModel, index, found.shader);
    return found;
}

bool blends(const scene::Pass* pass) {
    const auto& targets = pass->getBlendState().targets;
    return !targets.empty() && targets[0].blend != 0;
}

} // namespace

bool opaqueCompareFn(const RenderPass& a, const RenderPass& b) { return opaqueLess(a, b); }

bool transparentCompareFn(const RenderPass& a, const RenderPass& b) {
    return transparentLess(a, b);
}

RenderQueueSortFunc sortFuncForMode(uint32_t sortMode) {
    // Plain functions, so the sort can call them without going through the std::function.
    return sortMode == 1 ? &transparentOrder : &opaqueOrder;
}

RenderQueueCreateInfo makeRenderQueueCreateInfo(const RenderQueueDesc& desc) {
    RenderQueueCreateInfo info;
    info.isTransparent = desc.isTransparent;
    for (const std::string& name : desc.stages) info.phases |= getPhaseBit(name);
    info.sortFunc = sortFuncForMode(desc.sortMode);
    return info;
}

RenderQueue::RenderQueue(RenderPipeline* pipeline, RenderQueueCreateInfo info)
    : _pipeline(pipeline), _passDesc(std::move(info)) {}

bool RenderQueue::insertRenderPass(const RenderObject& renderObject, uint32_t subModelIdx,
                                   uint32_t passIdx) {
    const scene::Model* model = renderObject.model;
    if (!model) return false;
    const auto& subModels = model->getSubModels();
    if (subModelIdx >= subModels.size() || !subModels[subModelIdx]) return false;
    scene::SubModel* subModel = subModels[subModelIdx].get();
    const auto& passes = subModel->getPasses();
    if (!passes || passIdx >= passes->size() || !(*passes)[passIdx]) return false;
    return insertPass(renderObject, subModel, passIdx, (*passes)[passIdx].get());
}

bool RenderQueue::insertPass(const RenderObject& renderObject, scene::SubModel* subModel,
                             uint32_t passIdx, const scene::Pass* pass) {
    if (!takesPass(pass)) return false;
    appendPass(renderObject, subModel, passIdx, pass);
    return true;
}

bool RenderQueue::takesPass(const scene::Pass* pass) const {
    return (pass->getPhase() & _passDesc.phases) != 0 && _passDesc.isTransparent == blends(pass);
}

void RenderQueue::appendPass(const RenderObject& renderObject, scene::SubModel* subModel,
                             uint32_t passIdx, const scene::Pass* pass) {
    append(makeRenderPass(renderObject, subModel, passIdx, pass, shaderAt(*subModel, passIdx)));
}

RenderPass* RenderQueue::beginFill(size_t room, RenderPass*& last) {
    ownEntries();
    const size_t held = _queue.size();
    _queue.resize(std::max(held + room, _queue.capacity()));
    last = _queue.data() + _queue.size();
    return _queue.data() + held;
}

void RenderQueue::takeShownEntries() {
    // As many entries as shown (the same entries as they came), so no allocation.
    _queue.resize(_shown->size());
    std::copy(_shown->begin(), _shown->end(), _queue.begin());
    _shown = &_queue;
}

RenderQueue::KeptOrder& RenderQueue::keptOrder(const void* key) {
    ++_sorts;
    KeptOrder* oldest = &_keptOrders[0];
    for (KeptOrder& kept : _keptOrders) {
        if (kept.key == key) {
            kept.lastUse = _sorts;
            return kept;
        }
        if (kept.lastUse < oldest->lastUse) oldest = &kept;
    }
    oldest->key = key;
    oldest->lastUse = _sorts;
    oldest->repeatable = false;
    oldest->result = 0;
    oldest->order.clear();
    return *oldest;
}

template <bool Transparent>
bool RenderQueue::keyedSortKept(const void* orderKey) {
    KeptOrder& kept = keptOrder(orderKey);
    // The sort is a function of the entries alone: the same entries, the same result.
    if (kept.repeatable && sameEntries(_queue, kept.input)) {
        _shown = &kept.output;
        kept.backoff = 0;
        if (kept.result == 0) kept.result = ++resultNames;
        return true;
    }
    kept.result = 0;
    constexpr uint32_t MAX_BACKOFF = 16;
    if (kept.repeatable) {
        // The entries changed since they were kept: wait longer before keeping them again.
        kept.backoff = std::min(std::max(kept.backoff * 2, 1U), MAX_BACKOFF);
        kept.wait = kept.backoff;
    }
    kept.repeatable = false;
    // Through the key's own buffer, which keeps the key's last entries for its next frame.
    if (!keyedSort<Transparent>(_queue, kept.buffer, _order, _items, _itemsSwap, kept.order))
        return false;
    if (kept.wait != 0) {
        --kept.wait;
        return true;
    }
    kept.repeatable = true;
    // The sort left the entries as they came in the key's buffer. Copied, not swapped: the
    // buffer keeps them for the next frame's first guess.
    const size_t count = _queue.size();
    kept.input.resize(count);
    std::copy(kept.buffer.begin(), kept.buffer.begin() + static_cast<ptrdiff_t>(count),
              kept.input.begin());
    kept.output.resize(count);
    std::copy(_queue.begin(), _queue.end(), kept.output.begin());
    kept.result = ++resultNames;
    return true;
}

void RenderQueue::keepShortResult(const void* orderKey) {
    KeptOrder& kept = keptOrder(orderKey);
    // Kept as a result only: the entries before the sort are not, so no repeat check uses it.
    kept.repeatable = false;
    kept.output.resize(_queue.size());
    std::copy(_queue.begin(), _queue.end(), kept.output.begin());
    kept.result = ++resultNames;
}

uint64_t RenderQueue::keptResult(const void* orderKey) const {
    for (const KeptOrder& kept : _keptOrders) {
        if (kept.key == orderKey && kept.lastUse != 0) return kept.result;
    }
    return 0;
}

bool RenderQueue::showKeptResult(const void* orderKey, uint64_t name) {
    if (name == 0) return false;
    for (KeptOrder& kept : _keptOrders) {
        if (kept.key != orderKey || kept.lastUse == 0 || kept.result != name) continue;
        kept.lastUse = ++_sorts;
        _shown = &kept.output;
        return true;
    }
    return false;
}

void RenderQueue::sort(const void* orderKey) {
    const RenderQueueSortFunc& func = _passDesc.sortFunc;
    if (!func) return;
    ownEntries();
    // The close-depth rule is not transitive and scripts may bring their own functions: a merge
    // sort stays within the list whatever the function answers, where an introsort may not.
    using IntOrder = int (*)(const RenderPass&, const RenderPass&);
    using BoolOrder = bool (*)(const RenderPass&, const RenderPass&);
    if (const IntOrder* order = func.target<IntOrder>(); order != nullptr && *order != nullptr) {
        // The engine's own orders as lambdas, so the sort inlines them.
        // With frame caches off, the merge sort alone and nothing kept.
        const bool keeping = scene::Pass::frameCachesEnabled();
        const bool keyed = keeping && _queue.size() >= KEYED_SORT_MIN;
        if (*order == &opaqueOrder) {
            if (keyed && keyedSortKept<false>(orderKey)) return;
            stableSort(_queue, _sortBuffer,
                       [](const RenderPass& a, const RenderPass& b) { return opaqueLess(a, b); });
            if (keeping && !keyed) keepShortResult(orderKey);
        } else if (*order == &transparentOrder) {
            if (keyed && keyedSortKept<true>(orderKey)) return;
            stableSort(_queue, _sortBuffer, [](const RenderPass& a, const RenderPass& b) {
                return transparentLess(a, b);
            });
            if (keeping && !keyed) keepShortResult(orderKey);
        } else {
            stableSort(_queue, _sortBuffer, [order](const RenderPass& a, const RenderPass& b) {
                return (*order)(a, b) != 0;
            });
        }
        return;
    }
    if (const BoolOrder* order = func.target<BoolOrder>(); order != nullptr && *order != nullptr) {
        stableSort(_queue, _sortBuffer, *order);
        return;
    }
    stableSort(_queue, _sortBuffer,
               [&func](const RenderPass& a, const RenderPass& b) { return func(a, b) != 0; });
}

namespace {

// What every recorded draw binds, in order, once its state is known. The caller reads what the
// calls bind before the first of them, so nothing is read again between calls.
inline void bindAndDraw(gfx::CommandBuffer* cmdBuffer, gfx::PipelineState* state,
                        gfx::DescriptorSet* passSet, gfx::DescriptorSet* ownSet,
                        gfx::InputAssembler* inputAssembler, const gfx::DrawInfo& drawInfo) {
    cmdBuffer->bindPipelineState(state);
    cmdBuffer->bindDescriptorSet(materialSet, passSet, 0, nullptr);
    cmdBuffer->bindDescriptorSet(localSet, ownSet, 0, nullptr);
    cmdBuffer->bindInputAssembler(inputAssembler);
    cmdBuffer->draw(drawInfo);
}

// recordSubModelDraw's body.
inline void recordDraw(scene::SubModel* subModel, scene::Pass* pass, gfx::Shader* shader,
                       gfx::RenderPass* renderPass, uint32_t subpass, gfx::CommandBuffer* cmdBuffer,
                       gfx::DescriptorSet* drawSet) {
    gfx::InputAssembler* inputAssembler = subModel->getInputAssembler();
    if (!inputAssembler) return;
    gfx::PipelineState* state = PipelineStateManager::getOrCreatePipelineState(
        pass, shader, inputAssembler, renderPass, subpass);
    if (!state) return;
    bindAndDraw(cmdBuffer, state, pass->getDescriptorSet(),
                drawSet ? drawSet : subModel->getDescriptorSet(), inputAssembler,
                inputAssembler->getDrawInfo());
}

// The queue's draws in order. Neighbouring draws mostly share pass, shader and vertex layout,
// and within one recording the same three give the same state: the state cache is asked again
// only when one of them changes. A draw that got no state asks again, as the cache logs every
// refusal. What the calls bind is read before the first of them, so nothing is read again
// between calls; with a draw set given (SharedSet) no sub-model's own set is read at all.
template <bool SharedSet>
void recordEntries(const RenderPass* first, const RenderPass* last, gfx::RenderPass* renderPass,
                   uint32_t subpassIndex, gfx::CommandBuffer* cmdBuffer,
                   gfx::DescriptorSet* drawSet) {
    // Read again after every state cache call, the one call here that may reach the lists. With
    // frame caches off, an epoch no copy was made at: every draw reads the lists.
    const auto listsEpoch = [] {
        return scene::Pass::frameCachesEnabled() ? scene::SubModel::getDrawPassesEpoch()
                                                 : ~uint64_t{0};
    };
    uint64_t epoch = listsEpoch();
    const scene::Pass* lastPass = nullptr;
    const gfx::Shader* lastShader = nullptr;
    uint32_t lastAttributes = 0;
    gfx::PipelineState* state = nullptr;
    const auto record = [&](const RenderPass& entry) __attribute__((always_inline)) {
        scene::SubModel* subModel = entry.subModel;
        scene::Pass* pass = nullptr;
        gfx::Shader* shader = nullptr;
        uint32_t attributes = 0;
        gfx::InputAssembler* inputAssembler = subModel->getInputAssembler();
        if (__builtin_expect(
                !subModel->heldDrawPass(entry.passIndex, epoch, pass, shader, attributes), 0)) {
            const DrawPass found = drawPassNotHeld(*subModel, entry.passIndex);
            pass = found.pass;
            shader = found.shader;
            if (!pass || !inputAssembler) return;
            attributes = inputAssembler->getAttributesHash();
        }
        // The three compared at once: one test on the straight path.
        const uintptr_t changed =
            (reinterpret_cast<uintptr_t>(pass) ^ reinterpret_cast<uintptr_t>(lastPass)) |
            (reinterpret_cast<uintptr_t>(shader) ^ reinterpret_cast<uintptr_t>(lastShader)) |
            (attributes ^ lastAttributes);
        if (changed != 0) [[unlikely]] {
            state = PipelineStateManager::getOrCreatePipelineState(pass, shader, inputAssembler,
                                                                   renderPass, subpassIndex);
            epoch = listsEpoch();
            if (!state) {
                lastPass = nullptr; // never a draw's pass: the next draw asks again
                return;
            }
            lastPass = pass;
            lastShader = shader;
            lastAttributes = attributes;
        }
        gfx::DescriptorSet* passSet = pass->getDescriptorSet();
        gfx::DescriptorSet* ownSet = SharedSet ? drawSet : subModel->getDescriptorSet();
        const gfx::DrawInfo& drawInfo = inputAssembler->getDrawInfo();
        bindAndDraw(cmdBuffer, state, passSet, ownSet, inputAssembler, drawInfo);
    };
    // The draws with a hint to give, then the last few: no bound checks in the long loop.
    const RenderPass* entry = first;
    if (last - first > static_cast<ptrdiff_t>(PREFETCH_FAR)) {
        for (const RenderPass* hinted = last - PREFETCH_FAR; entry != hinted; ++entry) {
            entry[PREFETCH_FAR].subModel->prefetchDrawFields();
            record(*entry);
        }
    }
    for (; entry != last; ++entry) record(*entry);
}

} // namespace

void RenderQueue::recordCommandBuffer(gfx::Device* /*device*/, gfx::RenderPass* renderPass,
                                      gfx::CommandBuffer* cmdBuffer, uint32_t subpassIndex,
                                      gfx::DescriptorSet* drawSet) {
    KS_CHECK_MAIN_THREAD("RenderQueue::recordCommandBuffer");
    if (!cmdBuffer) return;
    const RenderPass* first = _shown->data();
    const RenderPass* last = first + _shown->size();
    if (drawSet) {
        recordEntries<true>(first, last, renderPass, subpassIndex, cmdBuffer, drawSet);
    } else {
        recordEntries<false>(first, last, renderPass, subpassIndex, cmdBuffer, nullptr);
    }
}

void recordSubModelDraw(scene::SubModel* subModel, scene::Pass* pass, gfx::Shader* shader,
                        gfx::RenderPass* renderPass, uint32_t subpass,
                        gfx::CommandBuffer* cmdBuffer, gfx::DescriptorSet* drawSet) {
    recordDraw(subModel, pass, shader, renderPass, subpass, cmdBuffer, drawSet);
}

} // namespace ks::pipeline
