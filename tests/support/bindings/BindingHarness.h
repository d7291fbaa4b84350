#pragma once

// What the binding suites share: a script engine with chosen modules, a snippet runner that
// returns the value or the native object a snippet makes, the log lines a snippet prints, and
// tables of snippets with the JSON text each must give. The snippets go on any script fixture
// (`BindingSnippets<RenderCoreTest>` for suites that need the render core).

#include "kestrel/bindings/kit/Kit.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kstest {

template <typename Base>
class BindingSnippets : public Base {
protected:
    // The value of a snippet (an expression or statements); a failing snippet fails the test.
    static se::Value run(const std::string& code) {
        se::Value result;
        EXPECT_TRUE(Base::eval(code.c_str(), &result)) << code;
        return result;
    }
    // A snippet's value as JSON text ("undefined" for undefined).
    static std::string json(const std::string& code) {
        return run("String(JSON.stringify((() => { " + code + " })()))").toString();
    }
    struct Case {
        const char* code; // statements that return the value
        const char* expected;
    };
    static void expectCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(json(c.code), c.expected) << c.code;
    }
    // The native T that the snippet's object wraps, or null.
    template <typename T>
    static T* native(const std::string& code) {
        se::Value value = run(code);
        se::Object* object = value.toObject();
        return object ? object->findTypedPrivateData<T>() : nullptr;
    }
    // Hands a native to scripts as the global `name` (its script object, made if need be).
    template <typename T>
    static void expose(const char* name, T* native) {
        se::Value value;
        ASSERT_TRUE(kit::pointerToScript(native, &value));
        ASSERT_TRUE(Base::global()->setProperty(name, value));
    }
    // The log lines a snippet prints (time stamps cut).
    static std::vector<std::string> logOf(const std::string& code) {
        CapturedLog log;
        run(code);
        return logLines(log.stop());
    }
    static bool hasLine(const std::vector<std::string>& lines, const std::string& part) {
        return std::any_of(lines.begin(), lines.end(), [&part](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }
    static size_t countLines(const std::vector<std::string>& lines, const std::string& part) {
        return static_cast<size_t>(std::count_if(
            lines.begin(), lines.end(),
            [&part](const std::string& line) { return line.find(part) != std::string::npos; }));
    }
    static std::string joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
};

using BindingTest = BindingSnippets<ScriptTest>;

} // namespace kstest
