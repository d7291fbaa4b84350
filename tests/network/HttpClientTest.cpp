/*
 * Sends requests through HttpClient to a local HTTP or HTTPS server and checks both what reaches
 * the callbacks and how long a client lives. Transfers run on a shared pool of four workers, which
 * post each answer to the scheduler; a callback runs when the test runs the posted functions,
 * usually through runPostedUntil. That lets a test destroy the client between the posting of an
 * answer and its callback. The pool outlasts a single client, so a busy worker also holds up the
 * next client's requests. Lifetime tests watch for the cookie file, which a client's destructor
 * writes.
 */
#include "kestrel/network/HttpClient.h"
#include "kestrel/network/HttpRequest.h"
#include "kestrel/network/HttpResponse.h"
#include "platform-shims/foundation/Bundle.h"
#include "platform-shims/foundation/HTTPCookie.h"
#include "tests/network/NetworkTestSupport.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using ks::network::HttpClient;
using ks::network::HttpRequest;
using ks::network::HttpResponse;

// What a callback saw. The defaults differ from real results: done stays false until a callback
// has run, and code 0 is neither an HTTP status nor the -1 of a failed transfer.
struct Outcome {
    bool done{false};
    bool succeed{false};
    int64_t code{0};
    std::string header;
    std::string body;
    std::string error;
};

// A request whose callback copies the response into `out`.
HttpRequest* makeRequest(HttpRequest::Type type, const std::string& url, Outcome* out) {
    // The tests do not delete the request: it is handed over with sendImmediate and goes away with
    // its answer.
    auto* request = new HttpRequest();
    request->type = type;
    request->url = url;
    // The callback keeps a bare pointer, so the Outcome must stay at its address until the
    // callback has run or the client has been destroyed.
    request->callback = [out](HttpClient*, HttpResponse* response) {
        out->done = true;
        out->succeed = response->succeed;
        out->code = response->responseCode;
        out->header.assign(response->responseHeader.begin(), response->responseHeader.end());
        // Copied by range, so zero bytes in a body survive.
        out->body.assign(response->responseData.begin(), response->responseData.end());
        out->error = response->errorBuffer;
    };
    return request;
}

// Adds blocking helpers to the network fixture: each sends one request and runs posted functions
// until its answer is in.
class HttpClientTest : public kstest::NetworkTest {
protected:
    Outcome send(HttpRequest* request, Outcome* out) {
        HttpClient::getInstance()->sendImmediate(request);
        // The callback runs inside this wait, on the test's own thread; without it the answer
        // would stay in the scheduler.
        EXPECT_TRUE(runPostedUntil([&] { return out->done; }));
        return *out;
    }
    Outcome get(const std::string& path) {
        Outcome out;
        return send(makeRequest(HttpRequest::Type::GET, _server.url(path), &out), &out);
    }
};

