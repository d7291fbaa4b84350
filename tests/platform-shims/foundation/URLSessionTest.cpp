/*
 * Runs the URL session shim against a small HTTP server in the same process and checks answers,
 * request contents, errors, cancelling and cookies. A completion arrives on a transfer thread, so
 * the tests hand its values back through a promise or join the transfers before reading them.
 * Requests aim at server paths that give a fixed kind of answer, such as a status, an echo or
 * silence. The remaining tests need no server: they cover cookie parsing, URL splitting and waking
 * a run loop from another thread.
 */
#include "platform-shims/foundation/HTTPCookie.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/foundation/URLSession.h"
#include "tests/support/http/HttpTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// What one completion delivered. The error is null when an answer came, whatever its status, and
// the data is null when the answer had no body.
struct Result {
    std::shared_ptr<ns::Data> data;
    std::shared_ptr<ns::HTTPURLResponse> response;
    ns::ErrorPtr error;
    // Builds the string from pointer and length, so zero bytes inside a body survive. Null data
    // reads as an empty body.
    std::string body() const {
        return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length())
                    : std::string();
    }
};

// Runs one data task and waits (bounded) for its completion.
Result fetch(const std::shared_ptr<ns::URLSession>& session, const ns::URLRequest& request,
             std::shared_ptr<ns::URLSessionDataTask>* started = nullptr) {
    // The promise is shared with the completion, so one that comes after the wait below has given
    // up still finds it alive.
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    auto task = session->dataTaskWithRequest(
        request, [promise](std::shared_ptr<ns::Data> d, std::shared_ptr<ns::HTTPURLResponse> r,
                           ns::ErrorPtr e) {
            // A promise takes one value and throws on a second, so a completion that ran twice
            // would not go unnoticed.
            promise->set_value({d, r, e});
        });
    if (started) *started = task;
    task->resume();
    // The bound turns a lost completion into a test failure instead of a hang. The empty result
    // returned then has no error and no response.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no completion";
        return {};
    }
    return future.get();
}

// The default limit of 10 seconds is shorter than the 20 that fetch waits, so a stalled request
// shows up as a time-out error and not as a missing completion. Caches are bypassed so that the
// answer comes from the server.
ns::URLRequest requestFor(const std::string& url, double timeout = 10.0) {
    return ns::URLRequest(ns::URL::URLWithString(url),
                          ns::URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData,
                          timeout);
}

std::shared_ptr<ns::URLSession> plainSession(std::shared_ptr<ns::URLSessionDelegate> d = nullptr) {
    return ns::URLSession::sessionWithConfiguration(
        ns::URLSessionConfiguration::defaultSessionConfiguration(), std::move(d), nullptr);
}

class URLSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(_server.start()); }
    kstest::HttpTestServer _server;
};

// The query tells the server which fields to send. A-Field is sent twice and comes out once as "1,
// 3", in the place of its first appearance, behind B-Field.
TEST_F(URLSessionTest, AnswersCarryStatusOrderedHeadersAndBody) {
    auto session = plainSession();
    Result ok = fetch(session, requestFor(_server.url("/headers?B-Field=2&A-Field=1&A-Field=3")));
    ASSERT_FALSE(ok.error);
    EXPECT_EQ(ok.response->statusCode(), 200);
    EXPECT_EQ(ok.body(), "headers");
    // Server order kept, a repeated field joined.
    const ns::HTTPHeaderFields& fields = ok.response->allHeaderFields();
    // The server may add fields of its own, so the count is a lower bound and just the first two
    // are compared.
    ASSERT_GE(fields.size(), 2U);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>("B-Field", "2")));
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>("A-Field", "1, 3")));
    EXPECT_EQ(ns::HTTPURLResponse::localizedStringForStatusCode(404), "");

    // An HTTP failure status is still an answer: the error stays null and the body can be read.
    // Callers have to look at the status code themselves.
    Result missing = fetch(session, requestFor(_server.url("/status/404")));
    ASSERT_FALSE(missing.error);
    EXPECT_EQ(missing.response->statusCode(), 404);
    EXPECT_EQ(missing.body(), "status 404");

    Result empty = fetch(session, requestFor(_server.url("/status/204")));
    ASSERT_FALSE(empty.error);
    EXPECT_EQ(empty.response->statusCode(), 204);
    EXPECT_EQ(empty.data, nullptr); // no byte came
}

