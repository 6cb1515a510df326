// make bench, the assistant idle: a tax client ran and asked for the guidance bubble, then ended;
// the guide file is gone and the configuration server cannot be reached (the state a failed daily
// refresh of the guide left). Over the next 60 s, with no client running:
//   assistant_idle_wakeups_per_min   the times its threads were woken (Linux context switches)
//   assistant_idle_writes_per_hour   the files it wrote (its folders and the maker's common folder)
//   assistant_private_kb             its private memory at the end
//   assistant_tick_ms                its CPU time over the 60 s per 2 s tick
// and the same four figures, measured the same way over the same 60 s, of an empty Windows program
// with a hidden layered top-most window and a 2 s timer (tests/bench/idle_floor.cpp), as empty_*.
// Under Wine the figures include Wine's own share; only the difference speaks.
//
// Under Wine another process's times stand still and its memory counters read as zero; the figures
// then come from the Linux process behind it (Z:\proc: RssAnon, the run time of its threads as the
// scheduler counts it, their context switches), found by its unique path.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "assistant/forms/biz_hint_form.h"
#include "assistant/forms/main_form.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/assistant_test_util.h"
#include "tests/win/assistant/tax_client.h"
#include "tests/win/test_util.h"

namespace {

using namespace nelto;
using namespace nelto::test;

constexpr DWORD kRunMs = 60000;
constexpr double kTicks = kRunMs / 2000.0;
// Notifications of one file this close together are one write (a write is an open, a truncation,
// the data and a close).
constexpr DWORD kOneWriteMs = 200;

constexpr char kGuide[] = "{\"1001\":{\"data\":[{\"name\":\"a\",\"url\":\"http://127.0.0.1:1/a\"}]}}";

// A file read to its end: the files under /proc state no size.
std::string ReadToEnd(const std::string& path) {
    UniqueFile file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    std::string text;
    if (!file) return text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileW(Widen(folder + "*").c_str(), &found));
    if (!find) return names;
    do {
        const std::string name = Narrow(found.cFileName);
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) names.push_back(name);
    } while (FindNextFileW(find.get(), &found));
    return names;
}

// A process as measured: from outside through Windows, or under Wine through its Linux process.
class Measured {
public:
    Measured(HANDLE process, std::optional<std::string> linux) : process_(process), linux_(std::move(linux)) {}

    double CpuMs() const {
        if (linux_) {
            // The scheduler's own count of each thread's time, in nanoseconds: utime and stime
            // below are sampled at the kernel's tick, too coarse for a tick of a millisecond or
            // two. (A thread that ended is no longer listed; idle, the assistant's threads stay.)
            unsigned long long ns = 0;
            bool scheduled = false;
            for (const std::string& task : Entries(*linux_ + "task\\")) {
                std::istringstream schedstat(ReadToEnd(*linux_ + "task\\" + task + "\\schedstat"));
                unsigned long long run = 0;
                if (schedstat >> run) {
                    ns += run;
                    scheduled = true;
                }
            }
            if (scheduled) return static_cast<double>(ns) / 1e6;
            const std::string stat = ReadToEnd(*linux_ + "stat");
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
        FILETIME created, ended, kernel, user;
        if (!GetProcessTimes(process_, &created, &ended, &kernel, &user)) return -1;
        const auto ms = [](FILETIME t) {
            return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
                   1e4;
        };
        return ms(kernel) + ms(user);
    }

    unsigned long long PrivateKb() const {
        PROCESS_MEMORY_COUNTERS_EX memory = {};
        memory.cb = sizeof memory;
        if (GetProcessMemoryInfo(process_, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory) &&
            memory.PrivateUsage) {
            return memory.PrivateUsage / 1024;
        }
        if (!linux_) return 0;
        std::istringstream status(ReadToEnd(*linux_ + "status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("RssAnon:", 0) == 0) return std::stoull(line.substr(8));
        }
        return 0;
    }

    // Context switches of each thread (Linux only; empty elsewhere).
    std::map<std::string, unsigned long long> Switches() const {
        std::map<std::string, unsigned long long> switches;
        if (!linux_) return switches;
        for (const std::string& task : Entries(*linux_ + "task\\")) {
            std::istringstream status(ReadToEnd(*linux_ + "task\\" + task + "\\status"));
            unsigned long long n = 0;
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::stoull(line.substr(24));
                if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) n += std::stoull(line.substr(27));
            }
            switches[task] = n;
        }
        return switches;
    }

private:
    HANDLE process_;
    std::optional<std::string> linux_;
};

// Wakeups between two readings: threads gone in between are not counted, new ones from zero.
unsigned long long Wakeups(const std::map<std::string, unsigned long long>& before,
                           const std::map<std::string, unsigned long long>& after) {
    unsigned long long n = 0;
    for (const auto& [task, count] : after) {
        const auto was = before.find(task);
        n += count - (was == before.end() ? 0 : std::min(count, was->second));
    }
    return n;
}

