#include "common/exchange.h"

#include <windows.h>
#include <objbase.h>

#include <mutex>
#include <optional>
#include <random>
#include <string_view>

#include "common/daemon_log.h"
#include "common/log_text.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/ini_file.h"
#include "common/win/unicode.h"

namespace nelto {
namespace {

constexpr const char* kIniName = "NeltoParam.ini";

std::string IniFile(const std::string& servicePath) { return servicePath + kIniName; }

std::wstring WithBackslash(std::wstring path) {
    // An empty path becomes a lone backslash, and a trailing forward slash counts as a separator
    // and is kept.
    if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) path += L'\\';
    return path;
}

std::wstring FolderOfW(const std::wstring& path) {
    // Keeps the separator, so "C:\a\b.json" gives "C:\a\". A name without any separator gives
    // empty, which callers treat as having no folder.
    const auto cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

bool IsHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f'); }

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
bool IsRegistryGuid(std::wstring_view name) {
    // 38 is two braces, 32 hex digits and four dashes. The dash positions 9, 14, 19 and 24 follow
    // the 8-4-4-4-12 grouping, counted from the opening brace.
    if (name.size() != 38 || name.front() != L'{' || name.back() != L'}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? name[i] != L'-' : !IsHex(name[i])) return false;
    }
    return true;
}

// The folder (with backslash) is S\Temp\{GUID}\, canonicalised.
bool IsRequestFolder(const std::string& servicePath, const std::wstring& fullFolder) {
    // The Temp prefix is canonicalised the same way as the folder, so the two compare as text. 39
    // is the 38-character GUID plus its backslash, so only a direct child matches and never a
    // deeper folder.
    const std::wstring temp = WithBackslash(CanonicalPathW(Widen(servicePath + "Temp\\")));
    // An empty canonical Temp path becomes a lone backslash after WithBackslash, and the size
    // check rejects it.
    if (temp.size() < 2 || fullFolder.size() != temp.size() + 39 || fullFolder.back() != L'\\') return false;
    if (!EqualsNoCaseW(std::wstring_view(fullFolder).substr(0, temp.size()), temp)) return false;
    return IsRegistryGuid(std::wstring_view(fullFolder).substr(temp.size(), 38));
}

// The folder (canonical, with backslash) is S\Temp\ or anything below it.
bool IsInsideTemp(const std::string& servicePath, const std::wstring& fullFolder) {
    // Anything starting with the Temp prefix counts, Temp itself included. The size check rejects
    // the lone backslash that an empty canonical path turns into.
    const std::wstring temp = WithBackslash(CanonicalPathW(Widen(servicePath + "Temp\\")));
    return temp.size() > 1 && fullFolder.size() >= temp.size() &&
           EqualsNoCaseW(std::wstring_view(fullFolder).substr(0, temp.size()), temp);
}

// The file's last write is at or after the time (FILETIME units).
bool WrittenSince(const std::wstring& file, std::uint64_t since) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A file whose attributes cannot be read counts as not written since.
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return false;
    const std::uint64_t written =
        (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    return written >= since;
}

// One engine is shared by all callers. It is seeded once from the tick count and the process and
// thread ids, and the lock serialises every draw.
int RandomSuffix() {
    static std::mutex lock;
    static std::mt19937 engine = [] {
        std::seed_seq seed{static_cast<unsigned>(GetTickCount()), static_cast<unsigned>(GetCurrentProcessId()),
                           static_cast<unsigned>(GetCurrentThreadId())};
        return std::mt19937(seed);
    }();
    std::lock_guard<std::mutex> guard(lock);
    return std::uniform_int_distribution<int>(0, 64998)(engine);
}

// One line of compact JSON with \u escapes, CR LF, in the ANSI code page; replaces the file.
bool WriteJsonLine(const std::string& path, const std::string& text) {
    // The CR LF is added before the ANSI conversion. Share mode 0 keeps other handles out while
    // the temp file is written, and CREATE_ALWAYS truncates a leftover file.
    const std::string bytes = ToAnsi(text + "\r\n");
    UniqueFile file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    // A short write counts as failure, so a truncated temp file is never published.
    return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool Rename(const std::string& from, const std::string& to) {
    // With flags 0, MoveFileExW fails when the destination exists, so Publish must clear the
    // target first.
    return MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0) != FALSE;
}

// Puts temp in place of target. A target that cannot be deleted is kept under its name followed
// by a random number.
bool Publish(const std::string& temp, const std::string& target) {
    // A target held open is moved aside under up to five random names. If every rename fails, the
    // target still exists and the final rename of temp fails as well.
    if (FileExists(target) && !DeleteFileUtf8(target)) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (Rename(target, target + std::to_string(RandomSuffix()))) break;
        }
    }
    return Rename(temp, target);
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
    // Read and write sharing lets a file still open by its writer be read. Reading stops at the
    // first failed or empty ReadFile and returns what was gathered so far.
    UniqueFile file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string bytes;
    char buffer[8192];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    return bytes;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::wstring wide;
    wide.reserve(bytes.size() / 2);
    // Bytes are paired into UTF-16 units and an odd trailing byte is dropped. For example,
    // little-endian 41 00 gives 'A'.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        wide += static_cast<wchar_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    }
    return Narrow(wide);
}

