/*
 * Runs HttpAsynConnection transfers against a local server and checks the fields they leave
 * behind. The helper completes one request on a worker thread's run loop and returns the finished
 * connection, which the test then reads from its own thread. A bad HTTP status shows up in
 * responseError, a broken connection in connError.
 */
#include "kestrel/network/HttpAsynConnection.h"
#include "platform-shims/foundation/RunLoop.h"
#include "tests/support/http/HttpTestServer.h"

#include <gtest/gtest.h>

namespace {

// Starts a connection on this (non-main) thread's run loop and waits for its finish flag.
std::shared_ptr<ks::network::HttpAsynConnection> transfer(const std::string& url) {
    std::shared_ptr<ks::network::HttpAsynConnection> connection;
    // Capturing by reference is sound because the join below ends the thread before the locals go.
    // The join also makes the worker's writes visible to the caller.
    std::thread worker([&] {
        connection = std::make_shared<ks::network::HttpAsynConnection>();
        connection->setSrcURL(url);
        connection->startRequest(ns::URLRequest(ns::URL::URLWithString(url)));
        // The flag is tested again after each run of the loop, so a run that comes back early does
        // not end the wait.
        while (!connection->finish()) {
            ns::RunLoop::currentRunLoop()->runUntil(ns::DefaultRunLoopMode, ~0ULL,
                                                    [&] { return connection->finish(); });
        }
    });
    worker.join();
    return connection;
}

TEST(HttpAsynConnection, FillsStatusBodyAndErrorsByStatus) {
    kstest::HttpTestServer server;
    ASSERT_TRUE(server.start());
    const struct {
        const char* path;
        int64_t code;
        const char* statusString;
        // Expected getDataTime(): 1 for the answers with a body, 0 for the 204, which has none.
        int64_t deliveries;
        const char* body;
        bool responseError;
    } cases[] = {
        {"/status/200", 200, "OK", 1, "status 200", false},
        {"/status/204", 204, "", 0, "", false},
        {"/status/404", 404, "", 1, "status 404", true},
        {"/status/302?x", 302, "", 1, "status 302", true}, // no Location: not followed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto connection = transfer(server.url(c.path));
        EXPECT_EQ(connection->connError(), nullptr);
        EXPECT_EQ(connection->responseCode(), c.code);
        EXPECT_EQ(connection->statusString(), c.statusString);
        EXPECT_EQ(connection->getDataTime(), c.deliveries);
        EXPECT_EQ(std::string(connection->responseData().begin(), connection->responseData().end()),
                  c.body);
        EXPECT_FALSE(connection->responseHeader().empty());
        if (c.responseError) {
            ASSERT_TRUE(connection->responseError());
            EXPECT_EQ(connection->responseError()->domain(), "KSBackendDomain");
            // The error repeats the HTTP status as its code, so 404 gives code 404. The unfollowed
            // 302 counts as an error too, the 204 does not.
            EXPECT_EQ(connection->responseError()->code(), c.code);
            EXPECT_EQ(connection->responseError()->localizedDescription(),
                      "Bad HTTP Response Code");
        } else {
            EXPECT_EQ(connection->responseError(), nullptr);
        }
    }
    // The server drops the connection without an answer, so no status exists and the code stays 0.
    auto failed = transfer(server.url("/disconnect"));
    ASSERT_TRUE(failed->connError());
    EXPECT_EQ(failed->responseCode(), 0);
}

} // namespace
