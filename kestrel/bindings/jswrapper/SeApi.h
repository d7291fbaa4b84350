#pragma once

// Everything a binding needs of the script host; none of it includes V8.
#include "kestrel/bindings/jswrapper/ArgumentArrayPool.h"
#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/bindings/jswrapper/NativeObjectMap.h"
#include "kestrel/bindings/jswrapper/PrivateObject.h"
#include "kestrel/bindings/jswrapper/RefCounter.h"
#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/jswrapper/State.h"
#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/CallbackAdapters.h"
#include "kestrel/bindings/jswrapper/v8/Class.h"
#include "kestrel/bindings/jswrapper/v8/HandleScopeGuard.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
