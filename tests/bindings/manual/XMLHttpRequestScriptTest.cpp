/*
 * Runs jsb.XMLHttpRequest from scripts against a local HTTP server that the fixture starts for
 * each test. A script sends a request and sets a flag or a log entry in its handlers; the test
 * then runs posted functions until that flag is seen, and reads the object's properties. Failures
 * that need no network are checked through the captured log. The HTTP client is a shared instance,
 * so the teardown destroys it before the server and the script engine go.
 */
#include "kestrel/bindings/manual/jsb_xmlhttprequest.h"
#include "kestrel/network/HttpClient.h"
#include "tests/bindings/manual/GlobalTestSupport.h"
#include "tests/support/http/HttpTestServer.h"

namespace {

// Gives each test a running server and a script variable base with its address, to which scripts
// append a path.
class XhrScriptTest : public kstest::GlobalScriptTest {
protected:
    void SetUp() override {
        // Must come before the base setup, so that the class is already among the registrations
        // when the base setup runs.
        kstest::engine()->addRegisterCallback(register_all_xmlhttprequest);
        GlobalScriptTest::SetUp();
        ASSERT_TRUE(_server.start());
        const std::string prelude = "var base = '" + _server.url("") + "';";
        ASSERT_TRUE(eval(prelude.c_str()));
    }
    void TearDown() override {
        // The client goes first, while the server and the engine still exist, so no transfer is
        // left that could report to either after its end.
        ks::network::HttpClient::destroyInstance();
        _server.stop();
        GlobalScriptTest::TearDown();
    }
    std::string value(const std::string& code) { return text(code); }
    // Runs posted functions until the script's expression is true.
    bool until(const std::string& code) {
        // The handlers run from posted functions, so nothing arrives unless the test pumps them. A
        // plain wait on the flag would never end.
        return runPostedUntil([&] { return value(code) == "true"; });
    }
    kstest::HttpTestServer _server;
};

TEST_F(XhrScriptTest, ScriptsSendAndReadAnswers) {
    // Each handler logs its name with the readyState at that moment, so one joined text shows both
    // the order and the state. The query string tells the server which headers to answer with.
    ASSERT_TRUE(eval(R"(
        var log = [];
        var x = new jsb.XMLHttpRequest();
        ['onloadstart', 'onreadystatechange', 'onload', 'onloadend', 'onerror'].forEach(
            function (n) { x[n] = function () { log.push(n + ':' + this.readyState); }; });
        x.responseType = 'json';
        x.open('POST', base + '/headers?Content-Type=application%2Fjson&X-Id=7');
        x.send('{"ignored":1}');
        var before = x.response;
    )"));
    EXPECT_EQ(value("before"), "null"); // json: null until DONE
    // Waits for the last event of the sequence; stopping at onload would leave onloadend out of
    // the comparison below.
    ASSERT_TRUE(until("log.indexOf('onloadend:4') >= 0"));
    // The state goes from 1 straight to 4, with no event for 2 or 3. onerror has a handler too, so
    // its absence shows that it was not called.
    EXPECT_EQ(value("log.join()"),
              "onreadystatechange:1,onloadstart:1,onreadystatechange:4,onload:4,onloadend:4");
    EXPECT_EQ(value("x.status"), "200");
    EXPECT_EQ(value("x.statusText"), "OK");
    EXPECT_EQ(value("x.responseText"), "headers");
    // A body that does not parse gives null without failing the request, and responseText still
    // has the raw text.
    EXPECT_EQ(value("x.response"), "null"); // "headers" is no JSON
    // The server was asked for X-Id; the lookup succeeds in lower case, and the full header list
    // below shows the name in lower case as well.
    EXPECT_EQ(value("x.getResponseHeader('x-id')"), "7");
    EXPECT_EQ(value("x.__mimeType"), "application/json");
    EXPECT_EQ(value("x.getAllResponseHeaders().indexOf('x-id: 7\\n') >= 0"), "true");
    EXPECT_EQ(value("x.responseXML"), "null");
    EXPECT_EQ(value("typeof x.withCredentials"), "undefined");
}

TEST_F(XhrScriptTest, BinaryBodiesAndResponses) {
    // The body is a view that starts at offset 2 and is 4 bytes long, over a buffer of 8. Sending
    // the whole buffer by mistake would make the echo end in 7.
    ASSERT_TRUE(eval(R"(
        var done = false;
        var x = new jsb.XMLHttpRequest();
        x.responseType = 'arraybuffer';
        x.onloadend = function () { done = true; };
        x.open('PUT', base + '/echo');
        var bytes = new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7]);
        x.send(new Uint8Array(bytes.buffer, 2, 4));
    )"));
    ASSERT_TRUE(until("done"));
    // The echo ends with the body: exactly bytes 2..5 of the buffer.
    EXPECT_EQ(value("(function () { var a = new Uint8Array(x.response);"
                    " return Array.prototype.slice.call(a, a.length - 6).join(); })()"),
              "10,10,2,3,4,5");
    // With an arraybuffer response the text form stays empty.
    EXPECT_EQ(value("x.responseText"), "");
}

// A text body goes out as UTF-8: a lone surrogate as U+FFFD, never as the bytes ED A0 80.
TEST_F(XhrScriptTest, TextBodiesAreSentAsWellFormedUTF8) {
    ASSERT_TRUE(eval(R"(
        var done = false;
        var x = new jsb.XMLHttpRequest();
        x.responseType = 'arraybuffer';
        x.onloadend = function () { done = true; };
        x.open('PUT', base + '/echo');
        x.send('a\uD800b');
    )"));
    ASSERT_TRUE(until("done"));
    // One byte for a, three for the replacement character and one for b make the five bytes
    // compared.
    EXPECT_EQ(value("(function () { var a = new Uint8Array(x.response);"
                    " return Array.prototype.slice.call(a, a.length - 5).join(); })()"),
              "97,239,191,189,98");
}

TEST_F(XhrScriptTest, ArgumentFailuresAreReported) {
    ASSERT_TRUE(eval("var x = new jsb.XMLHttpRequest(); var y = new jsb.XMLHttpRequest();"));
    EXPECT_EQ(value("x !== y"), "true");
    // The rows share one object and none of them may change it, which the checks after the loop
    // rely on. Objects and booleans are refused where a string is wanted.
    const struct {
        const char* code;
        const char* logged;
    } cases[] = {
        {"x.open('GET')", "wrong number of arguments: 1, was expecting >=2"},
        {"x.open({}, 'u')", "args[0] isn't a string."},
        {"x.open('GET', true)", "args[1] isn't a string."},
        {"x.setRequestHeader('a')", "wrong number of arguments: 1, was expecting >=2"},
        {"x.setRequestHeader('a', {})", "args[1] couldn't be converted to string."},
        {"x.getResponseHeader()", "wrong number of arguments: 0, was expecting > 0"},
        {"x.responseType = 'xml'", "The response type isn't supported!"},
        {"x.send(true)", "args[0] type: boolean isn't supported!"},
        {"x.send(5)", "args[0] type: number isn't supported!"},
        {"x.send({})", "args[0] isn't a typed array or an array buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        kstest::CapturedLog log;
        // The result is ignored because a refused call may make the evaluation fail; the logged
        // line is what counts.
        eval(c.code);
        EXPECT_NE(log.stop().find(c.logged), std::string::npos);
    }
    EXPECT_EQ(value("x.responseType"), "text"); // unchanged by the refused type
    // None of the refused open calls moved the request out of its initial state.
    EXPECT_EQ(value("x.readyState"), "0");
    // A number is taken as its text.
    EXPECT_EQ(value("x.open('GET', 12.5)"), "true");
}

TEST_F(XhrScriptTest, TimeoutAndResponseTypeProperties) {
    ASSERT_TRUE(eval("var x = new jsb.XMLHttpRequest();"));
    // The default before any assignment, in milliseconds.
    EXPECT_EQ(value("x.timeout"), "10000");
    // Reads what was set: the transfer's own limit two seconds later is not the script's.
    ASSERT_TRUE(eval("x.timeout = 5000;"));
    EXPECT_EQ(value("x.timeout"), "5000");
    // Zero is accepted and reads back as zero, not as the default.
    ASSERT_TRUE(eval("x.timeout = 0;"));
    EXPECT_EQ(value("x.timeout"), "0");
    {
        kstest::CapturedLog log;
        ASSERT_TRUE(eval("x.timeout = 30;"));
        // A small value draws a warning but is still stored, as the next read shows.
        EXPECT_NE(log.stop().find("E/ The timeout value (30 ms) is too small, please note that "
                                  "timeout unit is milliseconds!"),
                  std::string::npos);
    }
    EXPECT_EQ(value("x.timeout"), "30");
    ASSERT_TRUE(eval("x.timeout = 50;"));
    EXPECT_EQ(value("x.timeout"), "50");
    const struct {
        const char* set;
        // blob and document can be assigned without an error, yet read back as undefined, unlike
        // an unknown name, which is refused and leaves the old type. Text comes last to show that
        // a valid type takes effect again after them.
        const char* read;
    } types[] = {{"arraybuffer", "arraybuffer"},
                 {"json", "json"},
                 {"blob", "undefined"},
                 {"document", "undefined"},
                 {"text", "text"}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.set);
        ASSERT_TRUE(eval((std::string("x.responseType = '") + t.set + "';").c_str()));
        // String() turns undefined into text, so the rows can be compared alike.
        EXPECT_EQ(value("String(x.responseType)"), t.read);
    }
}

TEST_F(XhrScriptTest, BlobResponseFailsOnceDone) {
    // The request itself succeeds with this type, and onloadend fires as usual.
    ASSERT_TRUE(eval(R"(
        var done = false;
        var x = new jsb.XMLHttpRequest();
        x.responseType = 'blob';
        x.onloadend = function () { done = true; };
        x.open('GET', base + '/status/200');
        x.send();
    )"));
    ASSERT_TRUE(until("done"));
    kstest::CapturedLog log;
    // Evaluated for its side effect: the message is logged when response is read, so the capture
    // starts after the request is done.
    value("String(x.response)");
    EXPECT_NE(log.stop().find("Don't support blob response type"), std::string::npos);
}

TEST_F(XhrScriptTest, PendingRequestKeepsItsObjectAlive) {
    // The function scope leaves no script variable that refers to x once it returns. The delayed
    // answer keeps the request pending while the collection below runs.
    ASSERT_TRUE(eval(R"(
        var ended = 0;
        (function () {
            var x = new jsb.XMLHttpRequest();
            x.onloadend = function () { ended++; };
            x.open('GET', base + '/delay/200');
            x.send();
        })();
    )"));
    kstest::engine()->garbageCollect(); // only the pending request refers to the object
    // Had the object been collected, its onloadend handler could not run and ended would stay 0.
    ASSERT_TRUE(until("ended === 1"));
}

} // namespace