// Under Wine: the Linux process whose command line names both texts, through Z:\proc.
std::optional<std::string> LinuxProcess(const std::string& folderName, const std::string& program) {
    for (const std::string& pid : Entries("Z:\\proc\\")) {
        const std::string folder = "Z:\\proc\\" + pid + "\\";
        const std::string cmdline = ReadToEnd(folder + "cmdline");
        if (cmdline.find(folderName) != std::string::npos && cmdline.find(program) != std::string::npos) return folder;
    }
    return std::nullopt;
}

// Counts the writes into some folders (each watched without its subfolders).
class WriteCounter {
public:
    explicit WriteCounter(const std::vector<std::string>& folders) {
        for (const std::string& folder : folders) {
            auto watch = std::make_unique<Watch>();
            watch->folder = folder;
            watch->dir.reset(CreateFileW(Widen(folder).c_str(), FILE_LIST_DIRECTORY,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
            watch->done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!watch->dir || !watch->done) {
                std::fprintf(stderr, "assistant_bench: cannot watch %s\n", folder.c_str());
                ok_ = false;
                continue;
            }
            if (!Arm(*watch)) ok_ = false;
            watches_.push_back(std::move(watch));
        }
    }
    ~WriteCounter() {
        for (auto& watch : watches_) {
            CancelIo(watch->dir.get());
            DWORD ignored = 0;
            GetOverlappedResult(watch->dir.get(), &watch->overlapped, &ignored, TRUE);
        }
    }
    bool ok() const { return ok_; }

    // Takes notifications until the deadline (a tick count).
    void Collect(DWORD until) {
        std::vector<HANDLE> events;
        for (auto& watch : watches_) events.push_back(watch->done.get());
        for (;;) {
            const DWORD now = GetTickCount();
            if (static_cast<LONG>(until - now) <= 0) return;
            const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, until - now);
            if (r >= WAIT_OBJECT_0 + events.size()) continue;
            Watch& watch = *watches_[r - WAIT_OBJECT_0];
            DWORD bytes = 0;
            if (GetOverlappedResult(watch.dir.get(), &watch.overlapped, &bytes, FALSE)) Take(watch, bytes);
            if (!Arm(watch)) return;
        }
    }
    unsigned long long Writes() const { return writes_; }
    const std::map<std::string, unsigned long long>& PerFile() const { return perFile_; }

private:
    struct Watch {
        std::string folder;
        UniqueFile dir;
        UniqueHandle done;
        OVERLAPPED overlapped = {};
        alignas(DWORD) BYTE buffer[16384] = {};
    };

    bool Arm(Watch& watch) {
        ResetEvent(watch.done.get());
        watch.overlapped = {};
        watch.overlapped.hEvent = watch.done.get();
        return ReadDirectoryChangesW(watch.dir.get(), watch.buffer, sizeof watch.buffer, FALSE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                         FILE_NOTIFY_CHANGE_LAST_WRITE,
                                     nullptr, &watch.overlapped, nullptr) != FALSE;
    }

