#pragma once
// A small HTTP/1.1 server on Winsock for the stand-in host and the collector, listening on
// 127.0.0.1 only. One thread accepts; each connection is served by a thread of its own (at most
// `maxConnections` at once; more wait in the listen backlog) with keep-alive. Request bodies come
// with a Content-Length of up to kMaxBodyBytes; replies of any size go out as one Content-Length
// body. The request head is read strictly (testbed/host/http_request.h).
//
// Waits are bounded: a kept-alive connection idle for kIdleMs, a head not complete within
// kHeadMs, a body or reply that makes no progress for kStallMs end the connection. Sockets are
// non-blocking with one event each, so a stop reaches every waiting thread at once; a socket is
// tried again at least every 50 ms besides, as Wine now and then leaves an event unsignalled.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testbed/host/http_request.h"

namespace nelto::http {

inline constexpr std::uint64_t kMaxBodyBytes = 128ull * 1024 * 1024;
// All bodies being received or handled at one time together; a body beyond it waits for none:
// it is answered 503.
inline constexpr std::uint64_t kBodyBudgetBytes = 256ull * 1024 * 1024;
inline constexpr unsigned kIdleMs = 15000;
inline constexpr unsigned kHeadMs = 30000;
inline constexpr unsigned kStallMs = 30000;

// Called on the connections' threads, several at the same time. An exception becomes a 500.
using Handler = std::function<Response(const Request&)>;
// The reply the server itself gives (a refused head, a body too large, an exception of the
// handler): the status and why. By default a text/plain reply with the reason.
using ErrorReply = std::function<Response(int status, const std::string& why)>;

class Server {
public:
    explicit Server(Handler handler, ErrorReply errorReply = {});
    ~Server();  // Stop()
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1:<port> (no other process may take the port meanwhile) and starts
    // accepting. False with a description in *error when the port cannot be had.
    bool Start(std::uint16_t port, unsigned maxConnections, std::string* error);
    // Stops accepting, lets the requests being handled (those whose body is complete) finish and
    // be answered, their connections then closing; ends every other connection and joins every
    // thread. Safe to call more than once.
    void Stop();

    // The address served once Start succeeded: "http://127.0.0.1:<port>/".
    const std::vector<std::string>& Urls() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nelto::http
