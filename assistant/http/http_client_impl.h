/*
 * Declares the concrete client behind IHttpClient. It is a reference-counted object that holds all
 * settings as fields with plain getters and setters. Its private steps pass state through
 * InternetSession: _CreateInternetConnect fills it, and OpenRequest reads its connect handle,
 * https flag and object name. BuildRequetHeaders and TryHttpSendRequest then work on the request
 * handle that OpenRequest returns. FLastError is written by the send step and read back by callers
 * through GetLastError.
 */
#pragma once
// The client object behind IHttpClient, shared by the request and the download sources.

#include <windows.h>
#include <wininet.h>

#include <atomic>

#include "assistant/http/download_rules.h"
#include "assistant/http/http_client.h"
#include "common/win/handles.h"

namespace nelto {

// The closer used by UniqueInternet for every WinINet handle the client opens.
inline void InternetCloseHandleFn(HINTERNET h) { ::InternetCloseHandle(h); }
using UniqueInternet = UniqueResource<NullTraits<HINTERNET, InternetCloseHandleFn>>;

// The text the system has for an error code (WinINet's own codes included), "" when none.
std::string SysErrorMessage(DWORD code);

// The three handles of one request and what the connection step decided.
struct InternetSession {
    // inet comes from InternetOpenW and connect from InternetConnectW on it. Members are destroyed
    // in reverse order, so connect closes before inet when a session is destroyed.
    UniqueInternet inet, connect;
    bool https = false;
    // The path plus query that OpenRequest sends, set only after a successful connect.
    std::string objectName;
};

class THttpClient final : public IHttpClient {
public:
    // Clear sets the defaults, so a new client sends the executable's file name as its agent.
    THttpClient() { Clear(); }

    unsigned long AddRef() override { return ++FRefCount; }
    // The counter is atomic, so concurrent AddRef and Release calls do not lose counts. The object
    // deletes itself when the count reaches zero.
    unsigned long Release() override {
        const unsigned long n = --FRefCount;
        if (n == 0) delete this;
        return n;
    }

    std::string GetAgent() const override { return FAgent; }
    THttpAccessType GetAccessType() const override { return FAccessType; }
    std::uint32_t GetTimeOut() const override { return FTimeOut; }
    std::string GetProxy() const override { return FProxy; }
    std::string GetProxyUser() const override { return FProxyUser; }
    std::string GetProxyPassword() const override { return FProxyPassword; }
    std::int64_t GetMaxDownloadSize() const override { return FMaxDownloadSize; }
    int GetDownloadBufferSize() const override { return FDownloadBufferSize; }
    int GetDownloadRequestTimes() const override { return FDownloadRequestTimes; }
    bool GetResumeBrokenTransfer() const override { return FResumeBrokenTransfer; }
    TOnResumeBrokenTransfer GetOnResumeBrokenTransfer() const override { return FOnResumeBrokenTransfer; }
    std::string GetLastError() const override { return FLastError; }
    std::uint64_t GetMaxResponseSize() const override { return maxResponseSize_; }

    void SetAgent(const std::string& value) override { FAgent = value; }
    void SetAccessType(THttpAccessType value) override { FAccessType = value; }
    void SetTimeOut(std::uint32_t value) override { FTimeOut = value; }
    void SetProxy(const std::string& value) override { FProxy = value; }
    void SetProxyUser(const std::string& value) override { FProxyUser = value; }
    void SetProxyPassword(const std::string& value) override { FProxyPassword = value; }
    void SetMaxDownloadSize(std::int64_t value) override { FMaxDownloadSize = value; }
    void SetDownloadBufferSize(int value) override { FDownloadBufferSize = value; }
    void SetDownloadRequestTimes(int value) override { FDownloadRequestTimes = value; }
    void SetResumeBrokenTransfer(bool value) override { FResumeBrokenTransfer = value; }
    void SetOnResumeBrokenTransfer(const TOnResumeBrokenTransfer& value) override { FOnResumeBrokenTransfer = value; }
    void SetMaxResponseSize(std::uint64_t value) override { maxResponseSize_ = value; }

