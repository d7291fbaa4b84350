#pragma once

// The platform log: one line per call on stdout, flushed. Format strings are printf's (where the
// platform writes "%@" for an object, callers pass its description with "%s").
namespace objc {

void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace objc
