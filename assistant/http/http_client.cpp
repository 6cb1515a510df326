/*
 * Sends HTTP and HTTPS requests through WinINet and returns the answer body in memory, and
 * provides status and header helpers plus a one-time start step. Every public request form goes
 * through _HttpRequest, which calls the private steps in a fixed order. _CreateInternetConnect
 * cracks the address and opens the session, OpenRequest and BuildRequetHeaders prepare the
 * request, and TryHttpSendRequest sends it. The body is then read in chunks, capped by
 * maxResponseSize_ and checked against Content-Length. On failure the error text replaces the
 * response bytes, and send failures also land in FLastError. InitHttpClient fills the folder that
 * varTempPath and CreateTempFileName use.
 */
#include "assistant/http/http_client.h"

#include <windows.h>
#include <wininet.h>

#include <exception>
#include <new>
#include <optional>

#include "assistant/http/http_client_impl.h"
#include "assistant/http/http_text.h"
#include "common/ascii.h"
#include "common/format.h"
#include "common/utf.h"
#include "common/win/fs.h"
#include "common/win/registry.h"
#include "common/win/unicode.h"

namespace nelto {
namespace {

// No cache write, secure, and a redirect to another https address followed. The certificate is
// checked in full (authority, date, name): the answers name the installer the user is sent to and
// the bubble's links. A redirect to http is refused (see TryHttpSendRequest).
constexpr DWORD kHttpsRequestFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE |
                                     INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
constexpr DWORD kHttpRequestFlags = 0x84000000;   // reload, no cache write

// Whether a sent request ended at an address that is not https (a redirect took it there).
bool LeftHttps(HINTERNET request) {
    // The buffer holds 2048 characters plus a terminator, and the size passed excludes the
    // terminator so the address stays terminated. When the address cannot be read, the answer
    // counts as having left https and is refused.
    wchar_t url[2048 + 1] = {};
    DWORD size = sizeof url - sizeof(wchar_t);
    if (!InternetQueryOptionW(request, INTERNET_OPTION_URL, url, &size)) return true;
    return !StartsWithNoCase(Narrow(url), "https:");
}

// Fixed "Name:value" lines that BuildRequetHeaders adds first, so a caller's header with the same
// name replaces them.
const char kUserAgentLine[] =
    "User-Agent:Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0) AppleWebKit/537.36 "
    "(KHTML, like Gecko) Chrome/30.0.1599.101 Safari/537.36";
const char kAcceptLine[] = "Accept:text/html,application/xhtml+xml,application/xml,application/json;q=0.9,*/*;q=0.8";
const char kContentTypeLine[] = "Content-type:application/octet-stream";

// Empty until InitHttpClient runs, and then CreateTempFileName yields a name with no folder.
std::string g_tempPath;

TByteStream ToBytes(const std::string& text) { return TByteStream(text.begin(), text.end()); }

// The body as UTF-8 text, invalid sequences replaced.
std::string BytesToText(const TByteStream& bytes) {
    // Decoding to UTF-16 and encoding back is the step that replaces invalid bytes; an empty body
    // gives "".
    return Utf16ToUtf8(Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// Replaces any partly read body, so a failed call hands back only the message.
void SetMessage(TByteStream& response, const std::string& message) { response = ToBytes(message); }

}  // namespace

// Code 0 gives "" without a lookup. Codes in WinINet's range are looked up in wininet.dll's
// message table when that module is loaded, and the system table is tried if that yields nothing.
// Trailing CR, LF, spaces and periods are cut, so a message ending in ".\r\n" loses all three and
// reads well after "[code]".
std::string SysErrorMessage(DWORD code) {
    if (code == 0) return {};
    wchar_t* buffer = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE module = nullptr;
    if (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST) module = GetModuleHandleW(L"wininet.dll");
    flags |= module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0 && module) {
        n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    }
    // n counts characters without the terminator, so the copy takes exactly the message.
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return Narrow(text);
}

// HTTP_QUERY_CUSTOM reads the header name from the buffer and overwrites it with the value, so the
// buffer starts as the name and holds at least 256 characters. On ERROR_INSUFFICIENT_BUFFER, size
// holds the bytes needed and the name is written again before the retry. A missing header, any
// other error, or a value over 65536 bytes gives "".
std::string QueryHeader(HINTERNET request, const wchar_t* name) {
    std::wstring buffer(name);
    buffer.resize(std::max<std::size_t>(buffer.size() + 1, 256));
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(request, HTTP_QUERY_CUSTOM, buffer.data(), &size, nullptr)) {
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > 65536) return {};
        buffer.assign(name);
        buffer.resize(size / sizeof(wchar_t) + 1);
        size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (!HttpQueryInfoW(request, HTTP_QUERY_CUSTOM, buffer.data(), &size, nullptr)) return {};
    }
    // After success, size is the value's byte count without the terminator, so the string is cut
    // to the value.
    buffer.resize(size / sizeof(wchar_t));
    return Narrow(buffer);
}

