#pragma once

#include "kestrel/renderer/render-graph/memory/Memory.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <string_view>

namespace ks::render {

// Reader of the primitive items of an archive. A read past the end or a string length the
// stream cannot hold marks the archive failed; the loader checks that after every read.
class InputArchive {
public:
    virtual ~InputArchive() noexcept = default;

    virtual bool readBool() = 0;
    virtual double readNumber() = 0;
    // Valid until the next readString on this archive.
    virtual std::string_view readString() = 0;
    virtual ksstd::pmr::memory_resource* scratch() const noexcept = 0;

    bool failed() const noexcept { return _failed; }
    // Bytes left to read; the largest size when the stream cannot tell.
    size_t remaining() const noexcept { return _remaining; }

protected:
    void setFailed() noexcept { _failed = true; }
    void setRemaining(size_t n) noexcept { _remaining = n; }

private:
    bool _failed{false};
    size_t _remaining{std::numeric_limits<size_t>::max()};
};

// Numbers are little-endian binary64; a string is a length number, then the bytes.
class BinaryInputArchive final : public InputArchive {
public:
    BinaryInputArchive(std::istream& is, ksstd::pmr::memory_resource* scratch);

    bool readBool() override;
    double readNumber() override;
    std::string_view readString() override;
    ksstd::pmr::memory_resource* scratch() const noexcept override;

private:
    bool readBytes(char* out, size_t n);

    std::istream* _is;
    ksstd::pmr::string _temp;
};

} // namespace ks::render
