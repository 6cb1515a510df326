#include "testbed/host/http_server.h"

// winsock2.h before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

#include "common/win/handles.h"
#include "common/win/sockets.h"

namespace nelto::http {
namespace {

constexpr std::size_t kReceiveChunk = 64 * 1024;
constexpr std::size_t kSendChunk = 1024 * 1024;
// After refusing a request whose body is not read, what the client still sends is read and
// dropped for this long, so that its own reading of the refusal is not cut by a reset.
constexpr unsigned kDrainMs = 2000;
constexpr std::uint64_t kDrainBytes = 4 * 1024 * 1024;
// The longest a wait on a socket's event lasts before the socket is tried again: Wine now and then
// leaves a network event unsignalled (seen with FD_ACCEPT), which would otherwise stall a
// connection, or the accepting, for good.
constexpr DWORD kPollMs = 50;

Response PlainError(int status, const std::string& why) {
    return Response{status, "text/plain; charset=utf-8", why};
}

std::uint64_t Now() { return GetTickCount64(); }

// How a wait on a connection ended.
enum class Wake { Ready, Stopped, TimedOut, Failed };

}  // namespace

struct Server::State {
    Handler handler;
    ErrorReply errorReply;
    std::unique_ptr<WsaUse> wsaUse;
    UniqueSocket listener;
    UniqueHandle acceptEvent;
    UniqueHandle stopEvent;
    UniqueHandle slots;  // a semaphore: one count per connection that may be served
    std::thread acceptor;
    std::vector<std::string> urls;

    // The connections being served; finished ones are joined by the acceptor or by Stop.
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::mutex connectionsLock;
    std::list<Connection> connections;

    std::mutex budgetLock;
    std::uint64_t budgetInUse = 0;

    bool TakeBudget(std::uint64_t bytes) {
        std::lock_guard<std::mutex> guard(budgetLock);
        if (budgetInUse + bytes > kBodyBudgetBytes) return false;
        budgetInUse += bytes;
        return true;
    }
    void GiveBudget(std::uint64_t bytes) {
        std::lock_guard<std::mutex> guard(budgetLock);
        budgetInUse -= bytes;
    }

    bool Stopping() const { return WaitForSingleObject(stopEvent.get(), 0) == WAIT_OBJECT_0; }

    Response Refusal(int status, const std::string& why) {
        if (errorReply) {
            try {
                return errorReply(status, why);
            } catch (...) {
            }
        }
        return PlainError(status, why);
    }

    Response Dispatch(const Request& request) {
        try {
            return handler(request);
        } catch (const std::exception& e) {
            return Refusal(500, std::string("internal error: ") + e.what());
        } catch (...) {
            return Refusal(500, "internal error");
        }
    }

    // One connection: its socket, its event and what has come in beyond the request read.
    class Link {
    public:
        Link(State& server, SOCKET s) : server_(server), socket_(s) {}

        bool Open() {
            event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!event_ || WSAEventSelect(socket_.get(), event_.get(), FD_READ | FD_WRITE | FD_CLOSE) != 0) {
                return false;
            }
            BOOL noDelay = TRUE;
            setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                       sizeof noDelay);
            return true;
        }

        // Waits for the socket's event, at most kPollMs; Ready means: try the socket again. A stop
        // ends the wait when stopEnds; past the deadline it times out.
        Wake Wait(std::uint64_t deadline, bool stopEnds) {
            const std::uint64_t now = Now();
            if (now >= deadline) return Wake::TimedOut;
            const DWORD slice = static_cast<DWORD>(std::min<std::uint64_t>(deadline - now, kPollMs));
            HANDLE waits[2] = {event_.get(), server_.stopEvent.get()};
            const DWORD woke = WaitForMultipleObjects(stopEnds ? 2 : 1, waits, FALSE, slice);
            if (woke == WAIT_OBJECT_0 + 1) return Wake::Stopped;
            if (woke == WAIT_TIMEOUT) return Now() >= deadline ? Wake::TimedOut : Wake::Ready;
            if (woke != WAIT_OBJECT_0) return Wake::Failed;
            WSANETWORKEVENTS events;
            if (WSAEnumNetworkEvents(socket_.get(), event_.get(), &events) != 0) return Wake::Failed;
            return Wake::Ready;
        }

