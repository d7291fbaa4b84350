#pragma once

// The render graph's memory as the other rooms see it: the pmr containers, the frame arena, the
// allocator-aware record kit and the poisoning of memory a pool holds for reuse.

#include "kestrel/renderer/render-graph/memory/FrameArena.h"
#include "kestrel/renderer/render-graph/memory/Pmr.h"
#include "kestrel/renderer/render-graph/memory/Poison.h"
#include "kestrel/renderer/render-graph/memory/Record.h"
