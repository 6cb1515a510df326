/*
 * Maps request paths to files below one folder and reads them into replies. ResolveStaticPath
 * checks a path only as text and builds a backslash-separated relative name, or refuses with 400
 * or 404 and a reason. Open fixes the folder once, both absolute and as its link-resolved,
 * upper-cased final path. Serve resolves the path, opens the file, and requires its own final path
 * to lie below the folder's before reading the whole file into the body. Refusals and failures
 * become JSON replies with code, message and data fields.
 */
#include "testbed/host/static_files.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/json_util.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace nelto::host {
namespace {

// Longer paths are refused with 400 before any segment is looked at.
constexpr std::size_t kMaxPathBytes = 1024;
// Far above any page, and large enough to carry the replies the host must carry (256 MB).
constexpr std::uint64_t kMaxFileBytes = 512ull * 1024 * 1024;
// Appended when the path ends in "/", so "/docs/" gives "docs\\index.html".
constexpr const char* kIndex = "index.html";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) {
    // The lead byte fixes the length; C0, C1 and F5 to FF are refused outright, so two-byte
    // overlongs never decode. E0 80 80 decodes to 0, below 0x800, and ED A0 80 to 0xD800, a
    // surrogate; both are refused.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return false;
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        i += length;
    }
    return true;
}

// ASCII only; bytes of multibyte UTF-8 pass through unchanged, so the superscript suffixes below
// compare byte for byte.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Upper(c);
    return out;
}

