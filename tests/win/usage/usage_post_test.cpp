/*
 * Tests the plug-in's HTTP request helper, its usage-record post and its MAC address list against
 * local servers and scratch registry keys. Listener runs a one-connection HTTP server on a
 * loopback port in its own thread. It captures the raw request and then answers, stays silent or
 * drips the body, while the test thread waits on its condition variable for the request or for the
 * client to hang up. Head and Body split a captured request at its blank line, and RequestError
 * turns a thrown runtime_error into its text. The UsageOverHttps fixture checks certificate
 * handling against an external configuration server, and ScratchCards builds a registry tree of
 * network cards that GetMacList walks with an injected MAC query.
 */
#include "plugin/adapter_addresses.h"
#include "plugin/usage_post.h"
#include "plugin/winhttp_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "common/daemon_log.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/config_server.h"
#include "tests/win/test_util.h"

namespace nelto {
namespace {

using namespace std::chrono_literals;

// A one-shot HTTP server on 127.0.0.1: accepts one connection, captures the raw request and
// answers with a status and body, or stays silent until it is destroyed, or (dribbleMs) sends
// the body one byte every dribbleMs until the client goes away.
class Listener {
public:
    // What Serve does after reading the request: dribbleMs above zero is checked first, then
    // silent, and only otherwise is status and body sent as a normal answer.
    struct Reply {
        int status = 200;
        std::string body;
        bool silent = false;
        int dribbleMs = 0;
    };

    // Binding to port 0 lets the system pick a free loopback port, which getsockname then reads
    // back. The serving thread starts only once the socket listens, so Url and Server are usable
    // as soon as the constructor returns. Any failing step throws, which fails the test that
    // builds the listener.
    explicit Listener(Reply reply) : reply_(std::move(reply)) {
        WSADATA wsa;
        if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw std::runtime_error("WSAStartup");
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        int size = sizeof(address);
        if (socket_ == INVALID_SOCKET || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(socket_, 1) != 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot listen");
        }
        // sin_port is in network byte order; ntohs turns it into the number that Url and Server
        // print.
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // stop_ is set under the mutex and every waiter is woken, so the accept loop, a silent reply
    // and a dribble all end. join comes before closesocket so the thread never polls a closed
    // listening socket.
    ~Listener() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
        closesocket(socket_);
        WSACleanup();
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::string Url(const std::string& path) const { return "http://" + Server() + path; }
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }

    // The captured request, or nothing when none came within the wait.
    std::optional<std::string> WaitRequest(std::chrono::milliseconds wait) {
        // Returns at once if a request is already stored, else waits up to wait and returns
        // whatever is there; a zero wait is a plain check.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, wait, [this] { return request_.has_value(); });
        return request_;
    }

