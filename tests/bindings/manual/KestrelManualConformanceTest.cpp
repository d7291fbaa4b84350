#include "tests/bindings/manual/KestrelManualTestSupport.h"

#include <algorithm>
#include <string>

// The hand-written engine-core members as scripts must find them after start-up, written from the
// engine's documented members, so that a registration step that is dropped or moved fails here.

namespace {

using kstest::KestrelManualTest;
using KestrelManualConformanceTest = KestrelManualTest;

TEST_F(KestrelManualConformanceTest, EveryHandWrittenMemberIsInPlace) {
    struct Member {
        const char* owner; // script expression of the object that holds it
        const char* name;
        const char* kind; // "function" or "accessor"
    };
    const Member members[] = {
        {"jsb.Vec2.prototype", "underlyingData", "function"},
        {"jsb.Vec3.prototype", "underlyingData", "function"},
        {"jsb.Vec4.prototype", "underlyingData", "function"},
        {"jsb.Mat3.prototype", "underlyingData", "function"},
        {"jsb.Mat4.prototype", "underlyingData", "function"},
        {"jsb.Quat.prototype", "underlyingData", "function"},
        {"jsb.PlistParser", "getInstance", "function"},
        {"jsb.PlistParser.prototype", "parse", "function"},
        {"sys.localStorage", "getItem", "function"},
        {"sys.localStorage", "removeItem", "function"},
        {"sys.localStorage", "setItem", "function"},
        {"sys.localStorage", "clear", "function"},
        {"sys.localStorage", "key", "function"},
        {"sys.localStorage", "length", "accessor"},
        {"jsb.Device", "getDeviceMotionValue", "function"},
        {"jsb.ICanvasRenderingContext2D.prototype", "_setCanvasBufferUpdatedCallback", "function"},
        {"jsb.ICanvasRenderingContext2D.prototype", "fillText", "function"},
        {"jsb.ICanvasRenderingContext2D.prototype", "strokeText", "function"},
        {"jsb.ICanvasRenderingContext2D.prototype", "fillRect", "function"},
        {"jsb.ICanvasRenderingContext2D.prototype", "measureText", "function"},
        {"jsb.FileUtils.prototype", "listFilesRecursively", "function"},
        {"jsb.FileUtils.prototype", "readTextFile", "function"},
        {"jsb.FileUtils.prototype", "readDataFile", "function"},
        {"jsb.FileUtils.prototype", "readJsonFile", "function"},
        {"jsb.Color.prototype", "_data", "accessor"},
        {"jsb", "onError", "function"},
        {"jsb.ISystemWindowManager", "getInstance", "function"},
    };
    for (const Member& m : members) {
        const std::string descriptor =
            std::string("Object.getOwnPropertyDescriptor(") + m.owner + ", '" + m.name + "')";
        const std::string kind = text("var d = " + descriptor +
                                      "; !d ? 'missing' : typeof d.value === 'function' ?"
                                      " 'function' : typeof d.get === 'function' ? 'accessor' :"
                                      " 'other'");
        EXPECT_EQ(kind, m.kind) << m.owner << "." << m.name;
    }
    // "length" has no setter; "_data" has both.
    EXPECT_EQ(text("typeof Object.getOwnPropertyDescriptor(sys.localStorage, 'length').set"),
              "undefined");
    EXPECT_EQ(text("typeof Object.getOwnPropertyDescriptor(jsb.Color.prototype, '_data').set"),
              "function");
    // The engine-core classes joined the jsb object the global functions made.
    EXPECT_EQ(text("typeof jsb.loadImage + typeof jsb.FileUtils"), "functionfunction");
    // "parse" is the hand-written one: it needs no native parser behind `this`.
    EXPECT_EQ(text("JSON.stringify(jsb.PlistParser.prototype.parse.call({},"
                   " '<plist><array/></plist>'))"),
              "[]");
}

// Each object's hand-written members are its last own properties, in the order they are
// installed, after what the generated module put there; "parse" keeps the generated one's place.
// A member moved to another object, dropped or installed twice shows here, and so does one that
// now comes before the generated members it used to follow.
TEST_F(KestrelManualConformanceTest, HandWrittenMembersFollowTheGeneratedOnesInTheirOrder) {
    struct Owner {
        const char* object;
        const char* last; // its last own properties (a function's own length, name and
                          // prototype, a prototype's constructor and the class mark left aside)
    };
    const Owner owners[] = {
        {"jsb.Vec2.prototype", "underlyingData"},
        {"jsb.Vec3.prototype", "underlyingData"},
        {"jsb.Vec4.prototype", "underlyingData"},
        {"jsb.Mat3.prototype", "underlyingData"},
        {"jsb.Mat4.prototype", "underlyingData"},
        {"jsb.Quat.prototype", "underlyingData"},
        {"jsb.Color.prototype", "_data"},
        {"jsb.ICanvasRenderingContext2D.prototype",
         "fetchData,_setCanvasBufferUpdatedCallback,fillText,strokeText,fillRect,measureText"},
        {"jsb.Device", "getSafeAreaEdge,getDeviceMotionValue"},
        {"jsb.ISystemWindowManager", "getInstance"},
        {"jsb.FileUtils.prototype",
         "getFileDir,listFilesRecursively,readTextFile,readDataFile,readJsonFile,getMaxReadSize"},
        {"jsb.PlistParser.prototype", "init,parse"},
        {"jsb.PlistParser", "getInstance"},
        {"jsb", "PlistParser,onError"},
    };
    for (const Owner& o : owners) {
        SCOPED_TRACE(o.object);
        const std::string last = o.last;
        const size_t count = static_cast<size_t>(std::count(last.begin(), last.end(), ',')) + 1;
        EXPECT_EQ(text(std::string("Object.getOwnPropertyNames(") + o.object +
                       ").filter(function (n) { return ['length', 'name', 'prototype', 'arguments',"
                       " 'caller', 'constructor', '__isJSB'].indexOf(n) < 0; }).slice(-" +
                       std::to_string(count) + ").join()"),
                  last);
    }
    // The statics are functions of the constructors, not of their prototypes.
    EXPECT_EQ(text("[typeof jsb.Device.getDeviceMotionValue, typeof jsb.PlistParser.getInstance,"
                   " typeof jsb.ISystemWindowManager.getInstance,"
                   " 'getInstance' in jsb.PlistParser.prototype].join()"),
              "function,function,function,false");
}

} // namespace
