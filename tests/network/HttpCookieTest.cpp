/*
 * Exercises the cookie store by matching stored cookies to URLs, refusing fields that would break
 * the file format, writing and rereading the file, and merging Set-Cookie headers. Records enter
 * through updateOrAddCookie, mergeResponseCookies or readFile and are checked through
 * getMatchCookie, getCookies or the file text. The file tests call setCookieFileName before
 * writeFile or readFile and remove their temporary directory at the end.
 */
#include "kestrel/network/HttpCookie.h"
#include "platform-shims/foundation/HTTPCookie.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using ks::network::CookiesInfo;
using ks::network::HttpCookie;

// Passed to getMatchCookie as the current time, so the expiry cases do not depend on the real
// clock.
constexpr long NOW = 1'700'000'000;

TEST(HttpCookieStore, LookupMatchesHostPathSchemeAndExpiry) {
    HttpCookie store;
    // An expires of 0 still matches at NOW, so zero stands for no expiry rather than for a time
    // long past. The domains all differ because a second record for a domain would replace the
    // first.
    const CookiesInfo records[] = {
        {"example.com", true, "/", false, "site", "1", "0"},
        {"secure.test", true, "/", true, "sec", "2", "0"},
        {"old.test", true, "/", false, "old", "3", std::to_string(NOW - 1)},
        {"fresh.test", true, "/", false, "fresh", "4", std::to_string(NOW + 60)},
        {"pathy.test", true, "/app", false, "p", "5", "0"},
        {"exact.test", false, "/", false, "e", "6", "0"},
    };
    for (const CookiesInfo& r : records) ASSERT_TRUE(store.updateOrAddCookie(r));
    const struct {
        const char* url;
        const char* name; // "" when nothing matches
    } cases[] = {
        {"http://example.com/a", "site"},
        {"http://www.example.com/a", "site"},    // a sub-host (tailmatch)
        {"http://evil.test/?q=example.com", ""}, // the domain only in the query
        {"http://notexample.com/", ""},          // a suffix that is no sub-host
        {"http://example.com.evil.test/", ""},
        {"http://secure.test/", ""}, // secure: https only
        {"https://secure.test/", "sec"},
        {"http://old.test/", ""}, // expired
        {"http://fresh.test/", "fresh"},
        {"http://pathy.test/app/x", "p"},
        {"http://pathy.test/application", ""}, // a prefix that is no path segment
        {"http://pathy.test/", ""},
        {"http://a.exact.test/", ""}, // no tailmatch: the host itself only
        {"http://exact.test/", "e"},
        {"not a url", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto match = store.getMatchCookie(c.url, NOW);
        EXPECT_EQ(match ? match->name : std::string(), c.name);
    }
}

// The domain alone is the key: cookie b replaces cookie a although their names differ.
TEST(HttpCookieStore, OneRecordPerDomainAndNoForgedLines) {
    HttpCookie store;
    EXPECT_TRUE(store.updateOrAddCookie({"d.test", true, "/", false, "a", "1", "0"}));
    EXPECT_TRUE(store.updateOrAddCookie({"d.test", true, "/", false, "b", "2", "0"}));
    ASSERT_EQ(store.getCookies().size(), 1U);
    EXPECT_EQ(store.getCookies()[0].name, "b");

    // Tabs separate the fields of the cookie file and line ends its records, so either inside a
    // field would change what is read back. The second value would end its own line after 1 and
    // start a full seven-field record for evil.test.
    const CookiesInfo forged[] = {
        {"d.test", true, "/", false, "x", "1\tTRUE", "0"},
        {"d.test", true, "/", false, "x", "1\nevil.test\tTRUE\t/\tFALSE\t0\tx\t1", "0"},
        {"d.test\r", true, "/", false, "x", "1", "0"},
        {"d.test", true, "/\n", false, "x", "1", "0"},
    };
    for (const CookiesInfo& c : forged) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(store.updateOrAddCookie(c));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("HttpCookie: refused the cookie"),
                  std::string::npos);
    }
    EXPECT_EQ(store.getCookies()[0].name, "b");
}

