// libFuzzer target: arbitrary bytes through the JSON parser (exactly the input's length, no
// terminator), then every look-up over the first level of the tree.
#include "kestrel/editor-support/spine/Json.h"

#include <cstddef>
#include <cstdint>

unsigned g_sink; // a global, so the reads below are not optimised away

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    spine::Json root(reinterpret_cast<const char*>(data), size);
    for (spine::Json* child = root._child; child != nullptr; child = child->_next) {
        const char* key = child->_name != nullptr ? child->_name : "x";
        g_sink += unsigned(spine::Json::childInt(&root, key, 0));
        g_sink += unsigned(spine::Json::childBool(&root, key, 0));
        const char* text = spine::Json::childText(&root, key, nullptr);
        if (text != nullptr) g_sink += unsigned(text[0]);
    }
    return 0;
}
