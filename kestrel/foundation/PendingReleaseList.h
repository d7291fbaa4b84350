#pragma once

namespace ks {

class RefCounted;

// The process-wide list of objects whose creator's reference is dropped at the end of the tick.
// Main thread only; being listed adds no reference.
class PendingReleaseList {
public:
    static void add(RefCounted* object);
    // Releases every listed object, first added first. Objects added by destructors during the
    // walk are released in the same call, after the ones listed before them.
    static void releaseAll();
    static unsigned size();
};

} // namespace ks