// Whether Windows reads the name as a device: the part before the first dot, without trailing
// blanks, is a device name (any case), whatever extension follows.
bool IsDeviceName(std::string_view name) {
    // "con.txt" gives base "con" and "nul .txt" gives "nul " trimmed to "nul"; both are devices.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    const std::string upper = UpperAscii(base);
    static constexpr std::array<std::string_view, 7> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (std::string_view device : kPlain) {
        if (upper == device) return true;
    }
    // COM or LPT followed by exactly one digit or one two-byte superscript: "COM10" leaves "10",
    // neither, so it is an ordinary name.
    if (upper.size() < 4) return false;
    const std::string_view stem = std::string_view(upper).substr(0, 3);
    if (stem != "COM" && stem != "LPT") return false;
    const std::string_view number = std::string_view(upper).substr(3);
    // COM0 to COM9 and the superscript digits one to three, which Windows takes as well.
    if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// A refusal carries no relative name.
StaticTarget Refuse(int status, const std::string& reason) { return StaticTarget{status, {}, reason}; }

// Only a dot after the last slash or backslash counts: "a.b\\c" has no extension, "site.CSS" gives
// "css".
std::string LowerExtension(const std::string& name) {
    const auto dot = name.find_last_of('.');
    const auto slash = name.find_last_of("\\/");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

// The status goes out as a string in "code"; replace turns invalid UTF-8 in the message into
// replacement characters instead of making dump throw.
http::Response Error(int status, const std::string& message) {
    Json envelope = Json::object();
    envelope["code"] = std::to_string(status);
    envelope["message"] = message;
    envelope["data"] = nullptr;
    return http::Response{status, "application/json; charset=utf-8",
                          envelope.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// The path of an open handle with links resolved; empty when it cannot be told.
std::wstring FinalPath(HANDLE handle) {
    // Too small a buffer returns the size needed including the terminator, success returns the
    // length without it, so n below the size means done; a path that keeps growing between calls
    // gives up after three tries.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(n + 1);
    }
    return {};
}

// Upper-cased in place so paths compare without regard to case.
std::wstring Folded(std::wstring text) {
    if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

}  // namespace

StaticTarget ResolveStaticPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return Refuse(400, "the path must start with /");
    if (path.size() > kMaxPathBytes) return Refuse(400, "the path is too long");
    if (!IsValidUtf8(path)) return Refuse(400, "the path is not UTF-8");
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return Refuse(400, "the path holds a control character");
        // '%' is refused because the path arrives decoded once; any '%' left is a second encoding.
        if (std::string_view("\\:*?\"<>|%").find(ch) != std::string_view::npos) {
            return Refuse(400, std::string("the path holds the character ") + ch);
        }
    }
    std::string relative;
    std::size_t start = 1;
    while (true) {
        const auto slash = path.find('/', start);
        // start 1 skips the leading slash; each segment runs to the next slash or the end.
        const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        // An empty segment is allowed only last: "/a//b" is refused, "/" gives "index.html".
        if (segment.empty()) {
            if (!last) return Refuse(400, "the path holds an empty segment");
            relative += kIndex;  // "/" and "/folder/" name the folder's index.html
            break;
        }
        if (segment == "." || segment == "..") return Refuse(400, "the path holds a . or .. segment");
        // Hidden names get 404, as if absent, while "." and ".." were a malformed 400 above.
        if (segment.front() == '.') return Refuse(404, "names starting with a dot are not served");
        if (segment.back() == '.' || segment.back() == ' ') {
            return Refuse(404, "names ending in a dot or a blank are not served");
        }
        if (IsDeviceName(segment)) return Refuse(404, "device names are not served");
        relative += segment;
        if (last) break;
        relative += '\\';
        start = slash + 1;
    }
    return StaticTarget{0, relative, {}};
}

// Takes the relative name with backslashes; LowerExtension treats both separators alike.
std::string StaticContentType(const std::string& name) {
    const std::string extension = LowerExtension(name);
    if (extension == "html" || extension == "htm") return "text/html; charset=utf-8";
    if (extension == "js" || extension == "mjs") return "text/javascript; charset=utf-8";
    if (extension == "css") return "text/css; charset=utf-8";
    if (extension == "json") return "application/json; charset=utf-8";
    if (extension == "svg") return "image/svg+xml";
    if (extension == "png") return "image/png";
    if (extension == "txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

std::optional<StaticFiles> StaticFiles::Open(const std::wstring& folder, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    if (folder.empty()) return fail("no folder given");
    std::vector<wchar_t> full(MAX_PATH * 4);
    const DWORD length = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // A result at or above the buffer size is the size needed, not a path.
    if (length == 0 || length >= full.size()) return fail("bad folder " + Narrow(folder));
    StaticFiles files;
    files.folder_.assign(full.data(), length);
    // The trailing backslash lets Serve append the relative name directly.
    if (files.folder_.back() != L'\\') files.folder_ += L'\\';
    const DWORD attributes = GetFileAttributesW(files.folder_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return fail("not a folder: " + Narrow(files.folder_));
    }
    // BACKUP_SEMANTICS is what lets CreateFileW open a folder; only attributes are asked for, as
    // the handle serves only to learn the final path.
    UniqueFile handle(CreateFileW(files.folder_.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return fail("cannot open the folder " + Narrow(files.folder_) + ", error " + std::to_string(GetLastError()));
    files.finalPath_ = FinalPath(handle.get());
    if (files.finalPath_.empty()) return fail("cannot resolve the folder " + Narrow(files.folder_));
    if (files.finalPath_.back() != L'\\') files.finalPath_ += L'\\';
    files.finalPath_ = Folded(files.finalPath_);
    return files;
}

http::Response StaticFiles::Serve(const std::string& path, bool head) const {
    const StaticTarget target = ResolveStaticPath(path);
    if (target.status != 0) return Error(target.status, target.reason);
    const std::wstring name = folder_ + Widen(target.relative);
    // Every share mode is granted, so serving never blocks others from writing, renaming or
    // deleting the file.
    UniqueFile file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return Error(404, "no file at " + path);
    BY_HANDLE_FILE_INFORMATION info{};
    // Pipes, devices and folders all answer 404, like a missing file.
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return Error(404, "no file at " + path);
    }
    // A link inside the folder may lead out of it: what was opened must lie below the folder.
    const std::wstring final = Folded(FinalPath(file.get()));
    // Must be strictly longer than the folder's path; since that ends in a backslash,
    // "C:\\SITE2\\a" does not match "C:\\SITE\\". A failed FinalPath gives an empty string and so
    // 404.
    if (final.size() <= finalPath_.size() || final.compare(0, finalPath_.size(), finalPath_) != 0) {
        return Error(404, "no file at " + path);
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Too large is answered 500, not 404, since the file exists.
    if (size > kMaxFileBytes) return Error(500, "the file is too large to serve");
    http::Response response{200, StaticContentType(target.relative), {}};
    // The body is read for HEAD as well.
    response.headOnly = head;
    response.body.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < response.body.size()) {
        DWORD read = 0;
        // Chunks of at most 1 MiB, which always fit a DWORD.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(response.body.size() - done, 1 << 20));
        if (!ReadFile(file.get(), response.body.data() + done, wanted, &read, nullptr)) {
            return Error(500, "cannot read " + path + ", error " + std::to_string(GetLastError()));
        }
        // Zero bytes read means the end came before the size taken earlier.
        if (read == 0) break;
        done += read;
    }
    response.body.resize(done);  // a file that shrank meanwhile is served as it now is
    return response;
}

}  // namespace nelto::host
