/*
 * Builds a private copy of the host installation in a scratch folder for end-to-end tests, and
 * drives it. InstalledHost copies the host, the chosen plug-in build, an optional worker and the
 * collector from the test program's folder. It also saves any existing KvConfig.ini so that its
 * destructor can restore or delete it. Start launches the collector once and the host on fresh
 * loopback ports as RunningProgram children; each constructor waits for the child's "listening"
 * line, and a named event stops the child later. Requests go through HttpPost over WinHTTP. The
 * remaining helpers read back the logs and folders the children leave, polling through
 * WaitForCount.
 */
#include "tests/win/e2e/installed_host.h"

#include <windows.h>
#include <winhttp.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <sstream>

#include "common/daemon_log.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"

namespace nelto::test {
namespace {

// Closes a WinHTTP handle when it leaves scope, so each early return in HttpPost releases what was
// opened, and a null handle from a failed open is skipped. Locals are destroyed in reverse order,
// so the request closes before the connection and the connection before the session.
struct WinHttpCloser {
    HINTERNET h = nullptr;
    ~WinHttpCloser() {
        if (h) WinHttpCloseHandle(h);
    }
};


// Creates the destination folder first, because CopyFileW does not create folders. The copy
// overwrites an existing file. ASSERT_TRUE inside a void helper only returns from this helper, so
// the caller carries on after a failure.
void CopyOrFail(const std::string& from, const std::string& to) {
    ASSERT_TRUE(ForceDirectories(ExtractFilePath(to)));
    ASSERT_TRUE(CopyFileW(Widen(from).c_str(), Widen(to).c_str(), FALSE)) << from << " -> " << to;
}

// Reads a list until it holds at least n entries or the deadline (ms) has passed.
template <typename Read>
auto WaitForCount(Read read, std::size_t n, unsigned deadlineMs) {
    // GetTickCount is an unsigned 32-bit millisecond count, so the unsigned subtraction below
    // stays correct across its wraparound. The first read happens before any sleep, so a list that
    // is already long enough returns at once. Otherwise the list is reread every 50 ms. On timeout
    // the last, shorter list is returned for the caller to assert on; for example, n=2 with a
    // 10000 ms deadline returns either at the first reread that shows two entries or after about
    // 10 s.
    const DWORD start = GetTickCount();
    auto list = read();
    while (list.size() < n && GetTickCount() - start < deadlineMs) {
        Sleep(50);
        list = read();
    }
    return list;
}

}  // namespace

// Each call opens its own session with no proxy and always targets 127.0.0.1. If the request
// cannot be opened, sent or answered, the test is failed and the reply keeps status 0, an empty
// body and null json.
HttpReply HttpPost(int port, const std::string& path, const std::string& body, const std::string& method,
                   unsigned receiveTimeoutMs) {
    HttpReply reply;
    WinHttpCloser session{WinHttpOpen(L"nelto-test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0)};
    // Resolve and connect time out after 5 s and send after 60 s. Receive uses the caller's
    // receiveTimeoutMs, so a long worker run can be waited for (120 s by default).
    WinHttpSetTimeouts(session.h, 5000, 5000, 60000, static_cast<int>(receiveTimeoutMs));
    WinHttpCloser connection{WinHttpConnect(session.h, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0)};
    WinHttpCloser request{WinHttpOpenRequest(connection.h, Widen(method).c_str(), Widen(path).c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)};
    if (!request.h) {
        ADD_FAILURE() << "WinHttpOpenRequest failed " << GetLastError();
        return reply;
    }
    // Wine's WinHTTP waits for the reply head under this option, not under the receive timeout.
    DWORD replyTimeout = receiveTimeoutMs;
    WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &replyTimeout, sizeof replyTimeout);
    const wchar_t* headers = L"Content-Type: application/json; charset=utf-8";
    // A header length of -1 means the header string is null-terminated. The whole body is passed
    // as the optional data with the same total length, so no separate WinHttpWriteData call is
    // needed. The const_cast only satisfies the non-const parameter type.
    if (!WinHttpSendRequest(request.h, headers, static_cast<DWORD>(-1L), const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
        !WinHttpReceiveResponse(request.h, nullptr)) {
        ADD_FAILURE() << "request to " << path << " failed " << GetLastError();
        return reply;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    // WINHTTP_QUERY_FLAG_NUMBER returns the status as a number that fits straight into the DWORD,
    // rather than as text.
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    reply.status = status;
    // The body is read in 8 KiB chunks until a read fails or returns zero bytes. Bytes are
    // appended as received, so a UTF-8 body stays byte-for-byte intact.
    char buffer[8192];
    DWORD read = 0;
    while (WinHttpReadData(request.h, buffer, sizeof buffer, &read) && read > 0) reply.body.append(buffer, read);
    // Parses without exceptions. A body that is not JSON, including an empty one, yields a
    // discarded value, which is replaced by null as HttpReply promises.
    reply.json = Json::parse(reply.body, nullptr, false);
    if (reply.json.is_discarded()) reply.json = nullptr;
    return reply;
}

// Binding to port 0 on loopback lets the system pick an unused port, which getsockname then reads
// back. The socket is closed before returning, so the caller binds the number itself.
int FreePort() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    closesocket(s);
    return port;
}

// Starts the program with stdout redirected into a pipe and blocks until the output contains
// "listening", so callers can send requests as soon as construction returns. If CreateProcessW
// fails, process_ stays empty and Stop does nothing.
RunningProgram::RunningProgram(const std::string& commandLine, const std::string& folder,
                               const std::string& stopEvent) {
    // Pipe handles created with these attributes are inheritable. The read end is made
    // non-inheritable just below, so only the write end reaches the child.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readRaw = nullptr;
    HANDLE writeRaw = nullptr;
    CreatePipe(&readRaw, &writeRaw, &sa, 0);
    UniqueHandle readEnd(readRaw);
    UniqueHandle writeEnd(writeRaw);
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd.get();
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring cmd = Widen(commandLine);
    // Handle inheritance is TRUE so that the pipe's write end becomes the child's stdout, while
    // stderr and stdin are shared with the test. cmd must be a writable buffer because
    // CreateProcessW may modify the command line.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, Widen(folder).c_str(), &si, &pi)) {
        ADD_FAILURE() << "cannot start " << commandLine << ": " << GetLastError();
        return;
    }
    process_.reset(pi.hProcess);
    CloseHandle(pi.hThread);
    // Drops the parent's copy of the write end. Without this, ReadFile would not report end of
    // pipe if the child exited before printing, and the loop below could block forever.
    writeEnd.reset();
    // Names a manual-reset event that starts unsignalled. If the child has already created an
    // event with this name, the existing one is opened instead, so either side may create it
    // first.
    stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, Widen(stopEvent).c_str()));
    // Wait for the "listening" line; the rest of the output is drained by nobody (the pipe is
    // closed when we stop reading, which the programs tolerate).
    std::string output;
    char c = 0;
    DWORD read = 0;
    // Reads one byte at a time and stops at the marker, at end of pipe or on a read error. The
    // second loop then finishes the marker's line.
    while (output.find("listening") == std::string::npos && ReadFile(readEnd.get(), &c, 1, &read, nullptr) && read) {
        output += c;
    }
    if (output.find("listening") == std::string::npos) ADD_FAILURE() << commandLine << " did not start: " << output;
    while (output.back() != '\n' && ReadFile(readEnd.get(), &c, 1, &read, nullptr) && read) output += c;
}

