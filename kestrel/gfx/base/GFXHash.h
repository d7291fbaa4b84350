#pragma once

#include "kestrel/foundation/Hash.h"

// Graphics record hashes are built from the foundation's 32-bit combine.
namespace ks::gfx {

using ks::hashCombine;
using ks::hashFloat;
using ks::hashFold;
using ks::hashMix;
using ks::hashPointer;
using ks::hashWord;
using ks::hashWords;

inline uint64_t hashWord(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

} // namespace ks::gfx