    UniqueCom<IHttpClient> Clone() const override;
    void Clear() override;
    bool TestConnection(const std::string& url, IHttpHeader* reqHeaders) override;
    bool CrackUrl(const std::string& url, TURLParts& parts) override;
    std::string CreateTempFileName(const std::string& ext) override;

    int DownloadFile(const std::string& url, const std::string& fileName, const TDownloadNotifyEvent& notify,
                     void* param, IHttpHeader* headers) override;
    bool DeleteDownloadFile(const std::string& fileName) override;
    std::string GetDownloadConfigFile(const std::string& downloadFile) override;
    std::string GetTempDownloadFile(const std::string& downloadFile) override;
    std::int64_t GetDownloadFileSize(const std::string& downloadFile) override;

    bool Get(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders, std::string& response) override;
    bool Get(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders, TByteStream& response) override;
    bool Post(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders, const std::string& request,
              std::string& response) override;
    bool Post(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders, const TByteStream& request,
              std::string& response) override;
    bool Post(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders, const std::string& request,
              TByteStream& response) override;
    bool Post(const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders, const TByteStream& request,
              TByteStream& response) override;
    bool Request(const std::string& method, const std::string& url, IHttpHeader* reqHeaders, IHttpHeader* resHeaders,
                 const std::string& request, std::string& response) override;

private:
    // A private destructor means clients cannot live on the stack or be deleted directly; only
    // Release ends them.
    ~THttpClient() = default;

    // url: in the encoded address, out the object name of the request.
    bool _CreateInternetConnect(std::string& url, InternetSession& session, std::string& errorMsg);
    UniqueInternet OpenRequest(const InternetSession& session, const std::string& method);
    bool BuildRequetHeaders(HINTERNET request, IHttpHeader* headers, bool resumeBrokenTransfer,
                            std::uint64_t startSize, const std::string& ifRange = {});
    // lastErrorCode: the system error of the last failed send, 0 when the server answered. https:
    // the request was opened for https; an answer from anywhere else (a redirect to http) is
    // refused with ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR. The certificate is never waived.
    bool TryHttpSendRequest(HINTERNET request, int maxTryTimes, const TByteStream* body, bool https,
                            DWORD* lastErrorCode = nullptr);
    bool _HttpRequest(const std::string& method, const std::string& url, IHttpHeader* reqHeaders,
                      IHttpHeader* resHeaders, const TByteStream* request, TByteStream& response);

    // Starts at 1, the creator's reference.
    std::atomic<unsigned long> FRefCount{1};
    std::string FAgent;
    THttpAccessType FAccessType = THttpAccessType::hatUsePreConfig;
    // Milliseconds, applied to the four send and receive timeouts; 0 leaves WinINet's own
    // timeouts.
    std::uint32_t FTimeOut = kHttpDefaultTimeOut;
    std::string FProxy, FProxyUser, FProxyPassword;
    std::int64_t FMaxDownloadSize = kHttpDefaultMaxDownloadSize;
    // Size of each read chunk when a body is read; 0 or less makes body reads fail.
    int FDownloadBufferSize = kHttpDefaultBufferSize;
    // Send attempts per request; 0 or less means no send is made.
    int FDownloadRequestTimes = 1;
    bool FResumeBrokenTransfer = false;
    TOnResumeBrokenTransfer FOnResumeBrokenTransfer;
    // Written by TryHttpSendRequest, kept by Clear and copied by Clone.
    std::string FLastError;
    // The most body bytes _HttpRequest keeps before it fails the request.
    std::uint64_t maxResponseSize_ = kHttpDefaultMaxResponseSize;
};

// Answer headers of a sent request.
std::string QueryHeader(HINTERNET request, const wchar_t* name);
// ContentLen is 0 and LastModified stays zero when the answer lacks those headers.
ServerFileInfo QueryServerFileInfo(HINTERNET request);
DWORD QueryStatusCode(HINTERNET request);

}  // namespace nelto