// After the first call process_ is empty, so later calls, including the destructor's, return 0 at
// once. A program that has not exited within 30 s fails the test, is terminated with exit code 99
// and is given 5 more seconds.
unsigned long RunningProgram::Stop() {
    DWORD code = 0;
    if (!process_) return code;
    SetEvent(stopEvent_.get());
    if (WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "program did not stop";
        TerminateProcess(process_.get(), 99);
        WaitForSingleObject(process_.get(), 5000);
    }
    GetExitCodeProcess(process_.get(), &code);
    process_.reset();
    return code;
}

RunningProgram::~RunningProgram() { Stop(); }

// Replaces the whole file with content and creates its folder first. The values persist until the
// file is written again; only InstalledHost's destructor puts back the earlier file.
void WriteKvConfig(const std::string& content) {
    const std::string config = KvConfigFileName();
    EXPECT_TRUE(ForceDirectories(ExtractFilePath(config)));
    WriteBytes(config, content);
}

// The plug-in is installed under the shipped DLL's name whichever build is chosen, and the worker,
// if any, is installed as Httpd.Nelto.exe. The existing KvConfig.ini is read now, before Start
// overwrites it.
InstalledHost::InstalledHost(const std::string& workerExe, PluginBuild plugin) {
    const std::string bin = ProgramFolder();
    CopyOrFail(bin + "Httpd.exe", S() + "Httpd.exe");
    CopyOrFail(bin + (plugin == PluginBuild::Test ? "com.tarvesk.httpd.nelto.testbuild.dll" : "com.tarvesk.httpd.nelto.dll"),
               S() + "bundles\\com.tarvesk.httpd.nelto.dll");
    if (!workerExe.empty()) CopyOrFail(bin + workerExe, S() + "Httpd.Nelto.exe");
    CopyOrFail(bin + "collector.exe", S() + "collector\\collector.exe");
    const std::string config = KvConfigFileName();
    hadConfig_ = FileExists(config);
    if (hadConfig_) savedConfig_ = ReadBytes(config);
}

