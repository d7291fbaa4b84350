#pragma once

#include "kestrel/bindings/jswrapper/v8/V8Forward.h"

#include <string>

namespace se {

// For a raw entry whose body has returned: throws an Error with that name and message into the
// script that made the call, for a refusal the script must see (never a C++ exception).
void throwScriptError(const v8::FunctionCallbackInfo<v8::Value>& info, const char* name,
                      const std::string& message);

} // namespace se
