#include "kestrel/bindings/manual/jsb_global_report.h"

#include "kestrel/bindings/jswrapper/SeApi.h"

// The global functions' shared helpers live here, apart from the functions and the image
// loading that both use them, so neither unit reaches into the other.
namespace jsb_global_detail {

bool readText(const se::Value& value, std::string* text) {
    switch (value.getType()) {
    case se::Value::Type::String: *text = value.toString(); return true;
    case se::Value::Type::Number: *text = value.toStringOfAnyType(); return true;
    case se::Value::Type::Undefined:
    case se::Value::Type::Null: text->clear(); return true;
    default: return false;
    }
}

} // namespace jsb_global_detail
