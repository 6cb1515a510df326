// make bench, the assistant: with one tax client detected, after 60 s of running,
//   assistant_private_kb  the program's private memory (PrivateUsage) in KiB
//   assistant_tick_ms     its CPU time (kernel + user) over those 60 s divided by the 30 ticks
// The copy runs in a scratch folder with its configuration server on a closed port, as in tests.
// Under Wine another process's times stand still and its memory counters read as zero; the figures
// then come from the Linux process behind it (Z:\proc: RssAnon, utime + stime), found by its
// unique path.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "assistant/forms/main_form.h"
#include "tests/win/assistant/assistant_test_util.h"
#include "tests/win/assistant/tax_client.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"

namespace {

constexpr DWORD kRunMs = 60000;
constexpr double kTicks = 60000.0 / 2000.0;

double CpuMs(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return -1;
    const auto ms = [](FILETIME t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
}

// A file read to its end: the files under /proc state no size.
std::string ReadToEnd(const std::string& path) {
    nelto::UniqueFile file(CreateFileW(nelto::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    std::string text;
    if (!file) return text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

// Under Wine: the Linux process whose command line names program, through Z:\proc.
std::optional<std::string> LinuxProcess(const std::string& program) {
    WIN32_FIND_DATAW found;
    nelto::UniqueFind find(FindFirstFileW(L"Z:\\proc\\*", &found));
    if (!find) return std::nullopt;
    do {
        const std::string name = nelto::Narrow(found.cFileName);
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string folder = "Z:\\proc\\" + name + "\\";
        const std::string cmdline = ReadToEnd(folder + "cmdline");
        if (cmdline.find(program) == std::string::npos) continue;
        return folder;
    } while (FindNextFileW(find.get(), &found));
    return std::nullopt;
}

double LinuxCpuMs(const std::string& folder) {
    const std::string stat = ReadToEnd(folder + "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 10.0;  // USER_HZ 100
}

unsigned long long LinuxPrivateKb(const std::string& folder) {
    std::istringstream status(ReadToEnd(folder + "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) return std::stoull(line.substr(8));
    }
    return 0;
}

bool Shown(DWORD pid) {
    for (HWND w = FindWindowExW(nullptr, nullptr, nelto::kMainFormClass, nullptr); w;
         w = FindWindowExW(nullptr, w, nelto::kMainFormClass, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid && IsWindowVisible(w)) return true;
    }
    return false;
}

}  // namespace

int main() {
    using namespace nelto::test;
    ScopedRunValue run;
    ScopedServiceHost host(false);
    ScopedCommonFiles files({"qanuvomd.ini", "dkdjinfo.ini", "qvnbwdinfo.ini", "qvsbinfo.ini"});
    ScratchFolder folder;
    TaxClient client({"DeZazevozor.exe", "dkdjinfo.ini", "", {}});
    StartedProcess assistant("\"" + CopyAssistant(folder.path()) + "\"");
    if (!client.running() || !assistant.started() || !WaitUntil([&] { return Shown(assistant.id()); })) {
        std::fprintf(stderr, "assistant_bench: the button did not show for the client\n");
        return 1;
    }
    const std::string program = nelto::ExtractFileName(folder.path().substr(0, folder.path().size() - 1));
    // Wine answers another process's times with what its server last heard of them, which does not
    // move, and its memory counters with zero: there the Linux process tells.
    const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    const auto linux = underWine ? LinuxProcess(program) : std::nullopt;
    if (underWine && !linux) {
        std::fprintf(stderr, "assistant_bench: the assistant's Linux process was not found\n");
        return 1;
    }
    const auto cpu = [&] { return linux ? LinuxCpuMs(*linux) : CpuMs(assistant.handle()); };
    const double cpuBefore = cpu();
    Sleep(kRunMs);
    const double cpuAfter = cpu();
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof memory;
    if (cpuBefore < 0 || cpuAfter < 0 || !Shown(assistant.id()) ||
        !GetProcessMemoryInfo(assistant.handle(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
        std::fprintf(stderr, "assistant_bench: the running assistant could not be measured\n");
        return 1;
    }
    const unsigned long long privateKb =
        memory.PrivateUsage ? memory.PrivateUsage / 1024 : (linux ? LinuxPrivateKb(*linux) : 0);
    std::printf("assistant_private_kb: %llu\n", privateKb);
    std::printf("assistant_tick_ms: %.3f\n", (cpuAfter - cpuBefore) / kTicks);
    return 0;
}
