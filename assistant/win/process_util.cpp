#include "assistant/win/process_util.h"

#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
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

struct BasicInformation {
    LONG exitStatus;
    void* pebBaseAddress;
    ULONG_PTR affinityMask;
    LONG basePriority;
    ULONG_PTR uniqueProcessId;
    ULONG_PTR inheritedFromUniqueProcessId;
};
using QueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

bool ReadRemote(HANDLE process, std::uintptr_t address, void* into, std::size_t size) {
    SIZE_T read = 0;
    return address != 0 &&
           ReadProcessMemory(process, reinterpret_cast<const void*>(address), into, size, &read) && read == size;
}

bool IsWow64(HANDLE process, bool& wow64) {
    BOOL value = FALSE;
    if (!IsWow64Process(process, &value)) return false;
    wow64 = value != FALSE;
    return true;
}

// The system's process list (NtQuerySystemInformation, SystemProcessInformation): a chain of
// records, each followed by its threads' records.
constexpr ULONG kSystemProcessInformation = 5;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
using QuerySystemInformationFn = LONG(NTAPI*)(ULONG, void*, ULONG, ULONG*);
// The list is taken into a buffer of the size the last one needed and a quarter more; it starts
// at 64 KiB (a few hundred processes) and never grows beyond 64 MiB.
constexpr ULONG kFirstListBytes = 64 * 1024;
constexpr ULONG kMaxListBytes = 64 * 1024 * 1024;
std::atomic<ULONG> listBytes{kFirstListBytes};

// The list into pages of its own, given back to the system after each use (the list is taken
// every 2 s and must not leave its size behind in the heap); empty when the system refused it.
UniquePages QueryProcessList(std::size_t& size) {
    static const auto query = ProcAddress<QuerySystemInformationFn>(GetModuleHandleW(L"ntdll.dll"),
                                                                    "NtQuerySystemInformation");
    if (!query) return {};
    ULONG bytes = listBytes.load();
    for (;;) {
        UniquePages pages(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!pages) return {};
        ULONG needed = 0;
        const LONG status = query(kSystemProcessInformation, pages.get(), bytes, &needed);
        if (status >= 0) {
            listBytes.store(std::clamp<ULONG>(needed + needed / 4, kFirstListBytes, kMaxListBytes));
            size = std::min<std::size_t>(needed == 0 ? bytes : needed, bytes);
            return pages;
        }
        if (status != kInfoLengthMismatch || bytes >= kMaxListBytes) return {};
        bytes = std::min<ULONG>(std::max<ULONG>(needed + needed / 4, bytes * 2), kMaxListBytes);
    }
}

bool ForEachSnapshotProcess(const std::function<bool(const PROCESSENTRY32W&)>& visit) {
    UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (visit(entry)) return true;
    }
    return false;
}

struct ShellJob {
    std::wstring file;
    std::wstring parameters;
    DWORD delay;
    int show;
};

void Shell(const ShellJob& job) {
    Sleep(job.delay);
    if (!TProcessUtil::ShellOpens(Narrow(job.file))) return;
    const ScopedComInit com(COINIT_DISABLE_OLE1DDE);
    ShellExecuteW(nullptr, L"open", job.file.c_str(), job.parameters.empty() ? nullptr : job.parameters.c_str(),
                  nullptr, job.show);
}

DWORD WINAPI ShellThread(void* parameter) {
    // The stack the thread's start touched goes back while it waits, the stack the shell used
    // when it ends.
    ReleaseUnusedStack();
    const DWORD code = ThreadBoundary([parameter] {
        Shell(*std::unique_ptr<ShellJob>(static_cast<ShellJob*>(parameter)));
        return DWORD{0};
    });
    ReleaseUnusedStack();
    return code;
}

}  // namespace

bool ForEachProcess(const std::function<bool(const PROCESSENTRY32W&)>& visit) {
    std::size_t size = 0;
    const UniquePages list = QueryProcessList(size);
    if (!list) return ForEachSnapshotProcess(visit);
    const auto* bytes = static_cast<const unsigned char*>(list.get());
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (std::size_t at = 0; at + sizeof(SYSTEM_PROCESS_INFORMATION) <= size;) {
        const auto* record = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(bytes + at);
        entry.th32ProcessID = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record->UniqueProcessId));
        entry.th32ParentProcessID =
            static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record->InheritedFromUniqueProcessId));
        entry.cntThreads = record->NumberOfThreads;
        entry.pcPriClassBase = record->BasePriority;
        // The name is the file name only; the idle process has none, and a snapshot calls it so.
        const std::size_t chars = std::min<std::size_t>(record->ImageName.Length / sizeof(wchar_t), MAX_PATH - 1);
        const auto name = reinterpret_cast<std::uintptr_t>(record->ImageName.Buffer);
        const auto base = reinterpret_cast<std::uintptr_t>(bytes);
        if (chars != 0 && name >= base && name - base + chars * sizeof(wchar_t) <= size) {
            std::copy_n(record->ImageName.Buffer, chars, entry.szExeFile);
            entry.szExeFile[chars] = L'\0';
        } else if (entry.th32ProcessID == 0) {
            wcscpy(entry.szExeFile, L"[System Process]");
        } else {
            entry.szExeFile[0] = L'\0';
        }
        if (visit(entry)) return true;
        if (record->NextEntryOffset == 0) break;
        at += record->NextEntryOffset;
    }
    return false;
}

bool SameExeName(const wchar_t* exe, const std::wstring& name) {
    return EqualsNoCaseW(exe, name);
}

bool TProcessUtil::FindFirstProcess(const std::string& fileName, DWORD& id) {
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
    GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
    if (size == 0 || size > 64 * 1024) return false;
    std::string buffer(size, '\0');
    if (!GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size)) return false;
    const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
        const LUID& luid = list->Privileges[i].Luid;
        if (luid.LowPart == debug.LowPart && luid.HighPart == debug.HighPart) return false;
    }
    return true;
}

}  // namespace

bool TProcessUtil::LacksDebugPrivilege() {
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
    if (!IsWow64(GetCurrentProcess(), ownWow64) || !IsWow64(process.get(), targetWow64) || ownWow64 != targetWow64) {
        return {};
    }
    const auto query = ProcAddress<QueryInformationProcessFn>(GetModuleHandleW(L"ntdll.dll"),
                                                              "NtQueryInformationProcess");
    if (!query) return {};
    BasicInformation basic{};
    ULONG length = 0;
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
    if (thread) job.release();  // the thread owns it now
}

}  // namespace nelto
