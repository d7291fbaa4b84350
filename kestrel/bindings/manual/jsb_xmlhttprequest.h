#pragma once

namespace se {
class Object;
}

// The script class XMLHttpRequest, on "jsb".
// A register callback of the script engine start: makes "jsb" when absent; always true.
bool register_all_xmlhttprequest(se::Object* global);