// Success here means that an answer arrived, whatever its status: 404 and 500 also set succeed and
// leave the error text empty.
TEST_F(HttpClientTest, AnyStatusSucceedsWithItsHeaderText) {
    const struct {
        const char* path;
        int64_t code;
        // The 404 and 500 lines have no reason text, but the space after the code stays: "HTTP/1.1
        // 404 \n".
        const char* statusLine;
        const char* body;
    } cases[] = {
        {"/status/200", 200, "HTTP/1.1 200 OK\n", "status 200"},
        {"/status/404", 404, "HTTP/1.1 404 \n", "status 404"},
        {"/status/500", 500, "HTTP/1.1 500 \n", "status 500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Outcome out = get(c.path);
        EXPECT_TRUE(out.succeed);
        EXPECT_EQ(out.code, c.code);
        EXPECT_TRUE(out.header.starts_with(c.statusLine)) << out.header;
        // Searching with a leading newline proves that the field starts a line of its own. Lines
        // in the header text are separated by '\n' alone.
        EXPECT_NE(out.header.find("\nContent-Length: "), std::string::npos);
        EXPECT_NE(out.header.back(), '\n'); // the final newline is removed
        EXPECT_EQ(out.body, c.body);
        EXPECT_TRUE(out.error.empty());
    }
}

// Without an HTTP answer the callback still runs, with succeed false, code -1 and the platform's
// message; header and body stay empty.
TEST_F(HttpClientTest, TransportFailureGivesMinusOneAndTheErrorText) {
    Outcome dropped = get("/disconnect");
    EXPECT_FALSE(dropped.succeed);
    EXPECT_EQ(dropped.code, -1);
    EXPECT_TRUE(dropped.header.empty());
    EXPECT_TRUE(dropped.body.empty());
    EXPECT_EQ(dropped.error, "The network connection was lost.");

    Outcome out;
    // Built by hand instead of through get(), because the timeout has to be set before the request
    // is sent.
    HttpRequest* idle = makeRequest(HttpRequest::Type::GET, _server.url("/hang"), &out);
    idle->timeout = 0.3f; // an idle limit: the silent server trips it
    send(idle, &out);
    EXPECT_EQ(out.code, -1);
    EXPECT_EQ(out.error, "The request timed out.");
}

// Each row goes to /echo, which answers with the method, the header lines, an empty line and the
// body it received. In the header row the later "X-One: 3" replaces "X-One:1\n", X-Two keeps both
// spaces after its colon, and an entry without a colon becomes both name and value.
TEST_F(HttpClientTest, BuildsMethodHeadersAndBodyAsTheRequestSays) {
    struct Case {
        const char* what;
        HttpRequest::Type type;
        std::vector<std::string> headers;
        // The PUT row gives its length of 3 explicitly, since a plain literal would end at the
        // zero byte and send "a" alone.
        std::string data;
        const char* method;
        std::vector<std::string> sentLines; // expected in the echo
        std::string sentBody;
    };
    const Case cases[] = {
        {"unknown sends the default method", HttpRequest::Type::UNKNOWN, {}, "x", "GET", {}, ""},
        {"header rules",
         HttpRequest::Type::GET,
         {"X-One:1\n", "X-Two:  2", "NoColon", "X-One: 3"},
         "",
         "GET",
         {"X-One: 3", "X-Two:  2", "NoColon: NoColon"},
         ""},
        {"post without body", HttpRequest::Type::POST, {}, "", "POST", {}, ""},
        {"get drops its body", HttpRequest::Type::GET, {}, "ignored", "GET", {}, ""},
        {"put sends its body",
         HttpRequest::Type::PUT,
         {},
         std::string("a\0b", 3),
         "PUT",
         {},
         std::string("a\0b", 3)},
        {"patch sends its body", HttpRequest::Type::PATCH, {}, "p", "PATCH", {}, "p"},
        {"delete", HttpRequest::Type::DELETE, {}, "d", "DELETE", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out;
        HttpRequest* request = makeRequest(c.type, _server.url("/echo"), &out);
        request->headers = c.headers;
        request->requestData.assign(c.data.begin(), c.data.end());
        send(request, &out);
        ASSERT_TRUE(out.succeed);
        // The newline is part of the match, so the method has to be the whole first line.
        EXPECT_TRUE(out.body.starts_with(std::string(c.method) + "\n")) << out.body;
        for (const std::string& line : c.sentLines) {
            // Newlines on both sides demand a whole line: a header "X-One: 31" would not pass for
            // "X-One: 3".
            EXPECT_NE(out.body.find("\n" + line + "\n"), std::string::npos) << line;
        }
        // This also proves that a body was left out: for the GET row with data "ignored" the echo
        // must end right after the empty line.
        EXPECT_TRUE(out.body.ends_with("\n\n" + c.sentBody)) << out.body;
    }
}

// An entry with a line break is refused as a whole, not cut at the break, and the other headers of
// the request are still sent.
TEST_F(HttpClientTest, HeadersWithLineBreaksAreNotSent) {
    Outcome out;
    HttpRequest* request = makeRequest(HttpRequest::Type::GET, _server.url("/echo"), &out);
    request->headers = {"X-Evil: 1\r\nX-Forged: 2", "X-Good: 3"};
    // The capture spans the whole send, because the refusal may be logged at any point before the
    // answer arrives.
    testing::internal::CaptureStdout();
    send(request, &out);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("URLRequest: refused header field \"X-Evil\""), std::string::npos);
    EXPECT_EQ(out.body.find("X-Forged"), std::string::npos);
    EXPECT_NE(out.body.find("X-Good: 3"), std::string::npos);
}

// A handler holds each /gate request until the test opens the gate, so the number of requests at
// the server equals the number of transfers running.
TEST_F(HttpClientTest, AtMostFourTransfersRunAtOnce) {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    _server.setHandler(
        [&](const kstest::HttpTestServer::Request& r, kstest::HttpTestServer::Response& response) {
            // Returning false leaves other paths to the server's usual handling.
            if (r.path != "/gate") return false;
            std::unique_lock lock(mutex);
            // The time limit keeps a server thread from waiting for ever if the test ends before
            // it opens the gate.
            released.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
            response.body = "through";
            return true;
        });
    // Sized once and not grown afterwards, because the requests hold the addresses of the
    // elements.
    std::vector<Outcome> outcomes(6);
    for (Outcome& out : outcomes) {
        HttpClient::getInstance()->sendImmediate(
            makeRequest(HttpRequest::Type::GET, _server.url("/gate"), &out));
    }
    ASSERT_TRUE(_server.waitForRequests(4));
    // The other two wait in the pool's queue, not at the server.
    EXPECT_FALSE(_server.waitForRequests(5, 300));
    {
        // The flag changes under the mutex, so a handler that has just tested it cannot fall
        // asleep and miss the notification.
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    EXPECT_TRUE(runPostedUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(),
                           [](const Outcome& o) { return o.done; });
    }));
    for (const Outcome& out : outcomes) EXPECT_EQ(out.body, "through");
    // The two queued requests ran once workers came free, and none was sent twice.
    EXPECT_EQ(_server.requestCount(), 6U);
}

