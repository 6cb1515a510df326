#pragma once
// Routing of HTTP requests to a plug-in's actions and the JSON replies.
//   GET|POST /<Host><Path>/<Resource>   runs the action; the body is a JSON object ({} when empty)
//   GET /<Host><Path>                   lists the controller's resources as a JSON array
//   GET|HEAD any other path             a file of the static folder mounted at the longest
//                                       prefix of the path (StaticFiles), when one is; the
//                                       actions keep their routes
// Only loopback peers naming the host as 127.0.0.1:<port> or localhost:<port> are served (403).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "plugin/host_contract.h"
#include "testbed/host/http_server.h"
#include "testbed/host/static_files.h"

namespace nelto::host {

// "/" + host + path + "/" + resource, with single slashes between the parts.
std::string ControllerPath(const std::string& host, const std::string& path);
std::string ActionPath(const std::string& controllerPath, const std::string& resource);

// Runs one action with the parameters (the text of a JSON object, given to the plug-in as it is)
// and gives the HTTP reply: 200 with the envelope the action wrote, or 500 when it wrote nothing.
http::Response RunAction(QvActionEntry invoke, const std::string& params);

// A reply {"code": "<status>", "message": message, "data": null} with that status.
http::Response HostError(int status, const std::string& message);

// A folder served below a path prefix: "/" or "/<segments>/"; its files are found under the
// request path less the prefix.
struct StaticMount {
    std::string prefix;
    const StaticFiles* files;
};

// Whether text is a mount prefix: "/", or segments of letters, digits, "-", "_" and "." (none
// starting with a dot) between slashes, ending with one.
bool IsMountPrefix(const std::string& text);

class ActionHost {
public:
    // mounts: served at the paths no action or listing takes.
    ActionHost(std::uint16_t port, const QvControllerInfo* controllers, std::uint32_t count,
               std::vector<StaticMount> mounts = {});

    http::Response Handle(const http::Request& request) const;
    std::size_t ActionCount() const { return actions_.size(); }

private:
    std::uint16_t port_;
    std::vector<StaticMount> mounts_;  // longest prefix first
    std::map<std::string, QvActionEntry> actions_;
    std::map<std::string, std::vector<std::string>> listings_;  // controller path -> resources
};

}  // namespace nelto::host
