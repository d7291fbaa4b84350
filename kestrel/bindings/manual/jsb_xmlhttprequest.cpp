/*
 * Implements the script class jsb.XMLHttpRequest on top of the native HTTP client. Script calls
 * pass through generated V8 entry points to the XMLHttpRequest_ functions, which check arguments
 * and forward to the native object. A send copies the prepared request for the client and starts
 * an optional timer; then the answer, the timer or an abort ends it and raises the stored
 * handlers. A per-send token keeps answers of cancelled sends away from the object. From
 * onloadstart to onloadend the script object is rooted, so open, send and the events form one
 * chain that must end in onloadend.
 */
#include "kestrel/bindings/manual/jsb_xmlhttprequest.h"

#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/manual/detail/XhrHeaderLine.h"
#include "kestrel/bindings/manual/jsb_global_report.h"
#include "kestrel/bindings/manual/jsb_global_text_codec.h"
#include "kestrel/bindings/manual/jsb_namespace.h"
#include "kestrel/core/platform/MainThreadScheduler.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/Scheduler.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/network/HttpClient.h"
#include "kestrel/network/HttpRequest.h"
#include "kestrel/network/HttpResponse.h"

#include <cctype>
#include <unordered_map>

using ks::network::HttpClient;
using ks::network::HttpRequest;
using ks::network::HttpResponse;