TEST_F(HttpClientTest, ACancelledTransferEndsAtOnceAndFreesItsWorker) {
    // Five requests the server never answers (the fifth waits in the queue), with a transfer
    // limit far beyond this test: only the cancel ends them.
    std::vector<Outcome> hanging(5);
    std::vector<std::shared_ptr<ks::network::HttpTransferCancel>> tokens;
    for (Outcome& out : hanging) {
        HttpRequest* request = makeRequest(HttpRequest::Type::GET, _server.url("/hang"), &out);
        request->timeout = 600.0f;
        // emplace_back returns the stored element, so the request and the test share the same
        // token.
        request->cancelToken =
            tokens.emplace_back(std::make_shared<ks::network::HttpTransferCancel>());
        HttpClient::getInstance()->sendImmediate(request);
    }
    ASSERT_TRUE(_server.waitForRequests(4));
    // The fifth token may be cancelled before its request has reached a worker; it must report
    // "cancelled" like the others.
    for (const auto& token : tokens) token->cancel();
    EXPECT_TRUE(runPostedUntil([&] {
        return std::all_of(hanging.begin(), hanging.end(), [](const Outcome& o) { return o.done; });
    }));
    for (const Outcome& out : hanging) {
        EXPECT_FALSE(out.succeed);
        EXPECT_EQ(out.code, -1);
        EXPECT_EQ(out.error, "cancelled");
    }
    // The workers take new requests.
    EXPECT_TRUE(get("/status/200").succeed);
}

TEST_F(HttpClientTest, DestroyDuringTransfersCallsNothingBackAndTheLastDeletes) {
    const std::filesystem::path dir = kstest::makeTempDir("ks-http-destroy");
    const std::string cookieFile = (dir / "cookies.txt").string();
    // The file serves as a signal here: it does not exist until the client's destructor writes it.
    HttpClient::getInstance()->setCookieFileName(cookieFile);
    Outcome first;
    Outcome second;
    HttpClient::getInstance()->sendImmediate(
        makeRequest(HttpRequest::Type::GET, _server.url("/delay/300"), &first));
    HttpClient::getInstance()->sendImmediate(
        makeRequest(HttpRequest::Type::GET, _server.url("/delay/400"), &second));
    // Both transfers must be running before the destroy, since they are what keeps the client
    // alive afterwards.
    ASSERT_TRUE(_server.waitForRequests(2));
    HttpClient::destroyInstance();
    // Still alive: the running transfers hold it, so its destructor has not written the file.
    EXPECT_FALSE(std::filesystem::exists(cookieFile));
    // Polls for up to 400 times 10 ms, about 4 seconds, because the last transfer ends on a worker
    // at a time of its own.
    for (int i = 0; i < 400 && !std::filesystem::exists(cookieFile); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::exists(cookieFile)); // deleted by the last transfer
    // Runs whatever the ended transfers may have posted; even then neither callback may be made.
    scheduler().runPostedFunctions();
    EXPECT_FALSE(first.done);
    EXPECT_FALSE(second.done);

    // A new client works on the same pool.
    Outcome again = get("/status/200");
    EXPECT_TRUE(again.succeed);
    std::filesystem::remove_all(dir);
}

