// libFuzzer target: arbitrary bytes as a bundle's service list, through the bounded JSON parse
// and then the reads the service wrapper makes of it (the class list, each entry's text).
#include "kestrel/foundation/BoundedJson.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <string>

size_t g_sink; // a global, so the reads below are not optimised away

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rapidjson::Document document;
    std::string error;
    if (!ks::parseBoundedJson(document, reinterpret_cast<const char*>(data), size, &error)) {
        g_sink += error.size();
        return 0;
    }
    // The whole document written back: a walk over every level the parse let through.
    rapidjson::StringBuffer all;
    rapidjson::Writer<rapidjson::StringBuffer> allWriter(all);
    document.Accept(allWriter);
    g_sink += all.GetSize();
    if (!document.IsObject()) return 0;
    const auto member = document.FindMember("serviceClasses");
    if (member == document.MemberEnd() || !member->value.IsArray()) return 0;
    for (const rapidjson::Value& entry : member->value.GetArray()) {
        if (entry.IsString()) {
            const std::string name(entry.GetString(), entry.GetStringLength());
            g_sink += name.size() - name.rfind('.');
            continue;
        }
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        entry.Accept(writer);
        g_sink += buffer.GetSize();
    }
    return 0;
}