ServerFileInfo QueryServerFileInfo(HINTERNET request) {
    ServerFileInfo info;
    // A missing or unreadable Content-Length gives 0, which _HttpRequest treats as no announced
    // length.
    info.ContentLen = ParseLength(TrimBlanks(QueryHeader(request, L"Content-Length"))).value_or(0);
    SYSTEMTIME st{};
    DWORD size = sizeof st;
    // A zero year means no usable date, so LastModified keeps its default.
    if (HttpQueryInfoW(request, HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &st, &size, nullptr) &&
        st.wYear != 0) {
        info.LastModified = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    }
    info.ETag = std::string(TrimBlanks(QueryHeader(request, L"ETag")));
    return info;
}

// Returns 0 when the status cannot be read, a value no answer carries.
DWORD QueryStatusCode(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) return 0;
    return status;
}

// Resets every setting but leaves FLastError and the reference count alone. The agent becomes the
// file name of the running executable.
void THttpClient::Clear() {
    FAgent = ExtractFileName(ModuleFileName(nullptr));
    FAccessType = THttpAccessType::hatUsePreConfig;
    FTimeOut = kHttpDefaultTimeOut;
    FProxy.clear();
    FProxyUser.clear();
    FProxyPassword.clear();
    FMaxDownloadSize = kHttpDefaultMaxDownloadSize;
    FDownloadBufferSize = kHttpDefaultBufferSize;
    FDownloadRequestTimes = 1;
    FResumeBrokenTransfer = false;
    FOnResumeBrokenTransfer = nullptr;
    maxResponseSize_ = kHttpDefaultMaxResponseSize;
}

// The copy's count starts at 1 from FRefCount's initialiser. The resume callback is copied, so
// both clients call the same target.
UniqueCom<IHttpClient> THttpClient::Clone() const {
    auto* copy = new THttpClient();
    copy->FAgent = FAgent;
    copy->FAccessType = FAccessType;
    copy->FTimeOut = FTimeOut;
    copy->FProxy = FProxy;
    copy->FProxyUser = FProxyUser;
    copy->FProxyPassword = FProxyPassword;
    copy->FMaxDownloadSize = FMaxDownloadSize;
    copy->FDownloadBufferSize = FDownloadBufferSize;
    copy->FDownloadRequestTimes = FDownloadRequestTimes;
    copy->FResumeBrokenTransfer = FResumeBrokenTransfer;
    copy->FOnResumeBrokenTransfer = FOnResumeBrokenTransfer;
    copy->FLastError = FLastError;
    copy->maxResponseSize_ = maxResponseSize_;
    return UniqueCom<IHttpClient>(copy);
}

// parts is reset first, so a failure leaves it empty. Each component gets a fixed buffer, and an
// address whose component does not fit makes InternetCrackUrlW fail, so CrackUrl returns false.
bool THttpClient::CrackUrl(const std::string& url, TURLParts& parts) {
    parts = TURLParts();
    const std::wstring wide = Widen(url);
    std::wstring scheme(32, L'\0'), host(256, L'\0'), user(128, L'\0'), password(128, L'\0'), path(2084, L'\0'),
        extra(2048, L'\0');
    URL_COMPONENTSW c{};
    c.dwStructSize = sizeof c;
    c.lpszScheme = scheme.data();
    c.dwSchemeLength = static_cast<DWORD>(scheme.size());
    c.lpszHostName = host.data();
    c.dwHostNameLength = static_cast<DWORD>(host.size());
    c.lpszUserName = user.data();
    c.dwUserNameLength = static_cast<DWORD>(user.size());
    c.lpszPassword = password.data();
    c.dwPasswordLength = static_cast<DWORD>(password.size());
    c.lpszUrlPath = path.data();
    c.dwUrlPathLength = static_cast<DWORD>(path.size());
    c.lpszExtraInfo = extra.data();
    c.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (wide.empty() || !InternetCrackUrlW(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &c)) return false;
    // Lengths come back in characters; the min keeps a reported length from reaching past the
    // buffer.
    const auto part = [](const std::wstring& buffer, DWORD length) {
        return Narrow(std::wstring_view(buffer.data(), std::min<std::size_t>(length, buffer.size())));
    };
    parts.nScheme = c.nScheme;
    parts.Scheme = part(scheme, c.dwSchemeLength);
    parts.HostName = part(host, c.dwHostNameLength);
    parts.Port = c.nPort;
    parts.UserName = part(user, c.dwUserNameLength);
    parts.Password = part(password, c.dwPasswordLength);
    parts.UrlPath = part(path, c.dwUrlPathLength);
    parts.ExtraInfo = part(extra, c.dwExtraInfoLength);
    return true;
}