TEST_F(HttpClientTest, CallbacksPostedBeforeDestroyDoNotRun) {
    Outcome out;
    HttpClient::getInstance()->sendImmediate(
        makeRequest(HttpRequest::Type::GET, _server.url("/status/200"), &out));
    ASSERT_TRUE(_server.waitForRequests(1));
    // Waits for the event itself: the answer posted to the main thread, not yet run.
    bool posted = false;
    // The assignment in the condition keeps the last result for the assertion below. The loop
    // gives up after 4000 times 5 ms, about 20 seconds.
    for (int i = 0; i < 4000 && !(posted = scheduler().hasPostedFunctions()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(posted);
    // The destroy falls between the posting of the answer and its run, so an answer already on its
    // way must not reach the callback either.
    HttpClient::destroyInstance();
    scheduler().runPostedFunctions();
    EXPECT_FALSE(out.done);
}

TEST_F(HttpClientTest, CookiesRoundTripThroughTheStoreAndItsFile) {
    // The platform's cookie storage is shared by the whole process, so it is emptied before and
    // after; cookies left by another test would change the request and the file.
    ns::HTTPCookieStorage::sharedHTTPCookieStorage()->deleteAllCookies();
    const std::filesystem::path dir = kstest::makeTempDir("ks-http-cookies");
    const std::string cookieFile = (dir / "cookies.txt").string();
    HttpClient::getInstance()->setCookieFileName(cookieFile);
    EXPECT_EQ(HttpClient::getInstance()->getCookieFileName(), cookieFile);

    // The query is the encoded form of "a=1; Path=/".
    EXPECT_TRUE(get("/cookie?set=a%3D1%3B%20Path%3D%2F").succeed);
    EXPECT_TRUE(get("/cookie?set=b%3D2%3B%20Path%3D%2F").succeed); // same domain: replaces a
    // The store's match goes into the platform's shared storage, which sends what it holds.
    Outcome sent = get("/cookie");
    EXPECT_NE(sent.body.find("b=2"), std::string::npos) << sent.body;
    // Every transfer has been answered by now, so nothing should keep the client alive and the
    // file is read straight away, without polling.
    HttpClient::destroyInstance();

    std::ifstream in(cookieFile);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // One title, three comment lines, an empty line and a single cookie, since b took the place of
    // a.
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_EQ(lines[0], "# Netscape HTTP Cookie File");
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(lines[i].starts_with("# ")) << lines[i];
    EXPECT_EQ(lines[4], "");
    // Tab-separated fields: domain, whether subdomains match, path, whether it needs a secure
    // connection, expiry, name and value. An expiry of 0 marks a session cookie.
    EXPECT_EQ(lines[5], "127.0.0.1\tTRUE\t/\tFALSE\t0\tb\t2");
    ns::HTTPCookieStorage::sharedHTTPCookieStorage()->deleteAllCookies();
    std::filesystem::remove_all(dir);
}

// Swaps the plain server for one with a self-signed certificate, and makes a temporary directory
// the main bundle, where pinned certificate files are looked up by name.
class HttpsClientTest : public kstest::NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        // The base fixture has already started a plain server, which must stop before the same
        // object starts again with TLS.
        _server.stop();
        ASSERT_TRUE(_server.start(kstest::HttpTestServer::Tls::SELF_SIGNED));
        _bundle = kstest::makeTempDir("ks-http-bundle");
        // Written after the start, so that the file holds the certificate the running server
        // presents.
        kstest::writeBytes(_bundle / "server.der", _server.certificate().der);
        kstest::writeBytes(_bundle / "other.der", kstest::makeSelfSignedCertificate().der);
        ns::Bundle::setMainBundlePath(_bundle.string());
    }
    void TearDown() override {
        // The base teardown runs first, while the bundle directory still exists.
        NetworkTest::TearDown();
        ns::Bundle::setMainBundlePath("");
        std::filesystem::remove_all(_bundle);
    }
    Outcome getWithPin(const std::string& caFile) {
        // The pin is set on the shared client before the request is sent, so each call replaces
        // the pin of the call before.
        HttpClient::getInstance()->setSSLVerification(caFile);
        Outcome out;
        HttpClient::getInstance()->sendImmediate(
            makeRequest(HttpRequest::Type::GET, _server.url("/status/200"), &out));
        EXPECT_TRUE(runPostedUntil([&] { return out.done; }));
        return out;
    }
    std::filesystem::path _bundle;
};

