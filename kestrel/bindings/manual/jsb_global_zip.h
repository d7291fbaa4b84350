#pragma once

namespace se {
class Object;
} // namespace se

// The object scripts know as jsb.zipUtils: gzip, zlib and KSZ unpacking of strings, buffers and
// files. A new plain object with one reference owned by the caller, or null.
se::Object* jsb_global_create_zip_utils();
