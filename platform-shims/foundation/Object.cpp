#include "platform-shims/foundation/Object.h"

#include "kestrel/foundation/UTF.h"
#include "platform-shims/foundation/PropertyListSerialization.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace ns {

namespace {

bool writeAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

std::shared_ptr<Data> propertyListData(const ObjectPtr& root) {
    return PropertyListSerialization::dataWithPropertyList(root, PropertyListFormat::XML, nullptr);
}

ObjectPtr propertyListAtPath(const std::string& path) {
    const std::shared_ptr<Data> data = Data::dataWithContentsOfFile(path);
    if (!data) return nullptr;
    return PropertyListSerialization::propertyListWithData(
        *data, PropertyListReadOptions::MUTABLE_CONTAINERS, nullptr, nullptr);
}

} // namespace

std::string Object::description() const {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "<Object: %p>", static_cast<const void*>(this));
    return buffer;
}

std::shared_ptr<String> String::stringWithUTF8String(const std::string& utf8) {
    if (!ks::utf::validateUTF8(utf8.data(), utf8.size())) return nullptr;
    return std::make_shared<String>(utf8);
}

namespace {

std::shared_ptr<Number> makeSigned(const char* encoding, int64_t value) {
    return std::make_shared<Number>(Number::Storage::SIGNED, encoding, static_cast<uint64_t>(value),
                                    0.0);
}

std::shared_ptr<Number> makeUnsigned(const char* encoding, uint64_t value) {
    return std::make_shared<Number>(Number::Storage::UNSIGNED, encoding, value, 0.0);
}

} // namespace

std::shared_ptr<Number> Number::numberWithBool(bool value) {
    return value ? trueValue() : falseValue();
}

const std::shared_ptr<Number>& Number::trueValue() {
    static const auto value = std::make_shared<Number>(Storage::BOOL, "c", 1, 1.0);
    return value;
}

const std::shared_ptr<Number>& Number::falseValue() {
    static const auto value = std::make_shared<Number>(Storage::BOOL, "c", 0, 0.0);
    return value;
}

std::shared_ptr<Number> Number::boolean(bool value) {
    return std::make_shared<Number>(Storage::BOOL, "B", value ? 1 : 0, value ? 1.0 : 0.0);
}

std::shared_ptr<Number> Number::numberWithChar(int8_t value) { return makeSigned("c", value); }

std::shared_ptr<Number> Number::numberWithUnsignedChar(uint8_t value) {
    return makeUnsigned("C", value);
}

std::shared_ptr<Number> Number::numberWithShort(int16_t value) { return makeSigned("s", value); }

std::shared_ptr<Number> Number::numberWithUnsignedShort(uint16_t value) {
    return makeUnsigned("S", value);
}

std::shared_ptr<Number> Number::numberWithInt(int32_t value) { return makeSigned("i", value); }

std::shared_ptr<Number> Number::numberWithUnsignedInt(uint32_t value) {
    return makeUnsigned("I", value);
}

std::shared_ptr<Number> Number::numberWithLongLong(int64_t value) { return makeSigned("q", value); }

std::shared_ptr<Number> Number::numberWithUnsignedLongLong(uint64_t value) {
    return makeUnsigned("Q", value);
}

std::shared_ptr<Number> Number::numberWithFloat(float value) {
    return std::make_shared<Number>(Storage::FLOAT, "f", 0, value);
}

std::shared_ptr<Number> Number::numberWithDouble(double value) {
    return std::make_shared<Number>(Storage::DOUBLE, "d", 0, value);
}

std::shared_ptr<Number> Number::numberWithEncoding(std::string encoding, double value) {
    return std::make_shared<Number>(Storage::DOUBLE, std::move(encoding), 0, value);
}

Number::Number(Storage storage, std::string encoding, uint64_t bits, double real)
    : Object(KIND), _storage(storage), _encoding(std::move(encoding)), _bits(bits), _real(real) {}

bool Number::boolValue() const { return isReal() ? _real != 0.0 : _bits != 0; }

int32_t Number::intValue() const {
    return static_cast<int32_t>(static_cast<uint32_t>(longLongValue()));
}