// Text of a file kept in the ANSI code page (a byte-order mark selects UTF-8 or UTF-16 instead).
std::string DecodeText(std::string_view bytes) {
    // The three-byte UTF-8 mark is stripped and the rest used as is. FF FE selects little-endian
    // UTF-16 and FE FF big-endian. Without a mark the bytes are taken as ANSI.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return Utf16ToUtf8(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) return Utf16ToUtf8(bytes.substr(2), true);
    return FromAnsi(bytes);
}

bool ReadJsonObjectFile(const std::string& path, Json& out) {
    const auto bytes = ReadFileBytes(path);
    if (!bytes) return false;
    // On a failed read or a parse failure, out is left untouched.
    auto parsed = ParseJsonObject(DecodeText(*bytes));
    if (!parsed) return false;
    out = std::move(*parsed);
    return true;
}

bool RemoveLinkOrFile(const std::wstring& path, DWORD attributes) {
    // A read-only entry is made writable first. The new attribute value comes from the enumerated
    // one, not from a fresh read.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    // A directory entry, a junction or directory link included, goes through RemoveDirectoryW,
    // which removes a link itself rather than its target.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) != FALSE
                                                    : DeleteFileW(path.c_str()) != FALSE;
}

void EmptyFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    // A folder that cannot be listed is left alone.
    UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return;
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring full = folder + L"\\" + data.cFileName;
        const DWORD attributes = data.dwFileAttributes;
        // Recursion enters only real directories, so a reparse point cannot carry the deletion
        // outside the tree. Failures of single entries are ignored here, and DeleteFolderTree
        // judges the result at the end.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            EmptyFolder(full);
        }
        RemoveLinkOrFile(full, attributes);
    } while (FindNextFileW(find.get(), &data));
}

}  // namespace

std::string NewGuidText() {
    GUID guid;
    // StringFromGUID2 counts the terminator, so 39 means the full 38-character braced form. Any
    // failure gives empty, and the caller then writes nothing.
    if (FAILED(CoCreateGuid(&guid))) return {};
    wchar_t text[40] = {};
    if (StringFromGUID2(guid, text, 40) != 39) return {};
    return Narrow(text);
}

std::string GetServicePath(void* module) {
    // For "C:\S\bin\x.dll" the folder is "C:\S\bin\". Stripping the separators gives "C:\S\bin",
    // and ExtractFilePath then yields "C:\S\".
    std::string folder = ExtractFilePath(ModuleFileName(module));
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return ExtractFilePath(folder);
}

std::string WriteRequestFiles(const std::string& servicePath, const std::string& section,
                              const std::string& requestText, const std::string& folderName) {
    try {
        const auto request = ParseJsonObject(requestText);
        // Text that does not parse yields empty, and nothing is written at all.
        if (!request) return {};
        return WriteParsedRequestFiles(servicePath, section, *request, folderName);
    } catch (...) {
        return {};
    }
}

