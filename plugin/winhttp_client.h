#pragma once
// HTTP requests of the plug-in through WinHTTP.

#include <cstdint>
#include <string>
#include <vector>

namespace nelto {

// One HTTP request through WinHTTP. extraHeaders: "name=value" entries sent after the standard
// headers in list order. timeoutMs: 0 waits without limit, otherwise the whole request - resolve,
// connect, send, response head and every piece of the body - ends within HttpWaitSeconds(timeoutMs)
// (plus the scheduling of one last step), however slowly the server sends. The response body is decoded as UTF-8 when
// decodeUtf8 is set, else from the ANSI code page. Throws std::runtime_error "连接超时!" when the
// wait ends without a response and "连接服务器失败!" when the status is not 200 (also when the
// server cannot be reached at all).
std::string HttpRequestText(const std::string& url, const std::string& method, const std::string& body,
                            bool decodeUtf8, const std::vector<std::string>& extraHeaders, std::uint32_t timeoutMs);

}  // namespace nelto
