#pragma once
// The codes and texts the plug-in answers with itself, besides the worker's results which it
// passes on. The host's reply carries them as {"code", "message", "data"}. Portable: no windows.h.

#include "common/exchange.h"

namespace nelto::texts {

// A worker result with "messageCode" kSuccessCode reaches the front-end with this message.
inline constexpr char kSuccessMessage[] = "处理成功";

// The worker program (or, for "funcId" 20, the client program) is missing.
inline constexpr char kMissingComponentCode[] = "99999998";
inline constexpr char kMissingComponentMessage[] = "处理失败";
inline constexpr char kMissingComponentText[] = "Httpd基础组件没有找到，请联系软件服务商协助解决。";

// The action itself failed (no parameters, a result that is not a JSON object, ...); the text is
// the detail of the host's error reply.
inline constexpr char kActionErrorCode[] = "99999999";
inline constexpr char kActionErrorMessage[] = "处理异常";
inline constexpr char kActionErrorDetail[] = "调用组件功能点异常,请稍后重试";

}  // namespace nelto::texts

namespace nelto {

// A reply the plug-in makes of its own: code, message, and the text in "data" ("text", or
// "detail" for the action error; empty: none).
struct PluginResult {
    const char* code;
    const char* message;
    const char* text;
};

inline constexpr PluginResult kPluginResults[] = {
    {kSuccessCode, texts::kSuccessMessage, ""},
    {kTimeoutCode, "", kTimeoutText},
    {texts::kMissingComponentCode, texts::kMissingComponentMessage, texts::kMissingComponentText},
    {texts::kActionErrorCode, texts::kActionErrorMessage, texts::kActionErrorDetail},
};

}  // namespace nelto
