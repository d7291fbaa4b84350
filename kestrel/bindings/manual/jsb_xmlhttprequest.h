#pragma once

#include "kestrel/foundation/Data.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace se {
class Object;
} // namespace se

namespace ks {
class Scheduler;
namespace network {
class HttpClient;
class HttpRequest;
class HttpResponse;
class HttpTransferCancel;
} // namespace network
} // namespace ks

// The native side of the script class XMLHttpRequest: request state, sending through the HTTP
// client, the answer's parsing, and its events in their fixed order. Main thread only.
class XMLHttpRequest final : public ks::RefCounted {
public:
    enum class ResponseType : uint8_t { STRING = 0, ARRAY_BUFFER, BLOB, DOCUMENT, JSON };
    enum class ReadyState : uint8_t { UNSENT = 0, OPENED = 1, DONE = 4 };

    XMLHttpRequest();
    ~XMLHttpRequest() override;

    bool open(const std::string& method, const std::string& url);
    void setRequestHeader(const std::string& key, const std::string& value);
    void setBody(const unsigned char* bytes, size_t length);
    void send();
    void send(const ks::Data& data);
    void abort();

    std::string getResponseHeader(const std::string& key) const;
    std::string getAllResponseHeaders() const;
    std::string getMimeType() const;

    // The request callback of one send; answers of an earlier send are not passed here.
    void handleResponse(ks::network::HttpClient* client, ks::network::HttpResponse* response);
    void parseHeaderLine(const std::string& line);

    // The reason phrase of a status code, empty when the table has none (63 rows).
    static const char* statusTextFor(int code);
    // The script requests sent and not ended yet (between onloadstart and onloadend): the
    // headless runner tells from it whether a game still waits for an answer.
    static uint32_t scriptRequestsInFlight();

    // Handlers, in this order; each may be empty.
    std::function<void()> onloadstart;
    std::function<void()> onload;
    std::function<void()> onloadend;
    std::function<void()> onreadystatechange;
    std::function<void()> onabort;
    std::function<void()> onerror;
    std::function<void()> ontimeout;

    ReadyState getReadyState() const { return _readyState; }
    uint16_t getStatus() const { return _status; }
    const std::string& getStatusText() const { return _statusText; }
    const std::string& getResponseText() const { return _responseText; }
    const ks::Data& getResponseData() const { return _responseData; }
    ResponseType getResponseType() const { return _responseType; }
    void setResponseType(ResponseType type) { _responseType = type; }
    uint32_t getTimeout() const { return _timeout; }
    // What the script's timeout property reads: the value it set, or before any set the
    // transfer's limit in milliseconds (10000).
    uint32_t getTimeoutForScript() const;
    // Milliseconds; the transfer's own idle limit becomes timeout / 1000 + 2 seconds (0, no
    // time-out, keeps the default limit).
    void setTimeout(uint32_t milliseconds);
    // The transfer's idle limit in seconds (10 before any setTimeout).
    float getRequestTimeout() const;
    void overrideMimeType(const std::string& type) { _overrideMimeType = type; }
    const std::string& getMethod() const { return _method; }
    const std::string& getUrl() const { return _url; }
    // The request the next send copies (tests read its type, headers and body).
    const ks::network::HttpRequest& getRequestTemplate() const { return *_request; }

private:
    void sendRequest();
    void onTimeout();
    // Gives the outstanding transfer up: its worker is freed and its answer is not taken.
    void cancelTransfer();
    static void raise(const std::function<void()>& handler);

    std::shared_ptr<ks::Scheduler> _scheduler;
    std::unordered_map<std::string, std::string> _responseHeaders;
    std::unordered_map<std::string, std::string> _requestHeaders;
    std::string _url;
    std::string _method;
    std::string _responseText;
    std::string _statusText;
    std::string _overrideMimeType;
    ks::Data _responseData;
    // What every send copies into a request record of its own: a sent record belongs to the
    // client's transfer, so open and later sends never touch one a worker may still read.
    ks::IntrusivePtr<ks::network::HttpRequest> _request;
    // Replaced at every send and dropped by abort: an answer whose token is not the current one
    // is not this object's any more.
    std::shared_ptr<int> _sendToken;
    std::shared_ptr<ks::network::HttpTransferCancel> _transfer; // of the outstanding send
    uint32_t _timeout{0};
    bool _timeoutSet{false};
    uint32_t _abortCount{0}; // lets a time-out see that its handler aborted
    uint16_t _status{0};
    ResponseType _responseType{ResponseType::STRING};
    ReadyState _readyState{ReadyState::UNSENT};
    bool _errorOccurred{false};
    bool _isAborted{false};
    bool _isLoadStart{false};
    bool _isLoadEnd{false};
    bool _isTimeout{false};
    bool _isSending{false};
};

// The script class XMLHttpRequest, on "jsb".
// A register callback of the script engine start: makes "jsb" when absent.
bool register_all_xmlhttprequest(se::Object* global);
