#pragma once

#include "platform-shims/foundation/URLSession.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ks::network {

// One HTTP transfer over the URL-loading layer, with optional certificate pinning. Created and
// started on a client worker; the completion and challenges run on the session's queue. The
// finish flag hands over: everything else is written before it is set and read after.
class HttpAsynConnection final : public ns::URLSessionDelegate,
                                 public std::enable_shared_from_this<HttpAsynConnection> {
public:
    HttpAsynConnection() = default;
    ~HttpAsynConnection() override;

    // Starts the transfer and returns at once. The run loop of the calling thread is woken when
    // the finish flag is set.
    void startRequest(const ns::URLRequest& request);
    // Stops a started transfer; its completion still comes, with a cancellation error.
    void cancel();
    // True when the server is trusted with the pinned certificate as the only anchor.
    bool shouldTrustProtectionSpace(const ns::URLProtectionSpace& space) const;

    void URLSessionDidReceiveChallenge(ns::URLSession* session,
                                       const ns::URLAuthenticationChallenge& challenge,
                                       const ns::ChallengeCompletionHandler& handler) override;

    bool finish() const { return _finish.load(std::memory_order_acquire); }
    const std::string& srcURL() const { return _srcURL; }
    void setSrcURL(std::string url) { _srcURL = std::move(url); }
    // The pinned certificate's name without ".der", or none (the system's checks apply).
    const std::optional<std::string>& sslFile() const { return _sslFile; }
    void setSslFile(std::optional<std::string> name) { _sslFile = std::move(name); }
    // The most bytes of the answer's body kept; past it the request fails.
    void setMaxBodyBytes(int64_t bytes) { _maxBodyBytes = bytes; }
    const ns::HTTPHeaderFields& responseHeader() const { return _responseHeader; }
    const std::vector<uint8_t>& responseData() const { return _responseData; }
    int64_t getDataTime() const { return _getDataTime; }
    int64_t responseCode() const { return _responseCode; }
    const std::string& statusString() const { return _statusString; }
    const ns::ErrorPtr& responseError() const { return _responseError; }
    const ns::ErrorPtr& connError() const { return _connError; }

private:
    void complete(const std::shared_ptr<ns::Data>& data,
                  const std::shared_ptr<ns::HTTPURLResponse>& response, const ns::ErrorPtr& error);

    std::shared_ptr<ns::URLSession> _session;
    std::atomic<bool> _finish{false};
    std::string _srcURL;
    std::optional<std::string> _sslFile;
    int64_t _maxBodyBytes{ns::URLSessionConfiguration::DEFAULT_MAXIMUM_BODY_BYTES};
    ns::HTTPHeaderFields _responseHeader;
    std::vector<uint8_t> _responseData;
    int64_t _getDataTime{0};
    int64_t _responseCode{0};
    std::string _statusString;
    ns::ErrorPtr _responseError;
    ns::ErrorPtr _connError;
    std::shared_ptr<ns::URLSessionDataTask> _task;
};

} // namespace ks::network