        // Up to size bytes into data: the count, 0 at the end of the stream, -1 on failure, on
        // stop (when stopEnds) or once the deadline passed.
        int Receive(char* data, std::size_t size, std::uint64_t deadline, bool stopEnds) {
            const int wanted = static_cast<int>(std::min<std::size_t>(size, 0x40000000));
            while (true) {
                const int n = recv(socket_.get(), data, wanted, 0);
                if (n >= 0) return n;
                if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
                if (Wait(deadline, stopEnds) != Wake::Ready) return -1;
            }
        }

        // Sends everything; false when the peer goes or takes nothing for kStallMs.
        bool SendAll(const char* data, std::size_t size) {
            std::uint64_t deadline = Now() + kStallMs;
            while (size > 0) {
                const int n = send(socket_.get(), data, static_cast<int>(std::min(size, kSendChunk)), 0);
                if (n > 0) {
                    data += n;
                    size -= static_cast<std::size_t>(n);
                    deadline = Now() + kStallMs;
                    continue;
                }
                if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return false;
                if (Wait(deadline, false) != Wake::Ready) return false;
            }
            return true;
        }

        bool SendReply(const Response& response, bool withBody, bool close) {
            const std::string head = ResponseHead(response.status, response.contentType, response.body.size(), close);
            if (!withBody || response.body.empty()) return SendAll(head.data(), head.size());
            // A small reply goes out in one piece.
            if (response.body.size() <= kReceiveChunk) {
                const std::string whole = head + response.body;
                return SendAll(whole.data(), whole.size());
            }
            return SendAll(head.data(), head.size()) && SendAll(response.body.data(), response.body.size());
        }

        // A refusal, after which the connection closes.
        void Refuse(int status, const std::string& why) {
            if (SendReply(server_.Refusal(status, why), true, true)) Linger();
        }

        // Ends our sending, then reads and drops what the client still sends for a while.
        void Linger() {
            shutdown(socket_.get(), SD_SEND);
            const std::uint64_t deadline = Now() + kDrainMs;
            std::uint64_t dropped = 0;
            char sink[16 * 1024];
            while (dropped < kDrainBytes) {
                const int n = Receive(sink, sizeof sink, deadline, false);
                if (n <= 0) return;
                dropped += static_cast<std::uint64_t>(n);
            }
        }

        // Reads the next head into *head; false when the connection is to end without a reply
        // (the client went, stayed idle or a stop came before a request was complete); a
        // malformed head is refused here.
        bool ReadHead(RequestHead* head) {
            const std::uint64_t idleDeadline = Now() + kIdleMs;
            std::uint64_t headDeadline = 0;
            std::size_t searched = 0;
            char chunk[kReceiveChunk];
            while (true) {
                // Empty lines before a request line are skipped (some clients end a body with one).
                std::size_t blank = 0;
                while (pending_.size() >= blank + 2 && pending_[blank] == '\r' && pending_[blank + 1] == '\n') blank += 2;
                if (blank > 0) {
                    pending_.erase(0, blank);
                    searched = 0;
                }
                if (!pending_.empty() && headDeadline == 0) headDeadline = Now() + kHeadMs;
                const std::size_t end = FindHeadEnd(pending_, searched);
                if (end != std::string::npos) {
                    HeadResult parsed = ParseRequestHead(std::string_view(pending_).substr(0, end));
                    pending_.erase(0, end);
                    if (parsed.status != 0) {
                        Refuse(parsed.status, parsed.why);
                        return false;
                    }
                    *head = std::move(parsed.head);
                    return true;
                }
                if (pending_.size() > kMaxHeadBytes) {
                    Refuse(431, "the request head is too long");
                    return false;
                }
                const int n = Receive(chunk, sizeof chunk, headDeadline ? headDeadline : idleDeadline, true);
                if (n <= 0) return false;
                pending_.append(chunk, static_cast<std::size_t>(n));
            }
        }

