#include "kestrel/foundation/PendingReleaseList.h"

#include "kestrel/foundation/RefCounted.h"

#include <vector>

namespace ks {

namespace {
[[gnu::hot]] std::vector<RefCounted*>& pending() {
    static std::vector<RefCounted*> list;
    return list;
}

// The walk, out of line: a frame with nothing pending (an idle one) runs only the test below.
[[gnu::noinline]] void releasePending(std::vector<RefCounted*>& list) {
    // Swap the list out first: a destructor that adds objects appends to a fresh list and never
    // reallocates the one being walked.
    while (!list.empty()) {
        std::vector<RefCounted*> batch;
        batch.swap(list);
        for (RefCounted* object : batch) object->release();
    }
}
} // namespace

void PendingReleaseList::add(RefCounted* object) {
    if (object) pending().push_back(object);
}

[[gnu::hot]] void PendingReleaseList::releaseAll() {
    std::vector<RefCounted*>& list = pending();
    if (!list.empty()) releasePending(list);
}

unsigned PendingReleaseList::size() { return static_cast<unsigned>(pending().size()); }

} // namespace ks
