// libFuzzer target: what an HTTP server sends back as text. The input is split at its first
// zero byte (or used whole) into a URL text and a header text; every line of the header text
// goes through the XMLHttpRequest header-line parser (status lines and fields), the whole text
// as Set-Cookie fields through the platform's cookie parser for that URL (or a fixed one), and
// the parsed cookies through the engine's cookie store: merge, lookup and the cookie file's
// line reader.
#include "kestrel/bindings/manual/detail/XhrHeaderLine.h"
#include "kestrel/network/HttpCookie.h"
#include "platform-shims/foundation/HTTPCookie.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

size_t g_sink; // a global, so the reads below are not optimised away

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string urlText =
        zero == std::string::npos ? "http://a.example.com/p/q" : input.substr(0, zero);
    const std::string text = zero == std::string::npos ? input : input.substr(zero + 1);

    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        const std::string line =
            text.substr(start, newline == std::string::npos ? newline : newline - start + 1);
        const auto parsed = jsb_xhr_detail::parseHeaderLine(line);
        g_sink += parsed.name.size() + parsed.value.size() + parsed.phrase.size() +
                  static_cast<size_t>(parsed.code & 1);
        if (newline == std::string::npos) break;
        start = newline + 1;
    }

    auto url = ns::URL::URLWithString(urlText);
    if (!url) url = ns::URL::URLWithString("http://a.example.com/p/q");
    g_sink += url->host().size() + url->path().size() + url->query().size();
    const ns::HTTPHeaderFields fields = {{"Set-Cookie", text}, {"set-cookie", urlText}};
    for (const auto& cookie : ns::HTTPCookie::cookiesWithResponseHeaderFields(fields, *url)) {
        g_sink += cookie->name().size() + cookie->matchesURL(*url, 1.7e9);
    }

    ks::network::HttpCookie store;
    store.mergeResponseCookies(fields, url->absoluteString());
    if (auto match = store.getMatchCookie(url->absoluteString(), 1'700'000'000)) {
        g_sink += match->value.size();
    }
    // The cookie file's reader over the same text.
    char path[] = "/tmp/ks-http-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
        if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
            ks::network::HttpCookie file;
            file.setCookieFileName(path);
            file.readFile();
            g_sink += file.getCookies().size();
        }
        close(fd);
        unlink(path);
    }
    return 0;
}