std::string THttpClient::CreateTempFileName(const std::string& ext) { return varTempPath() + CreateGUID() + ext; }

// Every failure path leaves the session without handles: handles are opened only after the checks,
// inet is dropped when the connect step fails, and the catch resets the whole session.
bool THttpClient::_CreateInternetConnect(std::string& url, InternetSession& session, std::string& errorMsg) {
    session = InternetSession();
    errorMsg.clear();
    try {
        if (url.empty()) {
            errorMsg = "URL地址为空！";
            return false;
        }
        TURLParts parts;
        if (!CrackUrl(url, parts)) {
            errorMsg = "解析URL失败！";
            return false;
        }
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
            errorMsg = "URL类型不是HTTP/HTTPS！";
            return false;
        }
        // This flag picks the request flags in OpenRequest and turns on the redirect check in
        // TryHttpSendRequest.
        session.https = EqualsNoCase(parts.Scheme, "https");
        const std::wstring agent = Widen(FAgent);
        // The default branch covers hatUsePreConfig and any other value.
        switch (FAccessType) {
        case THttpAccessType::hatDirectToInternet:
            session.inet.reset(InternetOpenW(agent.c_str(), INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
            break;
        case THttpAccessType::hatUseProxy:
            session.inet.reset(
                InternetOpenW(agent.c_str(), INTERNET_OPEN_TYPE_PROXY, Widen(FProxy).c_str(), nullptr, 0));
            break;
        default:
            session.inet.reset(InternetOpenW(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
            break;
        }
        if (!session.inet) {
            errorMsg = "打开一个Internet连接失败:" + SysErrorMessage(::GetLastError());
            return false;
        }
        // Proxy credentials are set on the session handle and also passed to InternetConnectW as
        // server credentials when the address carries none.
        if (FAccessType == THttpAccessType::hatUseProxy) {
            if (!FProxyUser.empty()) {
                std::wstring user = Widen(FProxyUser);
                InternetSetOptionW(session.inet.get(), INTERNET_OPTION_USERNAME, user.data(),
                                   static_cast<DWORD>(user.size()));
                if (parts.UserName.empty()) parts.UserName = FProxyUser;
            }
            if (!FProxyPassword.empty()) {
                std::wstring password = Widen(FProxyPassword);
                InternetSetOptionW(session.inet.get(), INTERNET_OPTION_PASSWORD, password.data(),
                                   static_cast<DWORD>(password.size()));
                if (parts.Password.empty()) parts.Password = FProxyPassword;
            }
        }
        // With FTimeOut at 0, WinINet keeps its own timeouts. Otherwise the same millisecond
        // value, 60000 by default, goes to all four send and receive options.
        if (FTimeOut != 0) {
            for (const DWORD option : {INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                                       INTERNET_OPTION_DATA_SEND_TIMEOUT, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT}) {
                DWORD value = FTimeOut;
                InternetSetOptionW(session.inet.get(), option, &value, sizeof value);
            }
        }
        // Empty user and password are passed as null, so no credentials are sent.
        const std::wstring host = Widen(parts.HostName), user = Widen(parts.UserName),
                           password = Widen(parts.Password);
        session.connect.reset(InternetConnectW(session.inet.get(), host.c_str(), parts.Port,
                                               user.empty() ? nullptr : user.c_str(),
                                               password.empty() ? nullptr : password.c_str(),
                                               INTERNET_SERVICE_HTTP, 0, 0));
        if (!session.connect) {
            const DWORD code = ::GetLastError();
            errorMsg = FormatText("打开HTTP连接失败:[%lu]", code) + SysErrorMessage(code);
            session.inet.reset();
            return false;
        }
        url = parts.UrlPath.empty() ? "/" + parts.ExtraInfo : parts.UrlPath + parts.ExtraInfo;
        session.objectName = url;
        return true;
    } catch (const std::exception& e) {
        errorMsg = std::string("[THttpClient._CreateInternetConnect]") + e.what();
        session = InternetSession();
        return false;
    }
}

// Returns an empty handle on failure, and the caller then reads GetLastError. The scheme chosen in
// _CreateInternetConnect picks the flag set.
UniqueInternet THttpClient::OpenRequest(const InternetSession& session, const std::string& method) {
    return UniqueInternet(HttpOpenRequestW(session.connect.get(), Widen(method).c_str(),
                                           Widen(session.objectName).c_str(), L"HTTP/1.1", nullptr, nullptr,
                                           session.https ? kHttpsRequestFlags : kHttpRequestFlags, 0));
}

// Each line is added as replace-or-add, so a later line with a known name replaces the earlier
// one. Range lines are added only when resuming from a non-zero offset, so startSize 1000 sends
// "Range:bytes=1000-". If-Range is added only when ifRange is not empty. Caller headers with blank
// names are skipped, and any failed add fails the whole build.
bool THttpClient::BuildRequetHeaders(HINTERNET request, IHttpHeader* headers, bool resumeBrokenTransfer,
                                     std::uint64_t startSize, const std::string& ifRange) {
    const auto add = [request](const std::string& line) {
        const std::wstring wide = Widen(line);
        return HttpAddRequestHeadersW(request, wide.c_str(), static_cast<DWORD>(wide.size()),
                                      HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD) != FALSE;
    };
    if (!add(kUserAgentLine) || !add(kAcceptLine) || !add(kContentTypeLine)) return false;
    if (resumeBrokenTransfer && startSize != 0) {
        if (!add("Accept-Ranges:bytes") || !add("Range:bytes=" + std::to_string(startSize) + "-")) return false;
        if (!ifRange.empty() && !add("If-Range:" + ifRange)) return false;
    }
    if (headers) {
        for (int i = 0; i < headers->Count(); ++i) {
            const std::string name(TrimBlanks(headers->Name(i)));
            if (name.empty()) continue;
            if (!add(name + ":" + headers->Value(i))) return false;
        }
    }
    return true;
}

// The body is copied because HttpSendRequestW takes a non-const pointer. Each attempt resends on
// the same handle, and the loop stops at a 200 or 206 or after maxTryTimes attempts. A null
// request or maxTryTimes of 0 or less returns false without sending and leaves FLastError
// unchanged. Other statuses count as failed attempts with lastErrorCode 0, so a 404 sets
// FLastError to "[404]" followed by the status text.
bool THttpClient::TryHttpSendRequest(HINTERNET request, int maxTryTimes, const TByteStream* body, bool https,
                                     DWORD* lastErrorCode) {
    TByteStream buffer;
    if (body) buffer = *body;
    void* data = buffer.empty() ? nullptr : buffer.data();
    const DWORD size = static_cast<DWORD>(buffer.size());
    bool ok = false;
    if (lastErrorCode) *lastErrorCode = 0;
    while (request && maxTryTimes > 0) {
        const BOOL sent = HttpSendRequestW(request, nullptr, 0, data, size);
        if (sent && https && LeftHttps(request)) {
            // Windows refuses such a redirect itself; where the system followed it, its answer is
            // not taken. Another attempt would only go the same way.
            const DWORD code = ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
            if (lastErrorCode) *lastErrorCode = code;
            FLastError = "[" + std::to_string(code) + "]" + SysErrorMessage(code);
            return false;
        }
        if (sent) {
            if (lastErrorCode) *lastErrorCode = 0;
            DWORD status = 0;
            DWORD length = sizeof status;
            if (HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr)) {
                if (status == 200 || status == 206) {
                    ok = true;
                    break;
                }
                // The buffer holds 512 characters; the size excludes the terminator so the text
                // stays terminated.
                wchar_t text[512] = {};
                DWORD textSize = sizeof text - sizeof(wchar_t);
                std::string statusText;
                if (HttpQueryInfoW(request, HTTP_QUERY_STATUS_TEXT, text, &textSize, nullptr)) {
                    statusText = Narrow(std::wstring_view(text, textSize / sizeof(wchar_t)));
                }
                FLastError = "[" + std::to_string(status) + "]" + statusText;
            }
            ok = false;
        } else {
            const DWORD code = ::GetLastError();
            if (lastErrorCode) *lastErrorCode = code;
            FLastError = "[" + std::to_string(code) + "]" + SysErrorMessage(code);
            ok = false;
        }
        --maxTryTimes;
    }
    return ok;
}

// Each step runs only if the one before it succeeded, and the first failure sets the message.
// Handles are closed before return, the request before the session. A false result always comes
// with response holding the message.
bool THttpClient::_HttpRequest(const std::string& method, const std::string& url, IHttpHeader* reqHeaders,
                               IHttpHeader* resHeaders, const TByteStream* request, TByteStream& response) {
    response.clear();
    std::string message;
    bool ok = false;
    InternetSession session;
    UniqueInternet hRequest;
    try {
        // The address is encoded before cracking; after the connect step, objectName holds the
        // path and query used for the request.
        std::string objectName = EncodeURI(url);
        if (!_CreateInternetConnect(objectName, session, message)) {
            // message set
        } else if (!(hRequest = OpenRequest(session, method))) {
            message = "发送请求失败:[" + std::to_string(::GetLastError()) + "]" + SysErrorMessage(::GetLastError());
        } else if (!BuildRequetHeaders(hRequest.get(), reqHeaders, false, 0)) {
            message = "组织请求头失败！";
        } else if (!TryHttpSendRequest(hRequest.get(), FDownloadRequestTimes, request, session.https)) {
            message = "发送请求失败:" + FLastError;
        } else {
            ok = true;
            // Response headers are filled only after a successful send. The raw CRLF block is
            // tried with 1024 characters and then with the exact size. The date is cleared first,
            // so an answer without Last-Modified never leaves an old date behind.
            if (resHeaders) {
                std::wstring raw(1024, L'\0');
                DWORD size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
                BOOL got = HttpQueryInfoW(hRequest.get(), HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &size, nullptr);
                if (!got && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
                    raw.assign(size / sizeof(wchar_t) + 1, L'\0');
                    size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
                    got = HttpQueryInfoW(hRequest.get(), HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &size, nullptr);
                }
                if (!got) {
                    message = "获取响应头失败:" + SysErrorMessage(::GetLastError());
                    ok = false;
                } else {
                    raw.resize(size / sizeof(wchar_t));
                    resHeaders->SetText(Narrow(raw));
                    resHeaders->SetLastModified({});
                    const ServerFileInfo info = QueryServerFileInfo(hRequest.get());
                    if (!info.LastModified.IsZero()) resHeaders->SetLastModified(info.LastModified);
                }
            }
            // A HEAD answer has no body, so reading is skipped; TestConnection relies on this.
            if (ok && !EqualsNoCase(method, "HEAD")) {
                std::vector<std::uint8_t> buffer;
                // A buffer size of 0 or less gives an empty buffer, and the request fails with the
                // out-of-memory message.
                if (FDownloadBufferSize > 0) buffer.resize(static_cast<std::size_t>(FDownloadBufferSize));
                if (buffer.empty()) {
                    message = "创建缓冲区失败:" + SysErrorMessage(ERROR_NOT_ENOUGH_MEMORY);
                    ok = false;
                }
                while (ok) {
                    DWORD read = 0;
                    if (!InternetReadFile(hRequest.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
                        message = "读取响应报文失败：" + SysErrorMessage(::GetLastError());
                        ok = false;
                        break;
                    }
                    if (read == 0) break;
                    // The cap is checked before appending. With the default 8 MiB cap, a chunk
                    // that would take the total past 8388608 bytes fails the request instead of
                    // growing the response.
                    if (response.size() + read > maxResponseSize_) {
                        message = "读取响应报文失败：响应报文超过" + std::to_string(maxResponseSize_) + "字节！";
                        ok = false;
                        break;
                    }
                    response.insert(response.end(), buffer.begin(), buffer.begin() + read);
                }
                // A connection closed early ends the body as a normal end does: only the announced
                // length tells a cut answer from a whole one.
                if (ok) {
                    const std::uint64_t announced = QueryServerFileInfo(hRequest.get()).ContentLen;
                    // An announced length of 0, or none at all, skips the check. With 5000
                    // announced and 4096 received, the request fails and the message names both
                    // numbers.
                    if (announced != 0 && response.size() != announced) {
                        message = "读取响应报文失败：收到" + std::to_string(response.size()) + "字节，服务器声明" +
                                  std::to_string(announced) + "字节！";
                        ok = false;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        message = "将响应报文写入流失败：" + SysErrorMessage(ERROR_NOT_ENOUGH_MEMORY);
        ok = false;
    } catch (const std::exception& e) {
        message = std::string("[THttpClient._HttpRequest]") + e.what();
        ok = false;
    }
    // Handles are closed explicitly here so they are gone before the message is written.
    hRequest.reset();
    session = InternetSession();
    if (!ok) SetMessage(response, message);
    return ok;
}

// Only success is reported: no response headers are asked for and the body is discarded.
bool THttpClient::TestConnection(const std::string& url, IHttpHeader* reqHeaders) {
    TByteStream response;
    return _HttpRequest("HEAD", url, reqHeaders, nullptr, nullptr, response);
}

bool THttpClient::Get(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders,
                      std::string& response) {
    TByteStream bytes;
    const bool ok = _HttpRequest("GET", url, reqHeaders, resHeaders, nullptr, bytes);
    // The conversion also runs on failure, where the bytes are the error text.
    response = BytesToText(bytes);
    return ok;
}

bool THttpClient::Get(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders,
                      TByteStream& response) {
    return _HttpRequest("GET", url, reqHeaders, resHeaders, nullptr, response);
}

bool THttpClient::Post(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders,
                       const std::string& request, std::string& response) {
    const TByteStream body = ToBytes(request);
    TByteStream bytes;
    const bool ok = _HttpRequest("POST", url, reqHeaders, resHeaders, &body, bytes);
    response = BytesToText(bytes);
    return ok;
}

bool THttpClient::Post(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders,
                       const TByteStream& request, std::string& response) {
    TByteStream bytes;
    const bool ok = _HttpRequest("POST", url, reqHeaders, resHeaders, &request, bytes);
    response = BytesToText(bytes);
    return ok;
}

bool THttpClient::Post(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders,
                       const std::string& request, TByteStream& response) {
    const TByteStream body = ToBytes(request);
    return _HttpRequest("POST", url, reqHeaders, resHeaders, &body, response);
}

bool THttpClient::Post(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders,
                       const TByteStream& request, TByteStream& response) {
    return _HttpRequest("POST", url, reqHeaders, resHeaders, &request, response);
}

bool THttpClient::Request(const std::string& method, const std::string& url, IHttpHeader* reqHeaders,
                          IHttpHeader* resHeaders, const std::string& request, std::string& response) {
    const TByteStream body = ToBytes(request);
    TByteStream bytes;
    const bool ok = _HttpRequest(method, url, reqHeaders, resHeaders, &body, bytes);
    response = BytesToText(bytes);
    return ok;
}

// The new client's count starts at 1, the reference handed to the caller.
UniqueCom<IHttpClient> CreateHttpClient() { return UniqueCom<IHttpClient>(new THttpClient()); }

const std::string& varTempPath() { return g_tempPath; }

// TEMP is read up to MAX_PATH characters. A result over MAX_PATH means the buffer was too small,
// and that case is treated like a missing variable: the path becomes empty before the backslash
// step.
void InitHttpClient() {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH);
    g_tempPath = IncludeTrailingBackslash(n > 0 && n <= MAX_PATH ? Narrow(std::wstring_view(temp, n)) : std::string());

    // TLS 1.2 added where the user's value exists without it, so that the servers can be reached;
    // the value is never created, and SSL 3.0 and TLS 1.0 are never switched on: this is a setting
    // of every program of the user.
    UniqueKey key;
    // If the key cannot be opened for writing, nothing changes. A missing value also returns, and
    // a value that already has the bit is not written again. The OR keeps every bit the user had,
    // and a failed write is only reported to the debugger output.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_READ | KEY_WRITE, key.put()) != ERROR_SUCCESS)
        return;
    const std::optional<DWORD> protocols = RegistryValueDword(key.get(), Narrow(kSecureProtocolsValue));
    if (!protocols) return;
    constexpr DWORD kTls12 = 0x800;
    if (*protocols & kTls12) return;
    const DWORD value = *protocols | kTls12;
    if (RegSetValueExW(key.get(), kSecureProtocolsValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value) != ERROR_SUCCESS) {
        OutputDebugStringW(Widen("[_InitHttpClient]设置Internet 安全选项失败！").c_str());
    }
}

}  // namespace nelto
