// The exchange folder of the plug-in and the worker, and the worker's trial run.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "check/win/probes.h"
#include "common/exchange.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/ini_file.h"
#include "common/win/unicode.h"

namespace nelto::check {
namespace {

constexpr char kWorkerExe[] = "Httpd.Nelto.exe";
// The worker's trial: the version query without a client folder. It reads the request, finds no
// folder in it, answers "10009901" and ends; it neither locates the client nor touches the device.
constexpr char kTrialSection[] = "15";
constexpr char kTrialRequest[] = "{}";
constexpr DWORD kTrialWaitMs = 60000;

// An existing file can be opened for writing: opened and closed again, nothing written. A file with
// the read-only attribute is not: Windows refuses every write to it (WritePrivateProfileString
// too), also where the file system below does not say so itself (Wine run by root).
bool FileWritable(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    UniqueFile file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
}

// A file can be made in the folder: one made there with FILE_FLAG_DELETE_ON_CLOSE, which the system
// removes when it is closed; nothing stays.
bool FolderWritable(const std::string& folder) {
    const std::string probe = folder + "NeltoCheck-" + std::to_string(GetCurrentProcessId()) + ".probe";
    UniqueFile file(CreateFileW(Widen(probe).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return static_cast<bool>(file);
}

std::uint64_t FileTimeValue(const FILETIME& time) {
    return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// Bytes of the files in a folder, depth first; links are not entered.
std::uint64_t FolderBytes(const std::string& folder, int depth = 0) {
    std::uint64_t bytes = 0;
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileW(Widen(folder + "*").c_str(), &data));
    if (!find) return 0;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (depth < 8) bytes += FolderBytes(folder + Narrow(name) + "\\", depth + 1);
        } else {
            bytes += static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
        }
    } while (FindNextFileW(find.get(), &data));
    return bytes;
}

// The latest write time of a request folder: the folder's own and its files' (a run writes its
// response into the folder while it lasts).
std::uint64_t LastWrite(const std::string& folder, const WIN32_FIND_DATAW& own) {
    std::uint64_t latest = FileTimeValue(own.ftLastWriteTime);
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileW(Widen(folder + "*").c_str(), &data));
    if (!find) return latest;
    do {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") latest = std::max(latest, FileTimeValue(data.ftLastWriteTime));
    } while (FindNextFileW(find.get(), &data));
    return latest;
}

}  // namespace

ExchangeFacts ProbeExchange(const std::string& serviceFolder, bool cleanTemp) {
    ExchangeFacts facts;
    facts.serviceFolder = serviceFolder;
    facts.cleanRequested = cleanTemp;
    if (serviceFolder.empty()) return facts;
    const std::string ini = serviceFolder + "NeltoParam.ini";
    facts.iniPresent = FileExists(ini);
    facts.iniWritable = facts.iniPresent && FileWritable(ini);
    facts.folderWritable = FolderWritable(serviceFolder);
    const std::string temp = serviceFolder + "Temp\\";
    facts.tempPresent = DirectoryExists(temp);
    facts.tempWritable = facts.tempPresent && FolderWritable(temp);
    if (!facts.tempPresent) return facts;
    const std::uint64_t now = FileTimeNow();
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileW(Widen(temp + "{*").c_str(), &data));
    if (!find) return facts;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        const std::string name = Narrow(data.cFileName);
        if (!IsRequestFolderName(name)) continue;
        const std::string folder = temp + name + "\\";
        const bool stale = IsStaleRequestFolder(name, LastWrite(folder, data), now);
        // Removed only when asked and older than a day: a run of the plug-in lasts at most its
        // time-out, so no run still uses such a folder; today's folders stay whatever their state.
        if (cleanTemp && stale && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && DeleteFolderTree(folder)) {
            ++facts.cleaned;
            continue;
        }
        ++facts.leftovers;
        facts.staleLeftovers += stale;
        facts.leftoverBytes += FolderBytes(folder);
    } while (FindNextFileW(find.get(), &data));
    return facts;
}

WorkerFacts ProbeWorker(const std::string& serviceFolder) {
    WorkerFacts facts;
    facts.present = !serviceFolder.empty() && FileExists(serviceFolder + kWorkerExe);
    if (!facts.present) return facts;
    // The worker runs from a copy in a scratch folder with an exchange of its own there: the
    // service folder's exchange stays untouched, and the run cannot meet one of the plug-in's.
    ScratchDir scratch;
    if (scratch.path().empty()) {
        facts.startError = "无法建立临时目录";
        return facts;
    }
    const std::string worker = scratch.path() + kWorkerExe;
    if (!CopyFileW(Widen(serviceFolder + kWorkerExe).c_str(), Widen(worker).c_str(), TRUE)) {
        facts.startError = "无法复制到临时目录，系统错误 " + std::to_string(GetLastError());
        return facts;
    }
    const std::string requestFolder = WriteRequestFiles(scratch.path(), kTrialSection, kTrialRequest);
    if (requestFolder.empty()) {
        facts.startError = "无法在临时目录写请求";
        return facts;
    }
    const ChildRun run = RunChild("\"" + worker + "\" " + kTrialSection, scratch.path(), kTrialWaitMs);
    facts.started = run.started;
    if (!run.started) {
        facts.startError = "系统错误 " + std::to_string(run.error);
        return facts;
    }
    facts.ended = run.ended;
    facts.milliseconds = run.milliseconds;
    // The result as the plug-in finds it, read here without the plug-in's reader, which logs.
    const std::string responseFile = IniReadString(scratch.path() + "NeltoParam.ini", kTrialSection, "outParam");
    Json envelope;
    facts.answered = !responseFile.empty() && IsSameFile(ExtractFilePath(responseFile), requestFolder) &&
                     ReadRequestFile(responseFile, envelope);
    if (facts.answered) facts.messageCode = JsonText(envelope, "messageCode");
    return facts;
}

}  // namespace nelto::check