// A refused certificate looks like any other transport failure: succeed is false and the code is
// -1, not an HTTP status.
TEST_F(HttpsClientTest, PinnedCertificateDecidesTrust) {
    const struct {
        const char* caFile;
        bool succeed;
    } cases[] = {
        {"server.der", true},   // the server's own certificate anchors it
        {"server", true},       // no extension: the whole name
        {"other.der", false},   // an unrelated certificate: refused
        {"missing.der", false}, // no file: not trusted
        {"", false},            // no pin: the system's roots, which lack the test certificate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caFile);
        // A fresh capture for each row ties the log text to that row's pin.
        testing::internal::CaptureStdout();
        Outcome out = getWithPin(c.caFile);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.succeed, c.succeed) << out.error;
        EXPECT_EQ(out.code, c.succeed ? 200 : -1);
        // Converted to a string because comparing two char pointers would compare addresses, not
        // text.
        if (std::string(c.caFile) == "missing.der") {
            EXPECT_NE(log.find("pinned certificate \"missing.der\" is missing"), std::string::npos);
        }
    }
}

} // namespace

namespace {

// The limit is inclusive: 5000 bytes pass at a limit of 5000, and one byte more fails the whole
// transfer instead of giving a shortened body.
TEST_F(HttpClientTest, ABodyPastTheClientsLimitFailsInsteadOfGrowing) {
    HttpClient* client = HttpClient::getInstance();
    const int64_t defaultLimit = client->getMaxResponseBodySize();
    // 128 shifted left by 20 bits is 134217728 bytes, or 128 MiB.
    EXPECT_EQ(defaultLimit, int64_t(128) << 20);
    client->setMaxResponseBodySize(5000);
    const Outcome within = get("/bytes/5000");
    EXPECT_TRUE(within.succeed);
    EXPECT_EQ(within.body.size(), 5000U);
    const Outcome past = get("/bytes/5001");
    EXPECT_FALSE(past.succeed);
    EXPECT_EQ(past.code, -1);
    EXPECT_EQ(past.error, "the response body exceeds the limit of 5000 bytes");
    // The client is a shared instance, so the limit is put back for whatever uses it next.
    client->setMaxResponseBodySize(defaultLimit);
}

} // namespace