std::string WriteParsedRequestFiles(const std::string& servicePath, const std::string& section, const Json& request,
                                    const std::string& folderName) {
    try {
        if (!request.is_object()) return {};
        // An empty folderName asks for a new GUID. A given name is used as it stands.
        const std::string guid = folderName.empty() ? NewGuidText() : folderName;
        if (guid.empty()) return {};
        const std::string folder = Narrow(CanonicalPathW(Widen(servicePath + "Temp\\" + guid + "\\")));
        if (folder.empty() || !ForceDirectories(folder)) return {};
        const std::string temp = folder + "Request.~tmp";
        const std::string target = folder + "Request.json";
        // The JSON goes to the temp name and is then moved over Request.json. On any failure the
        // temp file is deleted, so no partial request is left behind.
        const bool written = WriteJsonLine(temp, ToCompactJson(request)) && Publish(temp, target);
        if (!written) (void)DeleteFileUtf8(temp);
        // When the file could not be put in place, InParam names nothing: a program started by
        // anyone now must find no request rather than an earlier one, or an old file at target.
        const std::string ini = IniFile(servicePath);
        const bool named = IniWriteString(ini, section, "InParam", written ? target : std::string());
        // outParam is cleared, so the previous request's result is never read as the answer to
        // this one.
        const bool cleared = IniWriteString(ini, section, "outParam", "");
        // Every write must have succeeded: the caller starts nothing on anything less.
        if (!written || !named || !cleared) return {};
        return folder;
    } catch (...) {
        return {};
    }
}

std::uint64_t FileTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

std::string TimeoutResult() {
    Json result;
    result["messageCode"] = kTimeoutCode;
    result["data"]["text"] = kTimeoutText;
    return ToCompactJson(result);
}

std::string JoinTextLines(std::string_view text) {
    std::string joined;
    // The extra 2 leaves room for the CR LF added after a last line that has none.
    joined.reserve(text.size() + 2);
    std::size_t i = 0;
    while (i < text.size()) {
        // Each CR, LF or CR LF ends one line, so "a\rb" gives "a\r\nb\r\n". With "a\n" the loop
        // ends right after the terminator and adds no empty line.
        const std::size_t end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos) {
            joined.append(text.substr(i)).append("\r\n");
            break;
        }
        joined.append(text.substr(i, end - i)).append("\r\n");
        i = end + 1;
        // A CR directly followed by LF is one terminator, so CR LF never produces an empty line.
        if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
    }
    return joined;
}

ResponseFiles ReadResponseFiles(const std::string& servicePath, const std::string& section,
                                const std::string& requestFolder, std::optional<std::uint64_t> writtenSince) {
    ResponseFiles response;
    try {
        const std::string ini = IniFile(servicePath);
        const std::string outParam = IniReadString(ini, section, "outParam");
        // success starts from Return alone and is forced to false below when no result is read.
        response.success = IniReadString(ini, section, "Return") == "0";
        TDaemonLog& log = DaemonLog();
        log.writeDebugLog("begin.............." + section);
        // The INI is written by programs outside this one (on the client path the client's own
        // component): what it names goes into the log escaped.
        const std::string loggedName = EscapeControlCharacters(outParam);
        log.writeDebugLog("sFileName:" + loggedName);

        // Canonicalising before the comparison makes different spellings of one folder compare
        // equal. The file is then read through this canonical form.
        const std::wstring resultFile = CanonicalPathW(Widen(outParam));
        const std::wstring resultFolder = FolderOfW(resultFile);
        // Without a request folder, any existing file with a folder part is accepted. With one,
        // the file must sit directly inside it.
        bool accepted = !outParam.empty() && FileExists(outParam) && !resultFolder.empty();
        if (accepted && !requestFolder.empty() &&
            !EqualsNoCaseW(resultFolder, WithBackslash(CanonicalPathW(Widen(requestFolder))))) {
            // Another request's folder is never read (nor deleted below): its result belongs to a
            // run that gave up. Elsewhere, when allowed, only a file written during this call.
            accepted = writtenSince && !IsInsideTemp(servicePath, resultFolder) &&
                       WrittenSince(resultFile, *writtenSince);
        }
        std::optional<std::string> bytes;
        // An accepted file that cannot be read takes the same time-out branch as an unaccepted
        // one.
        if (accepted) bytes = ReadFileBytes(Narrow(resultFile));
        if (bytes) {
            log.writeDebugLog("1:" + loggedName);
            // The text is decoded from its marked or ANSI encoding and every line is ended by CR
            // LF.
            response.text = JoinTextLines(DecodeText(*bytes));
            response.read = true;
            if (response.success && !DebugSwitch()) {
                // Only a direct {GUID} child of Temp is deleted, so an outParam pointing elsewhere
                // never removes any other folder.
                if (IsRequestFolder(servicePath, resultFolder)) {
                    (void)DeleteFolderTree(Narrow(resultFolder));
                } else if (!requestFolder.empty()) {
                    // A result kept elsewhere (the client's component): this call's own request
                    // folder goes all the same, as after any other success.
                    const std::wstring own = WithBackslash(CanonicalPathW(Widen(requestFolder)));
                    if (IsRequestFolder(servicePath, own)) (void)DeleteFolderTree(Narrow(own));
                }
            }
        } else {
            log.writeDebugLog("2:" + loggedName);
            response.text = TimeoutResult();
            // An old "Return" of "0" says nothing about a result that was not read.
            response.success = false;
        }
        log.writeDebugLog("end..............");
    } catch (...) {
        // An exception after the result was read keeps its text and success. Otherwise the caller
        // gets the time-out envelope.
        if (!response.read) {
            response.text = TimeoutResult();
            response.success = false;
        }
    }
    return response;
}

