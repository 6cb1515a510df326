// The request text of the stand-in servers: heads read strictly, found in one pass, and the
// reply head.
#include "testbed/host/http_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace nelto::http {
namespace {

// The head mixes header-name case, puts blanks and a tab around the Content-Type value, pads
// Content-Length with zeros and carries a byte above 0x7F in an unrelated header. The expectations
// show that names match without case, values are trimmed at both ends, 000123 reads as 123, and
// "100-Continue" still sets expectContinue. An HTTP/1.1 request with no Connection header keeps
// alive.
TEST(HttpRequestHead, ReadsWhatTheServersUse) {
    const HeadResult r = ParseRequestHead(
        "POST /nelto/rezaManager/echo?x=1 HTTP/1.1\r\n"
        "host: 127.0.0.1:8080\r\n"
        "Content-Type:  application/json; charset=utf-8 \t\r\n"
        "CONTENT-LENGTH: 000123\r\n"
        "Expect: 100-Continue\r\n"
        "X-Other: \xe4\xb8\xad\r\n"
        "\r\n");
    ASSERT_EQ(r.status, 0) << r.why;
    EXPECT_EQ(r.head.method, "POST");
    EXPECT_EQ(r.head.target, "/nelto/rezaManager/echo?x=1");
    EXPECT_EQ(r.head.host, "127.0.0.1:8080");
    EXPECT_EQ(r.head.contentType, "application/json; charset=utf-8");
    EXPECT_EQ(r.head.contentLength, 123u);
    EXPECT_TRUE(r.head.keepAlive);
    EXPECT_TRUE(r.head.expectContinue);
}

// Connection is matched by whole comma-separated tokens without case, so "Upgrade, CLOSE" closes
// but "closed" does not. HTTP/1.0 closes unless keep-alive is named, and it needs no Host header.
TEST(HttpRequestHead, KeepAliveByVersionAndConnection) {
    const struct {
        const char* head;
        bool keepAlive;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade, CLOSE\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: h\r\nConnection: closed\r\n\r\n", true},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const HeadResult r = ParseRequestHead(c.head);
        ASSERT_EQ(r.status, 0) << r.why;
        EXPECT_EQ(r.head.keepAlive, c.keepAlive);
    }
}

// Every refusal must carry a non-empty reason. Besides 400, 505 answers an unknown version, 501
// answers Transfer-Encoding, 417 answers any Expect other than 100-continue, and 431 answers a
// head past kMaxHeadBytes.
TEST(HttpRequestHead, RefusesWhatIsNotStrictlyHttp) {
    using namespace std::string_literals;
    const struct {
        std::string head;
        int status;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n", 400},                         // no empty line
        {"GET / HTTP/1.1\nHost: h\r\n\r\n", 400},                       // bare LF
        {"GET / HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", 400},               // bare CR
        {"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", 400},                    // two blanks
        {"GET / HTTP/1.1 x\r\nHost: h\r\n\r\n", 400},
        {"GET /\r\nHost: h\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\nHost: h\r\n\r\n", 400},                     // method no token
        {"GET /a\x7f HTTP/1.1\r\nHost: h\r\n\r\n", 400},                // target not visible ASCII
        {"GET /\xe4\xb8\xad HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nX\0: y\r\n\r\n"s, 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n"s, 400},         // control character in a value
        {"GET / http/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
        {"GET / HTTP/1.1\r\n\r\n", 400},                                // no Host
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400},                    // blank before the colon
        {"GET / HTTP/1.1\r\nHost: h\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1, 1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: \r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1234567890123456789\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Type: a\r\nContent-Type: b\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nHost: h\r\nExpect: something\r\n\r\n", 417},
        {"\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\nGET", 400},                  // text after the head
        {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(kMaxHeadBytes, 'a') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head.substr(0, 120));
        const HeadResult r = ParseRequestHead(c.head);
        EXPECT_EQ(r.status, c.status) << r.why;
        EXPECT_FALSE(r.why.empty());
    }
    // With Host included, this makes one more header line than kMaxHeaderLines, which must also
    // give 431.
    std::string many = "GET / HTTP/1.1\r\nHost: h\r\n";
    for (std::size_t i = 0; i < kMaxHeaderLines; ++i) many += "X: y\r\n";
    EXPECT_EQ(ParseRequestHead(many + "\r\n").status, 431);
}

// The head is 31 bytes, and its end, just past the blank line, is at 27, where "next" begins. A
// cut below 27 must return npos and leave searched where the second call, on the whole buffer,
// still finds 27; the terminator split across two arrivals must not be lost.
TEST(HttpRequestHead, EndIsFoundInOnePassOverAGrowingBuffer) {
    const std::string head = "GET / HTTP/1.1\r\nHost: h\r\n\r\nnext";
    // Every split of the terminator between two arrivals.
    for (std::size_t cut = 0; cut <= head.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::size_t searched = 0;
        const std::size_t first = FindHeadEnd(std::string_view(head).substr(0, cut), searched);
        const std::size_t whole = FindHeadEnd(head, searched);
        // From a cut of 27 on, the whole terminator has arrived, so the first call already finds
        // it.
        if (cut >= head.size() - 4) {
            EXPECT_EQ(first, head.size() - 4);
        } else {
            EXPECT_EQ(first, std::string::npos);
            EXPECT_EQ(whole, head.size() - 4);
        }
    }
    // What was searched is not searched again: a head trickling in byte by byte costs one pass.
    std::size_t searched = 8;
    // The terminator at 0..3 lies before the searched mark of 8, so it is not found again, and
    // searched moves on to 12, the buffer's size.
    EXPECT_EQ(FindHeadEnd("\r\n\r\nabcdefgh", searched), std::string::npos);
    EXPECT_EQ(searched, 12u);
}

// The path is percent-decoded but the query is kept as sent, so %20 stays. An absolute-form target
// loses its scheme and authority, an empty path becomes "/", and a cut or non-hex escape stays
// literal.
TEST(HttpRequestHead, TargetsSplitIntoPathAndQuery) {
    const struct {
        const char* target;
        const char* path;
        const char* query;
    } cases[] = {
        {"/a/b?x=1&y", "/a/b", "x=1&y"},
        {"/%E5%9B%BE?%20", "/\xe5\x9b\xbe", "%20"},
        {"http://127.0.0.1:1/a?q", "/a", "q"},
        {"http://127.0.0.1:1", "/", ""},
        {"/%2", "/%2", ""},
        {"/%zz", "/%zz", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::string path, query;
        SplitTarget(c.target, path, query);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(query, c.query);
    }
}

// The reason phrase follows from the status. An empty content type leaves out the Content-Type
// line, close adds Connection: close, and a length of 268435456 is written whole in decimal.
TEST(HttpResponseHead, CarriesStatusTypeLengthAndClose) {
    EXPECT_EQ(ResponseHead(200, "application/json; charset=utf-8", 12, false),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 12\r\n\r\n");
    EXPECT_EQ(ResponseHead(413, "text/plain", 0, true),
              "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(ResponseHead(200, "", 268435456, false), "HTTP/1.1 200 OK\r\nContent-Length: 268435456\r\n\r\n");
}

}  // namespace
}  // namespace nelto::http
