/*
 * Maps HTTP requests onto plug-in action entry points and static folders, wrapping errors in a
 * JSON envelope. The constructor flattens the controller table into an exact-path action map plus
 * one resource listing per controller path, and sorts the mounts longest prefix first. Handle then
 * checks the caller, and tries listings, actions and mounts in that order. RunAction builds the
 * request, response and context objects for one call and turns what the action wrote into the
 * reply. Routing state is fixed after construction.
 */
#include "testbed/host/action_host.h"

#include <algorithm>
#include <utility>

#include "common/win/unicode.h"
#include "testbed/host/host_objects.h"

namespace nelto::host {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

// A null wide text becomes empty, so a controller without Host, Path or Resource still gets a
// route.
std::string Text(const wchar_t* text) { return text ? Narrow(text) : std::string(); }

// Compact output without escaping non-ASCII; invalid UTF-8 is replaced instead of throwing while
// the reply is built.
std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// An empty or whitespace-only text counts as blank.
bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Drops a leading and a trailing slash.
std::string Trimmed(std::string part) {
    while (!part.empty() && part.front() == '/') part.erase(part.begin());
    while (!part.empty() && part.back() == '/') part.pop_back();
    return part;
}

}  // namespace

// Example: host "/api/" with path "" gives "/api"; host "api" with path "v1/" gives "/api/v1".
// Only the outer slashes go, so an inner "//" stays.
std::string ControllerPath(const std::string& host, const std::string& path) {
    std::string result = "/" + Trimmed(host);
    if (const std::string rest = Trimmed(path); !rest.empty()) result += "/" + rest;
    return result;
}

// Example: "/api/v1" with "/ping" gives "/api/v1/ping"; an empty resource leaves a trailing slash,
// "/api/v1/".
std::string ActionPath(const std::string& controllerPath, const std::string& resource) {
    return controllerPath + "/" + Trimmed(resource);
}

http::Response HostError(int status, const std::string& message) {
    Json envelope = Json::object();
    // The code is the status as text, e.g. "404".
    envelope["code"] = std::to_string(status);
    envelope["message"] = message;
    envelope["data"] = nullptr;
    return http::Response{status, kJsonType, Dump(envelope)};
}

http::Response RunAction(QvActionEntry invoke, const std::string& params) {
    auto* request = new ActionRequest(params);
    auto* response = new ActionResponse();
    auto* context = new ActionContext(request, response);
    // The host gives up its request reference once the context is built; it keeps the response
    // reference until the written kind and envelope are read.
    request->Release();
    bool thrown = false;
    try {
        invoke(context);  // its Boolean says nothing the response does not
    } catch (...) {
        thrown = true;  // a plug-in must not let one out; reply as for no answer
    }
    context->Release();
    const WriteKind kind = response->Kind();
    const Json envelope = response->Envelope();
    response->Release();
    // An exception outweighs anything the action wrote before throwing.
    if (thrown) return HostError(500, "the action failed with an exception");
    if (kind == WriteKind::None) return HostError(500, "the action wrote no response");
    return http::Response{200, kJsonType, Dump(envelope)};
}

bool IsMountPrefix(const std::string& text) {
    // Examples: "/", "/static/" and "/a.b/" pass; "static/", "/a//" and "/.git/" fail.
    if (text.empty() || text.front() != '/' || text.back() != '/') return false;
    bool segmentStart = true;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '/') {
            if (segmentStart) return false;  // an empty segment
            segmentStart = true;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '_' || (c == '.' && !segmentStart);
        if (!allowed) return false;
        segmentStart = false;
    }
    return true;
}

ActionHost::ActionHost(std::uint16_t port, const QvControllerInfo* controllers, std::uint32_t count,
                       std::vector<StaticMount> mounts)
    : port_(port), mounts_(std::move(mounts)) {
    // The stable sort keeps the given order among prefixes of equal length, so the first of two
    // equal prefixes is the one Handle finds.
    std::stable_sort(mounts_.begin(), mounts_.end(),
                     [](const StaticMount& a, const StaticMount& b) { return a.prefix.size() > b.prefix.size(); });
    for (std::uint32_t c = 0; controllers && c < count; ++c) {
        const QvControllerInfo& controller = controllers[c];
        const std::string base = ControllerPath(Text(controller.Host), Text(controller.Path));
        // Every controller gets a listing, even with no callable method, so its path answers []
        // instead of falling through. Controllers with the same base share one listing.
        std::vector<std::string>& listing = listings_[base];
        for (std::uint32_t m = 0; controller.Methods && m < controller.MethodCount; ++m) {
            const QvRequestMappingInfo& method = controller.Methods[m];
            // Mappings without an entry point are neither routed nor listed.
            if (!method.Invoke) continue;
            const std::string resource = Text(method.Resource);
            // The first mapping of a path wins, as the first declared method would.
            if (actions_.emplace(ActionPath(base, resource), method.Invoke).second) listing.push_back(resource);
        }
    }
}

http::Response ActionHost::Handle(const http::Request& request) const {
    const std::string port = std::to_string(port_);
    // The peer's loopback check comes before the Host header check.
    if (!request.remoteLoopback) return HostError(403, "only local callers are served");
    // The header must match exactly, so "LOCALHOST:8080" or a host without its port is refused.
    if (request.host != "127.0.0.1:" + port && request.host != "localhost:" + port) {
        return HostError(403, "the Host header must name 127.0.0.1:" + port + " or localhost:" + port);
    }
    // Listing paths are tried before actions and mounts, and they take only GET.
    if (const auto listing = listings_.find(request.path); listing != listings_.end()) {
        if (request.method != "GET") return HostError(405, "routes are listed with GET");
        return http::Response{200, kJsonType, Dump(Json(listing->second))};
    }
    const auto action = actions_.find(request.path);
    if (action == actions_.end()) {
        // Other methods than GET and HEAD are meant for actions.
        const auto mount = std::find_if(mounts_.begin(), mounts_.end(), [&request](const StaticMount& m) {
            // Plain string-start matching. Mount prefixes end in '/', so "/static/" does not match
            // "/staticx", and the sorted order makes the first hit the longest.
            return request.path.compare(0, m.prefix.size(), m.prefix) == 0;
        });
        if (mount == mounts_.end() || (request.method != "GET" && request.method != "HEAD")) {
            return HostError(404, "no action at " + request.path);
        }
        // The path is passed on from the prefix's last slash: "/static/a.css" under "/static/"
        // becomes "/a.css".
        return mount->files->Serve(request.path.substr(mount->prefix.size() - 1), request.method == "HEAD");
    }
    if (request.method != "GET" && request.method != "POST") {
        return HostError(405, "actions take GET or POST");
    }
    // A blank body becomes "{}", so the plug-in always receives an object text.
    if (IsBlank(request.body)) return RunAction(action->second, "{}");
    // Checked without building it (the parser keeps its own stack, nothing recurses), then
    // handed on as the text that came: how deep a request may nest is the plug-in's affair.
    const auto first = request.body.find_first_not_of(" \t\r\n");
    // first is valid because a non-blank body has a non-space character. The '{' test rules out
    // arrays and scalars such as "[1]", and accept rejects malformed or trailing text.
    if (request.body[first] != '{' || !Json::accept(request.body)) {
        return HostError(400, "the body must be a JSON object");
    }
    return RunAction(action->second, request.body);
}

}  // namespace nelto::host
