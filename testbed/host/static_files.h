#pragma once
// The files of one folder, served at "/" beside the plug-in's actions (GET and HEAD).
//
// A request path is checked as text before the file system sees it: it must be valid UTF-8
// without control characters, backslashes, colons, wildcard or quote characters, '%' (what is
// left after the one decoding is a second encoding), empty, "." or ".." segments. Names that
// Windows would read otherwise are not served either: device names (CON, NUL, COM1, ... with any
// extension), names ending in a dot or a blank, and names starting with a dot. A path ending in
// "/" names the index.html of that folder. The file opened must still lie inside the folder once
// links are resolved.

#include <optional>
#include <string>

#include "testbed/host/http_server.h"

namespace nelto::host {

// The outcome of checking a request path: the relative file name below the folder (UTF-8,
// backslashes, e.g. "css\\site.css"), or a refusal with status 400 or 404.
struct StaticTarget {
    int status = 0;  // 0 when relative names the file
    std::string relative;
    std::string reason;
};
StaticTarget ResolveStaticPath(const std::string& path);

// The content type of a file name by its extension.
std::string StaticContentType(const std::string& name);

class StaticFiles {
public:
    // The folder (any form GetFullPathNameW takes); nothing when it is no readable folder, with
    // the reason in *error.
    static std::optional<StaticFiles> Open(const std::wstring& folder, std::string* error);

    // The reply to GET (head false) or HEAD of the path (percent-decoded, without the query).
    http::Response Serve(const std::string& path, bool head) const;

    // The folder as given to Open, made absolute, with a trailing backslash.
    const std::wstring& Folder() const { return folder_; }

private:
    std::wstring folder_;     // absolute, with a trailing backslash
    std::wstring finalPath_;  // the folder with links resolved, as GetFinalPathNameByHandleW gives it
};

}  // namespace nelto::host