// Stops the host before the collector. It then writes back the saved config byte for byte, or
// deletes the config the tests wrote when none existed before.
InstalledHost::~InstalledHost() {
    host_.Stop();
    collector_.Stop();
    const std::string config = KvConfigFileName();
    if (hadConfig_) {
        WriteBytes(config, savedConfig_);
    } else {
        (void)DeleteFileUtf8(config);
    }
}

// A running host is stopped first, so each call starts a fresh host on a new port with a stop
// event named after that port. The collector starts only on the first call that asks for it;
// collectorPort_ then stays set, so a later call with withCollector false still points the usage
// server at it. The config is written before the host starts because the plug-in reads it on load.
void InstalledHost::Start(bool withCollector, const std::string& extraConfig) {
    host_.Stop();
    if (withCollector && !collectorPort_) {
        collectorPort_ = FreePort();
        collector_ = RunningProgram("\"" + S() + "collector\\collector.exe\" " + std::to_string(collectorPort_) +
                                        " \"" + S() + "collector\\posts.log\"",
                                    S() + "collector\\", "Local\\NeltoCollectorStop-" + std::to_string(collectorPort_));
    }
    WriteKvConfig("[system]\r\n" + extraConfig);
    // Resetting first destroys the previous ScopedUsageServer before its replacement is
    // constructed, not after.
    usageServer_.reset();
    usageServer_ = std::make_unique<ScopedUsageServer>(
        collectorPort_ ? std::optional<std::string>("127.0.0.1:" + std::to_string(collectorPort_)) : std::nullopt);
    port_ = FreePort();
    host_ = RunningProgram("\"" + S() + "Httpd.exe\" \"" + S() + "bundles\\com.tarvesk.httpd.nelto.dll\" " +
                               std::to_string(port_),
                           S(), "Local\\NeltoHostStop-" + std::to_string(port_));
}

void InstalledHost::StopHost() { host_.Stop(); }

// Posts to the current port_, which is 0 until Start has run. dump() serializes the body
// compactly.
HttpReply InstalledHost::Post(const std::string& action, const Json& body, unsigned receiveTimeoutMs) {
    return HttpPost(port_, "/nelto/rezaManager/" + action, body.dump(), "POST", receiveTimeoutMs);
}

// TextLines drops blank lines, so each remaining line counts as one worker run.
std::vector<std::string> InstalledHost::WorkerRuns() const { return TextLines(ReadBytes(S() + "test_worker.log")); }

// Lines are parsed without exceptions. A line that is not JSON stays in the list as a discarded
// value, so the count still matches the number of lines.
std::vector<Json> InstalledHost::UsagePosts() const {
    std::vector<Json> posts;
    for (const std::string& line : TextLines(ReadBytes(S() + "collector\\posts.log"))) {
        posts.push_back(Json::parse(line, nullptr, false));
    }
    return posts;
}

std::vector<Json> InstalledHost::WaitForUsagePosts(std::size_t n, unsigned deadlineMs) const {
    return WaitForCount([this] { return UsagePosts(); }, n, deadlineMs);
}

std::vector<std::string> InstalledHost::WaitForWorkerRuns(std::size_t n, unsigned deadlineMs) const {
    return WaitForCount([this] { return WorkerRuns(); }, n, deadlineMs);
}

// Lists only directories directly under Temp whose names start with "{"; files are skipped. When
// nothing matches, the find handle is invalid and the list stays empty.
std::vector<std::string> InstalledHost::RequestFolders() const {
    std::vector<std::string> folders;
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileW(Widen(S() + "Temp\\{*").c_str(), &data));
    if (find) {
        do {
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(Narrow(data.cFileName));
        } while (FindNextFileW(find.get(), &data));
    }
    return folders;
}

// Splits on LF, strips one trailing CR per line and drops empty lines. Example: "a\r\n\r\nb" gives
// {"a", "b"}.
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Each log line is an export name, a tab, then its argument. Without a tab, substr(0, npos) makes
// the whole line the name. A tail that ParseJsonObject does not accept leaves the argument null.
// line always keeps the raw text.
std::vector<LibraryCall> LibraryCalls(const std::string& client) {
    std::vector<LibraryCall> calls;
    for (const std::string& line : TextLines(ReadBytes(client + "AppModules\\RODUD\\REZAInterface.calls.log"))) {
        const std::size_t tab = line.find('\t');
        LibraryCall call{line.substr(0, tab), Json(), line};
        if (tab != std::string::npos) {
            if (auto argument = ParseJsonObject(line.substr(tab + 1))) call.argument = std::move(*argument);
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::string> LibraryCallNames(const std::string& client) {
    std::vector<std::string> names;
    for (const LibraryCall& call : LibraryCalls(client)) names.push_back(call.name);
    return names;
}

}  // namespace nelto::test
