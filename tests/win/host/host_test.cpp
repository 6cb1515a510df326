// The stand-in host (Httpd.exe with echo_plugin.dll) and the collector, driven over HTTP; and
// the host's contract objects called through the C vtables of the contract header.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_util.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "common/win/bstr.h"
#include "common/win/sockets.h"
#include "testbed/host/action_host.h"
#include "testbed/host/host_objects.h"
#include "tests/win/test_util.h"

namespace {

using nelto::Json;
using nelto::Narrow;
using nelto::Widen;
using nelto::AllocBstr;
using nelto::UniqueBstr;
using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

Json Parse(const std::string& text) { return Json::parse(text, nullptr, false); }

// ---------------------------------------------------------------- contract objects, C vtables

template <typename Vtbl, typename Interface>
const Vtbl& CTable(Interface* object) {
    return **reinterpret_cast<Vtbl* const*>(object);
}

using WriteSlot = HRESULT(__stdcall* IQvActionResponseVtbl::*)(IQvActionResponse*, BSTR, BSTR, BSTR);

struct WriteCase {
    const char* name;
    WriteSlot slot;
    const wchar_t* first;  // data or detail; nullptr for a NULL BSTR
    nelto::host::WriteKind kind;
    const char* envelope;
};

TEST(HostObjects, ResponseWritesLandInTheirSlots) {
    using nelto::host::WriteKind;
    const WriteCase cases[] = {
        {"success", &IQvActionResponseVtbl::WriteSuccess, L"{\"a\":1,\"名\":\"张三\"}", WriteKind::Success,
         R"({"code":"C","message":"消息","data":{"a":1,"名":"张三"}})"},
        {"failure", &IQvActionResponseVtbl::WriteFailure, L"{\"b\":[1,2]}", WriteKind::Failure,
         R"({"code":"C","message":"消息","data":{"b":[1,2]}})"},
        {"error", &IQvActionResponseVtbl::WriteError, L"细节", WriteKind::Error,
         R"({"code":"C","message":"消息","data":{"detail":"细节"}})"},
        {"null data", &IQvActionResponseVtbl::WriteSuccess, nullptr, WriteKind::Success,
         R"({"code":"C","message":"消息","data":null})"},
        {"data not JSON", &IQvActionResponseVtbl::WriteFailure, L"{oops", WriteKind::Failure,
         R"({"code":"C","message":"消息","data":null})"},
        {"null detail", &IQvActionResponseVtbl::WriteError, nullptr, WriteKind::Error,
         R"({"code":"C","message":"消息","data":{"detail":""}})"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto* response = new nelto::host::ActionResponse();
        IQvActionResponse* object = response;
        const auto& table = CTable<IQvActionResponseVtbl>(object);
        UniqueBstr first(c.first ? AllocBstr(c.first) : nullptr);
        UniqueBstr code(AllocBstr(L"C"));
        UniqueBstr message(AllocBstr(L"消息"));
        EXPECT_EQ((table.*c.slot)(object, first.get(), code.get(), message.get()), S_OK);
        EXPECT_EQ(response->Kind(), c.kind);
        EXPECT_EQ(response->Envelope(), Parse(c.envelope));
        EXPECT_EQ(table.Release(object), 0u);
    }
}

TEST(HostObjects, HostOperationsOfTheResponseWriteNothing) {
    using Slot = HRESULT(__stdcall* IQvActionResponseVtbl::*)(IQvActionResponse*);
    const Slot slots[] = {&IQvActionResponseVtbl::HostOperation1, &IQvActionResponseVtbl::HostOperation3,
                          &IQvActionResponseVtbl::HostOperation4, &IQvActionResponseVtbl::HostOperation6,
                          &IQvActionResponseVtbl::HostOperation7, &IQvActionResponseVtbl::HostOperation8,
                          &IQvActionResponseVtbl::HostOperation10};
    auto* response = new nelto::host::ActionResponse();
    IQvActionResponse* object = response;
    const auto& table = CTable<IQvActionResponseVtbl>(object);
    for (Slot slot : slots) EXPECT_EQ((table.*slot)(object), E_NOTIMPL);
    EXPECT_EQ(response->Kind(), nelto::host::WriteKind::None);
    EXPECT_EQ(table.Implementor(object), static_cast<void*>(response));
    UniqueBstr name(table.ToString(object));
    EXPECT_EQ(nelto::BstrToUtf8(name.get()), "TQvActionResponse");
    table.Release(object);
}

TEST(HostObjects, ContextGivesItsRequestAndResponseThroughTheCTable) {
    auto* request = new nelto::host::ActionRequest(R"({"x":"中"})");
    auto* response = new nelto::host::ActionResponse();
    IQvActionContext* context = new nelto::host::ActionContext(request, response);
    const auto& table = CTable<IQvActionContextVtbl>(context);

    IQvActionRequest* gotRequest = nullptr;
    ASSERT_EQ(table.GetRequest(context, &gotRequest), S_OK);
    EXPECT_EQ(gotRequest, static_cast<IQvActionRequest*>(request));
    IQvActionResponse* gotResponse = nullptr;
    ASSERT_EQ(table.GetResponse(context, &gotResponse), S_OK);
    EXPECT_EQ(gotResponse, static_cast<IQvActionResponse*>(response));

    // The request's own C table: each GetParams gives a new text.
    const auto& requestTable = CTable<IQvActionRequestVtbl>(gotRequest);
    UniqueBstr first;
    UniqueBstr second;
    ASSERT_EQ(requestTable.GetParams(gotRequest, first.put()), S_OK);
    ASSERT_EQ(requestTable.GetParams(gotRequest, second.put()), S_OK);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(nelto::BstrToUtf8(first.get()), R"({"x":"中"})");
    EXPECT_EQ(nelto::BstrToUtf8(second.get()), R"({"x":"中"})");

    using Slot = HRESULT(__stdcall* IQvActionContextVtbl::*)(IQvActionContext*);
    for (Slot slot : {&IQvActionContextVtbl::HostOperation3, &IQvActionContextVtbl::HostOperation4,
                      &IQvActionContextVtbl::HostOperation5, &IQvActionContextVtbl::HostOperation6,
                      &IQvActionContextVtbl::HostOperation7}) {
        EXPECT_EQ((table.*slot)(context), E_NOTIMPL);
    }
    UniqueBstr name(table.ToString(context));
    EXPECT_EQ(nelto::BstrToUtf8(name.get()), "TQvActionContext");
    EXPECT_EQ(table.AddRef(context), 2u);
    EXPECT_EQ(table.Release(context), 1u);

    // The references given out outlive the context; the creator's own go last.
    EXPECT_EQ(table.Release(context), 0u);
    EXPECT_EQ(gotRequest->Release(), 1u);
    EXPECT_EQ(gotResponse->Release(), 1u);
    EXPECT_EQ(request->Release(), 0u);
    EXPECT_EQ(response->Release(), 0u);
}

// ---------------------------------------------------------------- HTTP clients

using nelto::UniqueSocket;
using nelto::WsaUse;

void CloseInternet(HINTERNET h) { WinHttpCloseHandle(h); }
using UniqueInternet = nelto::UniqueResource<nelto::NullTraits<HINTERNET, CloseInternet>>;

// A port nothing listens on right now.
std::uint16_t FreePort() {
    WsaUse wsa;
    UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

struct Reply {
    DWORD error = 0;  // WinHTTP error, 0 when a reply came
    DWORD status = 0;
    std::string contentType;
    std::string body;
};

// One request with WinHTTP to 127.0.0.1:<port>.
Reply Send(std::uint16_t port, const std::string& method, const std::string& path, const std::string& body = {},
           int receiveTimeoutMs = 15000) {
    Reply reply;
    auto failed = [&reply] {
        reply.error = GetLastError();
        return reply;
    };
    UniqueInternet session(WinHttpOpen(L"nelto-host-test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return failed();
    WinHttpSetTimeouts(session.get(), 5000, 5000, 15000, receiveTimeoutMs);
    UniqueInternet connection(WinHttpConnect(session.get(), L"127.0.0.1", port, 0));
    if (!connection) return failed();
    UniqueInternet request(WinHttpOpenRequest(connection.get(), Widen(method).c_str(), Widen(path).c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request) return failed();
    // Wine's WinHTTP waits for the reply head under this option only, not the receive timeout.
    DWORD replyTimeout = static_cast<DWORD>(receiveTimeoutMs);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &replyTimeout, sizeof replyTimeout);
    const wchar_t* headers = L"Content-Type: application/json; charset=utf-8\r\n";
    if (!WinHttpSendRequest(request.get(), headers, static_cast<DWORD>(-1), const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        return failed();
    }
    DWORD size = sizeof reply.status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &reply.status, &size, WINHTTP_NO_HEADER_INDEX);
    wchar_t type[256] = {};
    size = sizeof type;
    if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX, type, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
        reply.contentType = Narrow(type);
    }
    char buffer[8192];
    DWORD read = 0;
    while (WinHttpReadData(request.get(), buffer, sizeof buffer, &read) && read > 0) reply.body.append(buffer, read);
    return reply;
}

// One connection to 127.0.0.1 (or another address) kept open over several requests, for what the
// protocol itself does: keep-alive, pipelining, 100-continue, replies too large to hold.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port, const std::string& address = "127.0.0.1")
        : socket_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        DWORD timeout = 60000;
        setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        connected_ = connect(socket_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    bool Connected() const { return connected_; }

    bool Write(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const int n = send(socket_.get(), text.data() + done,
                               static_cast<int>(std::min<std::size_t>(text.size() - done, 1 << 20)), 0);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    struct Answer {
        int status = 0;  // 0: no reply head came
        std::string head;
        std::string body;
        std::uint64_t length = 0;
    };
    // The next reply. Its body goes to sink piece by piece when one is given (and is not kept),
    // else into Answer::body; for a HEAD request (noBody) only the head is read.
    Answer Read(const std::function<void(const char*, std::size_t)>& sink = {}, bool noBody = false) {
        Answer answer;
        std::size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!More()) return answer;
        }
        answer.head = pending_.substr(0, end + 4);
        pending_.erase(0, end + 4);
        if (answer.head.rfind("HTTP/1.1 ", 0) != 0) return answer;
        answer.status = std::stoi(answer.head.substr(9, 3));
        if (const auto at = answer.head.find("\r\nContent-Length: "); at != std::string::npos) {
            answer.length = std::stoull(answer.head.substr(at + 18));
        }
        if (noBody || answer.status == 100) return answer;
        std::uint64_t left = answer.length;
        while (left > 0) {
            if (pending_.empty() && !More()) break;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, pending_.size()));
            if (sink) {
                sink(pending_.data(), take);
            } else {
                answer.body.append(pending_, 0, take);
            }
            pending_.erase(0, take);
            left -= take;
        }
        if (left > 0) answer.status = 0;  // cut short
        return answer;
    }

    // Whether the host closed the connection (waiting up to the receive timeout).
    bool ClosedByPeer() { return pending_.empty() && !More(); }

private:
    bool More() {
        char buffer[256 * 1024];
        const int n = recv(socket_.get(), buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    WsaUse wsa_;
    UniqueSocket socket_;
    bool connected_ = false;
    std::string pending_;
};

// One request written as raw bytes to address:port; the status (0: no reply) and the body.
std::pair<int, std::string> SendRaw(const std::string& address, std::uint16_t port, const std::string& text) {
    RawConnection connection(port, address);
    if (!connection.Connected()) return {0, "connect failed"};
    if (!connection.Write(text)) return {0, "send failed"};
    const auto answer = connection.Read();
    return {answer.status, answer.body};
}

// An IPv4 address of this machine that is not loopback, if there is one.
std::optional<std::string> NonLoopbackAddress() {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer(size);
    auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    if (GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr, list, &size) !=
        NO_ERROR) {
        return std::nullopt;
    }
    for (auto* adapter = list; adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(unicast->Address.lpSockaddr);
            if (v4->sin_family != AF_INET || (ntohl(v4->sin_addr.s_addr) >> 24) == 127) continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            return std::string(text);
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- static files

// Writes a file (UTF-8 name below folder, '/' between parts), making its folders.
void WriteWebFile(const std::string& folder, const std::string& name, const std::string& bytes) {
    std::string path = folder;
    for (const char c : name) {
        if (c == '/') {
            CreateDirectoryW(Widen(path).c_str(), nullptr);
            path += '\\';
        } else {
            path += c;
        }
    }
    nelto::test::WriteBytes(path, bytes);
}

// One request written as raw bytes; the head and body of the reply. For HEAD only the head is
// waited for, whatever its Content-Length says.
std::string SendRawWhole(std::uint16_t port, const std::string& text, bool head = false) {
    WsaUse wsa;
    UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    DWORD timeout = 10000;
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return {};
    send(s.get(), text.data(), static_cast<int>(text.size()), 0);
    std::string received;
    char buffer[4096];
    while (true) {
        const auto end = received.find("\r\n\r\n");
        if (end != std::string::npos) {
            if (head) break;
            const auto lengthAt = received.find("\r\nContent-Length: ");
            if (lengthAt != std::string::npos && lengthAt < end &&
                received.size() >= end + 4 + std::stoul(received.substr(lengthAt + 18))) {
                break;
            }
        }
        const int n = recv(s.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

constexpr char kSecret[] = "SECRET-OUTSIDE-THE-WEB-FOLDER";

// The files of the host's static folder web\, beside a secret that must stay unseen.
std::vector<std::pair<std::string, std::string>> WebFiles() {
    return {
        {"index.html", "<!DOCTYPE html><meta charset=\"utf-8\"><title>首页</title>"},
        {"app.js", "console.log('扣缴');\n"},
        {"style.css", "body { color: #222; }\n"},
        {"logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18)},
        {"icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"data.json", "{\"名\":\"张三\"}"},
        {"notes.bin", std::string("\0\1\2", 3)},
        {"sub/index.html", "<p>sub</p>"},
        {"sub/page.html", "<p>page</p>"},
        {"图片/标志.png", "PNG-标志"},
        {".hidden", "hidden"},
        {"nelto/rezaManager/echo", "shadowed by the action"},
        {"lib/client.js", "shadowed by the folder mounted at /lib/"},
    };
}

// The files of the folder the suite's host serves at /lib/.
std::vector<std::pair<std::string, std::string>> LibFiles() {
    return {
        {"client.js", "export const 名 = '张三';\n"},
        {"index.html", "<p>lib</p>"},
        {"types/client.d.ts", "export declare const 名: string;\n"},
    };
}

// Lays out folder\web\ (returned without its trailing backslash: a quoted argument must not
// end in one, which would escape the closing quote) and the secrets around it; *linked tells
// whether web\linked\ leads out of it.
std::string MakeWebFolder(const nelto::test::ScratchFolder& folder, bool* linked) {
    const std::string web = folder / "web\\";
    CreateDirectoryW(Widen(web).c_str(), nullptr);
    nelto::test::WriteBytes(folder / "secret.txt", kSecret);
    WriteWebFile(folder.path(), "outside/secret.txt", kSecret);
    for (const auto& [name, bytes] : WebFiles()) WriteWebFile(web, name, bytes);
    *linked = nelto::test::MakeDirectoryLink(web + "linked", folder / "outside", "secret.txt");
    return web.substr(0, web.size() - 1);
}

// ---------------------------------------------------------------- programs under test

// A program of ours started in the background; ready once it printed "listening on <port>".
class Server {
public:
    // stopEvent: the name of the event that stops it.
    Server(const std::string& arguments, const std::string& stopEvent, const std::string& logPath)
        : stopEvent_(stopEvent), logPath_(logPath) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE readRaw = nullptr;
        HANDLE writeRaw = nullptr;
        if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0)) return;
        output_.reset(readRaw);
        nelto::UniqueHandle writeEnd(writeRaw);
        SetHandleInformation(output_.get(), HANDLE_FLAG_INHERIT, 0);
        nelto::UniqueFile log(CreateFileW(Widen(logPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd.get();
        startup.hStdError = log.get();
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION info{};
        std::wstring command = Widen(arguments);
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup, &info)) {
            return;
        }
        process_.reset(info.hProcess);
        CloseHandle(info.hThread);
    }

    ~Server() {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            Signal();
            if (WaitForSingleObject(process_.get(), 15000) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 99);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Waits for the "listening on" line; false when the program ended or took too long.
    bool WaitReady(std::uint16_t port) {
        if (!process_) return false;
        const std::string expected = "listening on " + std::to_string(port);
        const auto start = Clock::now();
        std::string text;
        while (MillisecondsSince(start) < 30000) {
            DWORD available = 0;
            if (!PeekNamedPipe(output_.get(), nullptr, 0, nullptr, &available, nullptr)) return false;
            if (available > 0) {
                std::string chunk(available, '\0');
                DWORD read = 0;
                ReadFile(output_.get(), chunk.data(), available, &read, nullptr);
                text.append(chunk.data(), read);
                if (text.find(expected) != std::string::npos) return true;
            } else if (WaitForSingleObject(process_.get(), 20) == WAIT_OBJECT_0) {
                return false;
            }
        }
        return false;
    }

    void Signal() {
        nelto::UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, Widen(stopEvent_).c_str()));
        if (event) SetEvent(event.get());
    }

    // Sets the stop event and waits for the end; the exit code, or nothing when still running.
    std::optional<DWORD> Stop(DWORD waitMs = 20000) {
        Signal();
        if (WaitForSingleObject(process_.get(), waitMs) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }

    std::string Log() const { return nelto::test::ReadBytes(logPath_); }

private:
    std::string stopEvent_;
    std::string logPath_;
    nelto::UniqueHandle process_;
    nelto::UniqueHandle output_;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Sets an environment variable for the programs started while it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::string& value) : name_(name) {
        SetEnvironmentVariableW(name_, Widen(value).c_str());
    }
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const wchar_t* name_;
};

// extra: further arguments, after the plug-in.
std::unique_ptr<Server> StartHost(std::uint16_t port, const nelto::test::ScratchFolder& folder,
                                  const std::string& extra = {}) {
    ScopedEnvironment marker(L"NELTO_ECHO_MARKER", folder / "marker.txt");
    const std::string bin = nelto::test::ProgramFolder();
    auto host = std::make_unique<Server>(
        Quoted(bin + "Httpd.exe") + " " + Quoted(bin + "echo_plugin.dll") + extra + " " + std::to_string(port),
        "Local\\NeltoHostStop-" + std::to_string(port), folder / "host.log");
    EXPECT_TRUE(host->WaitReady(port)) << host->Log();
    return host;
}

std::unique_ptr<Server> StartCollector(std::uint16_t port, const nelto::test::ScratchFolder& folder,
                                       const std::string& extra = {}) {
    const std::string bin = nelto::test::ProgramFolder();
    auto collector = std::make_unique<Server>(
        Quoted(bin + "collector.exe") + " " + std::to_string(port) + " " + Quoted(folder / "posts.txt") + extra,
        "Local\\NeltoCollectorStop-" + std::to_string(port), folder / "collector.log");
    EXPECT_TRUE(collector->WaitReady(port)) << collector->Log();
    return collector;
}

constexpr const char* kCollectPath = "/hawk/grab/tarveskcommon.htm";

// ---------------------------------------------------------------- the host over HTTP

class HostOverHttp : public ::testing::Test {
protected:
    // One host for the suite, serving a static folder as well; the option stands before the port.
    static void SetUpTestSuite() {
        folder_ = new nelto::test::ScratchFolder();
        port_ = FreePort();
        const std::string web = MakeWebFolder(*folder_, &linked_);
        CreateDirectoryW(Widen(*folder_ / "lib").c_str(), nullptr);
        for (const auto& [name, bytes] : LibFiles()) WriteWebFile(*folder_ / "lib\\", name, bytes);
        host_ = StartHost(port_, *folder_, " --static " + Quoted(web) + " --static-at /lib/ " + Quoted(*folder_ / "lib"))
                    .release();
    }
    // A request head without body, on a connection that ends with the reply.
    static std::string Head(const std::string& target, const std::string& method = "GET") {
        return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
               "\r\nConnection: close\r\n\r\n";
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(host_->Stop(), std::optional<DWORD>(0)) << host_->Log();
        delete host_;
        delete folder_;
    }
    static std::string Action(const std::string& resource) { return "/nelto/rezaManager/" + resource; }
    static int Calls() {
        return static_cast<int>(nelto::JsonInt(Parse(Send(port_, "POST", Action("count")).body), "data.calls", -1));
    }

    static nelto::test::ScratchFolder* folder_;
    static Server* host_;
    static std::uint16_t port_;
    static bool linked_;
};
bool HostOverHttp::linked_ = false;
nelto::test::ScratchFolder* HostOverHttp::folder_ = nullptr;
Server* HostOverHttp::host_ = nullptr;
std::uint16_t HostOverHttp::port_ = 0;

TEST_F(HostOverHttp, EnvelopesOfTheThreeWrites) {
    const std::string body = R"({"a":1,"b":"x"})";
    const struct {
        const char* resource;
        const char* envelope;
    } cases[] = {
        {"echo", R"({"code":"00000000","message":"处理成功","data":{"a":1,"b":"x"}})"},
        {"fail", R"({"code":"E0001","message":"处理失败","data":{"a":1,"b":"x"}})"},
        {"error", R"({"code":"E9999","message":"发生错误","data":{"detail":"细节: detail"}})"},
        {"nulldata", R"({"code":"00000000","message":"处理成功","data":null})"},
        {"textdata", R"({"code":"00000000","message":"处理成功","data":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource);
        const Reply reply = Send(port_, "POST", Action(c.resource), body);
        ASSERT_EQ(reply.error, 0u);
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.contentType, "application/json; charset=utf-8");
        // Exactly these keys in this order.
        EXPECT_EQ(Parse(reply.body).dump(), Parse(c.envelope).dump());
    }
}

TEST_F(HostOverHttp, ChineseTextRoundTrips) {
    const std::string bodies[] = {
        R"({"名字":"张三","地址":{"城市":"北京"},"emoji":"😀"})",
        R"({"escaped":"\u4e2d\u6587"})",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        const Reply reply = Send(port_, "POST", Action("echo"), body);
        ASSERT_EQ(reply.status, 200u);
        const Json envelope = Parse(reply.body);
        EXPECT_EQ(envelope["data"], Parse(body));
        EXPECT_EQ(envelope["message"], "处理成功");
    }
    // Non-ASCII text goes out as UTF-8 itself.
    EXPECT_NE(Send(port_, "POST", Action("echo"), bodies[0]).body.find("张三"), std::string::npos);
}

TEST_F(HostOverHttp, EmptyBodyIsAnEmptyObject) {
    for (const char* method : {"POST", "GET"}) {
        SCOPED_TRACE(method);
        const Reply reply = Send(port_, method, Action("echo"));
        ASSERT_EQ(reply.status, 200u);
        EXPECT_EQ(Parse(reply.body)["data"], Json::object());
    }
}

TEST_F(HostOverHttp, BodyOf64MegabytesRoundTrips) {
    // 64 MB, within the bounds every JSON text of ours is parsed in (the host parses what the
    // plug-in writes back).
    Json body = Json::object();
    body["parts"] = Json::array();
    for (int i = 0; i < 64; ++i) body["parts"].push_back(std::string(1000000, static_cast<char>('a' + i % 26)));
    body["end"] = "尾";
    const std::string text = body.dump();
    ASSERT_GE(text.size(), 64000000u);
    ASSERT_LT(text.size(), nelto::kJsonLimits.textBytes);
    const Reply reply = Send(port_, "POST", Action("echo"), text, 120000);
    ASSERT_EQ(reply.error, 0u);
    ASSERT_EQ(reply.status, 200u) << reply.body.substr(0, 300);
    EXPECT_GT(reply.body.size(), text.size());
    EXPECT_EQ(Parse(reply.body)["data"], body);
}

// Byte i of the large file: a pattern that shows any byte lost, doubled or misplaced.
char PatternByte(std::uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 4093) % 26); }

TEST_F(HostOverHttp, ReplyOf256MegabytesArrivesWholeOnAKeptAliveConnection) {
    constexpr std::uint64_t kBytes = 256ull << 20;
    const std::string file = folder_->path() + "web\\large.bin";
    {
        nelto::UniqueFile out(CreateFileW(Widen(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(out);
        std::string chunk(1 << 20, '\0');
        for (std::uint64_t at = 0; at < kBytes; at += chunk.size()) {
            for (std::size_t k = 0; k < chunk.size(); ++k) chunk[k] = PatternByte(at + k);
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(out.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr));
        }
    }
    RawConnection connection(port_);
    ASSERT_TRUE(connection.Connected());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    ASSERT_TRUE(connection.Write("GET /large.bin HTTP/1.1\r\n" + host + "\r\n"));
    std::uint64_t received = 0;
    std::uint64_t wrong = 0;
    const auto answer = connection.Read([&](const char* data, std::size_t size) {
        for (std::size_t k = 0; k < size; ++k) wrong += data[k] != PatternByte(received + k);
        received += size;
    });
    EXPECT_EQ(answer.status, 200) << answer.head;
    EXPECT_EQ(answer.length, kBytes);
    EXPECT_EQ(received, kBytes);
    EXPECT_EQ(wrong, 0u);
    // The same connection serves on.
    ASSERT_TRUE(connection.Write("GET /nelto/rezaManager HTTP/1.1\r\n" + host + "\r\n"));
    const auto next = connection.Read();
    EXPECT_EQ(next.status, 200) << next.head;
    EXPECT_TRUE(Parse(next.body).is_array()) << next.body;
    DeleteFileW(Widen(file).c_str());
}

TEST_F(HostOverHttp, KeptAliveConnectionAnswersPipelinedRequestsInOrder) {
    RawConnection connection(port_);
    ASSERT_TRUE(connection.Connected());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const std::string first = R"({"n":1,"名":"张三"})";
    const std::string second = R"({"n":2})";
    // Two requests in one write, the second with an empty line before it as some clients send.
    ASSERT_TRUE(connection.Write("POST /nelto/rezaManager/echo HTTP/1.1\r\n" + host + "Content-Length: " +
                                 std::to_string(first.size()) + "\r\n\r\n" + first + "\r\n" +
                                 "POST /nelto/rezaManager/echo HTTP/1.1\r\n" + host + "Content-Length: " +
                                 std::to_string(second.size()) + "\r\n\r\n" + second));
    for (const std::string& body : {first, second}) {
        const auto answer = connection.Read();
        ASSERT_EQ(answer.status, 200) << answer.head;
        EXPECT_EQ(Parse(answer.body)["data"], Parse(body));
    }
    // HEAD gives the length of what GET gives, and no body: the next reply follows at once.
    ASSERT_TRUE(connection.Write("HEAD /data.json HTTP/1.1\r\n" + host + "\r\nGET /data.json HTTP/1.1\r\n" + host +
                                 "Connection: close\r\n\r\n"));
    const auto head = connection.Read({}, true);
    EXPECT_EQ(head.status, 200) << head.head;
    const auto get = connection.Read();
    EXPECT_EQ(get.status, 200) << get.head;
    EXPECT_EQ(get.body, "{\"名\":\"张三\"}");
    EXPECT_EQ(head.length, get.body.size());
    EXPECT_NE(get.head.find("\r\nConnection: close\r\n"), std::string::npos) << get.head;
    EXPECT_TRUE(connection.ClosedByPeer());
}

TEST_F(HostOverHttp, ContinueIsSentBeforeAnAwaitedBody) {
    RawConnection connection(port_);
    ASSERT_TRUE(connection.Connected());
    const std::string body = R"({"a":"继续"})";
    ASSERT_TRUE(connection.Write("POST /nelto/rezaManager/echo HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(port_) + "\r\nExpect: 100-continue\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n"));
    const auto interim = connection.Read();
    EXPECT_EQ(interim.status, 100) << interim.head;
    ASSERT_TRUE(connection.Write(body));
    const auto answer = connection.Read();
    ASSERT_EQ(answer.status, 200) << answer.head;
    EXPECT_EQ(Parse(answer.body)["data"], Parse(body));
}

TEST_F(HostOverHttp, MalformedRequestsAreRefusedAndTheHostServesOn) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const struct {
        const char* name;
        std::string text;
        int status;
    } cases[] = {
        {"bare LF", "GET /nelto/rezaManager HTTP/1.1\n" + host + "\r\n", 400},
        {"no Host", "GET /nelto/rezaManager HTTP/1.1\r\n\r\n", 400},
        {"two lengths", "POST /nelto/rezaManager/echo HTTP/1.1\r\n" + host +
                            "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
        {"folded header", "GET /nelto/rezaManager HTTP/1.1\r\n" + host + "X-A: 1\r\n  2\r\n\r\n", 400},
        {"chunked body", "POST /nelto/rezaManager/echo HTTP/1.1\r\n" + host +
                             "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 501},
        {"body too large", "POST /nelto/rezaManager/echo HTTP/1.1\r\n" + host + "Content-Length: " +
                               std::to_string(nelto::http::kMaxBodyBytes + 1) + "\r\n\r\n{", 413},
        {"head too large", "GET /nelto/rezaManager HTTP/1.1\r\n" + host + "X-A: " +
                               std::string(nelto::http::kMaxHeadBytes, 'a') + "\r\n\r\n", 431},
        {"HTTP/2.0", "GET /nelto/rezaManager HTTP/2.0\r\n" + host + "\r\n", 505},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port_);
        ASSERT_TRUE(connection.Connected());
        ASSERT_TRUE(connection.Write(c.text));
        const auto answer = connection.Read();
        EXPECT_EQ(answer.status, c.status) << answer.head << answer.body;
        EXPECT_EQ(nelto::JsonText(Parse(answer.body), "code"), std::to_string(c.status)) << answer.body;
        EXPECT_TRUE(connection.ClosedByPeer());
        const auto start = Clock::now();
        EXPECT_EQ(Send(port_, "GET", "/nelto/rezaManager").status, 200u);
        EXPECT_LT(MillisecondsSince(start), 2000);
    }
}

TEST_F(HostOverHttp, IdleAndHalfSentConnectionsHoldNobodyUp) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (const std::string& part : {std::string(), "GET /nelto/rezaManager HTTP/1.1\r\nHo"s,
                                    "POST /nelto/rezaManager/echo HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n{\"a\""}) {
        slow.push_back(std::make_unique<RawConnection>(port_));
        ASSERT_TRUE(slow.back()->Connected());
        if (!part.empty()) {
            ASSERT_TRUE(slow.back()->Write(part));
        }
    }
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Send(port_, "POST", Action("echo"), "{}").status, 200u);
    EXPECT_LT(MillisecondsSince(start), 3000);
    // The body that was waited for completes its request.
    ASSERT_TRUE(slow.back()->Write(":1234}"));
    const auto answer = slow.back()->Read();
    EXPECT_EQ(answer.status, 200) << answer.head;
    EXPECT_EQ(Parse(answer.body)["data"], Parse(R"({"a":1234})"));
}

TEST_F(HostOverHttp, BodiesThatAreNoObjectNeverReachThePlugin) {
    const int before = Calls();
    ASSERT_GT(before, 0);
    for (const char* body : {"[1,2]", "\"text\"", "42", "null", "not json", "{\"a\":", "{\"a\":\"\xff\"}"}) {
        SCOPED_TRACE(body);
        const Reply reply = Send(port_, "POST", Action("echo"), body);
        EXPECT_EQ(reply.status, 400u);
        EXPECT_EQ(Parse(reply.body)["code"], "400");
    }
    EXPECT_EQ(Calls(), before + 1);  // only the second count call itself
}

TEST_F(HostOverHttp, ActionThatWritesNothingGives500) {
    const Reply reply = Send(port_, "POST", Action("silent"), "{}");
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(reply.contentType, "application/json; charset=utf-8");
    EXPECT_TRUE(Parse(reply.body).contains("message"));
}

TEST_F(HostOverHttp, UnknownPathsAre404) {
    for (const char* path : {"/", "/nelto", "/nelto/rezaManager/nothing", "/nelto/rezaManager/echo/more",
                             "/other/rezaManager/echo", "/nelto/RezaManager/echo"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Send(port_, "POST", path, "{}").status, 404u);
    }
}

TEST_F(HostOverHttp, ListsTheRoutes) {
    const Reply reply = Send(port_, "GET", "/nelto/rezaManager");
    ASSERT_EQ(reply.status, 200u);
    EXPECT_EQ(Parse(reply.body),
              Parse(R"(["echo","fail","error","slow","silent","nulldata","textdata","count"])"));
}

TEST_F(HostOverHttp, ServesTheStaticFilesWithTheirTypes) {
    const struct {
        const char* target;  // as sent on the request line
        const char* file;
        const char* type;
    } cases[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/index.html", "index.html", "text/html; charset=utf-8"},
        {"/app.js", "app.js", "text/javascript; charset=utf-8"},
        {"/style.css", "style.css", "text/css; charset=utf-8"},
        {"/logo.png", "logo.png", "image/png"},
        {"/icon.svg", "icon.svg", "image/svg+xml"},
        {"/data.json", "data.json", "application/json; charset=utf-8"},
        {"/notes.bin", "notes.bin", "application/octet-stream"},
        {"/sub/", "sub/index.html", "text/html; charset=utf-8"},
        {"/sub/page.html?v=2", "sub/page.html", "text/html; charset=utf-8"},
        {"/%E5%9B%BE%E7%89%87/%E6%A0%87%E5%BF%97.png", "图片/标志.png", "image/png"},
    };
    const auto files = WebFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::string expected;
        for (const auto& [name, bytes] : files) {
            if (name == c.file) expected = bytes;
        }
        // Through WinHTTP, as a browser would ask.
        const Reply reply = Send(port_, "GET", c.target);
        ASSERT_EQ(reply.error, 0u);
        EXPECT_EQ(reply.status, 200u) << reply.body;
        EXPECT_EQ(reply.contentType, c.type);
        EXPECT_EQ(reply.body, expected);
    }
}

TEST_F(HostOverHttp, ServesTheFolderMountedBelowAPrefix) {
    const struct {
        const char* target;
        const char* file;  // of LibFiles; nullptr: 404
    } cases[] = {
        {"/lib/client.js", "client.js"},
        {"/lib/", "index.html"},
        {"/lib/types/client.d.ts", "types/client.d.ts"},
        {"/lib/app.js", nullptr},     // a file of the folder at "/" only
        {"/lib/../app.js", nullptr},  // refused as text
        {"/lib", nullptr},            // not below the prefix: a file "lib" of the folder at "/"
    };
    const auto files = LibFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Reply reply = Send(port_, "GET", c.target);
        ASSERT_EQ(reply.error, 0u);
        if (!c.file) {
            EXPECT_NE(reply.status, 200u) << reply.body;
            continue;
        }
        std::string expected;
        for (const auto& [name, bytes] : files) {
            if (name == c.file) expected = bytes;
        }
        EXPECT_EQ(reply.status, 200u) << reply.body;
        EXPECT_EQ(reply.body, expected);
    }
    // The folder at "/" still serves its own files.
    EXPECT_EQ(Send(port_, "GET", "/app.js").status, 200u);
}

TEST_F(HostOverHttp, HeadOfAFileGivesTheLengthWithoutTheBody) {
    const std::string reply = SendRawWhole(port_, Head("/data.json", "HEAD"), true);
    const auto end = reply.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << reply;
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply;
    const std::string length = std::to_string(std::string("{\"名\":\"张三\"}").size());
    EXPECT_NE(reply.find("\r\nContent-Length: " + length + "\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(end + 4), "");
}

TEST_F(HostOverHttp, HostileFilePathsAreRefusedBeforeTheFileSystem) {
    const struct {
        const char* target;
        int status;
    } cases[] = {
        {"/../secret.txt", 400},
        {"/sub/../../secret.txt", 400},
        {"/sub/../index.html", 400},
        {"/./index.html", 400},
        {"/%2e%2e/secret.txt", 400},
        {"/%2E%2E%2Fsecret.txt", 400},
        {"/..%2fsecret.txt", 400},
        {"/..%5csecret.txt", 400},
        {"/..\\secret.txt", 400},
        {"/%5c..%5csecret.txt", 400},
        {"/%252e%252e/secret.txt", 400},
        {"/%c0%ae%c0%ae/secret.txt", 400},
        {"/%e0%80%ae%e0%80%ae/secret.txt", 400},
        {"/%ed%a0%80.html", 400},
        {"/%E5%9B/index.html", 400},
        {"/index.html%00.png", 400},
        {"/index.html%0a", 400},
        {"/%7f", 400},
        {"/C:/windows/win.ini", 400},
        {"/C%3a%5cwindows%5cwin.ini", 400},
        {"/index.html::$DATA", 400},
        {"/index.html%3a%3a$DATA", 400},
        {"//server/share/secret.txt", 400},
        {"/sub//page.html", 400},
        {"/index.*", 400},
        {"/index%3F.html", 400},
        {"/%22index.html%22", 400},
        {"/%3Cindex%3E.html", 400},
        {"/a%7Cb", 400},
        {"/CON", 404},
        {"/con.txt", 404},
        {"/NUL", 404},
        {"/nul.html", 404},
        {"/Aux.js", 404},
        {"/PRN.css", 404},
        {"/COM1", 404},
        {"/com9.tar.gz", 404},
        {"/LPT1.png", 404},
        {"/COM%C2%B9", 404},
        {"/CONIN$", 404},
        {"/CON%20.txt", 404},
        {"/sub/aux.html", 404},
        {"/CON/index.html", 404},
        {"/index.html.", 404},
        {"/index.html%20", 404},
        {"/.hidden", 404},
        {"/sub", 404},
        {"/missing.html", 404},
        {"/linked/secret.txt", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        if (std::string(c.target).rfind("/linked/", 0) == 0 && !linked_) {
            std::printf("no folder link could be made here: %s not tried\n", c.target);
            continue;
        }
        const auto [status, body] = SendRaw("127.0.0.1", port_, Head(c.target));
        EXPECT_EQ(body.find(kSecret), std::string::npos);
        EXPECT_EQ(status, c.status) << body << host_->Log();
        EXPECT_EQ(nelto::JsonText(Parse(body), "code"), std::to_string(c.status)) << body;
    }
}

TEST_F(HostOverHttp, ActionsKeepTheirRoutesBesideTheFiles) {
    const Reply echo = Send(port_, "GET", "/nelto/rezaManager/echo");
    EXPECT_EQ(echo.status, 200u);
    EXPECT_EQ(Parse(echo.body)["code"], "00000000") << echo.body;
    const Reply listing = Send(port_, "GET", "/nelto/rezaManager");
    EXPECT_EQ(listing.status, 200u);
    EXPECT_TRUE(Parse(listing.body).is_array()) << listing.body;
    // Files answer GET and HEAD only; other methods look for an action. The host's checks come first.
    EXPECT_EQ(Send(port_, "POST", "/index.html", "{}").status, 404u);
    EXPECT_EQ(Send(port_, "PUT", "/index.html", "x").status, 404u);
    const auto [status, body] =
        SendRaw("127.0.0.1", port_, "GET /index.html HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) + "\r\n\r\n");
    EXPECT_EQ(status, 403) << body;
}

TEST_F(HostOverHttp, HostHeaderMustNameThisHost) {
    const std::string port = std::to_string(port_);
    const struct {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200},   {"evil.example:" + port, 403},
        {"127.0.0.2:" + port, 403}, {"LOCALHOST:" + port, 403},   {"127.0.0.1.evil.example:" + port, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const auto [status, body] =
            SendRaw("127.0.0.1", port_, "GET /nelto/rezaManager HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
        EXPECT_EQ(status, c.status) << body;
    }
}

TEST_F(HostOverHttp, ListensOnLoopback127001Only) {
    std::vector<std::string> elsewhere = {"127.0.0.2"};
    if (const auto address = NonLoopbackAddress()) elsewhere.push_back(*address);
    for (const std::string& address : elsewhere) {
        SCOPED_TRACE(address);
        RawConnection connection(port_, address);
        EXPECT_FALSE(connection.Connected());
    }
    EXPECT_TRUE(RawConnection(port_).Connected());
}

TEST(HostRouting, PeersThatAreNotLoopbackAre403) {
    const nelto::host::ActionHost host(8080, nullptr, 0);
    nelto::http::Request request;
    request.method = "GET";
    request.path = "/nelto/rezaManager";
    request.host = "127.0.0.1:8080";
    request.remoteAddress = "192.168.1.20";
    EXPECT_EQ(host.Handle(request).status, 403);
    request.remoteAddress = "127.0.0.1";
    request.remoteLoopback = true;
    EXPECT_EQ(host.Handle(request).status, 404);
}

TEST_F(HostOverHttp, ActionsRunConcurrently) {
    std::vector<Reply> replies(4);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (Reply& reply : replies) {
        threads.emplace_back([&reply] { reply = Send(port_, "POST", Action("slow"), R"({"n":1})"); });
    }
    for (std::thread& t : threads) t.join();
    const long long elapsed = MillisecondsSince(start);
    for (const Reply& reply : replies) EXPECT_EQ(reply.status, 200u);
    EXPECT_GE(elapsed, 500);
    EXPECT_LT(elapsed, 1500) << "four actions of 500 ms each did not overlap\n" << host_->Log();
}

TEST_F(HostOverHttp, KeepsServingWhenAnotherServerEnds) {
    {
        nelto::test::ScratchFolder folder;
        const std::uint16_t port = FreePort();
        auto collector = StartCollector(port, folder);
        ASSERT_EQ(collector->Stop(), std::optional<DWORD>(0)) << collector->Log();
    }
    // Another server's end leaves this one as it was (under Wine's HTTP driver it did not).
    const auto start = Clock::now();
    EXPECT_EQ(Send(port_, "GET", "/nelto/rezaManager", {}, 1000).status, 200u) << host_->Log();
    EXPECT_LT(MillisecondsSince(start), 2000);
}

// ---------------------------------------------------------------- stopping the host

TEST(HostStop, StopEventWaitsForTheRunningActionThenStopsThePlugin) {
    nelto::test::ScratchFolder folder;
    const std::uint16_t port = FreePort();
    auto host = StartHost(port, folder);
    // Connections without a complete request do not hold the stop up.
    RawConnection idle(port);
    RawConnection halfHead(port);
    RawConnection halfBody(port);
    ASSERT_TRUE(halfHead.Write("GET /nelto/rezaManager HTTP/1.1\r\nHo"));
    ASSERT_TRUE(halfBody.Write("POST /nelto/rezaManager/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nContent-Length: 10\r\n\r\n{"));
    Reply slow;
    std::thread caller([&] { slow = Send(port, "POST", "/nelto/rezaManager/slow", "{}"); });
    // Stop only once the action runs.
    const auto start = Clock::now();
    while (nelto::test::ReadBytes(folder / "marker.txt").find("slow") == std::string::npos &&
           MillisecondsSince(start) < 10000) {
        Sleep(10);
    }
    const auto stopping = Clock::now();
    EXPECT_EQ(host->Stop(), std::optional<DWORD>(0)) << host->Log();
    EXPECT_LT(MillisecondsSince(stopping), 5000);
    for (RawConnection* connection : {&idle, &halfHead, &halfBody}) EXPECT_TRUE(connection->ClosedByPeer());
    caller.join();
    EXPECT_EQ(slow.status, 200u) << "the running action was not waited for";
    EXPECT_EQ(nelto::test::ReadBytes(folder / "marker.txt"), "start\nslow\nstop\n");
    // Nothing is served any more.
    EXPECT_NE(Send(port, "GET", "/nelto/rezaManager", {}, 3000).status, 200u);
}

TEST(HostStop, BadArgumentsEndWithAnError) {
    const std::string bin = nelto::test::ProgramFolder();
    const struct {
        std::string arguments;
        unsigned long code;
    } cases[] = {
        {"", 2},
        {Quoted(bin + "echo_plugin.dll") + " notaport", 2},
        {Quoted(bin + "echo_plugin.dll") + " 70000", 2},
        {Quoted(bin + "no_such_plugin.dll") + " " + std::to_string(FreePort()), 1},
        {Quoted(bin + "Httpd.exe") + " " + std::to_string(FreePort()), 1},  // no plug-in entry points
        {"--static", 2},
        {Quoted(bin + "echo_plugin.dll") + " --static", 2},
        {Quoted(bin + "echo_plugin.dll") + " 1 2", 2},
        {Quoted(bin + "echo_plugin.dll") + " --static . --static .", 2},
        {Quoted(bin + "echo_plugin.dll") + " --static-at /lib/", 2},
        {Quoted(bin + "echo_plugin.dll") + " --static-at lib/ .", 2},
        {Quoted(bin + "echo_plugin.dll") + " --static-at /lib .", 2},
        {Quoted(bin + "echo_plugin.dll") + " --static-at / .", 2},
        {Quoted(bin + "echo_plugin.dll") + " --static-at /a//b/ .", 2},
        {Quoted(bin + "echo_plugin.dll") + " --static-at /../ .", 2},
        {Quoted(bin + "echo_plugin.dll") + " --static-at /lib/ . --static-at /lib/ .", 2},
        {Quoted(bin + "echo_plugin.dll") + " " + std::to_string(FreePort()) + " --static-at /lib/ " +
             Quoted(bin + "no such folder"), 2},
        {Quoted(bin + "echo_plugin.dll") + " " + std::to_string(FreePort()) + " --static " +
             Quoted(bin + "no such folder"), 2},
        {Quoted(bin + "echo_plugin.dll") + " " + std::to_string(FreePort()) + " --static " +
             Quoted(bin + "Httpd.exe"), 2},  // a file, not a folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(nelto::test::RunProcess(Quoted(bin + "Httpd.exe") + " " + c.arguments).exitCode, c.code);
    }
}

// ---------------------------------------------------------------- the collector


TEST(Collector, RecordsPostsInOrder) {
    nelto::test::ScratchFolder folder;
    const std::uint16_t port = FreePort();
    auto collector = StartCollector(port, folder);
    const std::string posts[] = {R"({"n":1})", R"({"n":2,"名":"张三"})", "plain text", ""};
    for (const std::string& post : posts) {
        const Reply reply = Send(port, "POST", kCollectPath, post);
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.body, "ok");
    }
    EXPECT_EQ(Send(port, "GET", kCollectPath).status, 405u);
    EXPECT_EQ(Send(port, "POST", "/hawk/grab/other.htm", "x").status, 404u);
    EXPECT_EQ(nelto::test::ReadBytes(folder / "posts.txt"), "{\"n\":1}\n{\"n\":2,\"名\":\"张三\"}\nplain text\n\n");
    EXPECT_EQ(collector->Stop(), std::optional<DWORD>(0)) << collector->Log();
}

TEST(Collector, SlowDelaysTheAnswerNotTheRecord) {
    nelto::test::ScratchFolder folder;
    const std::uint16_t port = FreePort();
    auto collector = StartCollector(port, folder, " --slow 1500");
    auto start = Clock::now();
    const Reply patient = Send(port, "POST", kCollectPath, "first");
    EXPECT_EQ(patient.status, 200u);
    EXPECT_GE(MillisecondsSince(start), 1500);
    // A client that gives up early gets no answer, yet the post is recorded.
    start = Clock::now();
    const Reply hasty = Send(port, "POST", kCollectPath, "second", 300);
    // Which error the client library gives is its own affair, not the collector's: Windows says
    // ERROR_WINHTTP_TIMEOUT, Wine passes on what its socket layer says (WSAETIMEDOUT here, other
    // codes on other kernels). What counts is that no answer came, and came early.
    EXPECT_EQ(hasty.status, 0u);
    EXPECT_NE(hasty.error, 0u);
    EXPECT_LT(MillisecondsSince(start), 1400);
    EXPECT_EQ(nelto::test::ReadBytes(folder / "posts.txt"), "first\nsecond\n");
    EXPECT_EQ(collector->Stop(), std::optional<DWORD>(0)) << collector->Log();
}

}  // namespace
