/*
 * Implements the web actions the host routes to this controller. Each action method, defined by a
 * macro from the action table, runs RunAction: it reads the request parameters from the host's
 * context, picks the worker service (the action's fixed number or the parameters' "funcId"), calls
 * the worker and parses its result envelope. It then writes a success or failure reply through the
 * host's response, or the plug-in's own error reply when any step throws. Afterwards it posts a
 * usage record with the parameters, the result and the elapsed milliseconds. Invoke wraps each
 * method for the host and builds a fresh action object per call; kMappings and kControllers are
 * the static tables NeltoControllers publishes.
 */
#include "plugin/nelto_action.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "common/daemon_log.h"
#include "common/json_util.h"
#include "common/win/bstr.h"
#include "common/win/checks.h"
#include "common/win/com.h"
#include "common/win/unicode.h"
#include "plugin/actions.h"
#include "plugin/host_call.h"
#include "plugin/result_texts.h"
#include "plugin/usage_post.h"
#include "plugin/worker_invocation.h"

namespace nelto {
namespace {

// The request parameters; nothing when the host gives no object.
std::optional<Json> Params(IQvActionContext* context) {
    // A failed call throws; a call that succeeds but leaves no request is treated the same way.
    UniqueCom<IQvActionRequest> request;
    ThrowIfFailed(context->GetRequest(request.put()), "GetRequest");
    if (!request) throw std::runtime_error("no request");
    UniqueBstr params;
    ThrowIfFailed(request->GetParams(params.put()), "GetParams");
    // A null params BSTR gives nullopt; RunAction then throws "no parameters", and the usage
    // record is built with no parameters.
    if (!params.get()) return std::nullopt;
    return ParseJsonObject(BstrToUtf8(params.get()));
}

// The returned pointer is borrowed from holder and is valid only while the caller's holder lives;
// a failed or empty GetResponse throws.
IQvActionResponse* Response(IQvActionContext* context, UniqueCom<IQvActionResponse>& holder) {
    ThrowIfFailed(context->GetResponse(holder.put()), "GetResponse");
    if (!holder) throw std::runtime_error("no response");
    return holder.get();
}

// "data" of the envelope as text for the host; no BSTR when there is no such key.
UniqueBstr DataText(const Json& envelope) {
    const auto it = envelope.find("data");
    // A null "data" counts as missing, so the host receives a null data BSTR rather than the text
    // "null".
    if (it == envelope.end() || it->is_null()) return UniqueBstr();
    return Utf8Bstr(ToCompactJson(*it));
}

}  // namespace

bool TQvNeltoAction::RunAction(IQvActionContext* Context, const char* name, std::int64_t serviceNumber,
                               bool logParams) {
    const std::string action = name;
    // The request is parsed once, here: the log line, the exchange files and the usage record
    // all use this value.
    std::optional<Json> params;
    // With logParams the parameters are parsed before the enter line so it can show them;
    // otherwise they are parsed inside the try.
    if (logParams) {
        params = Params(Context);
        DaemonLog().writeDebugLog("LogEnter[TQvProfilerAction." + action + "]:" +
                                  (params ? ToCompactJson(*params) : std::string()));
    } else {
        DaemonLog().writeDebugLog("LogEnter[TQvProfilerAction." + action + "]");
    }
    // GetTickCount wraps, but the unsigned subtraction below still gives the elapsed time across
    // one wrap: t0 0xFFFFFF00, now 0x100 gives 0x200, 512 ms.
    const DWORD t0 = GetTickCount();
    std::optional<Json> result;
    // The inner try turns any std::exception into the error reply; the outer one swallows whatever
    // escapes, including a failed GetResponse inside the handler, so the record and leave line
    // still follow.
    try {
        try {
            if (!logParams) params = Params(Context);
            if (!params) throw std::runtime_error("no parameters");
            const std::int64_t number =
                serviceNumber == kServiceFromFuncId ? JsonInt(*params, "funcId") : serviceNumber;
            std::string text;
            CallREZAServ(*params, text, static_cast<std::uint32_t>(number));
            // result is kept before the response is written, so the usage record carries the
            // worker's result even if writing the reply throws.
            result = ParseJsonObject(text);
            if (!result) throw std::runtime_error("result is not a JSON object");
            UniqueCom<IQvActionResponse> holder;
            IQvActionResponse* response = Response(Context, holder);
            const UniqueBstr data = DataText(*result);
            const std::string code = JsonText(*result, "messageCode");
            // Only an exact match counts as success; the reply then uses the fixed success code
            // and message, ignoring the worker's own "message".
            if (code == kSuccessCode) {
                const UniqueBstr success = Utf8Bstr(kSuccessCode);
                const UniqueBstr message = Utf8Bstr(texts::kSuccessMessage);
                ThrowIfFailed(response->WriteSuccess(data.get(), success.get(), message.get()), "WriteSuccess");
            } else {
                const UniqueBstr failure = Utf8Bstr(code);
                const UniqueBstr message = Utf8Bstr(JsonText(*result, "message"));
                ThrowIfFailed(response->WriteFailure(data.get(), failure.get(), message.get()), "WriteFailure");
            }
        } catch (const std::exception&) {
            // A new holder, because the one from the try block has gone out of scope; this call
            // may throw again, which the outer catch absorbs.
            UniqueCom<IQvActionResponse> holder;
            IQvActionResponse* response = Response(Context, holder);
            const UniqueBstr detail = Utf8Bstr(texts::kActionErrorDetail);
            const UniqueBstr code = Utf8Bstr(texts::kActionErrorCode);
            const UniqueBstr message = Utf8Bstr(texts::kActionErrorMessage);
            response->WriteError(detail.get(), code.get(), message.get());
            DaemonLog().writeDebugLog("[" + action + "]:调用功能点异常");
        }
    } catch (...) {
        // The host's own response failed: the action still posts its record and logs its leave line.
    }
    const std::uint32_t cost = GetTickCount() - t0;
    try {
        // Absent parameters or result are passed as null pointers; the mark is the address prefix
        // plus the action name.
        PostUsageRecord(params ? &*params : nullptr, result ? &*result : nullptr, kAddressPrefix + action, cost);
    } catch (...) {
    }
    DaemonLog().writeDebugLog("LogLeave[TQvProfilerAction." + action + "]");
    // The answer to the host is the response; this return is true every time RunAction returns.
    return true;
}

// Expands once per row of NELTO_ACTIONS; #name supplies the action name used in log lines and the
// usage mark.
#define NELTO_DEFINE_ACTION(name, number, logParams) \
    bool TQvNeltoAction::name(IQvActionContext* Context) { return RunAction(Context, #name, number, logParams); }
NELTO_ACTIONS(NELTO_DEFINE_ACTION)
#undef NELTO_DEFINE_ACTION

namespace {

// Creates the action object, calls the method, frees the object; nothing escapes to the host.
template <bool (TQvNeltoAction::*Method)(IQvActionContext*)>
QvBool __stdcall Invoke(IQvActionContext* context) {
    return HostCall(QvBool{0}, [&]() -> QvBool {
        if (!context) return 0;
        // A new object per call, so concurrent calls of the same action share no member state.
        TQvNeltoAction action;
        // If Initialize fails the action method is never run and the host gets 0.
        if (!action.Initialize()) return 0;
        return (action.*Method)(context) ? 1 : 0;
    });
}

// L## #name turns the method name into a wide literal for the host's routing table.
#define NELTO_MAPPING(name, number, logParams) \
    {L## #name, L"1.0", L"", reqAll, invokeAsync, &Invoke<&TQvNeltoAction::name>},

// Declaration order of the published methods.
const QvRequestMappingInfo kMappings[] = {NELTO_ACTIONS(NELTO_MAPPING)};
#undef NELTO_MAPPING

// Namespace-scope constant: the pointers from Host() and Path() stored in kControllers stay valid
// for the module's lifetime.
const QvRequestController kController(kActionHost, kActionPath);
const QvControllerInfo kControllers[] = {
    {L"TQvNeltoAction", kController.Host(), kController.Path(), sizeof kMappings / sizeof kMappings[0], kMappings},
};

}  // namespace

const QvControllerInfo* NeltoControllers(std::uint32_t* count) {
    // count may be null; the table itself is static and is never freed by the caller.
    if (count) *count = sizeof kControllers / sizeof kControllers[0];
    return kControllers;
}

}  // namespace nelto