    void Take(const Watch& watch, DWORD bytes) {
        const DWORD now = GetTickCount();
        for (DWORD at = 0; bytes != 0 && at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(watch.buffer + at);
            if (info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_MODIFIED ||
                info->Action == FILE_ACTION_RENAMED_NEW_NAME) {
                const std::string name =
                    watch.folder + Narrow(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
                const auto last = lastSeen_.find(name);
                if (last == lastSeen_.end() || now - last->second > kOneWriteMs) {
                    ++writes_;
                    ++perFile_[name];
                }
                lastSeen_[name] = now;
            }
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }

    std::vector<std::unique_ptr<Watch>> watches_;
    std::map<std::string, DWORD> lastSeen_;
    std::map<std::string, unsigned long long> perFile_;
    unsigned long long writes_ = 0;
    bool ok_ = true;
};

bool Shown(DWORD pid, const wchar_t* className) {
    const HWND window = FindProcessWindow(pid, className);
    return window && IsWindowVisible(window);
}

struct Figures {
    double wakeupsPerMin = 0;
    double writesPerHour = 0;
    unsigned long long privateKb = 0;
    double tickMs = 0;
};

void Print(const char* who, const Figures& f) {
    std::printf("%s_idle_wakeups_per_min: %.0f\n", who, f.wakeupsPerMin);
    std::printf("%s_idle_writes_per_hour: %.0f\n", who, f.writesPerHour);
    std::printf("%s_private_kb: %llu\n", who, f.privateKb);
    std::printf("%s_tick_ms: %.3f\n", who, f.tickMs);
}

}  // namespace

int main() {
    ScopedRunValue run;
    ScopedServiceHost host(false);
    ScopedCommonFiles files({"qanuvomd.ini", "dkdjinfo.ini", "qvnbwdinfo.ini", "qvsbinfo.ini",
                             "Data\\QV_SHOW_BIZ_HINT.dat"});
    if (!ForceDirectories(ScopedCommonFiles::Folder() + "Data\\")) return 1;
    WriteButtonSettings(QanuVomdSettingsFile(), 300, 500);
    ScratchFolder folder;
    const std::string app = folder.path() + "app\\";
    const std::string floorFolder = folder.path() + "floor\\";
    if (!ForceDirectories(app + "data") || !ForceDirectories(app + "Temp") || !ForceDirectories(floorFolder)) return 1;
    WriteBytes(app + "data\\bizJson.dat", kGuide);
    StartedProcess assistant("\"" + CopyAssistant(app) + "\"");
    // The bubble's request is a signal: the program waits for it once its window is made.
    if (!assistant.started() || !WaitUntil([&] { return FindProcessWindow(assistant.id(), kMainFormClass) != nullptr; })) {
        std::fprintf(stderr, "assistant_bench: the assistant did not start\n");
        return 1;
    }
    Sleep(1000);
    {
        TaxClient client({"DeZazevozor.exe", "dkdjinfo.ini", "", {}},
                         BizHintRequest{"{\"menuCode\":\"1001\",\"entType\":\"1\",\"softVer\":\"3.0\"}", false});
        if (!client.running() || !WaitUntil([&] { return Shown(assistant.id(), kMainFormClass); }) ||
            !WaitUntil([&] { return Shown(assistant.id(), kBizHintFormClass); })) {
            std::fprintf(stderr, "assistant_bench: the button and the bubble did not show for the client\n");
            return 1;
        }
    }
    if (!WaitUntil([&] { return !Shown(assistant.id(), kMainFormClass); })) {
        std::fprintf(stderr, "assistant_bench: the button stayed after the client ended\n");
        return 1;
    }
    DeleteFileW(Widen(app + "data\\bizJson.dat").c_str());

    const std::string floorPath = floorFolder + "idle_floor.exe";
    if (!CopyFileW(Widen(ProgramFolder() + "idle_floor.exe").c_str(), Widen(floorPath).c_str(), FALSE)) return 1;
    StartedProcess floor("\"" + floorPath + "\"");
    Sleep(4000);  // both settled: the floor's window made, the assistant two ticks into its idle

    const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    // The scratch folder's name is unique to this run.
    const std::string scratchName = ExtractFileName(folder.path().substr(0, folder.path().size() - 1));
    const auto linuxOf = [&](const char* program) {
        return underWine ? LinuxProcess(scratchName, program) : std::nullopt;
    };
    const Measured measured[] = {{assistant.handle(), linuxOf("qanuVomd.exe")}, {floor.handle(), linuxOf("idle_floor.exe")}};
    if (underWine && (!linuxOf("qanuVomd.exe") || !linuxOf("idle_floor.exe"))) {
        std::fprintf(stderr, "assistant_bench: the Linux processes were not found\n");
        return 1;
    }
    WriteCounter assistantWrites({app, app + "data\\", app + "Temp\\", ScopedCommonFiles::Folder(),
                                  ScopedCommonFiles::Folder() + "Data\\"});
    WriteCounter floorWrites({floorFolder});
    if (!assistantWrites.ok() || !floorWrites.ok()) return 1;

    double cpuBefore[2], cpuAfter[2];
    std::map<std::string, unsigned long long> switchesBefore[2], switchesAfter[2];
    for (int i = 0; i < 2; ++i) {
        cpuBefore[i] = measured[i].CpuMs();
        switchesBefore[i] = measured[i].Switches();
    }
    const DWORD end = GetTickCount() + kRunMs;
    assistantWrites.Collect(end);
    floorWrites.Collect(end);
    Figures figures[2];
    for (int i = 0; i < 2; ++i) {
        cpuAfter[i] = measured[i].CpuMs();
        switchesAfter[i] = measured[i].Switches();
        if (cpuBefore[i] < 0 || cpuAfter[i] < 0) {
            std::fprintf(stderr, "assistant_bench: a process could not be measured\n");
            return 1;
        }
        figures[i].wakeupsPerMin = static_cast<double>(Wakeups(switchesBefore[i], switchesAfter[i])) * 60000.0 / kRunMs;
        figures[i].privateKb = measured[i].PrivateKb();
        figures[i].tickMs = (cpuAfter[i] - cpuBefore[i]) / kTicks;
    }
    figures[0].writesPerHour = static_cast<double>(assistantWrites.Writes()) * 3600000.0 / kRunMs;
    figures[1].writesPerHour = static_cast<double>(floorWrites.Writes()) * 3600000.0 / kRunMs;
    if (Shown(assistant.id(), kMainFormClass) || assistant.WaitForExit(0) || floor.WaitForExit(0)) {
        std::fprintf(stderr, "assistant_bench: the programs did not stay idle\n");
        return 1;
    }
    for (const auto& [file, n] : assistantWrites.PerFile()) std::fprintf(stderr, "written %llux: %s\n", n, file.c_str());
    Print("assistant", figures[0]);
    Print("empty", figures[1]);
    return 0;
}
