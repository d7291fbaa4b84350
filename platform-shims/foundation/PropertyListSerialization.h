#pragma once

#include "platform-shims/foundation/Error.h"
#include "platform-shims/foundation/Object.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ns {

enum class PropertyListFormat { XML, BINARY };

enum class PropertyListReadOptions { IMMUTABLE, MUTABLE_CONTAINERS };

// Reads XML and binary ("bplist00") property lists and writes XML ones. Every offset, count
// and reference in the input is checked before use; a malformed list gives null and an error.
class PropertyListSerialization {
public:
    static ObjectPtr propertyListWithData(const Data& data, PropertyListReadOptions options,
                                          PropertyListFormat* format, ErrorPtr* error);
    static ObjectPtr propertyListWithBytes(const void* bytes, size_t length,
                                           PropertyListReadOptions options,
                                           PropertyListFormat* format, ErrorPtr* error);
    // Only the XML form is written; a null entry anywhere (or nesting past the depth limit)
    // fails.
    static std::shared_ptr<Data> dataWithPropertyList(const ObjectPtr& plist,
                                                      PropertyListFormat format, ErrorPtr* error);

    // Containers nest at most this deep, in both directions.
    static constexpr int MAX_DEPTH = 512;
};

} // namespace ns
