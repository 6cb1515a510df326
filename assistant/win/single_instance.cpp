/*
 * Keeps one copy of the program per named mutex and replaces another copy of the same executable
 * name running from a different file. IsRunning creates the mutex as its owner and keeps it in
 * varMutex. FindOtherProcess picks a process with the same user SID and session whose image is
 * another file. ReplaceOtherProcess ends that process and polls IsRunning until this process takes
 * the mutex. It then waits for the process to end and moves and deletes its file.
 */
#include "assistant/win/single_instance.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <vector>

#include "assistant/win/process_util.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"

namespace nelto {

// Holds the mutex while this process owns it; it is empty when another copy holds it.
UniqueHandle varMutex;

namespace {

constexpr DWORD kReplaceWaitMs = 4000;
constexpr DWORD kReplacePollMs = 10;

// The user SID of a process token, as bytes; empty when it cannot be read.
std::vector<unsigned char> TokenUserSid(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (!IsValidSid(sid)) return {};
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return {bytes, bytes + GetLengthSid(sid)};
}

bool SameSession(DWORD processId) {
    DWORD own = 0;
    DWORD other = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &own) && ProcessIdToSessionId(processId, &other) &&
           own == other;
}

}  // namespace

bool IsRunning() {
    // When the mutex already exists, CreateMutexW returns a handle without ownership and sets
    // ERROR_ALREADY_EXISTS.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutex);
    if (!mutex) return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        // Any handle kept from an earlier call is dropped as well.
        varMutex.reset();
        return true;
    }
    varMutex.reset(mutex);
    return false;
}

std::string GetProcessFile(HANDLE process) {
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    // A size equal to the buffer length would mean the path was cut, so that case falls back.
    if (QueryFullProcessImageNameW(process, 0, path.data(), &size) && size > 0 && size < path.size()) {
        path.resize(size);
        return Narrow(path);
    }
    // Older systems: the file of the first module.
    size = GetModuleFileNameExW(process, nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0 || size >= path.size()) return {};
    path.resize(size);
    return Narrow(path);
}

std::string GetProcessFile(DWORD processId) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    // Retried with the broader rights when limited access is refused.
    if (!process) process.reset(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process) return {};
    return GetProcessFile(process.get());
}

bool FindOtherProcess(const std::string& fileName, DWORD& id, std::string& sfile) {
    id = 0;
    sfile.clear();
    const std::vector<unsigned char> ownSid = TokenUserSid(GetCurrentProcess());
    // Without the own SID no owner can be compared, so nothing is found.
    if (ownSid.empty()) return false;
    const std::wstring name = Widen(ExtractFileName(fileName));
    return AnyProcess([&](const PROCESSENTRY32W& entry) {
        if (entry.th32ProcessID == GetCurrentProcessId() || !SameExeName(entry.szExeFile, name)) return false;
        // Only a copy of our own user in our own session, whose file we can name, is ours to replace.
        if (!SameSession(entry.th32ProcessID)) return false;
        UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process || TokenUserSid(process.get()) != ownSid) return false;
        const std::string path = GetProcessFile(process.get());
        // A copy running from our own file is not a target.
        if (path.empty() || IsSameFile(path, fileName)) return false;
        id = entry.th32ProcessID;
        sfile = path;
        return true;
    });
}

bool ReplaceOtherProcess(DWORD id, const std::string& sfile) {
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    // The id may have been given to another program since it was found: the image must still be sfile.
    if (process && !IsSameFile(GetProcessFile(process.get()), sfile)) process.reset();
    if (process) TerminateProcess(process.get(), 0xFFFFFFFF);

    const DWORD start = GetTickCount();
    // Polls every 10 ms for up to 4000 ms, until IsRunning finds the mutex free and takes it.
    // Unsigned subtraction keeps the elapsed time right across a tick wrap.
    while (GetTickCount() - start < kReplaceWaitMs) {
        if (!IsRunning()) break;
        Sleep(kReplacePollMs);
    }
    if (!process) return false;
    const DWORD spent = GetTickCount() - start;
    // Example: 3990 ms spent leaves 10 ms for the wait; 4005 ms spent leaves 0, so the wait is a
    // single check.
    const DWORD left = spent < kReplaceWaitMs ? kReplaceWaitMs - spent : 0;
    if (WaitForSingleObject(process.get(), left) != WAIT_OBJECT_0) return false;

    // A running image cannot be deleted but can be moved; once its process has ended both work.
    if (FileExists(sfile)) {
        const std::wstring file = Widen(sfile);
        // "C:\a\app.exe" becomes "C:\a\app.exeDEL"; a leftover of that name is deleted first so
        // the move can succeed.
        const std::wstring moved = file + L"DEL";
        DeleteFileW(moved.c_str());
        MoveFileW(file.c_str(), moved.c_str());
        DeleteFileW(moved.c_str());
    }
    return true;
}

}  // namespace nelto
