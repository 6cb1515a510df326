/*
 * Finds processes by executable name through AnyProcess, switches and tests the debug privilege in
 * the own token, reads another process's command line from its memory, and opens files or
 * addresses on a detached thread. GetProcessCmdLine enables the privilege and rejects a target of
 * the other bitness. It then asks ntdll for the target's environment block and follows two
 * pointers, at the offsets below, to the counted text before reading it. ShellInThread hands a
 * heap job to ShellThread, which owns it, sleeps, checks ShellOpens and calls the shell with COM
 * initialised.
 */
#include "assistant/win/process_util.h"

#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "assistant/win/thread_stack.h"
#include "common/ascii.h"
#include "common/win/boundary.h"
#include "common/win/com.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace nelto {
namespace {

// Where the command line lies in another process of our own bitness: the process environment
// block points to the process parameters, which hold the command line as a counted UTF-16 text
// (byte length, maximum length, then the address aligned to the pointer size).
#if defined(_WIN64)
constexpr std::size_t kPebProcessParameters = 0x20;
constexpr std::size_t kParametersCommandLine = 0x70;
#else
constexpr std::size_t kPebProcessParameters = 0x10;
constexpr std::size_t kParametersCommandLine = 0x40;
#endif
constexpr std::size_t kCountedTextBufferOffset = sizeof(void*);  // after two USHORTs and padding
// A command line is at most 32767 characters; a longer count is not believed.
constexpr USHORT kMaxCommandLineBytes = 0xFFFE;

// The answer of information class 0 of NtQueryInformationProcess; only pebBaseAddress is read.
struct BasicInformation {
    LONG exitStatus;
    void* pebBaseAddress;
    ULONG_PTR affinityMask;
    LONG basePriority;
    ULONG_PTR uniqueProcessId;
    ULONG_PTR inheritedFromUniqueProcessId;
};
using QueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

// Succeeds only for a nonzero address and a read of exactly size bytes; a partial read counts as
// failure.
bool ReadRemote(HANDLE process, std::uintptr_t address, void* into, std::size_t size) {
    SIZE_T read = 0;
    return address != 0 &&
           ReadProcessMemory(process, reinterpret_cast<const void*>(address), into, size, &read) && read == size;
}

// False when the query fails, leaving wow64 unchanged.
bool IsWow64(HANDLE process, bool& wow64) {
    BOOL value = FALSE;
    if (!IsWow64Process(process, &value)) return false;
    wow64 = value != FALSE;
    return true;
}

struct ShellJob {
    std::wstring file;
    std::wstring parameters;
    DWORD delay;
    int show;
};

// The wait comes before the existence check, so the file is tested as it is when the shell would
// run.
void Shell(const ShellJob& job) {
    Sleep(job.delay);
    if (!TProcessUtil::ShellOpens(Narrow(job.file))) return;
    // COM is initialised on this thread for the length of the shell call.
    const ScopedComInit com(COINIT_DISABLE_OLE1DDE);
    ShellExecuteW(nullptr, L"open", job.file.c_str(), job.parameters.empty() ? nullptr : job.parameters.c_str(),
                  nullptr, job.show);
}

DWORD WINAPI ShellThread(void* parameter) {
    // The stack the thread's start touched goes back while it waits, the stack the shell used
    // when it ends.
    ReleaseUnusedStack();
    const DWORD code = ThreadBoundary([parameter] {
        // The unique_ptr takes the job ShellInThread allocated and deletes it when Shell returns
        // or throws.
        Shell(*std::unique_ptr<ShellJob>(static_cast<ShellJob*>(parameter)));
        return DWORD{0};
    });
    ReleaseUnusedStack();
    return code;
}

}  // namespace

bool SameExeName(const wchar_t* exe, const std::wstring& name) {
    return EqualsNoCaseW(exe, name);
}

bool TProcessUtil::FindFirstProcess(const std::string& fileName, DWORD& id) {
    // Reset first, so a false result always leaves id at 0; the walk stops at the first match.
    id = 0;
    const std::wstring name = Widen(ExtractFileName(fileName));
    return AnyProcess([&](const PROCESSENTRY32W& entry) {
        if (!SameExeName(entry.szExeFile, name)) return false;
        id = entry.th32ProcessID;
        return true;
    });
}

