#pragma once
// The HTTP/1.1 text of the stand-in servers: the request head as it comes off the connection,
// read strictly and in one pass, and the head of a reply. Portable: no windows.h.
//
// A request head is the request line and the header lines, each ending in CR LF, then an empty
// line. What is refused, with the status the server answers:
//   400  a line that does not end in CR LF, a CR or LF inside a line, a request line that is not
//        METHOD SP TARGET SP HTTP/1.x, a method that is no token, a target that is not one run of
//        visible ASCII characters, a header name that is no token or is followed by blanks, a
//        folded header line, a control character in a value, a Host header missing from an
//        HTTP/1.1 request or given twice, a Content-Length or Content-Type given twice, a
//        Content-Length that is not a run of at most 18 digits
//   417  an Expect other than "100-continue"
//   431  a head longer than kMaxHeadBytes or with more than kMaxHeaderLines header lines
//   501  any Transfer-Encoding (bodies come with a Content-Length)
//   505  an HTTP version other than 1.0 and 1.1
// Header names are compared without regard to ASCII case; values lose their leading and
// trailing blanks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nelto::http {

inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxHeaderLines = 100;

struct Request {
    std::string method;         // "GET", "POST", ... (as sent: methods are case-sensitive)
    std::string path;           // absolute path without the query, percent-decoded, e.g. "/nelto/rezaManager"
    std::string query;          // after '?', without it
    std::string host;           // the Host header as sent
    std::string contentType;    // the Content-Type header as sent
    std::string body;           // raw bytes of the entity body
    std::string remoteAddress;  // numeric, e.g. "127.0.0.1"
    bool remoteLoopback = false;
};

struct Response {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    bool headOnly = false;  // the answer to HEAD: the headers of this body (its length), not the body
};

// The reason phrase of a status code ("OK", "Not Found", ...).
const char* ReasonPhrase(int status);

// The head of a request as read.
struct RequestHead {
    std::string method;
    std::string target;  // as sent
    std::string host;
    std::string contentType;
    std::uint64_t contentLength = 0;
    bool keepAlive = true;       // HTTP/1.1 without "Connection: close", or HTTP/1.0 with "keep-alive"
    bool expectContinue = false;  // "Expect: 100-continue"
};

struct HeadResult {
    int status = 0;  // 0: head is the request's; otherwise the status to refuse it with
    std::string why;
    RequestHead head;
};

// Reads a complete head: text from the request line up to and including the empty line's CR LF.
HeadResult ParseRequestHead(std::string_view text);

// Where the head in buffer ends (the offset just past its empty line), or npos when it is not
// complete yet. searchedUpTo carries how far earlier calls on the same growing buffer looked, so
// that a head arriving in many pieces is still searched once.
std::size_t FindHeadEnd(std::string_view buffer, std::size_t& searchedUpTo);

// Path (percent-decoded) and query of a request target as sent ("/a/b?x" or "http://host:port/a/b?x").
void SplitTarget(std::string_view target, std::string& path, std::string& query);

// "HTTP/1.1 <status> <reason>", Content-Type, Content-Length and, when close, "Connection: close",
// with the empty line that ends the head.
std::string ResponseHead(int status, std::string_view contentType, std::uint64_t contentLength, bool close);

}  // namespace nelto::http
