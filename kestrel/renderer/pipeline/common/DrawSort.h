#pragma once

// What both pipelines' queues share of their order: the sort key, the comparison and the sort.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace ks::pipeline {

// The key both pipelines order a queue's draws by before depth: pass priority, sub-model
// priority, pass index (the classic entry's hash, the render graph's sortKey).
inline uint32_t drawSortKey(uint32_t passPriority, uint32_t subModelPriority, uint32_t passIndex) {
    return (passPriority << 16U) | (subModelPriority << 8U) | passIndex;
}

// ---------------------------------------------------------------------------------------------
// The draw order of both pipelines' queues

// Depths within a millionth of the larger (at least 1) of each other, both finite. The sorts
// call this for most pairs: the distance test comes first, the finiteness checks only for the
// few pairs that pass it (an infinite depth makes the scale infinite). The larger magnitude is
// taken in the form of a max instruction (no branch); with a NaN the difference is NaN and the
// test fails whatever the scale.
inline bool closeDepths(float a, float b) {
    const float fa = std::fabs(a);
    const float fb = std::fabs(b);
    const float larger = fa > fb ? fa : fb;
    const float scale = larger > 1.0F ? larger : 1.0F;
    if (!(std::fabs(a - b) <= scale * 0.000001F)) return false;
    return std::isfinite(a) && std::isfinite(b);
}

// What a draw is ordered by.
struct DrawSortFields {
    uint32_t modelPriority;
    uint32_t key; // drawSortKey
    float depth;
    uint32_t shader; // low 32 bits of the shader's address
};

// Where the two pipelines' orders part, and only there (sortDraws parts with them): the classic
// queues take close depths as equal and group them by shader; the render graph's compare depths
// exactly and look at the shader only for equal ones. Each pipeline's order is pinned so;
// nothing else differs.
enum class DepthTie : uint8_t { CLOSE_BY_SHADER, EXACT };

// Opaque: key, then depth front to back; transparent: model priority first, then key, then
// depth back to front. The model priority orders only transparent draws.
template <bool Transparent, DepthTie Tie>
inline bool drawBefore(const DrawSortFields& a, const DrawSortFields& b) {
    if (Transparent && a.modelPriority != b.modelPriority) return a.modelPriority < b.modelPriority;
    if (a.key != b.key) return a.key < b.key;
    if constexpr (Tie == DepthTie::CLOSE_BY_SHADER) {
        if (closeDepths(a.depth, b.depth)) return a.shader < b.shader;
    } else if (!(a.depth != b.depth)) {
        return a.shader < b.shader;
    }
    return Transparent ? a.depth > b.depth : a.depth < b.depth;
}

namespace drawsort {

// Insertion sort of [first, last): an entry before the first goes to the front at once, else
// it moves back while it sorts before its neighbour.
template <class T, class Less>
void insertionSort(T* first, T* last, Less& less) {
    if (first == last) return;
    for (T* it = first + 1; it != last; ++it) {
        T value = *it;
        if (less(value, *first)) {
            std::move_backward(first, it, it + 1);
            *first = value;
            continue;
        }
        T* hole = it;
        while (less(value, *(hole - 1))) {
            *hole = *(hole - 1);
            --hole;
        }
        *hole = value;
    }
}

// Merges [first, middle) and [middle, last) into out; on a tie the first range goes first.
template <class T, class Less>
T* mergeRuns(T* first, T* middle, T* last, T* out, Less& less) {
    T* second = middle;
    while (first != middle && second != last) {
        if (less(*second, *first)) {
            *out++ = *second++;
        } else {
            *out++ = *first++;
        }
    }
    out = std::copy(first, middle, out);
    return std::copy(second, last, out);
}

// One pass of merges of neighbouring runs of step entries from [first, last) into out.
template <class T, class Less>
void mergeLoop(T* first, T* last, T* out, ptrdiff_t step, Less& less) {
    while (last - first >= 2 * step) {
        out = mergeRuns(first, first + step, first + 2 * step, out, less);
        first += 2 * step;
    }
    const ptrdiff_t rest = std::min<ptrdiff_t>(last - first, step);
    mergeRuns(first, first + rest, last, out, less);
}

// Sorted runs of seven by insertion, then merged through the buffer and back until one run.
template <class T, class Less>
void mergeSortWithBuffer(T* first, T* last, T* buffer, Less& less) {
    constexpr ptrdiff_t kChunk = 7;
    const ptrdiff_t length = last - first;
    T* chunk = first;
    while (last - chunk >= kChunk) {
        insertionSort(chunk, chunk + kChunk, less);
        chunk += kChunk;
    }
    insertionSort(chunk, last, less);
    for (ptrdiff_t step = kChunk; step < length;) {
        mergeLoop(first, last, buffer, step, less);
        step *= 2;
        mergeLoop(buffer, buffer + length, first, step, less);
        step *= 2;
    }
}

} // namespace drawsort

// The one sort of both pipelines' draw lists, in the order less gives (drawBefore, or a
// script's function for a classic queue). It parts with the depth rule, as the orders do. The
// classic queues' close-depth rule is not transitive, and a script's function need not be an
// order at all: for them a stable merge sort through the caller's buffer of (last - first + 1) / 2
// entries, which stays within the list whatever less answers (an introsort may not), each half
// sorted alone, then the halves merged. The render graph's exact order is a strict order on
// numbers, and its frames are pinned on the introsort's order of draws that tie in every field:
// std::sort in place (no buffer).
template <DepthTie Tie, class T, class Less>
void sortDraws(T* first, T* last, T* buffer, Less less) {
    if constexpr (Tie == DepthTie::EXACT) {
        (void)buffer;
        std::sort(first, last, less);
        return;
    }
    const ptrdiff_t length = last - first;
    if (length < 2) return;
    T* middle = first + (length + 1) / 2;
    drawsort::mergeSortWithBuffer(first, middle, buffer, less);
    drawsort::mergeSortWithBuffer(middle, last, buffer, less);
    // The first half waits in the buffer while both halves merge back into place; what is
    // left of the second half is already there.
    T* kept = std::copy(first, middle, buffer);
    T* out = first;
    T* a = buffer;
    T* b = middle;
    while (a != kept && b != last) {
        if (less(*b, *a)) {
            *out++ = *b++;
        } else {
            *out++ = *a++;
        }
    }
    std::copy(a, kept, out);
}

} // namespace ks::pipeline