bool DeleteFolderTree(const std::string& folder) {
    try {
        std::wstring path = Widen(folder);
        while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
        if (path.empty()) return false;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // A folder already gone counts as deleted. Any other failure to read its attributes gives
        // false.
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        }
        // A file at this path is left in place and reported as a failure.
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
        // A linked folder is removed as a link, never entered.
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) EmptyFolder(path);
        RemoveLinkOrFile(path, attributes);
        // Success means the path no longer exists, whatever RemoveDirectoryW returned. A folder
        // removed by someone else at the same moment also counts.
        return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
    } catch (...) {
        return false;
    }
}

std::string ReadInParam(const std::string& servicePath, const std::string& section) {
    try {
        const std::string ini = IniFile(servicePath);
        // A missing INI gives empty without any read.
        if (!FileExists(ini)) return {};
        return IniReadString(ini, section, "InParam");
    } catch (...) {
        return {};
    }
}

bool WriteResponse(const std::string& servicePath, const std::string& section, const std::string& requestFile,
                   const Json& result) {
    try {
        // Return is derived from the same object that is serialised, so the file and its code
        // agree.
        return WriteResponseText(servicePath, section, requestFile, ToCompactJson(result), ReturnCodeFor(result));
    } catch (...) {
        return false;
    }
}

std::string ReturnCodeFor(const Json& result) {
    // A non-object, a missing key or a non-string code gives "-1". {"messageCode":"00000000"}
    // gives "0", while {"messageCode":0} gives "-1".
    const Json* code = result.is_object() ? JsonFind(result, "messageCode") : nullptr;
    return code && code->is_string() && code->get_ref<const std::string&>() == kSuccessCode ? "0" : "-1";
}

bool WriteResponseText(const std::string& servicePath, const std::string& section, const std::string& requestFile,
                       const std::string& line, const std::string& returnCode) {
    try {
        // A request path without a folder part gives false before anything is written.
        const std::string folder = Narrow(FolderOfW(CanonicalPathW(Widen(requestFile))));
        if (folder.empty()) return false;
        const std::string temp = folder + "Response.~tmp";
        const std::string target = folder + "Response.json";
        // A leftover temp file from an earlier attempt is removed first. A failed deletion is
        // ignored and left to the write below.
        if (FileExists(temp)) (void)DeleteFileUtf8(temp);
        // outParam never names an old Response.json that could not be replaced.
        if (!WriteJsonLine(temp, line) || !Publish(temp, target)) return false;
        const std::string ini = IniFile(servicePath);
        // Return first: whoever sees the new outParam also sees its Return, and a Return that
        // could not be written is never paired with the new outParam.
        return IniWriteString(ini, section, "Return", returnCode) && IniWriteString(ini, section, "outParam", target);
    } catch (...) {
        return false;
    }
}

bool ReadRequestFile(const std::string& requestFile, Json& request) {
    try {
        return ReadJsonObjectFile(requestFile, request);
    } catch (...) {
        return false;
    }
}

void DeleteFolder(const std::string& folder) {
    // Failures only reach the log, and the caller is not told.
    if (!DeleteFolderTree(folder)) DaemonLog().writeDebugLog("folder not fully deleted: " + folder);
}

}  // namespace nelto
