#include "kestrel/foundation/DebugMessage.h"

#include "kestrel/foundation/Log.h"

#include <boost/any.hpp>

#include <cstdio>

namespace ks::debug {

const std::string ERROR_MAP_URL = "docs/error-map.md";

namespace {

const std::string TAG_LOG = "log";
const std::string TAG_ASSERT = "assert";
const std::string TAG_WARN = "warn";
const std::string TAG_ERROR = "error";

constexpr size_t LINK_BUFFER_SIZE = 1024;

const std::string& tagOf(uint32_t mode) {
    switch (mode) {
    case MODE_LOG: return TAG_LOG;
    case MODE_WARN: return TAG_WARN;
    case MODE_ERROR: return TAG_ERROR;
    default: return TAG_ASSERT;
    }
}

int32_t levelOf(uint32_t mode) {
    switch (mode) {
    case MODE_LOG: return LOG_LEVEL_DEBUG;
    case MODE_WARN: return LOG_LEVEL_WARN;
    case MODE_ERROR: return LOG_LEVEL_ERROR;
    default: return LOG_LEVEL_FATAL;
    }
}

std::string floatText(float value) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%f", double(value));
    return buffer;
}

// Text of one parameter; false for a kind we cannot print.
bool paramText(const boost::any& param, std::string& out) {
    if (const auto* s = boost::any_cast<std::string>(&param)) {
        out = *s;
    } else if (const auto* i = boost::any_cast<int32_t>(&param)) {
        out = std::to_string(*i);
    } else if (const auto* u = boost::any_cast<uint32_t>(&param)) {
        out = std::to_string(*u);
    } else if (const auto* f = boost::any_cast<float>(&param)) {
        out = floatText(*f);
    } else if (const auto* c = boost::any_cast<const char*>(&param)) {
        out = *c != nullptr ? *c : "";
    } else {
        return false;
    }
    return true;
}

bool paramText(const MessageParam& param, std::string& out) {
    switch (param.kind()) {
    case MessageParam::Kind::STRING: out = param.string(); return true;
    case MessageParam::Kind::INT32: out = std::to_string(param.int32()); return true;
    case MessageParam::Kind::UINT32: out = std::to_string(param.uint32()); return true;
    case MessageParam::Kind::FLOAT: out = floatText(param.float32()); return true;
    case MessageParam::Kind::C_STRING:
        out = param.chars() != nullptr ? param.chars() : "";
        return true;
    case MessageParam::Kind::OTHER: return false;
    }
    return false;
}

const char* typeNameOf(const boost::any& param) { return param.type().name(); }
const char* typeNameOf(const MessageParam& param) { return param.typeName(); }

// The one formatter behind both parameter forms: params[0..available-1], at most count of them.
template <typename Param>
void logParams(uint32_t mode, const std::string& text, const Param* params, int available,
               int count) {
    std::string result = text;
    const std::string& tag = tagOf(mode);
    const int32_t level = levelOf(mode);

    // Never read past the list, whatever count the caller passed.
    const int last = count < available ? count : available;
    std::string piece;
    for (int i = 0; i < last; ++i) {
        if (!paramText(params[i], piece)) {
            KS_LOG_ERROR_POS("DebugInfos: unsupport params data type: '%s'", typeNameOf(params[i]));
            KS_LOG_ERROR_POS(" fmt: \"%s\", parameter index: %d", text.c_str(), i + 1);
            return;
        }
        // Only the first "%" is looked at: once it is not a placeholder, parameters append.
        const size_t percent = result.find('%');
        const bool placeholder = percent != std::string::npos && percent + 1 < result.size() &&
                                 (result[percent + 1] == 'd' || result[percent + 1] == 'f' ||
                                  result[percent + 1] == 's');
        if (placeholder) {
            result.replace(percent, 2, piece);
        } else {
            result += ' ';
            result += piece;
        }
    }
    KS_LOG_AT_LEVEL(level, "%s %s", tag.c_str(), result.c_str());
}

} // namespace

std::string formatMessageWithLink(uint32_t mode, uint32_t id) {
    char buffer[LINK_BUFFER_SIZE];
    const std::string& tag = tagOf(mode);
    const int written = snprintf(buffer, sizeof buffer, "%s %d, please go to %s#%d to see details.",
                                 tag.c_str(), int(id), ERROR_MAP_URL.c_str(), int(id));
    if (written < 0) buffer[0] = '\0';
    return buffer;
}

void logFormatted(uint32_t mode, const std::string& text, const std::vector<boost::any>& params,
                  int count) {
    // params[0] is the placeholder.
    const int available = params.empty() ? 0 : int(params.size()) - 1;
    logParams(mode, text, params.empty() ? nullptr : params.data() + 1, available, count);
}

namespace detail {
void raiseParams(uint32_t mode, uint32_t id, const MessageParam* params, int count) {
    logParams(mode, formatMessageWithLink(mode, id), params, count, count);
}
} // namespace detail

} // namespace ks::debug
