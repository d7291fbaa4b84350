#pragma once

#include "kestrel/assets/Asset.h"

#include <string>

namespace ks {

// A text file's contents as an asset. Main thread only.
class TextAsset final : public Asset {
public:
    TextAsset() = default;
    ~TextAsset() override = default;

    // A copy of the text.
    std::string toString() const override { return text; }

    std::string text;
};

} // namespace ks
