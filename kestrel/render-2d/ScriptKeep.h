#pragma once

#include <memory>

namespace ks {

// What keeps the owner of memory or of an object a 2D native points at alive for as long as it
// points there (a rooted script array or script object): dropped with the pointer. Empty for
// memory the caller keeps alive itself.
using ScriptKeep = std::shared_ptr<void>;

} // namespace ks
