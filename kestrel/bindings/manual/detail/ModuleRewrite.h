#pragma once

#include <string>
#include <string_view>

namespace ks::bindings {

// Turns every requireModule(x) that is not preceded by a letter or digit into
// requireModule(x, currentScriptDir), so nested loads resolve from the module's own folder.
// Same result as replacing the ECMAScript pattern ([^A-Za-z0-9]|^)requireModule\((.*?)\) with
// $1requireModule($2, currentScriptDir), matched by hand: std::regex recurses per character and
// is far too slow for a bundle of megabytes.
std::string rewriteRequireModuleCalls(std::string_view text);

} // namespace ks::bindings
