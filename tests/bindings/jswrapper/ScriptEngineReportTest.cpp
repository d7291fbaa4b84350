/*
 * Provokes script errors, promise rejections, console calls and restarts, and compares what native
 * code gets back with exact text and counts. Fixture tests install an exception callback that
 * appends to a shared list of reports, so a test evaluates a script first and reads the list
 * afterwards; console tests read captured log text instead. The lifecycle tests use no fixture:
 * they add a register callback before each start, and finish with a clean-up and an emptied class
 * registry.
 */
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include "kestrel/foundation/Events.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

using kstest::CapturedLog;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

struct Report {
    std::string location;
    std::string message;
    std::string stack;
};

// Records what the native exception callback receives; installed for every test of the fixture.
class ScriptReportTest : public kstest::ScriptTest {
protected:
    void SetUp() override {
        kstest::ScriptTest::SetUp();
        // The callback captures the fixture, so it must not stay installed once the fixture is
        // gone; TearDown replaces it with null.
        kstest::engine()->setExceptionCallback(
            [this](const char* location, const char* message, const char* stack) {
                // The strings are copied here, so a test can read a report long after the callback
                // has returned.
                _reports.push_back({location, message, stack});
            });
    }
    void TearDown() override {
        // Removed before the base class tears down, so nothing reported from then on is added to
        // this test's list.
        kstest::engine()->setExceptionCallback(nullptr);
        kstest::ScriptTest::TearDown();
    }

    // Evaluates code and gives its result as text, whatever its type, so a number can be compared
    // with "2". It uses EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    static std::string text(const char* code) {
        se::Value v;
        EXPECT_TRUE(eval(code, &v)) << code;
        return v.toStringOfAnyType();
    }

    std::vector<Report> _reports;
};

// Everything after the "HH:MM:SS " of each captured log line.
std::vector<std::string> logLines(const std::string& captured) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < captured.size()) {
        size_t end = captured.find('\n', start);
        // A last line without a newline runs to the end of the text; start then lands past the end
        // and the loop stops.
        if (end == std::string::npos) end = captured.size();
        const std::string line = captured.substr(start, end - start);
        // Nine is the length of the time prefix with its space. Empty lines are dropped, and a
        // line of nine characters or fewer is kept whole.
        if (!line.empty()) lines.push_back(line.size() > 9 ? line.substr(9) : line);
        start = end + 1;
    }
    return lines;
}

} // namespace

TEST_F(ScriptReportTest, ThrownErrorReachesCallbackAndErrorHandlerExactly) {
    // The type of line is stored separately, because text() turns every entry into a string and
    // would hide whether a number was passed.
    ASSERT_TRUE(
        eval("var handled = [];"
             "function __errorHandler(location, line, message, stack) {"
             "  handled.push(location, line, typeof line, message, stack); }"));
    EXPECT_FALSE(kstest::engine()->evalString("let x = 1;\nundefinedFn();", 0, nullptr,
                                              "/proj/temp/quick-scripts/dst/a.js"));
    ASSERT_EQ(_reports.size(), 1U);
    const Report& r = _reports[0];
    // The directories before "dst/" are gone from the location. Lines count from 1, but the column
    // here counts from 0, while the stack gives the same spot as 2:1.
    EXPECT_EQ(r.location, "dst/a.js:2:0: \nundefinedFn();\n^\n");
    EXPECT_EQ(r.message, "ReferenceError: undefinedFn is not defined\n");
    EXPECT_EQ(r.stack, "ReferenceError: undefinedFn is not defined\n    at dst/a.js:2:1");
    EXPECT_EQ(text("handled[0]"), r.location);
    EXPECT_EQ(text("handled[1]"), "2");
    EXPECT_EQ(text("handled[2]"), "number");
    EXPECT_EQ(text("handled[3]"), r.message);
    EXPECT_EQ(text("handled[4]"), r.stack);
}

TEST_F(ScriptReportTest, SyntaxErrorPutsTheCaretUnderTheError) {
    EXPECT_FALSE(kstest::engine()->evalString("var a = 1;\n  var = 2;", 0, nullptr, "bad.js"));
    ASSERT_EQ(_reports.size(), 1U);
    // In "  var = 2;" the '=' has index 6, so the column is 6 and six spaces precede the caret.
    EXPECT_EQ(_reports[0].location, "bad.js:2:6: \n  var = 2;\n      ^\n");
    EXPECT_EQ(_reports[0].message, "SyntaxError: Unexpected token '='\n");
}