TEST_F(URLSessionTest, SendsMethodHeadersAndBodyAsSet) {
    auto session = plainSession();
    ns::URLRequest post = requestFor(_server.url("/echo"));
    post.setHTTPMethod("PUT");
    EXPECT_TRUE(post.setValueForHTTPHeaderField("1", "X-One"));
    // The second call replaces the value but keeps the spelling of the first name, so "X-One: 2"
    // goes out once.
    EXPECT_TRUE(post.setValueForHTTPHeaderField("2", "x-one")); // same field, any case
    post.setHTTPBody({'a', 0, 'b'});
    Result r = fetch(session, post);
    ASSERT_FALSE(r.error);
    EXPECT_TRUE(r.body().starts_with("PUT\n"));
    EXPECT_NE(r.body().find("X-One: 2\n"), std::string::npos);
    EXPECT_EQ(r.body().find("X-One: 1"), std::string::npos);
    // The expected text is put together in pieces, because a plain literal would end at the zero
    // byte.
    EXPECT_TRUE(r.body().ends_with(std::string("\n\na") + '\0' + "b"));

    // The body is set on the request but not sent, so the echo ends right after the blank line
    // that closes the headers.
    ns::URLRequest get = requestFor(_server.url("/echo"));
    get.setHTTPBody({'x'});
    Result g = fetch(session, get);
    ASSERT_FALSE(g.error);
    EXPECT_TRUE(g.body().starts_with("GET\n"));
    EXPECT_TRUE(g.body().ends_with("\n\n")); // a GET sends no body
}

// A line break ends a header field on the wire, so the first value would be sent as two fields.
// Breaks in the name, an empty name and a lone carriage return are refused as well. A refusal
// returns false, prints a line and leaves the request unchanged.
TEST_F(URLSessionTest, HeaderFieldsWithLineBreaksAreRefused) {
    ns::URLRequest request = requestFor(_server.url("/echo"));
    const struct {
        const char* name;
        const char* value;
    } refused[] = {{"X-A", "1\r\nX-Forged: 1"}, {"X-A\nX-Forged", "1"}, {"", "1"}, {"X-A", "\r"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(request.setValueForHTTPHeaderField(c.value, c.name));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("URLRequest: refused header field"),
                  std::string::npos);
    }
    EXPECT_TRUE(request.allHTTPHeaderFields().empty());
}

TEST_F(URLSessionTest, TransportFailuresBecomeErrors) {
    auto session = plainSession();
    // A port nobody listens on: take one from a server that has stopped.
    kstest::HttpTestServer closed;
    ASSERT_TRUE(closed.start());
    // The address is read while the server runs, since stopping it is what frees the port.
    const std::string deadUrl = closed.url("/");
    closed.stop();
    Result refused = fetch(session, requestFor(deadUrl));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), ns::URLErrorCannotConnectToHost);
    EXPECT_EQ(refused.error->domain(), ns::URLErrorDomain);
    EXPECT_EQ(refused.response, nullptr);

    // Here the connection is made and then lost, which has a code of its own, apart from a
    // connection that was never accepted.
    Result dropped = fetch(session, requestFor(_server.url("/disconnect")));
    ASSERT_TRUE(dropped.error);
    EXPECT_EQ(dropped.error->code(), ns::URLErrorNetworkConnectionLost);

    // The time limit is for idleness: a silent server fails it.
    Result idle = fetch(session, requestFor(_server.url("/hang"), 0.3));
    ASSERT_TRUE(idle.error);
    EXPECT_EQ(idle.error->code(), ns::URLErrorTimedOut);
    EXPECT_EQ(idle.error->localizedDescription(), "The request timed out.");

    // An unsupported scheme is reported through the completion like the other failures, so a
    // caller needs one error path.
    Result unsupported = fetch(session, requestFor("ftp://127.0.0.1/x"));
    ASSERT_TRUE(unsupported.error);
    EXPECT_EQ(unsupported.error->code(), ns::URLErrorUnsupportedURL);
}