namespace {

// Passed along with the object as the target when the time-out timer is scheduled; removal goes by
// target, so every timer of the object goes at once.
constexpr const char* TIMER_KEY = "XMLHttpRequest";

// Reason phrases for answers whose status line brings none. The table is built on the first call
// and shared from then on.
const std::unordered_map<int, const char*>& statusTexts() {
    static const std::unordered_map<int, const char*> table = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "Request-URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Requested Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {444, "Connection Closed Without Response"},
        {451, "Unavailable For Legal Reasons"},
        {499, "Client Closed Request"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
        {599, "Network Connect Timeout Error"},
    };
    return table;
}

// Compares the method with its all-lower and all-upper spelling and nothing between: "get" and
// "GET" match, while "Get" falls through to UNKNOWN.
HttpRequest::Type typeForMethod(const std::string& method) {
    static const struct {
        const char* lower;
        const char* upper;
        HttpRequest::Type type;
    } methods[] = {
        {"get", "GET", HttpRequest::Type::GET},    {"post", "POST", HttpRequest::Type::POST},
        {"put", "PUT", HttpRequest::Type::PUT},    {"delete", "DELETE", HttpRequest::Type::DELETE},
        {"head", "HEAD", HttpRequest::Type::HEAD}, {"patch", "PATCH", HttpRequest::Type::PATCH},
    };
    for (const auto& m : methods) {
        if (method == m.lower || method == m.upper) return m.type;
    }
    return HttpRequest::Type::UNKNOWN;
}

// The cast to unsigned char is required: std::tolower is undefined for negative values other than
// EOF, which a plain char above 127 can be.
std::string toLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// --- XMLHttpRequest -------------------------------------------------------------------------

const char* XMLHttpRequest::statusTextFor(int code) {
    // An unknown code gives an empty text, never null, so a caller can look at the first character
    // without a null check.
    const auto it = statusTexts().find(code);
    return it == statusTexts().end() ? "" : it->second;
}

// The scheduler may be gone, so _scheduler can be null and each use tests it. Without it no script
// timer runs, and the transfer's own limit is what ends a slow request. That limit is 10 s until
// setTimeout changes it.
XMLHttpRequest::XMLHttpRequest() : _request(new HttpRequest()) {
    _scheduler = ks::mainThreadScheduler().lock();
    _request->type = HttpRequest::Type::UNKNOWN;
    _request->timeout = 10.0f;
}

// The timer's closure holds a bare pointer to this object, so the timer has to go before the
// object does.
XMLHttpRequest::~XMLHttpRequest() {
    if (_scheduler) _scheduler->unscheduleAllForTarget(this);
    cancelTransfer(); // an answer still on its way finds nobody
}

// Tells the running transfer to stop, then drops the token. The second part is what silences the
// answer: the callback holds the token weakly, and once it is reset the callback can't lock it and
// leaves the object alone. Calling this with nothing outstanding does nothing.
void XMLHttpRequest::cancelTransfer() {
    if (_transfer) _transfer->cancel();
    _transfer.reset();
    _sendToken.reset();
}

// An empty std::function throws when called, and handlers are empty before they are set and after
// the script object was finalized.
void XMLHttpRequest::raise(const std::function<void()>& handler) {
    if (handler) handler();
}

// Accepts a request just in the UNSENT state, which a time-out and an abort restore; in another
// state it changes nothing and returns false. The method text is kept beside the mapped type
// because setBody compares the text.
bool XMLHttpRequest::open(const std::string& method, const std::string& url) {
    KS_CHECK_MAIN_THREAD("XMLHttpRequest::open");
    if (_readyState != ReadyState::UNSENT) return false;
    _method = method;
    _url = url;
    _request->type = typeForMethod(method);
    _request->url = url;
    _status = 0;
    _isAborted = false;
    _isTimeout = false;
    _readyState = ReadyState::OPENED;
    // Raised after all fields are set, so a handler that calls setRequestHeader or send already
    // works on the opened request.
    raise(onreadystatechange);
    return true;
}

// Setting the same key again joins the values with a comma: "a" followed by "b" is sent as "a,b".
void XMLHttpRequest::setRequestHeader(const std::string& key, const std::string& value) {
    KS_CHECK_MAIN_THREAD("XMLHttpRequest::setRequestHeader");
    const auto it = _requestHeaders.find(key);
    if (it != _requestHeaders.end()) {
        it->second += "," + value;
    } else {
        _requestHeaders.emplace(key, value);
    }
}

// Stores the body for the next send, and just for methods that carry one; for a GET or DELETE it
// is dropped without a report. It relies on the method stored by open, so open must come first. An
// empty or null body leaves the stored data as it is.
void XMLHttpRequest::setBody(const unsigned char* bytes, size_t length) {
    if (length == 0 || bytes == nullptr) return;
    static const char* const withBody[] = {"post", "POST", "put", "PUT", "patch", "PATCH"};
    for (const char* method : withBody) {
        if (_method == method) {
            _request->requestData.assign(bytes, bytes + length);
            return;
        }
    }
}

void XMLHttpRequest::send() { sendRequest(); }

// The bytes are copied into the request by setBody, so the caller's data may go away once this
// returns.
void XMLHttpRequest::send(const ks::Data& data) {
    setBody(data.getBytes(), data.getSize());
    sendRequest();
}

// Takes effect with the next send, since a running transfer has its own copy of the limit and its
// timer is already scheduled. For 5000 ms the script's timer fires at 5 s and the transfer's limit
// becomes 7 s; for 0 there is no timer and the limit is 10 s.
void XMLHttpRequest::setTimeout(uint32_t milliseconds) {
    KS_CHECK_MAIN_THREAD("XMLHttpRequest::setTimeout");
    _timeout = milliseconds;
    _timeoutSet = true;
    // The script's timer ends the transfer; the transfer's own limit only backs it up. Without
    // a time-out a 2 s limit would fail every answer slower than that.
    _request->timeout =
        milliseconds == 0 ? 10.0f : static_cast<float>(milliseconds) / 1000.0f + 2.0f;
}

// Gives back the value the script set, not the longer transfer limit: 5000 reads as 5000 although
// the transfer has 7 s. Before any set it reports the default limit, 10000.
uint32_t XMLHttpRequest::getTimeoutForScript() const {
    return _timeoutSet ? _timeout : static_cast<uint32_t>(_request->timeout * 1000.0f);
}

float XMLHttpRequest::getRequestTimeout() const { return _request->timeout; }

void XMLHttpRequest::sendRequest() {
    KS_CHECK_MAIN_THREAD("XMLHttpRequest::send");
    // One object runs one transfer at a time. The flag is cleared when an answer is handled, at a
    // time-out and at an abort.
    if (_isSending) {
        // Its events would unroot the script object while the first transfer still runs.
        SE_REPORT_LINE(
            "XMLHttpRequest: send ignored, the previous request of this object is "
            "still outstanding");
        return;
    }
    // Left over from an earlier time-out, this flag would make handleResponse drop the new answer.
    _isTimeout = false;
    _isSending = true;
    // The interval is in seconds, so 1500 ms becomes 1.5. Scheduling with this object as the
    // target lets handleResponse, abort and the destructor remove the timer without keeping a
    // handle.
    if (_timeout != 0 && _scheduler) {
        _scheduler->schedule([this](float) { onTimeout(); }, this,
                             static_cast<float>(_timeout) / 1000.0f, 0, 0.0f, false, TIMER_KEY);
    }
    // The list is rebuilt from the map on each send; without the clear, a second send would carry
    // every header twice.
    if (!_requestHeaders.empty()) {
        _request->headers.clear();
        for (const auto& [key, value] : _requestHeaders)
            _request->headers.push_back(key + ": " + value);
    }
    // A record of this send's own, handed over to the client.
    auto* sent = new HttpRequest();
    // The fields are copied one by one, so later changes to _request through open, setBody or
    // setTimeout don't reach a transfer that is already running.
    sent->type = _request->type;
    sent->url = _request->url;
    sent->requestData = _request->requestData;
    sent->headers = _request->headers;
    sent->timeout = _request->timeout;
    // The token's identity matters, not its value. Each send makes a new one, which also expires
    // the token of the send before.
    _sendToken = std::make_shared<int>(0);
    _transfer = std::make_shared<ks::network::HttpTransferCancel>();
    sent->cancelToken = _transfer;
    // The closure keeps the token weakly, so it doesn't prolong the token's life. It must lock the
    // token before it touches this object: when the lock fails the object may be destroyed, and
    // the && then stops before _sendToken is read.
    sent->callback = [this, token = std::weak_ptr<int>(_sendToken)](HttpClient* client,
                                                                    HttpResponse* response) {
        const std::shared_ptr<int> current = token.lock();
        if (current && current == _sendToken) handleResponse(client, response);
    };
    // From here on the record belongs to the client and is not used again in this method.
    HttpClient::getInstance()->sendImmediate(sent);
    // The script object's onloadstart closure roots it, so it survives until the answer even when
    // the script keeps no reference of its own.
    raise(onloadstart);
    _isLoadStart = true;
}

void XMLHttpRequest::onTimeout() {
    // The transfer ends with its time-out: its worker takes the next request now, and the
    // request ends here, onloadend right after ontimeout.
    cancelTransfer();
    // A counter is compared rather than _isAborted, because a handler may abort and then open and
    // send again, and open clears that flag. The changed count still shows the abort, and the new
    // request's state is left alone.
    const uint32_t aborts = _abortCount;
    raise(ontimeout);
    if (_abortCount != aborts) return; // the handler aborted: that raised onloadend
    // State is reset before onloadend is raised, so that handler already finds an object that open
    // and send accept again.
    _isSending = false;
    _isTimeout = true;
    _readyState = ReadyState::UNSENT;
    _isLoadEnd = true;
    raise(onloadend);
}

// Does nothing before the first send. The transfer is cancelled ahead of the events, so no answer
// can come in between them. The order is onreadystatechange (unless the state was DONE already),
// onabort, onloadend.
void XMLHttpRequest::abort() {
    KS_CHECK_MAIN_THREAD("XMLHttpRequest::abort");
    if (!_isLoadStart) return;
    cancelTransfer(); // the outstanding answer is dropped and its worker freed
    ++_abortCount;
    _isAborted = true;
    _isSending = false;
    if (_readyState != ReadyState::DONE) {
        _readyState = ReadyState::DONE;
        raise(onreadystatechange);
    }
    if (_scheduler) _scheduler->unscheduleAllForTarget(this);
    raise(onabort);
    _isLoadEnd = true;
    raise(onloadend);
    // Set after the last event: the handlers above still read DONE, and open is refused until they
    // have returned.
    _readyState = ReadyState::UNSENT;
}

// Ends a send with the client's answer. The timer is removed first, so it can't fire for a
// finished request. The response is read during this call and what the script needs is copied into
// the object.
void XMLHttpRequest::handleResponse(HttpClient* /*client*/, HttpResponse* response) {
    if (_scheduler) _scheduler->unscheduleAllForTarget(this);
    _isSending = false;
    // The transfer has finished, so its cancel handle is let go without being used.
    _transfer.reset();
    // A timed-out request ended with its time-out (onloadend included).
    if (_isTimeout) return;
    // An answer is taken just by a request that is still open; an aborted one has already raised
    // its closing events.
    if (_isAborted || _readyState == ReadyState::UNSENT) return;
    _responseText.clear();
    _responseData.clear();
    // Both conditions are needed: a failed transfer without a status code is a network error and
    // ends with onerror and onloadend. A 404 has a code, so it continues below and ends in onload
    // with status 404, whatever the succeed flag says.
    if (!response->succeed && (response->responseCode == -1 || response->responseCode == 0)) {
        _errorOccurred = true;
        _status = 0;
        _statusText.clear();
        raise(onerror);
        _isLoadEnd = true;
        raise(onloadend);
        return;
    }
    const std::string header(response->responseHeader.begin(), response->responseHeader.end());
    size_t start = 0;
    // Cuts the header block into lines, each with its newline. For "A: 1\r\nB: 2" the first
    // newline is at 5, so the first piece is 6 characters long and start moves to 6. The rest has
    // no newline, is passed on whole, and the break ends the loop, since start would not move any
    // more.
    while (start < header.size()) {
        const size_t newline = header.find('\n', start);
        if (newline == std::string::npos) {
            parseHeaderLine(header.substr(start));
            break;
        }
        parseHeaderLine(header.substr(start, newline - start + 1));
        start = newline + 1;
    }
    // The response type at the moment of arrival decides where the body goes: text for STRING and
    // JSON, bytes for the others. The other store stays empty, so the script has to choose the
    // type before the answer comes.
    if (_responseType == ResponseType::STRING || _responseType == ResponseType::JSON) {
        _responseText.append(response->responseData.data(), response->responseData.size());
    } else if (response->responseData.size() > UINT32_MAX) {
        // The byte store takes a 32-bit length. A larger body is reported and left out, while the
        // status and the load events still follow.
        SE_REPORT_LINE("XMLHttpRequest: a response of %zu bytes does not fit a buffer",
                       response->responseData.size());
    } else {
        _responseData.copy(reinterpret_cast<const unsigned char*>(response->responseData.data()),
                           static_cast<uint32_t>(response->responseData.size()));
    }
    // Status, headers and body are all in place before the first event, because a handler may read
    // any of them at once.
    _status = static_cast<uint16_t>(response->responseCode);
    // The state goes from OPENED straight to DONE, so a normal answer raises onreadystatechange
    // once.
    if (_readyState != ReadyState::DONE) {
        _readyState = ReadyState::DONE;
        raise(onreadystatechange);
    }
    raise(onload);
    _isLoadEnd = true;
    raise(onloadend);
}

// Files one line by the kind the parser gives it. A field that comes again replaces the earlier
// value, and a line that is neither field nor status is skipped.
void XMLHttpRequest::parseHeaderLine(const std::string& line) {
    using jsb_xhr_detail::HeaderLine;
    const HeaderLine parsed = jsb_xhr_detail::parseHeaderLine(line);
    if (parsed.kind == HeaderLine::Kind::FIELD) {
        _responseHeaders[parsed.name] = parsed.value;
        return;
    }
    if (parsed.kind != HeaderLine::Kind::STATUS) return;
    _statusText = parsed.phrase;
    // A status line may carry a code and no phrase, as with "HTTP/1.1 404"; the table then
    // supplies "Not Found". A code missing from the table leaves the text empty.
    if (_statusText.empty()) {
        const char* text = statusTextFor(parsed.code);
        if (*text != '\0') {
            _statusText = text;
        } else {
            KS_LOG_DEBUG("XMLHTTPRequest invalid response code %d", parsed.code);
        }
    }
}

// The asked name is lower-cased before the lookup, so "Content-Type" and "content-type" find the
// same entry. A missing field reads as an empty text, just like a field with an empty value.
std::string XMLHttpRequest::getResponseHeader(const std::string& key) const {
    const auto it = _responseHeaders.find(toLower(key));
    return it == _responseHeaders.end() ? std::string() : it->second;
}

std::string XMLHttpRequest::getAllResponseHeaders() const {
    std::string text;
    for (const auto& [key, value] : _responseHeaders) text += key + ": " + value + "\n";
    return text;
}

// An overriding type wins over the answer's own Content-Type, which is returned whole with any
// parameters such as a charset. With neither, the result is "text".
std::string XMLHttpRequest::getMimeType() const {
    if (!_overrideMimeType.empty()) return _overrideMimeType;
    std::string contentType = getResponseHeader("Content-Type");
    return contentType.empty() ? "text" : contentType;
}

// --- Script class -----------------------------------------------------------------------------

namespace {

// Set at the end of registration and handed to the constructor adapter for each new script object.
se::Class* gXMLHttpRequestClass = nullptr;

// Needs at least one argument after the format, because an empty list would leave a stray comma.
// That is why fixed messages are passed as "%s" plus the text.
#define XHR_ARG_ERROR(format, ...) SE_REPORT_ERROR(__FILE__, format, __VA_ARGS__)
#define XHR_REPORT(function, ...) JSB_REPORT_AT(__FILE__, function, __VA_ARGS__)

// Null when the call has no this object or that object holds no native request; the callers test
// for it.
XMLHttpRequest* nativeOf(se::State& s) {
    return s.thisObject() ? s.thisObject()->getTypedPrivateData<XMLHttpRequest>() : nullptr;
}

// The two text arguments of open and setRequestHeader; a missing or unreadable one is refused
// with the caller's texts.
bool readTwoTexts(const se::ValueVector& args, const char* function, const char* firstRefused,
                  const char* secondRefused, std::string* first, std::string* second) {
    // Arguments beyond the second are ignored. When the second one is refused, the first output
    // has already been written, so callers use neither after a false.
    if (args.size() < 2) {
        XHR_ARG_ERROR("wrong number of arguments: %d, was expecting >=2",
                      static_cast<int>(args.size()));
        return false;
    }
    if (!jsb_global_detail::readText(args[0], first)) {
        XHR_REPORT(function, "%s", firstRefused);
        return false;
    }
    if (!jsb_global_detail::readText(args[1], second)) {
        XHR_REPORT(function, "%s", secondRefused);
        return false;
    }
    return true;
}

// Counts the script objects rooted for a running request: the onloadstart closure raises it and
// the onloadend closure lowers it.
uint32_t gScriptRequestsInFlight = 0; // main thread

// Hands a new script object (or null when none was made) to the script, dropping our reference.
void setObjectOrNull(se::Value& rval, se::Object* object) {
    if (object == nullptr) {
        rval.setNull();
        return;
    }
    rval.setObject(object);
    object->decRef();
}

// Calls the script object's handler property `name` with the object as this, when it is a
// function; its result and any failure are ignored.
void callHandler(const se::Value& object, const char* name) {
    // Events also come from the timer and the client's callback, not just from within a script
    // call, so the scope for V8 handles is opened here.
    se::HandleScopeGuard scope;
    if (!object.isObject()) return;
    se::Value handler;
    // The property is looked up at each event, so the script may set, replace or remove a handler
    // at any time, even after send.
    if (!object.toObject()->getProperty(name, &handler)) return;
    if (!handler.isObject() || !handler.toObject()->isFunction()) return;
    se::ValueVector args;
    handler.toObject()->call(args, object.toObject());
}

} // namespace

uint32_t XMLHttpRequest::scriptRequestsInFlight() { return gScriptRequestsInFlight; }

namespace {

bool XMLHttpRequest_constructor(se::State& s) {
    auto* request = new XMLHttpRequest();
    se::Object* self = s.thisObject();
    // The private object holds the native request by an intrusive pointer, which ties the
    // request's life to the script object.
    self->setPrivateObject(new se::KSIntrusivePtrPrivateObject<XMLHttpRequest>(request));
    const se::Value thiz(self);
    // Each closure holds the script object unrooted: the native object lives inside it.
    request->onloadstart = [thiz, rooted = se::Value(self)] {
        // Root and count go together, and the test keeps an object that is already rooted from
        // being counted twice.
        if (!rooted.toObject()->isRooted()) ++gScriptRequestsInFlight;
        rooted.toObject()->root(); // kept alive until onloadend
        callHandler(thiz, "onloadstart");
    };
    request->onload = [thiz, other = se::Value(self)] { callHandler(thiz, "onload"); };
    request->onreadystatechange = [thiz, other = se::Value(self)] {
        callHandler(thiz, "onreadystatechange");
    };
    request->onabort = [thiz, other = se::Value(self)] { callHandler(thiz, "onabort"); };
    request->onerror = [thiz, other = se::Value(self)] { callHandler(thiz, "onerror"); };
    request->ontimeout = [thiz, other = se::Value(self)] { callHandler(thiz, "ontimeout"); };
    request->onloadend = [thiz, rooted = se::Value(self)] {
        // The handler runs before the unroot, since the object could otherwise be collected while
        // its own handler still runs.
        callHandler(thiz, "onloadend");
        // onloadend can come without a root, for example when a finished request is aborted. The
        // test then keeps both the root and the counter from being given back twice.
        if (rooted.toObject()->isRooted()) {
            rooted.toObject()->unroot();
            if (gScriptRequestsInFlight > 0) --gScriptRequestsInFlight;
        }
    };
    return true;
}

// The closures refer to the script object that is going away. Clearing them makes raise do
// nothing, should the native request live on or still raise an event.
bool XMLHttpRequest_finalize(se::State& s) {
    if (XMLHttpRequest* request = nativeOf(s)) {
        request->onloadstart = nullptr;
        request->onload = nullptr;
        request->onloadend = nullptr;
        request->onreadystatechange = nullptr;
        request->onabort = nullptr;
        request->onerror = nullptr;
        request->ontimeout = nullptr;
    }
    return true;
}

bool XMLHttpRequest_open(se::State& s) {
    const se::ValueVector& args = s.args();
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    std::string method;
    std::string url;
    if (!readTwoTexts(args, "XMLHttpRequest_open", "args[0] isn't a string.",
                      "args[1] isn't a string.", &method, &url)) {
        return false;
    }
    // A refused open is no script error: the call succeeds and the script receives false.
    s.rval().setBoolean(request->open(method, url));
    return true;
}

bool XMLHttpRequest_abort(se::State& s) {
    if (XMLHttpRequest* request = nativeOf(s)) request->abort();
    return true;
}

bool XMLHttpRequest_send(se::State& s) {
    const se::ValueVector& args = s.args();
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    // send(), send(null) and send(undefined) all mean no new body.
    if (args.empty() || args[0].isNullOrUndefined()) {
        request->send();
        return true;
    }
    const se::Value& body = args[0];
    if (body.isString()) {
        std::string text = body.toString();
        jsb_replace_lone_surrogates(text); // sent as UTF-8, as the web's send does
        // The length is in bytes of the UTF-8 text, not characters: "é" counts as 2. For a method
        // without a body setBody ignores it and the request still goes out.
        request->setBody(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        request->send();
        return true;
    }
    // These values have no object behind them and must be refused before toObject below. A BigInt
    // is the one reported as "UNKNOWN".
    if (body.isBoolean() || body.isNumber() || body.isBigInt()) {
        XHR_ARG_ERROR("args[0] type: %s isn't supported!", body.isBoolean()  ? "boolean"
                                                           : body.isNumber() ? "number"
                                                                             : "UNKNOWN");
        return false;
    }
    // From here the value is treated as an object, and just a typed array or an array buffer is
    // taken; a plain object is refused, not turned into JSON.
    se::Object* object = body.toObject();
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (object->isTypedArray()) {
        if (!object->getTypedArrayData(&bytes, &length)) {
            XHR_ARG_ERROR("%s", "Failed to get data of TypedArray!");
            return false;
        }
    } else if (object->isArrayBuffer()) {
        if (!object->getArrayBufferData(&bytes, &length)) {
            XHR_ARG_ERROR("%s", "Failed to get data of ArrayBufferObject!");
            return false;
        }
    } else {
        XHR_ARG_ERROR("%s", "args[0] isn't a typed array or an array buffer");
        return false;
    }
    // Checked before the cast below, which would keep the low 32 bits: a body of 4294967297 bytes
    // would be sent as 1 byte.
    if (length > UINT32_MAX) {
        XHR_REPORT("XMLHttpRequest_send", "The body of %zu bytes is too large.", length);
        return false;
    }
    ks::Data data;
    // The copy separates the request from the script's buffer, so the script may change that
    // buffer after send.
    data.copy(bytes, static_cast<uint32_t>(length));
    request->send(data);
    return true;
}

bool XMLHttpRequest_setRequestHeader(se::State& s) {
    const se::ValueVector& args = s.args();
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    std::string key;
    std::string value;
    if (!readTwoTexts(args, "XMLHttpRequest_setRequestHeader",
                      "args[0] couldn't be converted to string.",
                      "args[1] couldn't be converted to string.", &key, &value)) {
        return false;
    }
    request->setRequestHeader(key, value);
    return true;
}

bool XMLHttpRequest_getAllResponseHeaders(se::State& s) {
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    s.rval().setString(request->getAllResponseHeaders());
    return true;
}

bool XMLHttpRequest_getResonpseHeader(se::State& s) {
    const se::ValueVector& args = s.args();
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    if (args.empty()) {
        XHR_ARG_ERROR("wrong number of arguments: %d, was expecting > 0",
                      static_cast<int>(args.size()));
        return false;
    }
    std::string key;
    if (!jsb_global_detail::readText(args[0], &key)) {
        XHR_REPORT("XMLHttpRequest_getResonpseHeader", "args[0] couldn't be converted to string.");
        return false;
    }
    s.rval().setString(request->getResponseHeader(key));
    return true;
}

bool XMLHttpRequest_overrideMimeType(se::State& s) {
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    // A missing or non-text argument is ignored without an error and the earlier override stays.
    if (!s.args().empty() && s.args()[0].isString())
        request->overrideMimeType(s.args()[0].toString());
    return true;
}

bool XMLHttpRequest_getMIMEType(se::State& s) {
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    s.rval().setString(request->getMimeType());
    return true;
}

bool XMLHttpRequest_getReadyState(se::State& s) {
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    s.rval().setInt32(static_cast<int32_t>(request->getReadyState()));
    return true;
}

bool XMLHttpRequest_getStatus(se::State& s) {
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    s.rval().setUint16(request->getStatus());
    return true;
}

bool XMLHttpRequest_getStatusText(se::State& s) {
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    s.rval().setString(request->getStatusText());
    return true;
}

bool XMLHttpRequest_getResponseText(se::State& s) {
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    s.rval().setString(request->getResponseText());
    return true;
}

// XML is not parsed here, so the property reads null in every state.
bool XMLHttpRequest_getResponseXML(se::State& s) {
    s.rval().setNull();
    return true;
}

bool XMLHttpRequest_getResponse(se::State& s) {
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    using Type = XMLHttpRequest::ResponseType;
    // Text can be read in any state and is empty until an answer brings some. The other types read
    // null until the request is DONE.
    if (request->getResponseType() == Type::STRING) {
        s.rval().setString(request->getResponseText());
        return true;
    }
    if (request->getReadyState() != XMLHttpRequest::ReadyState::DONE) {
        s.rval().setNull();
        return true;
    }
    switch (request->getResponseType()) {
    case Type::ARRAY_BUFFER: {
        const ks::Data& data = request->getResponseData();
        // A new buffer object is made on each read, so two reads of response don't give the same
        // object.
        setObjectOrNull(s.rval(),
                        se::Object::createArrayBufferObject(data.getBytes(), data.getSize()));
        return true;
    }
    case Type::JSON:
        // The text is parsed on each read, not on arrival. When no object results, the script
        // reads null.
        setObjectOrNull(s.rval(), se::Object::createJSONObject(request->getResponseText()));
        return true;
    // The setter accepts "blob" and "document"; the refusal comes here, when the response is read
    // after DONE.
    case Type::BLOB:
        XHR_REPORT("XMLHttpRequest_getResponse", "Don't support blob response type");
        return false;
    default: XHR_REPORT("XMLHttpRequest_getResponse", "Invalid response type"); return false;
    }
}

bool XMLHttpRequest_getTimeout(se::State& s) {
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    s.rval().setUint32(request->getTimeoutForScript());
    return true;
}

bool XMLHttpRequest_setTimeout(se::State& s) {
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    if (s.args().empty()) {
        XHR_ARG_ERROR("wrong number of arguments: %d, was expecting > 0", 0);
        return false;
    }
    const uint32_t timeout = s.args()[0].toUint32();
    // A small value is reported and still applied: 20 leads to a timer of 0.02 s.
    if (timeout < 50) {
        SE_REPORT_E(
            "The timeout value (%u ms) is too small, please note that timeout unit is "
            "milliseconds!",
            timeout);
    }
    request->setTimeout(timeout);
    return true;
}

bool XMLHttpRequest_getResponseType(se::State& s) {
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    switch (request->getResponseType()) {
    case XMLHttpRequest::ResponseType::STRING: s.rval().setString("text"); break;
    case XMLHttpRequest::ResponseType::ARRAY_BUFFER: s.rval().setString("arraybuffer"); break;
    case XMLHttpRequest::ResponseType::JSON: s.rval().setString("json"); break;
    // DOCUMENT and BLOB have no case above, so they read as undefined even after the script set
    // them.
    default: s.rval().setUndefined(); break;
    }
    return true;
}

bool XMLHttpRequest_setResponseType(se::State& s) {
    XMLHttpRequest* request = nativeOf(s);
    if (request == nullptr) return false;
    if (s.args().empty()) {
        XHR_ARG_ERROR("wrong number of arguments: %d, was expecting > 0", 0);
        return false;
    }
    std::string type;
    if (!jsb_global_detail::readText(s.args()[0], &type)) {
        XHR_REPORT("XMLHttpRequest_setResponseType", "args[0] couldn't be converted to string!");
        return false;
    }
    using Type = XMLHttpRequest::ResponseType;
    // Names match exactly and in lower case. An unknown name is reported, the call fails and the
    // earlier type stays in force.
    static const std::pair<const char*, Type> names[] = {
        {"text", Type::STRING},       {"arraybuffer", Type::ARRAY_BUFFER},
        {"document", Type::DOCUMENT}, {"json", Type::JSON},
        {"blob", Type::BLOB},
    };
    for (const auto& [name, value] : names) {
        if (type == name) {
            request->setResponseType(value);
            return true;
        }
    }
    XHR_REPORT("XMLHttpRequest_setResponseType", "The response type isn't supported!");
    return false;
}

// The property exists but carries no setting: it reads undefined and is registered without a
// setter.
bool XMLHttpRequest_getWithCredentials(se::State& s) {
    s.rval().setUndefined();
    return true;
}

// The V8 entry points: each hands its body to the host's adapter under its wrapper name.
#define XHR_FUNCTION(name)                                                 \
    void name##Registry(const v8::FunctionCallbackInfo<v8::Value>& info) { \
        se::callFunctionBody(info, name, #name);                           \
    }
// Getter, setter and function wrappers differ in the adapter they call, so a body has to be listed
// below under the kind it is registered as.
#define XHR_GETTER(name)                                                   \
    void name##Registry(const v8::FunctionCallbackInfo<v8::Value>& info) { \
        se::callGetterBody(info, name, #name);                             \
    }
#define XHR_SETTER(name)                                                   \
    void name##Registry(const v8::FunctionCallbackInfo<v8::Value>& info) { \
        se::callSetterBody(info, name, #name);                             \
    }

// The finalizer and the constructor are written out because their signature or adapter arguments
// differ from what the macros produce. The finalizer comes first, as the constructor passes it on.
void XMLHttpRequest_finalizeRegistry(se::Object* object) {
    se::callFinalizerBody(object, XMLHttpRequest_finalize, "XMLHttpRequest_finalize");
}
void XMLHttpRequest_constructorRegistry(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callConstructorBody(info, XMLHttpRequest_constructor, XMLHttpRequest_finalizeRegistry,
                            gXMLHttpRequestClass, "XMLHttpRequest_constructor");
}
// Each line defines a function named after its body plus "Registry", so XMLHttpRequest_open gives
// XMLHttpRequest_openRegistry, the name used at registration. The expansions are whole function
// definitions and take no semicolon.
XHR_FUNCTION(XMLHttpRequest_open)
XHR_FUNCTION(XMLHttpRequest_abort)
XHR_FUNCTION(XMLHttpRequest_send)
XHR_FUNCTION(XMLHttpRequest_setRequestHeader)
XHR_FUNCTION(XMLHttpRequest_getAllResponseHeaders)
XHR_FUNCTION(XMLHttpRequest_getResonpseHeader)
XHR_FUNCTION(XMLHttpRequest_overrideMimeType)
XHR_GETTER(XMLHttpRequest_getMIMEType)
XHR_GETTER(XMLHttpRequest_getReadyState)
XHR_GETTER(XMLHttpRequest_getStatus)
XHR_GETTER(XMLHttpRequest_getStatusText)
XHR_GETTER(XMLHttpRequest_getResponseText)
XHR_GETTER(XMLHttpRequest_getResponseXML)
XHR_GETTER(XMLHttpRequest_getResponse)
XHR_GETTER(XMLHttpRequest_getTimeout)
XHR_SETTER(XMLHttpRequest_setTimeout)
XHR_GETTER(XMLHttpRequest_getResponseType)
XHR_SETTER(XMLHttpRequest_setResponseType)
XHR_GETTER(XMLHttpRequest_getWithCredentials)

} // namespace

// Puts the class into the "jsb" namespace object, which is made when absent, rather than directly
// on the global object.
bool register_all_xmlhttprequest(se::Object* global) {
    se::Value ns;
    jsb_get_or_create_namespace(global, "jsb", &ns);
    se::Class* cls = se::Class::create("XMLHttpRequest", ns.toObject(), nullptr,
                                       XMLHttpRequest_constructorRegistry);
    // Nothing has been stored at this point, so a failed creation leaves the class pointer unset.
    if (cls == nullptr) return false;
    cls->defineFinalizeFunction(XMLHttpRequest_finalizeRegistry);
    cls->defineFunction("open", XMLHttpRequest_openRegistry);
    cls->defineFunction("abort", XMLHttpRequest_abortRegistry);
    cls->defineFunction("send", XMLHttpRequest_sendRegistry);
    cls->defineFunction("setRequestHeader", XMLHttpRequest_setRequestHeaderRegistry);
    cls->defineFunction("getAllResponseHeaders", XMLHttpRequest_getAllResponseHeadersRegistry);
    // The script sees the usual spelling; the native function's spelling must match the body's
    // name, from which the macro built it.
    cls->defineFunction("getResponseHeader", XMLHttpRequest_getResonpseHeaderRegistry);
    cls->defineFunction("overrideMimeType", XMLHttpRequest_overrideMimeTypeRegistry);
    // A null setter marks a property that offers the script no way to write it; timeout and
    // responseType are the two registered with one.
    cls->defineProperty("__mimeType", XMLHttpRequest_getMIMETypeRegistry, nullptr);
    cls->defineProperty("readyState", XMLHttpRequest_getReadyStateRegistry, nullptr);
    cls->defineProperty("status", XMLHttpRequest_getStatusRegistry, nullptr);
    cls->defineProperty("statusText", XMLHttpRequest_getStatusTextRegistry, nullptr);
    cls->defineProperty("responseText", XMLHttpRequest_getResponseTextRegistry, nullptr);
    cls->defineProperty("responseXML", XMLHttpRequest_getResponseXMLRegistry, nullptr);
    cls->defineProperty("response", XMLHttpRequest_getResponseRegistry, nullptr);
    cls->defineProperty("timeout", XMLHttpRequest_getTimeoutRegistry,
                        XMLHttpRequest_setTimeoutRegistry);
    cls->defineProperty("responseType", XMLHttpRequest_getResponseTypeRegistry,
                        XMLHttpRequest_setResponseTypeRegistry);
    cls->defineProperty("withCredentials", XMLHttpRequest_getWithCredentialsRegistry, nullptr);
    cls->install();
    // Links the native type to its script class once all members are defined and the class is
    // installed.
    se::ClassTypeRegistry::add<XMLHttpRequest>(cls);
    gXMLHttpRequestClass = cls;
    return true;
}