    // Dribbling: how long after the request the client closed the connection, or nothing when it
    // did not within the wait.
    std::optional<std::chrono::steady_clock::duration> WaitClientGone(std::chrono::milliseconds wait) {
        // Only Dribble sets clientGone_, so for any other reply this waits the whole time and
        // returns nothing.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, wait, [this] { return clientGone_.has_value(); });
        return clientGone_;
    }

private:
    // Runs on the listener thread and accepts at most one connection. Every exception is
    // swallowed, because one escaping a noexcept function would end the whole test program.
    void Serve() noexcept {
        try {
            SOCKET client = INVALID_SOCKET;
            while (client == INVALID_SOCKET) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (stop_) return;
                }
                fd_set readable;
                FD_ZERO(&readable);
                FD_SET(socket_, &readable);
                // select waits at most 50 ms, so stop_ is checked about twenty times a second
                // while nobody connects; Winsock ignores the first argument of select.
                timeval poll = {0, 50000};
                if (select(0, &readable, nullptr, nullptr, &poll) == 1) client = accept(socket_, nullptr, nullptr);
            }
            // The request is stored and announced before any reply, so WaitRequest sees it even
            // when the server then stays silent or dribbles.
            const std::string request = ReadRequest(client);
            // Taken once the whole request is read; the time WaitClientGone reports is measured
            // from here.
            const auto requested = std::chrono::steady_clock::now();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                request_ = request;
            }
            changed_.notify_all();
            if (reply_.dribbleMs > 0) {
                Dribble(client, requested);
            } else if (reply_.silent) {
                // Silent: the connection stays open without a byte until the destructor sets
                // stop_, which is what drives a client into its time-out.
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return stop_; });
            } else {
                // Connection: close together with an exact Content-Length lets the client stop
                // reading at the end of the body.
                const std::string answer = "HTTP/1.1 " + std::to_string(reply_.status) +
                                           " Status\r\nContent-Type: text/plain\r\nContent-Length: " +
                                           std::to_string(reply_.body.size()) + "\r\nConnection: close\r\n\r\n" +
                                           reply_.body;
                send(client, answer.data(), static_cast<int>(answer.size()), 0);
                // Half-closes the sending side, then drains whatever the client still sends until
                // it closes, so the connection is not reset while the client is reading the
                // answer.
                shutdown(client, SD_SEND);
                char rest[256];
                while (recv(client, rest, sizeof(rest), 0) > 0) {
                }
            }
            closesocket(client);
        } catch (...) {
        }
    }

    // The head at once, then the body a byte at a time, until the client closes the connection.
    void Dribble(SOCKET client, std::chrono::steady_clock::time_point requested) {
        // Content-Length promises the whole body, so the client keeps waiting for bytes that come
        // one per dribbleMs.
        const std::string head = "HTTP/1.1 " + std::to_string(reply_.status) +
                                 " Status\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(reply_.body.size()) + "\r\n\r\n";
        // send returning zero or less counts as the client being gone.
        bool gone = send(client, head.data(), static_cast<int>(head.size()), 0) <= 0;
        for (std::size_t i = 0; !gone && i < reply_.body.size(); ++i) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Waits dribbleMs before each byte, but returns at once without recording
                // clientGone_ when the destructor asks to stop.
                if (changed_.wait_for(lock, std::chrono::milliseconds(reply_.dribbleMs), [this] { return stop_; })) {
                    return;
                }
            }
            gone = send(client, &reply_.body[i], 1, 0) <= 0;
            // A closed connection reads as readable with nothing (or an error) to read.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(client, &readable);
            // A zero timeval turns select into a check that does not block.
            timeval now = {0, 0};
            char probe = 0;
            // A recv of zero or an error marks the client gone; a byte the client did send is read
            // and dropped.
            if (!gone && select(0, &readable, nullptr, nullptr, &now) == 1) gone = recv(client, &probe, 1, 0) <= 0;
        }
        // If the whole body went out while the client stayed, clientGone_ remains empty and
        // WaitClientGone reports nothing.
        if (gone) {
            std::lock_guard<std::mutex> lock(mutex_);
            clientGone_ = std::chrono::steady_clock::now() - requested;
        }
        changed_.notify_all();
    }

    // Head and body (by Content-Length) of one request.
    static std::string ReadRequest(SOCKET client) {
        // need starts at npos, so reading goes on until the end of the head is seen; then need
        // becomes head length + 4 + Content-Length. For 100 bytes before the blank line and
        // Content-Length: 12, need is 116, and reading stops once 116 bytes have arrived. A closed
        // or failed connection ends reading early with whatever came.
        std::string data;
        char buffer[4096];
        std::size_t need = std::string::npos;
        while (data.size() < need) {
            const int n = recv(client, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
            const auto end = data.find("\r\n\r\n");
            if (need == std::string::npos && end != std::string::npos) {
                std::string head = data.substr(0, end);
                // The head is lower-cased in a copy so the header name matches in any case.
                // Searching with \r\n in front skips the request line.
                for (char& c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                const auto at = head.find("\r\ncontent-length:");
                // 17 is the length of "\r\ncontent-length:". stoul starts right after it, skips
                // leading blanks and stops at the line's \r; a value without digits throws, which
                // Serve swallows.
                need = end + 4 + (at == std::string::npos ? 0 : std::stoul(head.substr(at + 17)));
            }
        }
        return data;
    }

    Reply reply_;
    SOCKET socket_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::thread thread_;
    // stop_, request_ and clientGone_ are shared with the test thread and are touched only under
    // mutex_; changed_ signals every change to them.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::optional<std::string> request_;
    std::optional<std::chrono::steady_clock::duration> clientGone_;
};

// Keeps the head up to and including the last header's \r\n, so every header, the last one too,
// can be found as \r\nName: value\r\n.
std::string Head(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 2); }
// Everything after the blank line, or empty when the request has no end of head.
std::string Body(const std::string& request) {
    const auto end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

// The text of the exception HttpRequestText throws, "" when it returns.
std::string RequestError(const std::string& url, std::uint32_t timeoutMs) {
    // Posts an empty JSON object with utf8 true and no extra headers. Only runtime_error is
    // caught, so any other exception fails the test.
    try {
        (void)HttpRequestText(url, "POST", "{}", true, {}, timeoutMs);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

// The request line must keep path and query and carry the method upper-cased from "post". The
// fixed headers must come in this order before the extra ones, which are given as Name=value and
// sent as Name: value. The body must go out byte for byte.
TEST(HttpRequestText, SendsMethodHeadersAndUtf8Body) {
    Listener server({200, "好的", false});
    const std::string body = R"({"a":"中文"})";
    const std::string answer = HttpRequestText(server.Url("/hawk/grab/tarveskcommon.htm?x=1"), "post", body, true,
                                               {"X-First=1", "X-Second=two words"}, 2000);
    EXPECT_EQ(answer, "好的");
    const auto request = server.WaitRequest(5s);
    ASSERT_TRUE(request);
    const std::string head = Head(*request);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /hawk/grab/tarveskcommon.htm?x=1 HTTP/1.1");
    const std::vector<std::string> ordered = {
        "\r\nAccept-Language: zh-cn\r\n",
        "\r\nContent-Type: application/json\r\n",
        "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; Trident/4.0; .NET4.0C; .NET4.0E)\r\n",
        "\r\nX-First: 1\r\n",
        "\r\nX-Second: two words\r\n",
    };
    // Each header must be found after the one before it; last starts at 0, the request line, so
    // even the first must come after it.
    std::size_t last = 0;
    for (const std::string& line : ordered) {
        const auto at = head.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << head;
        EXPECT_GT(at, last) << line << "\n" << head;
        last = at;
    }
    // The first and last User-Agent: fall at the same place only when it appears once.
    EXPECT_EQ(head.find("User-Agent:"), head.rfind("User-Agent:")) << head;  // sent once
    EXPECT_EQ(Body(*request), body);
}

// Each case runs against its own listener. The cases cover a UTF-8 answer, a UTF-8 byte-order mark
// that must be dropped, a non-UTF-8 answer read with utf8 false that must come out as the expected
// text, and an empty body.
TEST(HttpRequestText, DecodesTheAnswer) {
    struct Case {
        std::string sent;
        bool utf8;
        std::string want;
    };
    for (const Case& c : {Case{"中文", true, "中文"}, Case{"\xEF\xBB\xBF{}", true, "{}"},
                          Case{"\xD6\xD0\xCE\xC4", false, "中文"}, Case{"", true, ""}}) {
        Listener server({200, c.sent, false});
        EXPECT_EQ(HttpRequestText(server.Url("/"), "GET", "", c.utf8, {}, 2000), c.want) << c.want;
    }
}

TEST(HttpRequestText, StatusOtherThan200Fails) {
    // 201 is a success code too, yet the same failure text as for 404 and 500 is expected, so only
    // 200 counts as success.
    for (int status : {500, 404, 201}) {
        Listener server({status, "body", false});
        EXPECT_EQ(RequestError(server.Url("/"), 2000), "连接服务器失败!") << status;
    }
}

TEST(HttpRequestText, UnreachableServerFails) {
    std::string url;
    {
        // The listener is destroyed at the end of the block, so the URL points at a loopback port
        // where nothing listens any more.
        Listener closed({200, "", false});
        url = closed.Url("/");
    }
    EXPECT_EQ(RequestError(url, 2000), "连接服务器失败!");
}

TEST(HttpRequestText, SilentServerTimesOut) {
    Listener server({200, "", true});
    const auto start = std::chrono::steady_clock::now();
    // With a 1000 ms time-out the call must take at least 800 ms, leaving leeway for timer
    // granularity, and end well before 5 s. The request itself must have arrived, so the time-out
    // concerns the answer, not the connection.
    EXPECT_EQ(RequestError(server.Url("/"), 1000), "连接超时!");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 800ms);
    EXPECT_LT(elapsed, 5s);
    EXPECT_TRUE(server.WaitRequest(0ms));
}

TEST(HttpRequestText, ServerSendingItsBodyAByteAtATimeTimesOutWithinTheDeadline) {
    // Unbounded, the body would take 20 s; every single byte comes well within a receive time-out.
    Listener server({200, std::string(200, 'x'), false, 100});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RequestError(server.Url("/"), 2000), "连接超时!");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

TEST(PostUsageRecord, DeliversTheRecordToTheConfiguredServer) {
    Listener server({200, "{}", false});
    // The server only: the path is the program's own.
    test::ScopedUsageServer config(server.Server());
    // Only host:port is configured; UsageUrl adds the fixed path.
    EXPECT_EQ(UsageUrl(), server.Url("/hawk/grab/tarveskcommon.htm"));
    const Json params = Json::parse(R"({"nsrsbh":"91110000X","mobile":"138","companyName":"公司","code":"3"})");
    const Json result = Json::parse(R"({"messageCode":"00000000","data":{}})");
    // The test expects the last argument, 77, as the record's cost, and the result's messageCode
    // "00000000" to give status succeed.
    EXPECT_TRUE(PostUsageRecord(&params, &result, "nelto/rezaManager/getCompanyInfos", 77));
    // PostUsageRecord returns before the post is done, so the test waits for the server to see the
    // request.
    const auto request = server.WaitRequest(10s);
    ASSERT_TRUE(request);
    const std::string head = Head(*request);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /hawk/grab/tarveskcommon.htm HTTP/1.1");
    EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << head;
    const auto record = ParseJsonObject(Body(*request));
    ASSERT_TRUE(record) << Body(*request);
    // Serialising the parsed record again must give the body byte for byte, which holds only for
    // the compact form.
    EXPECT_EQ(Body(*request), ToCompactJson(*record));  // compact, \u escapes
    EXPECT_EQ(JsonText(*record, "mark"), "nelto/rezaManager/getCompanyInfos");
    EXPECT_EQ(JsonText(*record, "cost"), "77");
    EXPECT_EQ(JsonText(*record, "status"), "succeed");
    EXPECT_EQ(JsonText(*record, "nsrsbh"), "91110000X");
    EXPECT_EQ(JsonText(*record, "otherParameters.companyName"), "公司");
    EXPECT_EQ(JsonText(*record, "otherParameters.code"), "3");
    // The record's mac must equal what GetMacList gives in the same process.
    EXPECT_EQ(JsonText(*record, "mac"), GetMacList());
}

TEST(PostUsageRecord, WithoutParamsOrResultStillPosts) {
    Listener server({500, "", false});
    test::ScopedUsageServer config(server.Server());
    // The 500 answer does not change the return value, which is true once the post is started.
    // With no result passed, the record must carry messageCode X99999999 and status fail.
    EXPECT_TRUE(PostUsageRecord(nullptr, nullptr, "nelto/x", 1));
    const auto request = server.WaitRequest(10s);
    ASSERT_TRUE(request);
    const auto record = ParseJsonObject(Body(*request));
    ASSERT_TRUE(record);
    EXPECT_EQ(JsonText(*record, "otherParameters.messageCode"), "X99999999");
    EXPECT_EQ(JsonText(*record, "status"), "fail");
}

// No server, or something that is not one (a whole address as an older configuration had it):
// nothing is sent, and the log says so once for the process.
TEST(PostUsageRecord, NothingSentWithoutConfiguredServerAndThatIsLoggedOnce) {
    const std::string line = "UsagePost:no usage server configured, no usage records are sent";
    // The log file is deleted first so that the count of UsagePost: lines covers this test only.
    const std::string log = DaemonLog().GetLogFileName();
    (void)DeleteFileUtf8(log);
    Listener server({200, "{}", false});
    // Only a bare host:port is accepted. These values are no value, empty, a full URL with scheme
    // and path, host:port followed by a path, and host:port with user info, and the test expects
    // every one of them to be rejected.
    const std::optional<std::string> values[] = {std::nullopt, "", server.Url("/hawk/grab/tarveskcommon.htm"),
                                                 server.Server() + "/u", "user@" + server.Server()};
    for (const std::optional<std::string>& value : values) {
        SCOPED_TRACE(value.value_or("(none)"));
        test::ScopedUsageServer config(value);
        EXPECT_EQ(UsageUrl(), "");
        const Json params = Json::parse(R"({"code":"1"})");
        EXPECT_FALSE(PostUsageRecord(&params, nullptr, "nelto/x", 1));
    }
    // None of the five attempts may have reached the server.
    EXPECT_FALSE(server.WaitRequest(0ms));
    const std::string text = test::ReadBytes(log);
    const auto first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    // Searching for any "UsagePost:" after the start of the first line catches a second line of
    // this kind, not only a repeat of the same message.
    EXPECT_EQ(text.find("UsagePost:", first + 1), std::string::npos) << "logged more than once:\n" << text;
}

TEST(PostUsageRecord, UnreachableEndpointIsDroppedSilently) {
    std::string closedServer;
    {
        Listener closed({200, "", false});
        closedServer = closed.Server();
    }
    test::ScopedUsageServer config(closedServer);
    // True even though nothing listens: the connection fails on the post thread and is not
    // reported back.
    EXPECT_TRUE(PostUsageRecord(nullptr, nullptr, "nelto/x", 1));
    Sleep(500);  // the thread ends by itself; nothing reaches the test
}

TEST(PostUsageRecord, EndpointSendingAByteAtATimeCannotKeepThePostAlive) {
    Listener server({200, std::string(200, 'x'), false, 100});
    test::ScopedUsageServer config(server.Server());
    EXPECT_TRUE(PostUsageRecord(nullptr, nullptr, "nelto/x", 1));
    // The request must arrive first, because clientGone_ is measured from the moment it was read.
    ASSERT_TRUE(server.WaitRequest(10s));
    // The post thread gives up and closes its connection; without a deadline it reads for 20 s.
    const auto gone = server.WaitClientGone(15s);
    ASSERT_TRUE(gone) << "the post still reads";
    // The client must leave within 6 s of its request, far below the 20 s the body takes.
    EXPECT_LT(*gone, 6s);
}

// Over https against the stand-in configuration server, whose test authority the prefix trusts:
// its certificate for 127.0.0.1 passes; a self-signed one, one for another name and a redirect to
// plain http fail, and nothing reaches a server behind them.
class UsageOverHttps : public ::testing::Test {
protected:
    void SetUp() override {
        // A configuration server that cannot be loaded fails every test of the fixture; Reset is
        // called before each test body runs.
        ASSERT_TRUE(server.Load()) << "the configuration server is not running (NELTO_CONFIG_SERVER)";
        server.Reset();
    }

    // The requests of a method and path the server saw.
    std::vector<nlohmann::json> Requests(const std::string& method, const std::string& path) const {
        // Filters the server's log down to the entries with this method and path.
        std::vector<nlohmann::json> found;
        for (const auto& r : server.Log()) {
            if (r["method"] == method && r["path"] == path) found.push_back(r);
        }
        return found;
    }

    // The posted records of one mark, once at least one has come (the post thread reports nothing).
    std::vector<nlohmann::json> WaitRecords(const std::string& mark, std::chrono::milliseconds wait) const {
        // Polls the log every 50 ms until a POST whose body carries this mark shows up or the wait
        // runs out; a zero wait checks once. Bodies that do not parse as JSON objects are skipped.
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            std::vector<nlohmann::json> found;
            for (const auto& r : Requests("POST", "/hawk/grab/tarveskcommon.htm")) {
                const auto record = ParseJsonObject(r["body"].get<std::string>());
                if (record && JsonText(*record, "mark") == mark) found.push_back(r);
            }
            if (!found.empty() || std::chrono::steady_clock::now() >= end) return found;
            Sleep(50);
        }
    }

    test::ConfigServer server;
};

TEST_F(UsageOverHttps, OnlyACertificateTheSystemTrustsGetsTheRequest) {
    const std::string path = "/gen/12/usage";
    const struct {
        const char* name;
        std::string url;
        bool answered;
    } cases[] = {
        {"trusted", server.HttpsBase() + path, true},
        {"self-signed", server.HttpsSelfSignedBase() + path, false},
        {"wrong name", server.HttpsWrongNameBase() + path, false},
        {"redirected to http", server.HttpsBase() + "/tohttp" + path, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answered) {
            // The trusted listener answers, and the test expects a 12-byte answer from it.
            EXPECT_EQ(HttpRequestText(c.url, "POST", "{}", true, {}, 5000).size(), 12u);
        } else {
            EXPECT_EQ(RequestError(c.url, 5000), "连接服务器失败!");
        }
    }
    // Two requests over TLS from the trusted listener (the plain one and the redirecting one), none
    // over the redirect's plain http, none through the untrusted listeners.
    int overTls = 0;
    // A TLS request counts 1 and any other counts 100, so a total of exactly 1 means one TLS
    // request and no plain one on this path.
    for (const auto& r : Requests("POST", path)) overTls += r["tls"].get<bool>() ? 1 : 100;
    EXPECT_EQ(overTls, 1) << server.Log().dump();
    // The redirecting request itself must arrive exactly once under /tohttp.
    EXPECT_EQ(Requests("POST", "/tohttp" + path).size(), 1u) << server.Log().dump();
}

TEST_F(UsageOverHttps, RecordReachesATrustedServerAndNoOtherWhileThePluginGoesOn) {
    const Json params = Json::parse(R"({"nsrsbh":"91110000X","code":"3"})");
    // Each ScopedUsageServer ends with its loop pass, so the former value is put back before the
    // next one is set.
    for (const std::string& untrusted : {server.HttpsSelfSignedBase(), server.HttpsWrongNameBase()}) {
        test::ScopedUsageServer config(untrusted);
        EXPECT_EQ(UsageUrl(), untrusted + "/hawk/grab/tarveskcommon.htm");
        // True although the certificate fails; the failure stays on the post thread.
        EXPECT_TRUE(PostUsageRecord(&params, nullptr, "nelto/untrusted", 1));
    }
    test::ScopedUsageServer config(server.HttpsBase());
    EXPECT_EQ(UsageUrl(), server.HttpsBase() + "/hawk/grab/tarveskcommon.htm");
    EXPECT_TRUE(PostUsageRecord(&params, nullptr, "nelto/trusted", 7));
    // Allows up to 20 s for the trusted post to land.
    const auto records = WaitRecords("nelto/trusted", 20s);
    ASSERT_EQ(records.size(), 1u) << server.Log().dump();
    EXPECT_TRUE(records[0]["tls"].get<bool>());
    const auto record = ParseJsonObject(records[0]["body"].get<std::string>());
    ASSERT_TRUE(record);
    EXPECT_EQ(JsonText(*record, "nsrsbh"), "91110000X");
    EXPECT_EQ(JsonText(*record, "cost"), "7");
    // The untrusted posts were started first; none of them got a request through.
    EXPECT_TRUE(WaitRecords("nelto/untrusted", 0ms).empty()) << server.Log().dump();
}

// A scratch tree of network cards under HKCU: name -> ServiceName (nullopt: no value).
class ScratchCards {
public:
    // Process id and tick count make the key name unique for each run. The destructor deletes the
    // tree at ExtractFilePath of the path rather than at the path itself.
    explicit ScratchCards(const std::vector<std::pair<std::string, std::optional<std::string>>>& cards)
        : path_("Software\\NeltoTest\\usage_" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(GetTickCount()) + "\\NetworkCards") {
        UniqueKey root;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, Widen(path_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            root.put(), nullptr) != ERROR_SUCCESS) {
            // A root key that cannot be made fails the test and leaves no cards.
            ADD_FAILURE() << "cannot create " << path_;
            return;
        }
        for (const auto& [name, service] : cards) {
            UniqueKey card;
            RegCreateKeyExW(root.get(), Widen(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, card.put(),
                            nullptr);
            // nullopt: the card's key exists but holds no ServiceName value.
            if (!service) continue;
            const std::wstring value = Widen(*service);
            // The REG_SZ size is in bytes and includes the terminating null: (length + 1) ×
            // sizeof(wchar_t).
            RegSetValueExW(card.get(), L"ServiceName", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        }
    }
    ~ScratchCards() { RegDeleteTreeW(HKEY_CURRENT_USER, Widen(ExtractFilePath(path_)).c_str()); }
    ScratchCards(const ScratchCards&) = delete;
    ScratchCards& operator=(const ScratchCards&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(GetMacList, LastAdapterFirstJoinedByBar) {
    const std::map<std::string, std::string> macs = {
        {"{A}", "001122334455"}, {"{B}", ""}, {"{C}", "AABBCCDDEEFF"}, {"{D}", "0A0B0C0D0E0F"}};
    struct Case {
        std::vector<std::pair<std::string, std::optional<std::string>>> cards;
        std::string want;
        std::vector<std::string> queried;
    };
    // Cards are walked from the last to the first. A card with a non-empty MAC is queried twice,
    // while one with an empty MAC, or one without ServiceName (queried as ""), is queried once and
    // left out. For example, in the last case card 3 is queried as "", then A twice, then B once.
    // MACs are joined by | with dashes between byte pairs.
    const std::vector<Case> cases = {
        {{}, "", {}},
        {{{"1", "{A}"}}, "00-11-22-33-44-55", {"{A}", "{A}"}},
        {{{"1", "{A}"}, {"2", "{C}"}}, "AA-BB-CC-DD-EE-FF|00-11-22-33-44-55", {"{C}", "{C}", "{A}", "{A}"}},
        {{{"1", "{A}"}, {"2", "{B}"}, {"3", "{D}"}},
         "0A-0B-0C-0D-0E-0F|00-11-22-33-44-55",
         {"{D}", "{D}", "{B}", "{A}", "{A}"}},
        {{{"1", "{B}"}, {"2", "{A}"}, {"3", std::nullopt}}, "00-11-22-33-44-55", {"", "{A}", "{A}", "{B}"}},
    };
    for (const Case& c : cases) {
        ScratchCards cards(c.cards);
        std::vector<std::string> queried;
        MacSource source;
        source.root = HKEY_CURRENT_USER;
        source.subKey = cards.path();
        // Records every service asked for, in order, and answers from macs, or with empty text for
        // an unknown service.
        source.query = [&](const std::string& service) {
            queried.push_back(service);
            const auto it = macs.find(service);
            return it == macs.end() ? std::string() : it->second;
        };
        EXPECT_EQ(GetMacList(source), c.want) << c.want;
        EXPECT_EQ(queried, c.queried) << c.want;
    }
}

TEST(GetMacList, MissingKeyGivesNothing) {
    MacSource source;
    source.root = HKEY_CURRENT_USER;
    source.subKey = "Software\\NeltoTest\\no such key";
    // This query would answer for any service, so the empty result comes from the missing key
    // alone.
    source.query = [](const std::string&) { return std::string("001122334455"); };
    EXPECT_EQ(GetMacList(source), "");
}

TEST(ReadAdapterMac, UnknownDeviceGivesNothing) {
    // Both an unknown device name and an empty one must give empty text.
    EXPECT_EQ(ReadAdapterMac("NeltoNoSuchAdapter"), "");
    EXPECT_EQ(ReadAdapterMac(""), "");
}

}  // namespace
}  // namespace nelto