TEST_F(URLSessionTest, CancelEndsTheTransferWithCancelled) {
    auto session = plainSession();
    auto promise = std::make_shared<std::promise<ns::ErrorPtr>>();
    auto task = session->dataTaskWithRequest(
        requestFor(_server.url("/hang")),
        [promise](std::shared_ptr<ns::Data>, std::shared_ptr<ns::HTTPURLResponse>, ns::ErrorPtr e) {
            promise->set_value(e);
        });
    task->resume();
    // Cancelling waits until the server has seen the request, so the test covers a transfer under
    // way and not one that hasn't started.
    ASSERT_TRUE(_server.waitForRequests(1));
    task->cancel();
    // The future may be taken after the completion has run, because the promise keeps its value.
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ns::ErrorPtr error = future.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ns::URLErrorCancelled);
    EXPECT_EQ(error->localizedDescription(), "cancelled");
    // A cancelled task ends in the same state as a finished one, so the error is what tells them
    // apart.
    EXPECT_EQ(task->state(), ns::URLSessionTask::State::Completed);
}

// What the process exit does: every running transfer, one waiting on a silent server included,
// is cancelled and its thread joined before stopAllTransfers returns; later transfers run again.
TEST_F(URLSessionTest, StopAllTransfersCancelsAndJoinsTheRunningOnes) {
    auto session = plainSession();
    std::atomic<int> completed{0};
    // Sized before the transfers start, and each completion writes its own slot, so the vector
    // needs no lock. The counter is shared by the three threads and is atomic for that reason.
    std::vector<ns::ErrorPtr> errors(3);
    std::vector<std::shared_ptr<ns::URLSessionDataTask>> tasks;
    for (size_t i = 0; i < errors.size(); ++i) {
        // The completion refers to locals of this test, which works because stopAllTransfers joins
        // the threads before they go away. The 60 second limit keeps a time-out from ending a
        // transfer first.
        tasks.push_back(session->dataTaskWithRequest(
            requestFor(_server.url("/hang"), 60.0),
            [&, i](std::shared_ptr<ns::Data>, std::shared_ptr<ns::HTTPURLResponse>,
                   ns::ErrorPtr e) {
                errors[i] = e;
                ++completed;
            }));
        tasks.back()->resume();
    }
    ASSERT_TRUE(_server.waitForRequests(3));
    ns::URLSession::stopAllTransfers();
    // Joined: every completion has run on its transfer thread before the call returned.
    EXPECT_EQ(completed.load(), 3);
    for (const ns::ErrorPtr& error : errors) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), ns::URLErrorCancelled);
    }
    // Stopping is not final: the same session has to carry a new request afterwards.
    Result after = fetch(session, requestFor(_server.url("/status/204")));
    EXPECT_FALSE(after.error);
}

// Both cookies belong to the server's host and differ in path, so just "a" may go with a request
// for /cookie. The storage is shared by the process and is emptied first to keep leftovers out.
TEST_F(URLSessionTest, SharedCookiesGoOnlyToMatchingRequests) {
    auto* storage = ns::HTTPCookieStorage::sharedHTTPCookieStorage();
    storage->deleteAllCookies();
    storage->setCookie(ns::HTTPCookie::cookieWithProperties({{ns::HTTPCookieName, "a"},
                                                             {ns::HTTPCookieValue, "1"},
                                                             {ns::HTTPCookiePath, "/cookie"},
                                                             {ns::HTTPCookieDomain, "127.0.0.1"}}));
    storage->setCookie(ns::HTTPCookie::cookieWithProperties({{ns::HTTPCookieName, "b"},
                                                             {ns::HTTPCookieValue, "2"},
                                                             {ns::HTTPCookiePath, "/other"},
                                                             {ns::HTTPCookieDomain, "127.0.0.1"}}));
    auto session = plainSession();
    Result r = fetch(session, requestFor(_server.url("/cookie")));
    // Emptied before the checks, because a failing ASSERT leaves the test at once and would leave
    // the cookies to later tests.
    storage->deleteAllCookies();
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.body(), "a=1");
}

