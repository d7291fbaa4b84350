#pragma once

#include <optional>
#include <string>

namespace ks {

// A failure an asset operation hands to scripts: an optional message.
struct Error {
    std::optional<std::string> msg;
};

} // namespace ks
