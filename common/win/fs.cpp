/*
 * Runs Win32 file calls on UTF-8 paths: each function widens its path with Widen, calls the wide
 * API and narrows any text result back with Narrow. ForceDirectories recurses parent-first.
 * CanonicalPathW builds on FullPathW and LongPathOf, and IsSameFile falls back to it when
 * IdentityOf cannot open both paths. ReplaceFileContent writes through WriteAll into a temporary
 * file in the target's folder, then moves it over the target. Handles are held by UniqueFile, so
 * every early return closes them.
 */
#include "common/win/fs.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "common/exchange.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace nelto {

bool FileExists(const std::string& path) {
    const DWORD attr = GetFileAttributesW(Widen(path).c_str());
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    const DWORD attr = GetFileAttributesW(Widen(path).c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

// Trailing separators are stripped first so GetFileAttributesW asks about the folder itself; an
// existing path that is a file gives false.
bool ForceDirectories(const std::string& path) {
    std::wstring wide = Widen(path);
    while (!wide.empty() && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
    if (wide.empty()) return false;
    const DWORD attr = GetFileAttributesW(wide.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES) return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The parent is created first unless the separator follows a drive colon: for "C:\a\b" the
    // recursion makes "C:\a", whose cut at 2 follows ':' and so stops there.
    const auto cut = wide.find_last_of(L"\\/");
    // A drive root or a bare name has no parent to create.
    if (cut != std::wstring::npos && cut > 0 && wide[cut - 1] != L':' &&
        !ForceDirectories(Narrow(wide.substr(0, cut)))) {
        return false;
    }
    // ERROR_ALREADY_EXISTS also covers a folder made by someone else between the attribute check
    // and this call.
    return CreateDirectoryW(wide.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // The two 32-bit halves are joined: high 1 and low 5 give 4294967301.
    return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

bool DeleteFileUtf8(const std::string& path) { return DeleteFileW(Widen(path).c_str()) != FALSE; }

namespace {

// The volume serial number and the two halves of the file index; two handles with equal triples
// refer to one file.
struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
};

// Identity of an existing file or folder; opened for no access, so nothing is refused by sharing.
std::optional<FileIdentity> IdentityOf(const std::wstring& path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder as well as a file.
    const UniqueFile file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Long form of the longest leading part that exists, the rest as it is.
std::wstring LongPathOf(const std::wstring& full) {
    std::wstring head = full;
    std::wstring tail;
    // Each round drops the last component until GetLongPathNameW answers for an existing head: for
    // "C:\PROGRA~1\new\f.txt" with "new" missing, the heads tried are the whole path,
    // "C:\PROGRA~1\new", then "C:\PROGRA~1", whose long form gets "\new\f.txt" appended.
    while (!head.empty()) {
        const DWORD n = GetLongPathNameW(head.c_str(), nullptr, 0);
        if (n > 0) {
            std::wstring longName(n, L'\0');
            const DWORD m = GetLongPathNameW(head.c_str(), longName.data(), n);
            // The sizing call counts the terminator and the filling call does not, so m < n is
            // success; a larger m means the answer grew between the calls and the head is
            // shortened instead.
            if (m > 0 && m < n) {
                longName.resize(m);
                return longName + tail;
            }
        }
        const auto cut = head.find_last_of(L'\\');
        // Never down to "C:" alone, which names the drive's current folder.
        if (cut == std::wstring::npos || cut <= 2) break;
        tail = head.substr(cut) + tail;
        head.resize(cut);
    }
    return full;
}

}  // namespace

std::wstring FullPathW(const std::wstring& path) {
    // The sizing call returns the length with its terminator; the second returns it without, and
    // an answer that no longer fits is treated as failure.
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n) return {};
    full.resize(m);
    return full;
}

std::wstring CanonicalPathW(const std::wstring& path) {
    if (path.empty()) return {};
    const std::wstring full = FullPathW(path);
    if (full.empty()) return {};
    std::wstring canonical = LongPathOf(full);
    // The long form may lose a trailing backslash; the caller's form stays.
    if (full.back() == L'\\' && (canonical.empty() || canonical.back() != L'\\')) canonical += L'\\';
    return canonical;
}

std::string CanonicalPath(const std::string& path) { return Narrow(CanonicalPathW(Widen(path))); }

bool IsSameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    const std::wstring wa = Widen(a);
    const std::wstring wb = Widen(b);
    const auto ia = IdentityOf(wa);
    const auto ib = IdentityOf(wb);
    if (ia && ib) {
        return ia->volume == ib->volume && ia->indexHigh == ib->indexHigh && ia->indexLow == ib->indexLow;
    }
    // Reached when either path cannot be opened, for example when it does not exist.
    const std::wstring ca = CanonicalPathW(wa);
    return !ca.empty() && EqualsNoCaseW(ca, CanonicalPathW(wb));
}

std::string ExtractFilePath(std::string_view path) {
    // A colon separates too, so "C:file" gives "C:" and "C:\a\b.txt" gives "C:\a\".
    const auto cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string ExtractFileName(std::string_view path) {
    const auto cut = path.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string ChangeFileExt(std::string_view name, std::string_view ext) {
    const auto dot = name.find_last_of('.');
    // A dot counts only after the last separator: "dir.v2\file" with ".txt" becomes
    // "dir.v2\file.txt", not "dir.txt".
    const auto sep = name.find_last_of("\\/:");
    std::string result(dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)
                           ? name.substr(0, dot)
                           : name);
    result += ext;
    return result;
}

std::string IncludeTrailingBackslash(std::string path) {
    if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
    return path;
}

std::string ProgramFolder() { return ExtractFilePath(ModuleFileName(nullptr)); }

std::string ModuleFileName(void* module) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // A name that does not fit is cut and the buffer's size returned, so the buffer doubles
        // (260, 520, 1040...) until n is smaller.
        const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(),
                                           static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return Narrow(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string SystemDriveRoot() {
    wchar_t folder[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // An answer of MAX_PATH or more means the buffer was too small; answers without "X:" at the
    // start are refused too, and the Windows folder is tried next.
    if (n < 2 || n > MAX_PATH || folder[1] != L':') n = GetWindowsDirectoryW(folder, MAX_PATH);
    if (n < 2 || n > MAX_PATH || folder[1] != L':') return "C:\\";
    return Narrow(std::wstring_view(folder, 2)) + "\\";
}

std::string SystemFolder() {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n > MAX_PATH) return {};
    std::string path = Narrow(std::wstring_view(folder, n));
    // n is at least 1 here, so the text is not empty.
    if (path.back() != '\\') path += '\\';
    return path;
}

bool WriteAll(void* file, std::string_view bytes) {
    while (!bytes.empty()) {
        // Chunks of at most 1 MiB keep each size within a DWORD; a write of zero bytes ends the
        // loop as failure rather than spinning.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

bool ReplaceFileContent(const std::string& path, std::string_view bytes) {
    const std::string folder = ExtractFilePath(path);
    if (folder.empty() || !ForceDirectories(folder)) return false;
    wchar_t temp[MAX_PATH + 16] = {};
    // The temporary file sits in the target's own folder so the later move stays on one volume;
    // GetTempFileNameW with 0 creates it empty, and CREATE_ALWAYS below reopens it.
    if (!GetTempFileNameW(Widen(folder).c_str(), L"nlt", 0, temp)) return false;
    bool ok = false;
    {
        UniqueFile file(CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        // The inner scope closes the file before it is moved.
        ok = file && WriteAll(file.get(), bytes) && FlushFileBuffers(file.get());
    }
    if (ok) {
        const std::wstring wide = Widen(path);
        const DWORD attr = GetFileAttributesW(wide.c_str());
        if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY)) {
            // The read-only attribute is removed so the replacing move is not refused by it.
            SetFileAttributesW(wide.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
        }
        ok = MoveFileExW(temp, wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    }
    // On any failure, including an open that failed, the temporary file is removed and the target
    // is left as it was.
    if (!ok) DeleteFileW(temp);
    return ok;
}

std::optional<std::string> ReadFileBounded(const std::string& path, std::size_t limit) {
    UniqueFile file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    // One byte beyond the limit is read so a larger file shows itself: with limit 10, an 11-byte
    // file gives have 11 and nothing is returned.
    std::string bytes(limit + 1, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        DWORD read = 0;
        if (!ReadFile(file.get(), bytes.data() + have, static_cast<DWORD>(bytes.size() - have), &read, nullptr)) {
            return std::nullopt;
        }
        if (read == 0) break;
        have += read;
    }
    if (have > limit) return std::nullopt;
    bytes.resize(have);
    return bytes;
}

std::vector<std::string> ReadyDrives(unsigned driveType) {
    std::vector<std::string> roots;
    ScopedQuietErrors quiet;
    std::wstring list(512, L'\0');
    const DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(list.size() - 1), list.data());
    // The list is "X:\" entries each ending in a zero, with one more zero at the end; an answer
    // that does not fit the buffer gives no drives.
    if (n == 0 || n >= list.size()) return roots;
    for (const wchar_t* root = list.c_str(); *root; root += wcslen(root) + 1) {
        // Upper-cased so that "a:\" is skipped as well.
        const wchar_t letter = static_cast<wchar_t>(towupper(root[0]));
        // Floppy letters: probing them can hang on real drives, and the device never sits there.
        if (letter == L'A' || letter == L'B') continue;
        if (GetDriveTypeW(root) != driveType) continue;
        // Ready: the root can be read (a reader without a medium answers ERROR_NOT_READY).
        if (GetFileAttributesW(root) == INVALID_FILE_ATTRIBUTES) continue;
        roots.push_back(Narrow(root));
    }
    return roots;
}

std::string ReadTextFile(const std::string& path) {
    try {
        if (!FileExists(path)) return {};
        // Binary mode keeps the bytes, line ends included, as they are for FromAnsi and
        // JoinTextLines.
        std::ifstream in(Widen(path).c_str(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return JoinTextLines(FromAnsi(bytes.str()));
    } catch (...) {
        return {};
    }
}

}  // namespace nelto
