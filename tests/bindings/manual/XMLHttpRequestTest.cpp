/*
 * Runs XMLHttpRequest from native code against an HTTP server started for each test, and compares
 * the handler calls it makes with exact lists. Handlers append their name and the ready state seen
 * at that moment, so one list shows both order and state. Answers arrive as functions posted to
 * the scheduler, so nothing from the network is logged until a test runs them. Script time-outs
 * move only when a test updates the scheduler with a chosen number of seconds. A second fixture
 * fills the client's workers with unanswered requests to show that ending a request frees its
 * worker.
 */
#include "kestrel/bindings/manual/jsb_xmlhttprequest.h"
#include "kestrel/network/HttpClient.h"
#include "kestrel/network/HttpRequest.h"
#include "tests/bindings/manual/GlobalTestSupport.h"
#include "tests/support/WrongThread.h"
#include "tests/support/http/HttpTestServer.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

using Events = std::vector<std::string>;

// A native request whose handlers log their names with the ready state they see.
class XhrTest : public kstest::GlobalScriptTest {
protected:
    void SetUp() override {
        GlobalScriptTest::SetUp();
        ASSERT_TRUE(_server.start());
        _xhr = new XMLHttpRequest();
        // The fixture holds one counted reference through a raw pointer and gives it back in
        // TearDown, so the request outlives each step of a test body.
        _xhr->addRef();
        // The outer lambda makes one handler per name. The state is read when the handler runs,
        // not when it is installed, so "loadend:0" means the state was already back at UNSENT by
        // then. Only string literals are passed, so keeping the bare pointer is enough.
        auto log = [this](const char* name) {
            return [this, name] {
                _events.push_back(std::string(name) + ":" +
                                  std::to_string(static_cast<int>(_xhr->getReadyState())));
            };
        };
        _xhr->onloadstart = log("loadstart");
        _xhr->onload = log("load");
        _xhr->onloadend = log("loadend");
        _xhr->onreadystatechange = log("readystatechange");
        _xhr->onabort = log("abort");
        _xhr->onerror = log("error");
        _xhr->ontimeout = log("timeout");
    }
    void TearDown() override {
        _xhr->release();
        ks::network::HttpClient::destroyInstance();
        _server.stop();
        GlobalScriptTest::TearDown();
    }
    // Gives tests both halves of the loop: update() moves timers by a given time in seconds,
    // runPostedFunctions() delivers what other threads have posted.
    ks::Scheduler& scheduler() { return *_application->engine->scheduler; }
    // Runs posted functions until the event is in the list, and gives false if it does not come.
    // The whole list is searched, so an equal entry from an earlier request ends the wait at once;
    // tests that send twice clear _events first.
    bool waitForEvent(const std::string& event) {
        return runPostedUntil(
            [&] { return std::find(_events.begin(), _events.end(), event) != _events.end(); });
    }
    void openAndSend(const std::string& method, const std::string& path) {
        // A failed assertion leaves only this helper: send() is then skipped, but the calling test
        // goes on.
        ASSERT_TRUE(_xhr->open(method, _server.url(path)));
        _xhr->send();
    }

    kstest::HttpTestServer _server;
    XMLHttpRequest* _xhr{nullptr};
    Events _events;
};

TEST_F(XhrTest, EventsOfAnAnswerComeInTheirOrder) {
    openAndSend("GET", "/status/404");
    // No posted function has run yet, so these two events come from inside open() and send()
    // themselves.
    EXPECT_EQ(_events, (Events{"readystatechange:1", "loadstart:1"}));
    // A 404 is a complete answer, so it ends in load and not in error.
    ASSERT_TRUE(waitForEvent("loadend:4"));
    EXPECT_EQ(_events, (Events{"readystatechange:1", "loadstart:1", "readystatechange:4", "load:4",
                               "loadend:4"}));
    EXPECT_EQ(_xhr->getStatus(), 404);
    EXPECT_EQ(_xhr->getStatusText(), "Not Found"); // from the table: the layer gives no text
    EXPECT_EQ(_xhr->getResponseText(), "status 404");
    EXPECT_FALSE(_xhr->open("GET", _server.url("/"))); // DONE: no second open

    // A repeated send: no readystatechange, as the state is already DONE.
    _events.clear();
    _xhr->send();
    ASSERT_TRUE(waitForEvent("loadend:4"));
    EXPECT_EQ(_events, (Events{"loadstart:4", "load:4", "loadend:4"}));
}

