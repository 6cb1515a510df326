#include "testbed/host/http_request.h"

namespace nelto::http {
namespace {

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
        case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

bool IsToken(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!IsTokenChar(c)) return false;
    }
    return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view lowerB) {
    if (a.size() != lowerB.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != lowerB[i]) return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Whether a comma-separated list of tokens (a Connection value) holds the token.
bool ListHas(std::string_view list, std::string_view lowerToken) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (SameText(TrimBlanks(list.substr(0, comma)), lowerToken)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

HeadResult Refuse(int status, std::string why) {
    HeadResult result;
    result.status = status;
    result.why = std::move(why);
    return result;
}

}  // namespace

const char* ReasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 417: return "Expectation Failed";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

std::size_t FindHeadEnd(std::string_view buffer, std::size_t& searchedUpTo) {
    // The terminator may straddle what was searched and what is new: look back three bytes.
    std::size_t from = searchedUpTo >= 3 ? searchedUpTo - 3 : 0;
    const auto at = buffer.find("\r\n\r\n", from);
    if (at == std::string_view::npos) {
        searchedUpTo = buffer.size();
        return std::string_view::npos;
    }
    searchedUpTo = at + 4;
    return at + 4;
}

HeadResult ParseRequestHead(std::string_view text) {
    if (text.size() > kMaxHeadBytes) return Refuse(431, "the request head is too long");
    HeadResult result;
    RequestHead& head = result.head;
    std::size_t lineNumber = 0;
    bool http11 = false;
    bool hostSeen = false, lengthSeen = false, typeSeen = false;
    while (true) {
        const auto end = text.find("\r\n");
        if (end == std::string_view::npos) return Refuse(400, "a line of the head does not end in CR LF");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 2);
        for (const char c : line) {
            if (c == '\r' || c == '\n') return Refuse(400, "a bare CR or LF in the head");
        }
        if (line.empty()) {
            if (lineNumber == 0) return Refuse(400, "no request line");
            if (!text.empty()) return Refuse(400, "text after the end of the head");
            break;
        }
        if (lineNumber++ == 0) {
            const auto space1 = line.find(' ');
            const auto space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
            if (space2 == std::string_view::npos || line.find(' ', space2 + 1) != std::string_view::npos) {
                return Refuse(400, "the request line is not METHOD TARGET VERSION");
            }
            const std::string_view method = line.substr(0, space1);
            const std::string_view target = line.substr(space1 + 1, space2 - space1 - 1);
            const std::string_view version = line.substr(space2 + 1);
            if (!IsToken(method)) return Refuse(400, "the method is no token");
            if (target.empty()) return Refuse(400, "no request target");
            for (const char c : target) {
                if (c < 0x21 || c > 0x7e) return Refuse(400, "the request target holds a character outside visible ASCII");
            }
            if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] < '0' ||
                version[5] > '9' || version[7] < '0' || version[7] > '9') {
                return Refuse(400, "no HTTP version on the request line");
            }
            if (version != "HTTP/1.1" && version != "HTTP/1.0") return Refuse(505, "only HTTP/1.0 and 1.1 are served");
            http11 = version == "HTTP/1.1";
            head.method = std::string(method);
            head.target = std::string(target);
            head.keepAlive = http11;
            continue;
        }
        if (lineNumber > kMaxHeaderLines + 1) return Refuse(431, "too many header lines");
        if (line.front() == ' ' || line.front() == '\t') return Refuse(400, "a folded header line");
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return Refuse(400, "a header line without a colon");
        const std::string_view name = line.substr(0, colon);
        if (!IsToken(name)) return Refuse(400, "a header name that is no token");
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        for (const char c : value) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
                return Refuse(400, "a control character in a header value");
            }
        }
        if (SameText(name, "host")) {
            if (hostSeen) return Refuse(400, "two Host headers");
            hostSeen = true;
            head.host = std::string(value);
        } else if (SameText(name, "content-length")) {
            if (lengthSeen) return Refuse(400, "two Content-Length headers");
            lengthSeen = true;
            if (value.empty() || value.size() > 18) return Refuse(400, "a Content-Length that is no length");
            std::uint64_t length = 0;
            for (const char c : value) {
                if (c < '0' || c > '9') return Refuse(400, "a Content-Length that is no length");
                length = length * 10 + static_cast<std::uint64_t>(c - '0');
            }
            head.contentLength = length;
        } else if (SameText(name, "content-type")) {
            if (typeSeen) return Refuse(400, "two Content-Type headers");
            typeSeen = true;
            head.contentType = std::string(value);
        } else if (SameText(name, "transfer-encoding")) {
            return Refuse(501, "bodies are taken with a Content-Length only");
        } else if (SameText(name, "connection")) {
            if (ListHas(value, "close")) head.keepAlive = false;
            if (!http11 && ListHas(value, "keep-alive")) head.keepAlive = true;
        } else if (SameText(name, "expect")) {
            if (!SameText(value, "100-continue")) return Refuse(417, "only 100-continue is expected");
            head.expectContinue = true;
        }
    }
    if (http11 && !hostSeen) return Refuse(400, "an HTTP/1.1 request without Host");
    return result;
}

void SplitTarget(std::string_view target, std::string& path, std::string& query) {
    if (target.empty()) target = "/";
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
        const auto slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    const auto mark = target.find('?');
    path = PercentDecode(target.substr(0, mark));
    query = mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
}

std::string ResponseHead(int status, std::string_view contentType, std::uint64_t contentLength, bool close) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
    if (!contentType.empty()) {
        head += "Content-Type: ";
        head += contentType;
        head += "\r\n";
    }
    head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

}  // namespace nelto::http
