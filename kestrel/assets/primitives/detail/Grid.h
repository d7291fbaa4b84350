#pragma once

#include <cstdint>
#include <vector>

namespace ks::detail {

// The triangles of a grid of (rows + 1) x (columns + 1) vertices emitted row by row from
// vertex `base`: per cell (a, b, c) and (b, d, c), counter-clockwise seen from outside.
inline void appendGridTriangles(std::vector<uint32_t>& indices, uint32_t base, uint32_t rows,
                                uint32_t columns) {
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t k = 0; k < columns; ++k) {
            const uint32_t a = base + r * (columns + 1) + k;
            const uint32_t b = a + 1;
            const uint32_t c = a + columns + 1;
            const uint32_t d = c + 1;
            indices.insert(indices.end(), {a, b, c, b, d, c});
        }
    }
}

} // namespace ks::detail
