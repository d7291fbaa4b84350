#pragma once

// The render graph's memory as the other rooms see it: the pmr containers, the frame arena, the
// allocator-aware record kit and the poisoning of memory a pool holds for reuse.

#include "kestrel/renderer/render-graph/memory/FrameArena.h"
#include "kestrel/renderer/render-graph/memory/Pmr.h"
#include "kestrel/renderer/render-graph/memory/Poison.h"
#include "kestrel/renderer/render-graph/memory/Record.h"

// For the thread-locals the frame's hot paths read. The engine's libraries are linked into
// programs only, so initial-exec reaches one in a load; the libraries' default (global-dynamic)
// is compiled as a call, and every path around it saves and restores registers for it.
#define KS_FAST_THREAD_LOCAL [[gnu::tls_model("initial-exec")]]