int64_t Number::longLongValue() const {
    if (!isReal()) return static_cast<int64_t>(_bits);
    // Out-of-range reals have no integer value; 0 rather than undefined behaviour.
    if (!(std::fabs(_real) < 9.2233720368547758e18)) return 0;
    return static_cast<int64_t>(_real);
}

uint64_t Number::unsignedLongLongValue() const {
    if (!isReal()) return _bits;
    if (!(_real >= 0.0 && _real < 1.8446744073709552e19)) {
        return static_cast<uint64_t>(longLongValue());
    }
    return static_cast<uint64_t>(_real);
}

double Number::doubleValue() const {
    switch (_storage) {
    case Storage::FLOAT:
    case Storage::DOUBLE: return _real;
    case Storage::UNSIGNED: return static_cast<double>(_bits);
    default: return static_cast<double>(static_cast<int64_t>(_bits));
    }
}

std::string Number::description() const {
    char buffer[40];
    if (isReal()) {
        snprintf(buffer, sizeof buffer, "%.17g", _real);
    } else if (isUnsigned()) {
        snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(_bits));
    } else {
        snprintf(buffer, sizeof buffer, "%lld",
                 static_cast<long long>(static_cast<int64_t>(_bits)));
    }
    return buffer;
}

std::shared_ptr<Data> Data::dataWithBytes(const void* bytes, size_t length) {
    const auto* begin = static_cast<const uint8_t*>(bytes);
    if (begin == nullptr) length = 0;
    return std::make_shared<Data>(std::vector<uint8_t>(begin, begin + length));
}

std::shared_ptr<Data> Data::dataWithContentsOfFile(const std::string& path) {
    if (path.empty()) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::vector<uint8_t> bytes;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    if (done != bytes.size()) return nullptr; // the file shrank under us: not what it was
    return std::make_shared<Data>(std::move(bytes));
}

bool Data::writeToFile(const std::string& path, bool atomically) const {
    if (path.empty()) return false;
    if (!atomically) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const bool written = writeAll(fd, _bytes.data(), _bytes.size());
        return (::close(fd) == 0) && written;
    }
    // A reader sees either the old file or the whole new one, never a partial write.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = writeAll(fd, _bytes.data(), _bytes.size());
    ok = (fchmod(fd, 0644) == 0) && ok;
    // On disk before the rename: a crash right after must not leave an empty file in its place.
    ok = ok && fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::shared_ptr<Array> Array::arrayWithContentsOfFile(const std::string& path) {
    return objectAs<Array>(propertyListAtPath(path));
}

bool Array::writeToFile(const std::string& path, bool atomically) const {
    // The serializer takes shared ownership; a non-owning alias of this object serves.
    const ObjectPtr self(std::shared_ptr<Object>{}, const_cast<Array*>(this));
    const std::shared_ptr<Data> data = propertyListData(self);
    return data && data->writeToFile(path, atomically);
}

std::shared_ptr<Dictionary> Dictionary::dictionaryWithContentsOfFile(const std::string& path) {
    return objectAs<Dictionary>(propertyListAtPath(path));
}

ObjectPtr Dictionary::objectForKey(const std::string& key) const {
    const auto found = _index.find(key);
    return found == _index.end() ? nullptr : _entries[found->second].second;
}

void Dictionary::setObject(ObjectPtr object, const std::string& key) {
    const auto [found, inserted] = _index.try_emplace(key, _entries.size());
    if (inserted) {
        _entries.emplace_back(key, std::move(object));
    } else {
        _entries[found->second].second = std::move(object);
    }
}

std::string Dictionary::description() const {
    std::string text = "{";
    for (const auto& [key, value] : _entries) {
        text += "\n    " + key + " = ";
        text += (value ? value->description() : std::string("<null>")) + ";";
    }
    text += _entries.empty() ? "}" : "\n}";
    return text;
}

bool Dictionary::writeToFile(const std::string& path, bool atomically) const {
    const ObjectPtr self(std::shared_ptr<Object>{}, const_cast<Dictionary*>(this));
    const std::shared_ptr<Data> data = propertyListData(self);
    return data && data->writeToFile(path, atomically);
}

} // namespace ns