// One field can carry several cookies joined by commas, but the comma inside an Expires date must
// not split it. Of the five pieces three remain: "evil" names a domain the host does not belong
// to, and "bad" has no equals sign.
TEST(HTTPCookieParsing, ReadsSetCookieFieldsForTheRequestHost) {
    auto url = ns::URL::URLWithString("http://www.example.com/a/b?q=1");
    ns::HTTPHeaderFields fields = {
        {"Set-Cookie",
         "s=1, d=2; Domain=example.com; Path=/; Secure, "
         "e=3; Expires=Wed, 21 Oct 2037 07:28:00 GMT, "
         "evil=4; Domain=other.com, bad"},
    };
    auto cookies = ns::HTTPCookie::cookiesWithResponseHeaderFields(fields, *url);
    ASSERT_EQ(cookies.size(), 3U);
    EXPECT_EQ(cookies[0]->name(), "s");
    // Without a Domain the cookie is tied to the exact host, and without a Path it takes the
    // directory of the request, so /a/b gives /a. A given Domain is stored with a leading dot and
    // covers subdomains as well.
    EXPECT_EQ(cookies[0]->domain(), "www.example.com");
    EXPECT_EQ(cookies[0]->path(), "/a");
    EXPECT_TRUE(cookies[0]->isSessionOnly());
    EXPECT_EQ(cookies[1]->domain(), ".example.com");
    EXPECT_TRUE(cookies[1]->isSecure());
    EXPECT_EQ(cookies[2]->name(), "e");
    ASSERT_TRUE(cookies[2]->expiresDate());
    // The expiry is in seconds since 1970. The two times used below, 1.7e9 and 2.2e9, lie before
    // and after it.
    EXPECT_DOUBLE_EQ(*cookies[2]->expiresDate(), 2139722880.0);

    const double now = 1.7e9;
    // The secure cookie matches a subdomain over https but not over http. The cookie tied to its
    // host fails on a subdomain, and its path /a does not cover /ab, since a path matches whole
    // segments and not just a prefix.
    EXPECT_TRUE(cookies[1]->matchesURL(*ns::URL::URLWithString("https://a.example.com/x"), now));
    EXPECT_FALSE(cookies[1]->matchesURL(*ns::URL::URLWithString("http://a.example.com/x"), now));
    EXPECT_FALSE(
        cookies[0]->matchesURL(*ns::URL::URLWithString("http://a.www.example.com/a"), now));
    EXPECT_FALSE(cookies[0]->matchesURL(*ns::URL::URLWithString("http://www.example.com/ab"), now));
    EXPECT_FALSE(cookies[2]->matchesURL(*url, 2.2e9)); // expired
}

// The host is lowercased and loses its user part and IPv6 brackets, and the fragment appears in
// neither path nor query. A port that isn't written is -1, not the default of the scheme. Relative
// text still gives a URL, with an empty host.
TEST(URLParts, SplitsHostPortPathAndQuery) {
    const struct {
        const char* text;
        const char* host;
        int port;
        const char* path;
        const char* query;
    } cases[] = {
        {"http://User@Example.COM:8080/a/b?x=1#f", "example.com", 8080, "/a/b", "x=1"},
        {"https://[::1]:443/", "::1", 443, "/", ""},
        {"http://host", "host", -1, "", ""},
        {"relative/path?q", "", -1, "relative/path", "q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = ns::URL::URLWithString(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
    }
}

TEST(RunLoopWorker, SleepsUntilWokenFromAnotherThread) {
    std::atomic<bool> done{false};
    std::shared_ptr<ns::RunLoop> loop;
    std::atomic<bool> ready{false};
    std::atomic<bool> sawDone{false};
    std::thread worker([&] {
        loop = ns::RunLoop::retainCurrentRunLoop(); // the waker keeps it past the thread's end
        // Set after the loop has been stored. The main thread reads the loop once it has seen this
        // flag, so it finds the pointer complete.
        ready = true;
        // The flag is checked again after each return, so the worker doesn't rely on why runUntil
        // came back. With the largest possible limit, time alone won't end the wait.
        while (!done.load()) {
            ns::RunLoop::currentRunLoop()->runUntil(ns::DefaultRunLoopMode, ~0ULL,
                                                    [&] { return done.load(); });
        }
        sawDone = done.load();
    });
    while (!ready.load()) std::this_thread::yield();
    // The flag must be set before the wake-up. The other way round, the worker could wake, find it
    // still false and go back to sleep with no further wake-up coming.
    done = true;
    loop->wakeUp();
    // A lost wake-up leaves the worker asleep for ever: the test's time-out names it.
    worker.join();
    EXPECT_TRUE(sawDone.load()); // it left its loop because it was woken to see the flag
}

} // namespace