        // The body of length bytes: what came with the head, then the rest straight into place.
        bool ReadBody(std::uint64_t length, std::string& body) {
            body.resize(static_cast<std::size_t>(length));
            const std::size_t early = std::min<std::size_t>(pending_.size(), body.size());
            std::copy(pending_.data(), pending_.data() + early, body.data());
            pending_.erase(0, early);
            std::size_t got = early;
            while (got < body.size()) {
                // A request is handled once its body is complete: a stop ends the wait for one.
                const int n = Receive(body.data() + got, body.size() - got, Now() + kStallMs, true);
                if (n <= 0) return false;
                got += static_cast<std::size_t>(n);
            }
            return true;
        }

        void Serve() {
            while (true) {
                RequestHead head;
                if (!ReadHead(&head)) return;
                if (head.contentLength > kMaxBodyBytes) {
                    Refuse(413, "the request body is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
                    return;
                }
                if (!server_.TakeBudget(head.contentLength)) {
                    Refuse(503, "too many large request bodies at once");
                    return;
                }
                const bool served = ServeOne(head);
                server_.GiveBudget(head.contentLength);
                if (!served) return;
            }
        }

        // One request whose head was read; false when the connection ends after it.
        bool ServeOne(const RequestHead& head) {
            Request request;
            request.method = head.method;
            SplitTarget(head.target, request.path, request.query);
            request.host = head.host;
            request.contentType = head.contentType;
            request.remoteAddress = remoteAddress_;
            request.remoteLoopback = remoteLoopback_;
            if (head.expectContinue && head.contentLength > pending_.size()) {
                static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                if (!SendAll(kContinue, sizeof kContinue - 1)) return false;
            }
            if (!ReadBody(head.contentLength, request.body)) return false;
            const Response response = server_.Dispatch(request);
            request.body.clear();
            request.body.shrink_to_fit();
            const bool close = !head.keepAlive || server_.Stopping();
            const bool withBody = !response.headOnly && request.method != "HEAD";
            if (!SendReply(response, withBody, close)) return false;
            if (close) Linger();
            return !close;
        }

        void SetRemote(const sockaddr_in& peer) {
            char text[INET_ADDRSTRLEN] = {};
            InetNtopA(AF_INET, const_cast<in_addr*>(&peer.sin_addr), text, sizeof text);
            remoteAddress_ = text;
            remoteLoopback_ = (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
        }

    private:
        State& server_;
        UniqueSocket socket_;
        UniqueHandle event_;
        std::string pending_;  // received, not yet part of a request
        std::string remoteAddress_;
        bool remoteLoopback_ = false;
    };

    void ServeConnection(SOCKET s, sockaddr_in peer) noexcept {
        try {
            Link link(*this, s);
            link.SetRemote(peer);
            if (link.Open()) link.Serve();
        } catch (...) {
            // Out of memory for a body or a reply: the connection just ends.
        }
    }

    // Joins the threads of finished connections.
    void Reap() {
        std::lock_guard<std::mutex> guard(connectionsLock);
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                if (it->thread.joinable()) it->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void Start(SOCKET s, const sockaddr_in& peer) {
        std::lock_guard<std::mutex> guard(connectionsLock);
        Connection& connection = connections.emplace_back();
        try {
            connection.thread = std::thread([this, s, peer, &connection] {
                ServeConnection(s, peer);
                ReleaseSemaphore(slots.get(), 1, nullptr);
                connection.done = true;
            });
        } catch (...) {
            connections.pop_back();
            closesocket(s);
            ReleaseSemaphore(slots.get(), 1, nullptr);
        }
    }

    void Accept() {
        while (true) {
            HANDLE slotWaits[2] = {stopEvent.get(), slots.get()};
            if (WaitForMultipleObjects(2, slotWaits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
            SOCKET s = INVALID_SOCKET;
            sockaddr_in peer{};
            while (s == INVALID_SOCKET) {
                int length = sizeof peer;
                s = accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length);
                if (s != INVALID_SOCKET) break;
                const int error = WSAGetLastError();
                HANDLE waits[2] = {stopEvent.get(), acceptEvent.get()};
                // Nothing waiting, or a connection reset before it was taken: wait for the next.
                const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, error == WSAEWOULDBLOCK ? kPollMs : 10);
                if (woke == WAIT_OBJECT_0) {
                    ReleaseSemaphore(slots.get(), 1, nullptr);
                    return;
                }
                WSANETWORKEVENTS events;
                WSAEnumNetworkEvents(listener.get(), acceptEvent.get(), &events);
            }
            // The accepted socket inherits the listener's event selection; the connection makes
            // its own.
            WSAEventSelect(s, nullptr, 0);
            Reap();
            Start(s, peer);
        }
    }

    void RunAcceptor() noexcept {
        try {
            Accept();
        } catch (...) {
        }
    }
};

Server::Server(Handler handler, ErrorReply errorReply) : state_(std::make_unique<State>()) {
    state_->handler = std::move(handler);
    state_->errorReply = std::move(errorReply);
}

Server::~Server() { Stop(); }

const std::vector<std::string>& Server::Urls() const { return state_->urls; }

bool Server::Start(std::uint16_t port, unsigned maxConnections, std::string* error) {
    State& s = *state_;
    auto fail = [&](const std::string& what, int code) {
        if (error) *error = what + " failed with error " + std::to_string(code);
        Stop();
        return false;
    };
    s.wsaUse = std::make_unique<WsaUse>();
    if (!*s.wsaUse) return fail("WSAStartup", WSAGetLastError());
    s.listener.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s.listener) return fail("socket", WSAGetLastError());
    // No other socket may bind the port beside ours, not even with SO_REUSEADDR.
    BOOL exclusive = TRUE;
    setsockopt(s.listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s.listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail("binding 127.0.0.1:" + std::to_string(port), WSAGetLastError());
    }
    if (listen(s.listener.get(), SOMAXCONN) != 0) return fail("listen", WSAGetLastError());
    s.acceptEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    s.stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const LONG count = static_cast<LONG>(std::max(maxConnections, 1u));
    s.slots.reset(CreateSemaphoreW(nullptr, count, count, nullptr));
    if (!s.acceptEvent || !s.stopEvent || !s.slots) return fail("CreateEvent", static_cast<int>(GetLastError()));
    if (WSAEventSelect(s.listener.get(), s.acceptEvent.get(), FD_ACCEPT) != 0) {
        return fail("WSAEventSelect", WSAGetLastError());
    }
    try {
        s.acceptor = std::thread([&s] { s.RunAcceptor(); });
    } catch (const std::exception&) {
        return fail("starting the accepting thread", ERROR_NOT_ENOUGH_MEMORY);
    }
    s.urls = {"http://127.0.0.1:" + std::to_string(port) + "/"};
    if (error) error->clear();
    return true;
}

void Server::Stop() {
    State& s = *state_;
    if (s.stopEvent) SetEvent(s.stopEvent.get());
    if (s.acceptor.joinable()) s.acceptor.join();
    s.listener.reset();
    // Idle connections end at once; those with a request finish it and answer first.
    std::list<State::Connection> left;
    {
        std::lock_guard<std::mutex> guard(s.connectionsLock);
        left.splice(left.end(), s.connections);
    }
    for (State::Connection& connection : left) {
        if (connection.thread.joinable()) connection.thread.join();
    }
    s.urls.clear();
    s.acceptEvent.reset();
    s.stopEvent.reset();
    s.slots.reset();
    s.wsaUse.reset();
}

}  // namespace nelto::http