namespace {

// The engine's teardown destroys the client; a request still waiting for a worker then runs on
// it, so the client must live until that request has ended too.
TEST_F(HttpClientTest, AClientOutlivesTheRequestsQueuedBeforeItsDestroy) {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    _server.setHandler(
        [&](const kstest::HttpTestServer::Request& r, kstest::HttpTestServer::Response& response) {
            if (r.path != "/gate") return false;
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
            response.body = "through";
            return true;
        });
    const std::filesystem::path dir = kstest::makeTempDir("ks-http-queued");
    // A first client's four transfers hold every worker of the shared pool.
    std::vector<Outcome> outcomes(5);
    for (int i = 0; i < 4; ++i) {
        HttpClient::getInstance()->sendImmediate(
            makeRequest(HttpRequest::Type::GET, _server.url("/gate"), &outcomes[i]));
    }
    ASSERT_TRUE(_server.waitForRequests(4));
    // The pool stays full after this, because the destroyed client's transfers go on waiting at
    // the gate.
    HttpClient::destroyInstance();
    // A second client's request waits in the pool's queue when that client is destroyed.
    const std::string cookieFile = (dir / "cookies.txt").string();
    // Only the second client is given this file name, so the file can appear through that client's
    // destructor alone.
    HttpClient::getInstance()->setCookieFileName(cookieFile);
    HttpClient::getInstance()->sendImmediate(
        makeRequest(HttpRequest::Type::GET, _server.url("/status/200"), &outcomes[4]));
    HttpClient::destroyInstance();
    // Still alive: its destructor (which writes the cookie file) has not run.
    EXPECT_FALSE(std::filesystem::exists(cookieFile));
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    // The fifth request reaches the server although its client was destroyed while it was queued:
    // destroying a client silences the callback but does not remove the request.
    ASSERT_TRUE(_server.waitForRequests(5));
    for (int i = 0; i < 400 && !std::filesystem::exists(cookieFile); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::exists(cookieFile)); // deleted after its transfer
    scheduler().runPostedFunctions();
    // Neither client may call back, even for the transfers that ended with an answer.
    for (const Outcome& out : outcomes) EXPECT_FALSE(out.done);
    std::filesystem::remove_all(dir);
}

// Engines start and end while requests are queued, running and answered; every client is
// deleted once, after its last transfer, and none is used after that (checked under ASan).
TEST_F(HttpClientTest, EnginesEndWithRequestsQueuedRunningAndAnswered) {
    const std::filesystem::path dir = kstest::makeTempDir("ks-http-engines");
    constexpr int ROUNDS = 12;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        // Round 0 uses the application that the fixture has already made.
        if (round > 0) {
            // A new engine: a new current application and scheduler, as a restart makes.
            ks::ApplicationRegistry::getInstance()->releaseAllApplications();
            auto application =
                ks::ApplicationRegistry::getInstance()
                    ->createApplication<kstest::SchedulerOnlyApplication>(0, nullptr);
            // The fixture holds a bare pointer, which must be set anew because the release above
            // ended the application it pointed to.
            _application = dynamic_cast<kstest::SchedulerOnlyApplication*>(application.get());
        }
        HttpClient* client = HttpClient::getInstance();
        // One file for each round, so that every client's deletion can be seen separately.
        client->setCookieFileName((dir / ("cookies-" + std::to_string(round))).string());
        Outcome answered;
        client->sendImmediate(
            makeRequest(HttpRequest::Type::GET, _server.url("/status/200"), &answered));
        ASSERT_TRUE(runPostedUntil([&] { return answered.done; }));
        // Running and queued: more than the four workers, some answered before the end.
        std::vector<Outcome> late(7);
        // Counted after the first answer, so that before + 1 means a request of this round's late
        // group.
        const size_t before = _server.requestCount();
        for (size_t i = 0; i < late.size(); ++i) {
            // The seven requests get delays of 0, 5, 10, 15, 0, 5 and 10, so they end at different
            // times around the destroy.
            const std::string path = "/delay/" + std::to_string(5 * (i % 4));
            client->sendImmediate(makeRequest(HttpRequest::Type::GET, _server.url(path), &late[i]));
        }
        // Even rounds destroy the client once a late request has reached the server; odd rounds do
        // so at once, when all of them may still be queued.
        if (round % 2 == 0) {
            ASSERT_TRUE(_server.waitForRequests(before + 1));
        }
        HttpClient::destroyInstance();
        scheduler().runPostedFunctions();
        // The vector ends with the round while transfers may still be running, so a callback made
        // later would write into dead memory.
        for (const Outcome& out : late) EXPECT_FALSE(out.done);
    }
    ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    // Every client's destructor writes its cookie file once its transfers are over.
    const auto allWritten = [&] {
        for (int round = 0; round < ROUNDS; ++round) {
            if (!std::filesystem::exists(dir / ("cookies-" + std::to_string(round)))) return false;
        }
        return true;
    };
    // Waits up to 1000 times 10 ms, about 10 seconds, for all the clients together.
    for (int i = 0; i < 1000 && !allWritten(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(allWritten());
    // A fresh engine for the fixture's teardown.
    auto application =
        ks::ApplicationRegistry::getInstance()->createApplication<kstest::SchedulerOnlyApplication>(
            0, nullptr);
    _application = dynamic_cast<kstest::SchedulerOnlyApplication*>(application.get());
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

// An answer posted to an engine that then ends without running it (torn down, or ended from
// inside another callback) lets go of its request and response with the dropped function.
TEST_F(HttpClientTest, AnAnswerTheEngineDropsUnrunFreesItsRequest) {
    // A marker for the life of the callback: once it has been moved into the request, the test
    // keeps just a weak pointer, which expires when the last copy of the callback is destroyed.
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> watched = marker;
    auto* request = new HttpRequest();
    request->type = HttpRequest::Type::GET;
    request->url = _server.url("/status/200");
    bool called = false;
    // The marker is moved, not copied; a strong reference left in the test would keep the weak
    // pointer from ever expiring.
    request->callback = [marker = std::move(marker), &called](HttpClient*, HttpResponse*) {
        called = true;
    };
    HttpClient::getInstance()->sendImmediate(request);
    bool posted = false;
    // Waits until the answer is posted, so that the engine ends with a function in its scheduler
    // instead of a transfer still at work.
    for (int i = 0; i < 4000 && !(posted = scheduler().hasPostedFunctions()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(posted);
    // The engine ends with the answer still waiting: its scheduler goes, unrun.
    HttpClient::destroyInstance();
    ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    // Tells a dropped answer from one that ran: the marker would also expire after a normal
    // callback.
    EXPECT_FALSE(called);
    EXPECT_TRUE(watched.expired()); // the request (and its callback) is gone
    auto application =
        ks::ApplicationRegistry::getInstance()->createApplication<kstest::SchedulerOnlyApplication>(
            0, nullptr);
    // Gives the fixture a live application again, since its teardown follows the release above.
    _application = dynamic_cast<kstest::SchedulerOnlyApplication*>(application.get());
}

} // namespace