// The server drops the connection without an answer. The state stays at 1, with no
// readystatechange to 4, and status and status text stay empty, which is how a script tells this
// from an HTTP error code.
TEST_F(XhrTest, TransportErrorRaisesErrorAndLoadEnd) {
    openAndSend("GET", "/disconnect");
    ASSERT_TRUE(waitForEvent("loadend:1"));
    EXPECT_EQ(_events, (Events{"readystatechange:1", "loadstart:1", "error:1", "loadend:1"}));
    EXPECT_EQ(_xhr->getStatus(), 0);
    EXPECT_EQ(_xhr->getStatusText(), "");
}

TEST_F(XhrTest, TimeoutRaisesTimeoutThenLoadEndInTheSameTask) {
    _xhr->setTimeout(100);
    // 100 ms become 0.1 s, and the transfer's own limit is set 2 s above that, so the script's
    // timer fires first and decides which event is raised.
    EXPECT_FLOAT_EQ(_xhr->getRequestTimeout(), 2.1f);
    openAndSend("GET", "/hang");
    // Makes sure the transfer is really under way, so that the time-out ends a running request and
    // not a queued one.
    ASSERT_TRUE(_server.waitForRequests(1));
    scheduler().update(0.0f); // the timer's first update only starts it
    scheduler().update(0.2f); // then its interval has passed
    // The handler runs first, then the state goes back to UNSENT and the request ends.
    EXPECT_EQ(_events, (Events{"readystatechange:1", "loadstart:1", "timeout:1", "loadend:0"}));
    EXPECT_EQ(_xhr->getReadyState(), XMLHttpRequest::ReadyState::UNSENT);
    _server.stop(); // nothing more comes for the ended transfer
    // There is no event to wait for, so the loop gives late functions about 100 ms to show up. An
    // error or a second loadend from the cut connection would change the list below.
    for (int i = 0; i < 20; ++i) {
        scheduler().runPostedFunctions();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(_events, (Events{"readystatechange:1", "loadstart:1", "timeout:1", "loadend:0"}));
    // No time-out keeps the transfer's default limit (a 2 s one would fail slow answers).
    _xhr->setTimeout(0);
    EXPECT_FLOAT_EQ(_xhr->getRequestTimeout(), 10.0f);
}

// Requests the server never answers hold the client's four workers until their transfers end:
// a time-out or an abort must end them, or later requests wait behind them.
class XhrWorkerTest : public XhrTest {
protected:
    // `count` requests to /hang; each logs its events into its own list.
    void sendHanging(int count, uint32_t timeoutMs) {
        // Sends go out in order. With a count of 5 the first four occupy the workers and the fifth
        // stays queued, so both a running and a waiting request are covered.
        for (int i = 0; i < count; ++i) {
            ks::IntrusivePtr<XMLHttpRequest> x(new XMLHttpRequest());
            auto* events = &_hangingEvents.emplace_back();
            // Captures the raw pointer on purpose: a counted pointer inside the request's own
            // handlers would form a cycle and keep the request alive for good. _hanging holds the
            // owning reference instead. No readystatechange or loadstart handler is set, so the
            // lists hold only how each request ended.
            auto log = [x = x.get(), events](const char* name) {
                return [x, events, name] {
                    events->push_back(std::string(name) + ":" +
                                      std::to_string(static_cast<int>(x->getReadyState())));
                };
            };
            x->ontimeout = log("timeout");
            x->onabort = log("abort");
            x->onloadend = log("loadend");
            x->onerror = log("error");
            x->onload = log("load");
            if (timeoutMs != 0) x->setTimeout(timeoutMs);
            ASSERT_TRUE(x->open("GET", _server.url("/hang")));
            x->send();
            _hanging.push_back(x);
        }
        // Four run; the rest wait for a worker.
        ASSERT_TRUE(_server.waitForRequests(std::min<size_t>(size_t(count), 4)));
    }
    void TearDown() override {
        // Drops these references while the event lists the handlers point into still exist; the
        // lists go only with the fixture object.
        _hanging.clear();
        XhrTest::TearDown();
    }
    std::vector<ks::IntrusivePtr<XMLHttpRequest>> _hanging;
    // Growing a deque at its end leaves its elements in place. A vector would move them and leave
    // the earlier handlers with dangling pointers.
    std::deque<Events> _hangingEvents; // stable addresses for the handlers
};

TEST_F(XhrWorkerTest, TimedOutRequestsFreeTheirWorkersAtOnce) {
    // The transfers' own limit (62 s) lies far beyond this test's bounded wait: only the
    // script's time-out can end them.
    sendHanging(5, 60000);
    scheduler().update(0.0f);
    // Jumps 61 s of scheduler time without real waiting: past the script's 60 s, but short of the
    // 62 s that only the transfer itself counts.
    scheduler().update(61.0f);
    for (const Events& events : _hangingEvents) {
        EXPECT_EQ(events, (Events{"timeout:1", "loadend:0"}));
    }
    // A sixth request can be answered only if a worker has come free, so its status 200 is the
    // proof.
    openAndSend("GET", "/status/200");
    ASSERT_TRUE(waitForEvent("loadend:4"));
    EXPECT_EQ(_xhr->getStatus(), 200);
    for (const Events& events : _hangingEvents) {
        EXPECT_EQ(events, (Events{"timeout:1", "loadend:0"})); // nothing after their end
    }
}

// Same proof as for time-outs, but here loadend still sees state 4, while after a time-out it sees
// 0. The lists are complete as soon as abort() returns, with no posted function run in between.
TEST_F(XhrWorkerTest, AbortedRequestsFreeTheirWorkersAtOnce) {
    sendHanging(5, 0);
    for (const auto& x : _hanging) x->abort();
    for (const Events& events : _hangingEvents) {
        EXPECT_EQ(events, (Events{"abort:4", "loadend:4"}));
    }
    openAndSend("GET", "/status/200");
    ASSERT_TRUE(waitForEvent("loadend:4"));
    EXPECT_EQ(_xhr->getStatus(), 200);
}

TEST_F(XhrTest, AbortEndsAtOnceAndTheOldAnswerIsNotTakenForTheNextSend) {
    std::mutex mutex;
    std::condition_variable go;
    bool released = false;
    // Holds back the answer to /slow until the flag is set. Returning false leaves other paths to
    // the server's own answers, which is why /status/200 still works. The wait is limited to 10 s
    // so that it ends even if the flag is never set.
    _server.setHandler(
        [&](const kstest::HttpTestServer::Request& r, kstest::HttpTestServer::Response& response) {
            if (r.path != "/slow") return false;
            std::unique_lock lock(mutex);
            go.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
            response.body = "old";
            return true;
        });
    openAndSend("GET", "/slow");
    // Without this wait the abort could hit a request that has not yet reached the server, and no
    // old answer would ever exist.
    ASSERT_TRUE(_server.waitForRequests(1));
    _xhr->abort();
    EXPECT_EQ(_events, (Events{"readystatechange:1", "loadstart:1", "readystatechange:4", "abort:4",
                               "loadend:4"}));
    // The handlers saw state 4, but after abort() returns the state is UNSENT, which lets the same
    // object be opened again; a request left in DONE refuses that.
    EXPECT_EQ(_xhr->getReadyState(), XMLHttpRequest::ReadyState::UNSENT);

    // Opened and sent again while the aborted transfer is still out.
    _events.clear();
    openAndSend("GET", "/status/200");
    {
        std::lock_guard lock(mutex);
        // Released only after the second send, so the old answer can come in while the new one is
        // awaited. Taking it by mistake would give the text "old".
        released = true;
    }
    go.notify_all();
    ASSERT_TRUE(waitForEvent("loadend:4"));
    EXPECT_EQ(_xhr->getResponseText(), "status 200");
    EXPECT_TRUE(_server.waitForRequests(2));
    // Let the old answer arrive too: it must change nothing.
    for (int i = 0; i < 20; ++i) {
        scheduler().runPostedFunctions();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(_xhr->getResponseText(), "status 200");
    // The text alone would not reveal a second completion with the same content, so the events are
    // counted too.
    EXPECT_EQ(std::count(_events.begin(), _events.end(), "loadend:4"), 1);
}

TEST_F(XhrTest, SendWhileOutstandingIsIgnoredWithALogLine) {
    // The 200 in the path keeps the answer back long enough for the second send() to meet a
    // request still in progress.
    openAndSend("GET", "/delay/200");
    kstest::CapturedLog log;
    _xhr->send();
    const std::string text = log.stop();
    EXPECT_NE(text.find("XMLHttpRequest: send ignored"), std::string::npos);
    EXPECT_EQ(_events, (Events{"readystatechange:1", "loadstart:1"}));
    ASSERT_TRUE(waitForEvent("loadend:4"));
    // Counted after the first request has ended: the ignored send() raised no event and also
    // reached no server.
    EXPECT_EQ(_server.requestCount(), 1U);
}

TEST_F(XhrTest, RequestFieldsFollowTheScriptsCalls) {
    // Names wholly in lower or upper case are recognised, a mixed one such as "Get" is not. An
    // unknown method still opens with true and only shows as UNKNOWN in the template.
    const struct {
        const char* method;
        ks::network::HttpRequest::Type type;
    } methods[] = {
        {"get", ks::network::HttpRequest::Type::GET},
        {"GET", ks::network::HttpRequest::Type::GET},
        {"Get", ks::network::HttpRequest::Type::UNKNOWN},
        {"patch", ks::network::HttpRequest::Type::PATCH},
        {"DELETE", ks::network::HttpRequest::Type::DELETE},
        {"BREW", ks::network::HttpRequest::Type::UNKNOWN},
    };
    for (const auto& m : methods) {
        SCOPED_TRACE(m.method);
        XMLHttpRequest xhr;
        EXPECT_TRUE(xhr.open(m.method, "http://127.0.0.1/"));
        EXPECT_EQ(xhr.getRequestTemplate().type, m.type);
    }

    // Headers may be set before open() and survive it. Setting the same spelling twice joins the
    // values with a comma, giving "1,2"; another spelling starts its own entry.
    _xhr->setRequestHeader("X-A", "1");
    _xhr->setRequestHeader("X-A", "2");
    _xhr->setRequestHeader("x-a", "3");
    ASSERT_TRUE(_xhr->open("GET", _server.url("/echo")));
    const unsigned char body[] = {'b'};
    _xhr->setBody(body, 1); // not for a GET
    EXPECT_TRUE(_xhr->getRequestTemplate().requestData.empty());
    _xhr->send();
    // Two names for the script; one field on the wire, as header names ignore case there.
    std::vector<std::string> headers = _xhr->getRequestTemplate().headers;
    // Sorted so that the check does not depend on storage order; upper-case 'X' comes before 'x'
    // in byte order.
    std::sort(headers.begin(), headers.end());
    EXPECT_EQ(headers, (std::vector<std::string>{"X-A: 1,2", "x-a: 3"}));
    ASSERT_TRUE(waitForEvent("loadend:4"));
    std::string echo = _xhr->getResponseText();
    for (char& c : echo) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(echo.find("\nx-a: 1,2\n") != std::string::npos ||
                echo.find("\nx-a: 3\n") != std::string::npos)
        << echo;
    // The echo ends its header part with an empty line, so nothing after it means no body was
    // sent.
    EXPECT_TRUE(echo.ends_with("\n\n")); // no body on a GET
}

TEST_F(XhrTest, ResponseHeadersAreParsedAndKeptAcrossRequests) {
    openAndSend("GET", "/headers?X-First=1&Content-Type=application%2Fjson");
    ASSERT_TRUE(waitForEvent("loadend:4"));
    EXPECT_EQ(_xhr->getResponseHeader("x-first"), "1");
    EXPECT_EQ(_xhr->getResponseHeader("X-FIRST"), "1");
    EXPECT_EQ(_xhr->getMimeType(), "application/json");
    _xhr->overrideMimeType("text/plain");
    EXPECT_EQ(_xhr->getMimeType(), "text/plain");

    // Fed line by line without any transfer, so odd status lines can be tried that the server
    // would not send.
    XMLHttpRequest direct;
    const struct {
        const char* line;
        const char* statusText;
    } statusLines[] = {
        {"HTTP/1.1 200 OK\n", "OK"},
        {"HTTP/1.1 418 \n", "I'm a teapot"},
        {"HTTP/1.0 599", "Network Connect Timeout Error"},
        {"HTTP/1.1 299 \n", ""},
        {"HTTP/1.1 201 Made It\n", "Made It"},
    };
    for (const auto& c : statusLines) {
        SCOPED_TRACE(c.line);
        direct.parseHeaderLine(c.line);
        EXPECT_EQ(direct.getStatusText(), c.statusText);
    }
    // One space after the colon is dropped and the second belongs to the value, hence " 2". The
    // full list writes the lower-cased name, a colon, a space and the value, which brings back two
    // spaces. Status lines parsed before do not appear in it.
    direct.parseHeaderLine("X-Two:  2\n");
    EXPECT_EQ(direct.getResponseHeader("x-two"), " 2");
    EXPECT_EQ(direct.getAllResponseHeaders(), "x-two:  2\n");
    EXPECT_EQ(XMLHttpRequest::statusTextFor(226), std::string("IM Used"));
    EXPECT_EQ(XMLHttpRequest::statusTextFor(999), std::string(""));
}

#ifndef NDEBUG
TEST_F(XhrTest, DeathTestScriptCallsOnAWorkerFail) {
    // The threadsafe style starts the test program afresh for each death check. A plain fork
    // copies only the calling thread, which does not suit a process where other threads are
    // running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(kstest::callOnWorker([this] { _xhr->open("GET", _server.url("/x")); }),
                 kstest::onWorkerFailure("XMLHttpRequest::open"));
    EXPECT_DEATH(kstest::callOnWorker([this] { _xhr->send(); }),
                 kstest::onWorkerFailure("XMLHttpRequest::send"));
    EXPECT_DEATH(kstest::callOnWorker([this] { _xhr->abort(); }),
                 kstest::onWorkerFailure("XMLHttpRequest::abort"));
}
#endif

} // namespace
