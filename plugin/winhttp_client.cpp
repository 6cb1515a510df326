#include "plugin/winhttp_client.h"

#include <windows.h>
#include <winhttp.h>

#include <stdexcept>

#include "common/ascii.h"
#include "common/utf.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "plugin/usage_record.h"

namespace nelto {
namespace {

void WinHttpCloseFn(HINTERNET h) { ::WinHttpCloseHandle(h); }
using UniqueInternet = UniqueResource<NullTraits<HINTERNET, WinHttpCloseFn>>;

constexpr const char* kTimeoutText = "连接超时!";
constexpr const char* kServerFailedText = "连接服务器失败!";

// The error of a failed WinHTTP call: a time-out when the wait ended, otherwise the server failed.
// Wine reports an ended wait as the socket's WSAETIMEDOUT instead of ERROR_WINHTTP_TIMEOUT.
[[noreturn]] void ThrowRequestError() {
    constexpr DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT
    const DWORD error = GetLastError();
    const bool timedOut = error == ERROR_WINHTTP_TIMEOUT || error == kSocketTimedOut || error == ERROR_TIMEOUT;
    throw std::runtime_error(timedOut ? kTimeoutText : kServerFailedText);
}

// One deadline for a whole request. WinHTTP's time-outs bound each step alone (and each receive
// alone: a server that sends its body a byte at a time never lets one expire), so every blocking
// step gets only what is left of the deadline, and the deadline is checked between the pieces of
// the body. Zero milliseconds: no deadline.
class Deadline {
public:
    explicit Deadline(std::uint64_t totalMs) : limited_(totalMs > 0), end_(GetTickCount64() + totalMs) {}
    // Milliseconds left for the next step (0 means no limit to WinHTTP); throws "连接超时!" once
    // the deadline has passed.
    int Remaining() const {
        if (!limited_) return 0;
        const ULONGLONG now = GetTickCount64();
        if (now >= end_) throw std::runtime_error(kTimeoutText);
        const ULONGLONG left = end_ - now;
        return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
    }
    // Gives the handle (session or request) what is left for each of its waits.
    void Apply(HINTERNET handle) const {
        const int left = Remaining();
        WinHttpSetTimeouts(handle, left, left, left, left);
    }
    // The same for the wait for the response head, which WinHTTP keeps apart.
    void ApplyResponseWait(HINTERNET request) const {
        const int left = Remaining();
        DWORD wait = left > 0 ? static_cast<DWORD>(left) : INFINITE;
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof(wait));
    }

private:
    bool limited_;
    ULONGLONG end_;
};

// "name=value" -> "name: value"; entries without '=' are not headers.
std::wstring HeaderLine(const std::string& entry) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) return {};
    return Widen(entry.substr(0, eq)) + L": " + Widen(entry.substr(eq + 1));
}

std::string DecodeUtf8(const std::string& raw) {
    std::string_view text(raw);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return Utf16ToUtf8(Utf8ToUtf16(text));  // invalid sequences become U+FFFD
}

}  // namespace

std::string HttpRequestText(const std::string& url, const std::string& method, const std::string& body,
                            bool decodeUtf8, const std::vector<std::string>& extraHeaders, std::uint32_t timeoutMs) {
    const std::wstring wideUrl = Widen(url);
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts)) {
        throw std::runtime_error(kServerFailedText);
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    const Deadline deadline(std::uint64_t{HttpWaitSeconds(timeoutMs)} * 1000);
    // No agent here: the User-Agent header comes with the others, in their order.
    UniqueInternet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) ThrowRequestError();
    deadline.Apply(session.get());

    UniqueInternet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) ThrowRequestError();
    UniqueInternet request(WinHttpOpenRequest(connection.get(), Widen(UpperAscii(method)).c_str(), path.c_str(),
                                              nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) ThrowRequestError();
    // An https server proves who it is: WinHTTP's certificate checks stay on (a record names the
    // taxpayer and the machine's adapters), and it never follows a redirect from https to http.

    std::vector<std::wstring> headers = {
        L"Accept-Language: zh-cn",
        L"Content-Type: application/json",
        L"User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; Trident/4.0; .NET4.0C; .NET4.0E)",
    };
    for (const std::string& entry : extraHeaders) {
        std::wstring line = HeaderLine(entry);
        if (!line.empty()) headers.push_back(std::move(line));
    }
    for (const std::wstring& line : headers) {
        // One header that WinHTTP refuses does not stop the request.
        WinHttpAddRequestHeaders(request.get(), line.c_str(), static_cast<DWORD>(line.size()), WINHTTP_ADDREQ_FLAG_ADD);
    }

    const DWORD size = static_cast<DWORD>(body.size());
    // Wine hands the response-head wait to the socket when the request is sent: set it before.
    deadline.Apply(request.get());
    deadline.ApplyResponseWait(request.get());
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            size ? const_cast<char*>(body.data()) : WINHTTP_NO_REQUEST_DATA, size, size, 0)) {
        ThrowRequestError();
    }
    deadline.Apply(request.get());
    deadline.ApplyResponseWait(request.get());
    if (!WinHttpReceiveResponse(request.get(), nullptr)) ThrowRequestError();

    DWORD status = 0;
    DWORD statusSize = sizeof(status);
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX) ||
        status != 200) {
        throw std::runtime_error(kServerFailedText);
    }

    // Piece by piece as it arrives: WinHttpQueryDataAvailable returns as soon as anything is
    // there, so the deadline is looked at between any two pieces however slowly they come.
    std::string raw;
    char buffer[8192];
    while (true) {
        deadline.Apply(request.get());
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) ThrowRequestError();
        if (available == 0) break;
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), buffer, available < sizeof(buffer) ? available : sizeof(buffer), &read)) {
            ThrowRequestError();
        }
        if (read == 0) break;
        raw.append(buffer, read);
    }
    return decodeUtf8 ? DecodeUtf8(raw) : FromAnsi(raw);
}

}  // namespace nelto