TEST(HttpCookieStore, FileWritesTheHeaderAndReadsBack) {
    const std::filesystem::path dir = kstest::makeTempDir("ks-cookie-file");
    const std::string path = (dir / "cookies.txt").string();
    HttpCookie store;
    store.setCookieFileName(path);
    ASSERT_TRUE(store.writeFile()); // an empty store: the header only
    std::stringstream empty;
    empty << std::ifstream(path).rdbuf();
    EXPECT_TRUE(empty.str().starts_with("# Netscape HTTP Cookie File\n# "));
    EXPECT_TRUE(empty.str().ends_with("\n\n"));

    // The second record has an empty value, so its line ends in a tab and then the line end;
    // readFile must still accept it as a complete record.
    store.updateOrAddCookie({".a.test", true, "/p", true, "n", "v", "2000000000"});
    store.updateOrAddCookie({"b.test", false, "/", false, "m", "", "0"});
    ASSERT_TRUE(store.writeFile());
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    EXPECT_TRUE(
        text.str().ends_with("\n\n.a.test\tTRUE\t/p\tTRUE\t2000000000\tn\tv\n"
                             "b.test\tFALSE\t/\tFALSE\t0\tm\t\n"));

    // A separate store, so the values checked below come from the file and not from memory.
    HttpCookie reread;
    reread.setCookieFileName(path);
    ASSERT_TRUE(reread.readFile());
    const auto cookies = reread.getCookies();
    ASSERT_EQ(cookies.size(), 2U);
    EXPECT_EQ(cookies[0].domain, ".a.test");
    EXPECT_TRUE(cookies[0].secure);
    EXPECT_EQ(cookies[0].expires, "2000000000");
    EXPECT_FALSE(cookies[1].tailmatch);
    EXPECT_EQ(cookies[1].value, "");

    HttpCookie unwritable;
    unwritable.setCookieFileName((dir / "no" / "such" / "dir").string());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(unwritable.writeFile());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot open the cookie file"),
              std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(HttpCookieStore, AFailedRewriteKeepsTheCookieFile) {
    const std::filesystem::path dir = kstest::makeTempDir("ks-cookie-limit");
    const std::string path = (dir / "cookies.txt").string();
    HttpCookie store;
    store.setCookieFileName(path);
    // The file must outgrow the limit set below. The shortest line, for host0.test, takes 72 bytes
    // with its tabs and line end, so 200 records give at least 14400 bytes. Equal hosts would
    // collapse into one record.
    for (int i = 0; i < 200; ++i) {
        const std::string host = "host" + std::to_string(i) + ".test";
        store.updateOrAddCookie({host, true, "/", false, "name", std::string(40, 'v'), "0"});
    }
    ASSERT_TRUE(store.writeFile());
    std::stringstream before;
    before << std::ifstream(path).rdbuf();
    ASSERT_GT(before.str().size(), 8192U);
    // A quota smaller than the file stops the rewrite half way.
    EXPECT_EQ(kstest::writeUnderFileSizeLimit(4096, [&] { return store.writeFile(); }),
              kstest::ChildWrite::Failed);
    std::stringstream after;
    after << std::ifstream(path).rdbuf();
    // The old text must survive byte for byte, so writeFile may not truncate the file before the
    // new text is complete.
    EXPECT_EQ(after.str(), before.str());
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.exists();
    EXPECT_EQ(files, 1U); // the unfinished copy is gone
    std::filesystem::remove_all(dir);
}

TEST(HttpCookieStore, AnswerCookiesKeepSaneExpiryAndOnlyTheirOwnDomains) {
    // mergeResponseCookies takes no time argument, so the bounds are built from the real clock
    // instead of NOW.
    const auto now = static_cast<long>(std::time(nullptr));
    const struct {
        const char* url;
        const char* setCookie;
        const char* domain; // "" when the cookie is refused
        // Both bounds are inclusive. Max-Age=60 gets a second either way for the clock moving
        // during the test, and 0 to 0 covers headers without Max-Age. The 20-digit Max-Age does
        // not fit a 64-bit integer and must become a capped future time, not a wrapped or past
        // one.
        long expiresAtLeast;
        long expiresAtMost;
    } cases[] = {
        {"http://www.a.test/", "n=v; Max-Age=99999999999999999999", "www.a.test", now + 1,
         253402300799L},
        {"http://www.a.test/", "n=v; Max-Age=60", "www.a.test", now + 59, now + 61},
        {"http://www.a.test/", "n=v; Domain=.test", "", 0, 0},
        {"http://www.a.test/", "n=v; Domain=test", "", 0, 0},
        {"http://www.a.test/", "n=v; Domain=other.test", "", 0, 0},
        {"http://www.a.test/", "n=v; Domain=a.test", ".a.test", 0, 0},
        {"http://www.a.test/", "n=v; Domain=.a.test", ".a.test", 0, 0},
        {"http://localhost/", "n=v; Domain=localhost", ".localhost", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setCookie);
        // A new store for each case keeps the counts below to this one header.
        HttpCookie store;
        store.mergeResponseCookies({{"Set-Cookie", c.setCookie}}, c.url);
        const auto cookies = store.getCookies();
        if (std::string(c.domain).empty()) {
            EXPECT_TRUE(cookies.empty());
            continue;
        }
        ASSERT_EQ(cookies.size(), 1U);
        EXPECT_EQ(cookies[0].domain, c.domain);
        const long expires = std::strtol(cookies[0].expires.c_str(), nullptr, 10);
        EXPECT_GE(expires, c.expiresAtLeast);
        EXPECT_LE(expires, c.expiresAtMost);
    }
}

} // namespace