bool TProcessUtil::EnabledDebugPrivilege(bool enabled) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return false;
    UniqueHandle token(raw);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid)) return false;
    privileges.Privileges[0].Attributes = enabled ? SE_PRIVILEGE_ENABLED : 0;
    // AdjustTokenPrivileges reports success even when the privilege was not assigned, signalling
    // that through the last error. Clearing the last error first makes the check below meaningful.
    SetLastError(ERROR_SUCCESS);
    AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof privileges, nullptr, nullptr);
    return GetLastError() == ERROR_SUCCESS;
}

namespace {

// Whether the own token's privileges leave out the debug privilege; false when that cannot be told.
bool TokenLacksDebugPrivilege() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    UniqueHandle token(raw);
    LUID debug{};
    if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &debug)) return false;
    DWORD size = 0;
    // This first call only asks for the needed size.
    GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
    if (size == 0 || size > 64 * 1024) return false;
    std::string buffer(size, '\0');
    if (!GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size)) return false;
    const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    // The privilege appearing in the list at all, enabled or not, means the token does not lack
    // it.
    for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
        const LUID& luid = list->Privileges[i].Luid;
        if (luid.LowPart == debug.LowPart && luid.HighPart == debug.HighPart) return false;
    }
    return true;
}

}  // namespace

bool TProcessUtil::LacksDebugPrivilege() {
    // The function-local static is computed once, on the first call.
    static const bool lacks = TokenLacksDebugPrivilege();
    return lacks;
}

std::string TProcessUtil::GetProcessCmdLine(DWORD processId) {
    if (!EnabledDebugPrivilege(true)) return {};
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process) return {};
    // A process of the other bitness keeps its blocks in another layout: not read.
    bool ownWow64 = false;
    bool targetWow64 = false;
    // Failing to tell either bitness is treated like a mismatch.
    if (!IsWow64(GetCurrentProcess(), ownWow64) || !IsWow64(process.get(), targetWow64) || ownWow64 != targetWow64) {
        return {};
    }
    const auto query = ProcAddress<QueryInformationProcessFn>(GetModuleHandleW(L"ntdll.dll"),
                                                              "NtQueryInformationProcess");
    if (!query) return {};
    BasicInformation basic{};
    ULONG length = 0;
    // Class 0 is the basic information; a negative status means failure.
    if (query(process.get(), 0, &basic, sizeof basic, &length) < 0) return {};

    std::uintptr_t parameters = 0;
    if (!ReadRemote(process.get(), reinterpret_cast<std::uintptr_t>(basic.pebBaseAddress) + kPebProcessParameters,
                    &parameters, sizeof parameters)) {
        return {};
    }
    USHORT bytes = 0;
    std::uintptr_t text = 0;
    if (!ReadRemote(process.get(), parameters + kParametersCommandLine, &bytes, sizeof bytes) ||
        !ReadRemote(process.get(), parameters + kParametersCommandLine + kCountedTextBufferOffset, &text,
                    sizeof text)) {
        return {};
    }
    if (bytes > kMaxCommandLineBytes) return {};
    // An odd byte count is rounded down; a zero count gives an empty result without a read.
    std::wstring line(bytes / sizeof(wchar_t), L'\0');
    if (line.empty()) return {};
    if (!ReadRemote(process.get(), text, line.data(), line.size() * sizeof(wchar_t))) return {};
    return Narrow(line);
}

bool TProcessUtil::ShellOpens(const std::string& fileName) {
    if (StartsWithNoCase(fileName, "http")) {
        return true;
    }
    return !fileName.empty() && FileExists(fileName);
}

void TProcessUtil::ShellInThread(const std::string& fileName, const std::string& cmdLine, int delayMs, int showCmd) {
    auto job = std::make_unique<ShellJob>(
        ShellJob{Widen(fileName), Widen(cmdLine), static_cast<DWORD>(delayMs < 0 ? 0 : delayMs), showCmd});
    UniqueHandle thread(CreateThread(nullptr, 0, ShellThread, job.get(), 0, nullptr));
    // When no thread starts, the unique_ptr frees the job here. Otherwise the handle is closed at
    // once and the thread runs on, unjoined.
    if (thread) job.release();  // the thread owns it now
}

}  // namespace nelto
