#pragma once
// The assistant's HTTP/HTTPS client over WinINet: requests with their texts and headers, and
// downloads into a file that can continue a broken transfer. Texts and file paths are UTF-8.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "assistant/http/download_info.h"
#include "assistant/http/http_header.h"
#include "common/win/com.h"

namespace nelto {

enum class THttpAccessType { hatDirectToInternet, hatUsePreConfig, hatUseProxy };

struct TURLParts {
    int nScheme = 0;  // WinINet scheme number: 3 HTTP, 4 HTTPS
    std::string Scheme, HostName;
    std::uint16_t Port = 0;
    std::string UserName, Password, UrlPath, ExtraInfo;  // ExtraInfo: the query with its "?"
};

// A body as bytes (the stream forms of the requests).
using TByteStream = std::vector<std::uint8_t>;

class IHttpClient;

using TDownloadNotifyEvent = std::function<void(const THttpDownloadInfo& info, bool& Abort)>;
// Asked before a download continues a broken transfer; may change every argument. When it sets
// handled, its URL is used and the client's own check of the partial file is skipped.
using TOnResumeBrokenTransfer = std::function<void(
    IHttpClient* sender, std::string& url, std::string& fileName, void*& param, const std::string& method,
    IHttpHeader*& header, std::uint64_t& startSize, std::uint64_t& contentLen, bool& needResume, bool& handled)>;

// Defaults (Clear).
inline constexpr std::uint32_t kHttpDefaultTimeOut = 60000;
inline constexpr std::int64_t kHttpDefaultMaxDownloadSize = 0x7D000000;
inline constexpr int kHttpDefaultBufferSize = 0x20000;
// The largest answer a request keeps in memory; the configuration answers are a few KiB.
inline constexpr std::uint64_t kHttpDefaultMaxResponseSize = 8u << 20;

class IHttpClient {
public:
    virtual unsigned long AddRef() = 0;
    virtual unsigned long Release() = 0;

    virtual std::string GetAgent() const = 0;
    virtual THttpAccessType GetAccessType() const = 0;
    virtual std::uint32_t GetTimeOut() const = 0;
    virtual std::string GetProxy() const = 0;
    virtual std::string GetProxyUser() const = 0;
    virtual std::string GetProxyPassword() const = 0;
    virtual std::int64_t GetMaxDownloadSize() const = 0;
    virtual int GetDownloadBufferSize() const = 0;
    virtual int GetDownloadRequestTimes() const = 0;
    virtual bool GetResumeBrokenTransfer() const = 0;
    virtual TOnResumeBrokenTransfer GetOnResumeBrokenTransfer() const = 0;
    virtual std::string GetLastError() const = 0;
    virtual std::uint64_t GetMaxResponseSize() const = 0;

    virtual void SetAgent(const std::string& value) = 0;
    virtual void SetAccessType(THttpAccessType value) = 0;
    virtual void SetTimeOut(std::uint32_t value) = 0;
    virtual void SetProxy(const std::string& value) = 0;
    virtual void SetProxyUser(const std::string& value) = 0;
    virtual void SetProxyPassword(const std::string& value) = 0;
    virtual void SetMaxDownloadSize(std::int64_t value) = 0;
    virtual void SetDownloadBufferSize(int value) = 0;
    virtual void SetDownloadRequestTimes(int value) = 0;
    virtual void SetResumeBrokenTransfer(bool value) = 0;
    virtual void SetOnResumeBrokenTransfer(const TOnResumeBrokenTransfer& value) = 0;
    virtual void SetMaxResponseSize(std::uint64_t value) = 0;

    // A new client with all settings and the last error copied.
    virtual UniqueCom<IHttpClient> Clone() const = 0;
    // The default settings (the last error stays).
    virtual void Clear() = 0;
    // A "HEAD" request; true when it was answered with 200 or 206.
    virtual bool TestConnection(const std::string& url, IHttpHeader* reqHeaders) = 0;
    virtual bool CrackUrl(const std::string& url, TURLParts& parts) = 0;
    virtual std::string CreateTempFileName(const std::string& ext) = 0;

    // 0: the file holds the server's file, 1: cancelled through the callback, -1: failed.
    virtual int DownloadFile(const std::string& url, const std::string& fileName,
                             const TDownloadNotifyEvent& notify = {}, void* param = nullptr,
                             IHttpHeader* headers = nullptr) = 0;
    virtual bool DeleteDownloadFile(const std::string& fileName) = 0;
    virtual std::string GetDownloadConfigFile(const std::string& downloadFile) = 0;
    virtual std::string GetTempDownloadFile(const std::string& downloadFile) = 0;
    virtual std::int64_t GetDownloadFileSize(const std::string& downloadFile) = 0;

    // On failure the result is false and the response holds the error text (UTF-8).
    // Text forms: the body as UTF-8 text (invalid sequences replaced by U+FFFD).
    virtual bool Get(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders,
                     std::string& response) = 0;
    virtual bool Get(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders,
                     TByteStream& response) = 0;
    virtual bool Post(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders,
                      const std::string& request, std::string& response) = 0;
    virtual bool Post(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders,
                      const TByteStream& request, std::string& response) = 0;
    virtual bool Post(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders,
                      const std::string& request, TByteStream& response) = 0;
    virtual bool Post(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders,
                      const TByteStream& request, TByteStream& response) = 0;
    virtual bool Request(const std::string& method, const std::string& url, IHttpHeader* reqHeaders,
                         IHttpHeader* resHeaders, const std::string& request, std::string& response) = 0;

protected:
    ~IHttpClient() = default;
};

// A client with the default settings.
UniqueCom<IHttpClient> CreateHttpClient();

// Once at program start: the temporary folder, and TLS 1.2 added to the user's Internet security
// protocols where that value exists without it (never SSL 3.0 or TLS 1.0; never created).
void InitHttpClient();
// The "TEMP" folder with a trailing backslash, as read by InitHttpClient.
const std::string& varTempPath();

// Registry location and value the start adjusts.
inline constexpr wchar_t kInternetSettingsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr wchar_t kSecureProtocolsValue[] = L"SecureProtocols";

// File helpers of the client.
std::int64_t GetLocalFileSize(const std::string& file);          // 0 when unreadable
HttpDateTime GetLocalFileLastModified(const std::string& file);  // UTC, zero when unreadable
std::string CreateGUID();                                        // "{XXXXXXXX-...}"
bool FastFileExists(const std::string& file);

}  // namespace nelto