TEST_F(ScriptReportTest, ErrorInsideTheErrorHandlerIsNotHandledAgain) {
    // The counter goes up before the throw, so a handler call is counted even though it fails.
    ASSERT_TRUE(
        eval("var calls = 0;"
             "function __errorHandler() { ++calls; throw new Error('handler broke'); }"));
    CapturedLog capture;
    EXPECT_FALSE(eval("throw new Error('first')"));
    const std::string out = capture.stop();
    // Both errors reach the native callback; it is only the script handler that is not entered a
    // second time, which the count of 1 below shows.
    ASSERT_EQ(_reports.size(), 2U);
    EXPECT_EQ(_reports[0].message, "Error: first\n");
    EXPECT_EQ(_reports[1].message, "Error: handler broke\n");
    EXPECT_THAT(out, HasSubstr("[ERROR]: E/ ERROR: __errorHandler has exception\n"));
    EXPECT_EQ(text("calls"), "1");
    // The guard is cleared afterwards: the next error reaches the handler again.
    EXPECT_FALSE(eval("throw 1"));
    EXPECT_EQ(text("calls"), "2");
}

TEST_F(ScriptReportTest, RejectedPromisesAreReportedOnceAtTheNextCheck) {
    struct Case {
        const char* code;
        const char* message; // null: nothing is reported
    };
    // A reason that is not an Error gives the generic message, and an Error gives its own name and
    // text. The last two attach a handler before the check, which withdraws the report.
    const Case cases[] = {
        {"Promise.reject(42)", "Error: Unhandled Promise.\n"},
        {"Promise.reject('text')", "Error: Unhandled Promise.\n"},
        {"Promise.reject(new TypeError('boom'))", "TypeError: boom\n"},
        {"(async () => { throw new RangeError('late'); })()", "RangeError: late\n"},
        {"Promise.reject(1).catch(() => {})", nullptr},
        {"var p = Promise.reject(2); p.then(null, () => {})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The cases share one fixture, so reports of the case before must go first.
        _reports.clear();
        ASSERT_TRUE(eval(c.code));
        EXPECT_TRUE(_reports.empty()); // nothing before the check
        const size_t expected = c.message ? 1 : 0;
        EXPECT_EQ(kstest::engine()->handlePromiseExceptions(), expected);
        ASSERT_EQ(_reports.size(), expected);
        if (c.message) {
            EXPECT_EQ(_reports[0].message, c.message);
        }
        EXPECT_EQ(kstest::engine()->handlePromiseExceptions(), 0U); // once only
    }
}

TEST_F(ScriptReportTest, CallFunctionReportsFailureWhenTheCallThrows) {
    ASSERT_TRUE(
        eval("var target = { add(a, b) { return a + b; },"
             "  fail() { throw new Error('inside'); }, notFn: 3 };"));
    se::Value target;
    ASSERT_TRUE(global()->getProperty("target", &target));
    const se::Value args[] = {se::Value(40), se::Value(2)};
    se::Value result;
    EXPECT_TRUE(kstest::engine()->callFunction(target.toObject(), "add", 2, args, &result));
    EXPECT_EQ(result.toInt32(), 42);

    // A throwing function is a failure, and its error goes through the message listener.
    se::Value kept("kept");
    // The result value starts as "kept", so a failed call that wrote to it would show up below.
    EXPECT_FALSE(kstest::engine()->callFunction(target.toObject(), "fail", 0, nullptr, &kept));
    ASSERT_EQ(_reports.size(), 1U);
    EXPECT_EQ(_reports[0].message, "Error: inside\n");
    EXPECT_EQ(kept.toString(), "kept");

    CapturedLog capture;
    // Neither property can be called: one does not exist and the other is a number. The log shows
    // the value that was found, undefined or 3.
    EXPECT_FALSE(kstest::engine()->callFunction(target.toObject(), "missing", 0, nullptr));
    EXPECT_FALSE(kstest::engine()->callFunction(target.toObject(), "notFn", 0, nullptr));
    const std::string out = capture.stop();
    EXPECT_THAT(out, HasSubstr("[SE_ERROR]  (kestrel/bindings/jswrapper/v8/ScriptEngine, "));
    EXPECT_THAT(out, HasSubstr("): missing is not a function: undefined"));
    EXPECT_THAT(out, HasSubstr("): notFn is not a function: 3"));
}

TEST_F(ScriptReportTest, ConsoleAndLogPrintAtTheirLevels) {
    struct Case {
        const char* code;
        std::vector<std::string> lines;
    };
    // Placeholders take arguments in order and leftover arguments are appended after spaces. An
    // unknown one such as %x stays and ends the substitution, so the %d behind it stays too.
    // Inserted text is scanned again: '%s' becomes '%d', which then takes 7. An assert prints for
    // false itself but not for 0, and log ignores a number.
    const Case cases[] = {
        {"console.log('a %d b %s', 1, 'x', true)", {"[DEBUG]: JS: a 1 b x true"}},
        {"console.log('100%', 5)", {"[DEBUG]: JS: 100% 5"}},
        {"console.log('%x %d', 1)", {"[DEBUG]: JS: %x %d 1"}},
        {"console.log('%s', '%d', 7)", {"[DEBUG]: JS: 7"}},
        {"console.debug({})", {"[DEBUG]: JS: [object Object]"}},
        {"console.info(1.5)", {"[INFO]: JS: 1.5"}},
        {"console.warn('w')", {"[WARN]: JS: w"}},
        {"console.error('e')", {"[ERROR]: JS: e"}},
        {"console.log()", {}},
        {"console.assert(false, 'bad %s', 'x')", {"[WARN]: JS: bad x"}},
        {"console.assert(0, 'not false')", {}},
        {"console.assert(true, 'fine')", {}},
        {"log('plain')", {"[DEBUG]: JS: plain"}},
        {"log(5)", {}},
        // Lines share one buffer: a short line after a long one keeps nothing of it, and a line
        // logged while another is being formatted (from an argument's toString) is whole. The
        // script's own console, which the call is passed on to, reads the argument again.
        {"console.log('x'.repeat(600)); console.log('%s!', 'short')",
         {"[DEBUG]: JS: " + std::string(600, 'x'), "[DEBUG]: JS: short!"}},
        {"console.log('a %s c', { toString() { console.log('inner %d', 2); return 'b'; } })",
         {"[DEBUG]: JS: inner 2", "[DEBUG]: JS: a b c", "[DEBUG]: JS: inner 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        CapturedLog capture;
        ASSERT_TRUE(eval(c.code));
        // Whole vectors are compared, so an empty list proves that nothing was printed, and order
        // counts too.
        EXPECT_EQ(logLines(capture.stop()), c.lines);
    }
}

TEST_F(ScriptReportTest, ForceGCAndLogAreGlobalFunctions) {
    EXPECT_EQ(text("typeof forceGC + ' ' + typeof log"), "function function");
    // The value of the last expression is returned, so "V8" also shows that the script went on
    // after the collection.
    EXPECT_EQ(text("forceGC(); scriptEngineType"), "V8");
}

TEST(ScriptEngineLifecycle, EventsMarkTheFourEdgesAndStartCleansUpFirst) {
    se::ScriptEngine* engine = kstest::engine();
    std::vector<int> events;
    // Declared after events, so the listener is destroyed before the vector it writes to.
    ks::events::ScriptEngine::Listener listener([&events](int value) { events.push_back(value); });
    engine->addRegisterCallback([](se::Object*) { return true; });
    ASSERT_TRUE(engine->start());
    // The second start cleans up the first run, which empties the callbacks added meanwhile:
    // they belong between a clean-up and a start.
    engine->addRegisterCallback([](se::Object*) { return true; });
    // Fails because its own clean-up removed the callback added just above, leaving none to run.
    EXPECT_FALSE(engine->start());
    engine->cleanup();
    // A start gives 0 and 1, a clean-up 2 and 3. The first start, the second with its clean-up,
    // and the final clean-up make 0, 1, then 2, 3, 0, 1, then 2, 3.
    EXPECT_THAT(events, ElementsAre(0, 1, 2, 3, 0, 1, 2, 3));
    se::ClassTypeRegistry::clear();
}

TEST(ScriptEngineLifecycle, PendingDebuggerNeedsAddressAndPort) {
    se::ScriptEngine* engine = kstest::engine();
    // Resets the debugger settings first, so that the rejected cases can expect port 0 and an
    // empty address.
    engine->enableDebugger("", 0, false);
    struct Case {
        const char* address;
        int32_t port;
        bool taken;
    };
    // An empty address or a zero port is enough to have the request ignored; only the third case
    // has both.
    const Case cases[] = {{"", 6086, false}, {"0.0.0.0", 0, false}, {"0.0.0.0", 6090, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        se::ScriptEngine::setPendingDebugger(c.address, c.port, true);
        engine->addRegisterCallback([](se::Object*) { return true; });
        ASSERT_TRUE(engine->start());
        EXPECT_EQ(engine->getDebuggerPort(), c.taken ? c.port : 0);
        EXPECT_EQ(engine->getDebuggerAddress(), c.taken ? c.address : "");
        EXPECT_EQ(engine->isDebuggerWaitForConnect(), c.taken);
        engine->cleanup();
    }
    // Taken once: the next start does not apply it again.
    engine->enableDebugger("", 0, false);
    engine->addRegisterCallback([](se::Object*) { return true; });
    ASSERT_TRUE(engine->start());
    EXPECT_EQ(engine->getDebuggerPort(), 0);
    engine->cleanup();
    se::ClassTypeRegistry::clear();
}

namespace {

// Counts living instances. A copy would raise no count yet lower it when destroyed, so instances
// are built in place with make_shared.
struct Native {
    static int alive;
    Native() { ++alive; }
    ~Native() { --alive; }
};
int Native::alive = 0;

// Leaves behind what a game leaves at a restart: a class, bound objects held only by scripts,
// one held by native code through a rooted value, plain objects, globals and a console call.
bool registerLeakyRun(se::Object* global) {
    se::Class* cls = se::Class::create("Thing", global, nullptr, nullptr);
    cls->defineFinalizeFunction([](se::Object*) {});
    cls->install();
    for (int i = 0; i < 3; ++i) {
        se::Object* object = se::Object::createObjectWithClass(cls);
        // The private object holds the only shared pointer, so the Native dies with it and the
        // count tells whether it was released.
        object->setPrivateObject(
            new se::SharedPtrPrivateObject<Native>(std::make_shared<Native>()));
        // The creator's reference is the one the finalization drops.
        global->setProperty(("thing" + std::to_string(i)).c_str(), se::Value(object));
    }
    // An instance that wraps nothing, as a constructor whose body failed leaves it.
    global->setProperty("emptyThing", se::Value(se::Object::createObjectWithClass(cls)));
    // Static, so that it outlives this callback and the hook below can reach it without a capture.
    static se::Value heldByNative;
    se::Object* held = se::Object::createObjectWithClass(cls);
    held->setPrivateObject(new se::SharedPtrPrivateObject<Native>(std::make_shared<Native>()));
    heldByNative.setObject(held, true);
    // Lets go of the rooted object while the engine is still valid. Hooks run once, so each run
    // adds it again.
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] { heldByNative.setUndefined(); });
    return se::ScriptEngine::getInstance()->evalString(
        "var plain = { a: [1, 2, { b: 3 }] }; console.log('run'); plain");
}

} // namespace

TEST(ScriptEngineLifecycle, RestartsTwiceWithoutLeakingObjectsOrClasses) {
    se::ScriptEngine* engine = kstest::engine();
    // Counts are compared with these starting values rather than with zero, so objects that
    // already exist do not matter.
    const uint32_t objectsBefore = se::Object::getLiveCount();
    const uint32_t classesBefore = se::Class::getLiveCount();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        engine->addRegisterCallback(registerLeakyRun);
        CapturedLog quiet;
        const bool started = engine->start();
        quiet.stop();
        ASSERT_TRUE(started);
        EXPECT_EQ(se::Class::getLiveCount(), classesBefore + 1);
        // Three global things plus the one held natively; emptyThing wraps no Native and adds
        // nothing.
        EXPECT_EQ(Native::alive, 4);
        // Globals of the run before are gone with its context.
        se::Value marker;
        // typeof gives "undefined" for an undeclared name instead of throwing. The variable is set
        // just after, for the next run to look for.
        ASSERT_TRUE(engine->evalString("typeof previousRun", 0, &marker));
        EXPECT_EQ(marker.toString(), "undefined");
        ASSERT_TRUE(engine->evalString("var previousRun = true;"));
        engine->cleanup();
        EXPECT_EQ(se::Object::getLiveCount(), objectsBefore);
        EXPECT_EQ(se::Class::getLiveCount(), classesBefore);
        EXPECT_EQ(Native::alive, 0);
        se::ClassTypeRegistry::clear();
    }
}
