#include "kestrel/renderer/render-graph/layout/Archive.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <istream>

namespace ks::render {

BinaryInputArchive::BinaryInputArchive(std::istream& is, ksstd::pmr::memory_resource* scratch)
    : _is(&is), _temp(ksstd::pmr::polymorphic_allocator<char>(scratch)) {
    // Measure the stream when it can seek, so that counts and lengths can be checked.
    const auto here = is.tellg();
    if (here != std::istream::pos_type(-1) && is.seekg(0, std::ios::end)) {
        const auto end = is.tellg();
        is.seekg(here);
        if (end >= here) setRemaining(static_cast<size_t>(end - here));
    }
    is.clear();
}

bool BinaryInputArchive::readBytes(char* out, size_t n) {
    if (failed() || n > remaining()) {
        setFailed();
        return false;
    }
    _is->read(out, static_cast<std::streamsize>(n));
    if (static_cast<size_t>(_is->gcount()) != n) {
        setFailed();
        return false;
    }
    if (remaining() != std::numeric_limits<size_t>::max()) setRemaining(remaining() - n);
    return true;
}

bool BinaryInputArchive::readBool() {
    char byte = 0;
    if (!readBytes(&byte, 1)) return false;
    return byte != 0;
}

double BinaryInputArchive::readNumber() {
    unsigned char bytes[8] = {};
    if (!readBytes(reinterpret_cast<char*>(bytes), 8)) return 0.0;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
    return std::bit_cast<double>(bits);
}

std::string_view BinaryInputArchive::readString() {
    const double length = readNumber();
    // A length must be a finite count the stream can still hold.
    if (failed() || !std::isfinite(length) || length < 0.0 ||
        length >= static_cast<double>(remaining()) + 1.0) {
        setFailed();
        _temp.clear();
        return {};
    }
    // Read in chunks: a stream that cannot be measured must not make us allocate its claim.
    constexpr size_t kChunk = 64 * 1024;
    size_t left = static_cast<size_t>(length);
    _temp.clear();
    while (left != 0) {
        const size_t chunk = left < kChunk ? left : kChunk;
        const size_t at = _temp.size();
        _temp.resize(at + chunk);
        if (!readBytes(_temp.data() + at, chunk)) {
            _temp.clear();
            return {};
        }
        left -= chunk;
    }
    return {_temp.data(), _temp.size()};
}

ksstd::pmr::memory_resource* BinaryInputArchive::scratch() const noexcept {
    return _temp.get_allocator().resource();
}

} // namespace ks::render
