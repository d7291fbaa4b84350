#include "kestrel/foundation/PendingReleaseList.h"

#include "kestrel/foundation/RefCounted.h"

#include <vector>

namespace ks {

namespace {
[[gnu::hot]] std::vector<RefCounted*>& pending() {
    static std::vector<RefCounted*> list;
    return list;
}
} // namespace

void PendingReleaseList::add(RefCounted* object) {
    if (object) pending().push_back(object);
}

[[gnu::hot]] void PendingReleaseList::releaseAll() {
    // Swap the list out first: a destructor that adds objects appends to a fresh list and never
    // reallocates the one being walked.
    while (!pending().empty()) {
        std::vector<RefCounted*> batch;
        batch.swap(pending());
        for (RefCounted* object : batch) object->release();
    }
}

unsigned PendingReleaseList::size() { return static_cast<unsigned>(pending().size()); }

} // namespace ks
