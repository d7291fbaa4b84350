#pragma once

// The render graph's memory as the other rooms see it: the pmr containers, the frame arena, the
// allocator-aware record kit and the poisoning of memory a pool holds for reuse.

#include "kestrel/renderer/render-graph/memory/FrameArena.h"
#include "kestrel/renderer/render-graph/memory/Pmr.h"
#include "kestrel/renderer/render-graph/memory/Poison.h"
#include "kestrel/renderer/render-graph/memory/Record.h"

// For the thread-locals the frame's hot paths read: initial-exec reaches one in a load. The
// engine's units compile as parts of a program (-fPIE), which picks it already; a unit compiled
// for a shared object (-fPIC) would make each access a call that the paths around it pay for.
#define KS_FAST_THREAD_LOCAL [[gnu::tls_model("initial-exec")]]
