#pragma once

#include <cstdio>
#include <string>

namespace ks::detail {

// A whole-file write that replaces its target only once every byte is on disk: the bytes go to a
// temporary file in the target's folder, which is flushed, synced and renamed over the target.
// A failure at any step removes the temporary file and leaves the old target as it was.
// A target that exists and is no regular file (a device, a pipe) is written in place: renaming
// over it would replace the node itself. One writer per object; any thread.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& path);
    ~AtomicFile(); // not committed: the temporary file goes, the target stays
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Null when nothing could be opened; the caller writes through this stream.
    FILE* file() const { return _file; }
    // True when the target now holds exactly what was written; the stream is closed either way.
    bool commit();

private:
    void discard();

    std::string _target;
    std::string _temporary; // empty when writing in place
    FILE* _file{nullptr};
};

} // namespace ks::detail
