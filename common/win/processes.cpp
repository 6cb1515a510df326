#include "common/win/processes.h"

#include <string_view>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwchar>

#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace nelto {
namespace {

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

std::optional<bool> ProcessRunsProgram(DWORD id, std::wstring_view exeName) {
    if (id == 0) return false;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id));
    if (!process) {
        // The system answers an id of no process so; anything else is a refusal.
        if (GetLastError() == ERROR_INVALID_PARAMETER) return false;
        return std::nullopt;
    }
    if (WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
            path.resize(size);
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return std::nullopt;
        path.resize(32768);
    }
    const auto cut = path.find_last_of(L"\\/");
    return EqualsNoCaseW(cut == std::wstring::npos ? std::wstring_view(path) : std::wstring_view(path).substr(cut + 1),
                         exeName);
}

bool IsProcessRunning(const std::string& imageName) {
    if (imageName.empty()) return false;
    try {
        const std::wstring wanted = Widen(imageName);
        return AnyProcess([&wanted](const PROCESSENTRY32W& entry) {
            const std::wstring_view full(entry.szExeFile);
            const auto cut = full.find_last_of(L"\\/");
            const std::wstring_view name = cut == std::wstring_view::npos ? full : full.substr(cut + 1);
            return EqualsNoCaseW(name, wanted) || EqualsNoCaseW(full, wanted);
        });
    } catch (...) {
        return false;
    }
}

}  // namespace nelto
