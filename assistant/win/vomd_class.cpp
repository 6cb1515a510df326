/*
 * Holds the process-wide caches behind the assistant's probes and answers them. The area code is
 * read once from the program folder. The area file is kept parsed in gSuperObj, and the size and
 * write time of a file that failed to parse are remembered so it is not read again until one of
 * them changes. A client counts as running when its info file names a pid whose process has the
 * expected executable name. For the withholding client, a command-line search at the caller's pace
 * stands in when its info file gives nothing. DetectRunningClients gathers one tick's answers into
 * a DetectionInput for DetectionTable and turns any exception into an empty result.
 */
#include "assistant/win/vomd_class.h"

#include <tlhelp32.h>

#include <cstdint>
#include <exception>
#include <optional>

#include "assistant/win/assistant_log.h"
#include "assistant/win/host_json.h"
#include "assistant/win/process_util.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/ini_file.h"
#include "common/win/registry.h"
#include "common/win/unicode.h"

namespace nelto {

std::string gAreCode;
TAreaSoftInf pubDataInfo;

namespace {

// The parsed area file, or nothing.
std::optional<Json> gSuperObj;
// Size and write time of an area file that did not parse: not read again until it changes.
struct FileStamp {
    ULONGLONG size = 0;
    FILETIME written{};
    bool operator==(const FileStamp& o) const {
        return size == o.size && written.dwLowDateTime == o.written.dwLowDateTime &&
               written.dwHighDateTime == o.written.dwHighDateTime;
    }
};
std::optional<FileStamp> gRejectedAreaFile;

// Nothing for a missing path or a directory; the size joins both 32-bit halves, so high 1 and low
// 16 give 4294967312 bytes.
std::optional<FileStamp> StampOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.written = data.ftLastWriteTime;
    return stamp;
}

// Parses the area file into gSuperObj; a file that does not parse leaves none.
void LoadAreaConfig() {
    const std::string path = AreaConfigFile();
    const std::optional<FileStamp> stamp = StampOf(path);
    // A missing file clears both the parse and the rejection, so a file that appears later is read
    // on the next call.
    if (!stamp) {
        gSuperObj.reset();
        gRejectedAreaFile.reset();
        return;
    }
    if (!gSuperObj && gRejectedAreaFile && *gRejectedAreaFile == *stamp) return;  // unchanged, still bad
    gSuperObj.reset();
    std::optional<std::string> bytes;
    // An oversize file is not read at all: bytes stays empty and the stamp is recorded as rejected
    // below.
    if (stamp->size <= kMaxAreaConfigBytes) bytes = ReadFileBounded(path, kMaxAreaConfigBytes);
    // The file is written in the ANSI code page; a character takes at most 3 bytes in UTF-8.
    if (bytes) gSuperObj = ParseAreaConfig(FromAnsi(*bytes), 3 * kMaxAreaConfigBytes);
    if (gSuperObj) {
        gRejectedAreaFile.reset();
    } else {
        // The next calls then return at the unchanged-and-bad check until the file's size or write
        // time changes.
        gRejectedAreaFile = stamp;
    }
}

}  // namespace

std::string AreaCodeOfFolder(const std::string& folder) {
    const std::string path = folder + kAreaIniName;
    if (!FileExists(path)) return kDefaultAreaCode;
    return AreaCodeFromValue(IniReadString(path, kAreaSection, kAreaKey));
}

std::string getAreaCode() {
    // Only an empty gAreCode triggers a read; after the first non-empty result, later changes to
    // the folder's file are not seen.
    if (gAreCode.empty()) gAreCode = AreaCodeOfFolder(ProgramFolder());
    return gAreCode;
}

bool GetREZAPidFromIni(const std::string& iniFile, int& filePid, std::string& sVer) {
    sVer.clear();
    const std::string path = GetWindowsDrivPath() + iniFile;
    // A missing file, or one without an [info] section, returns false before filePid is touched.
    if (!FileExists(path) || IniSectionKeys(path, kInfoSection).empty()) return false;
    filePid = InfoPidFromText(IniReadString(path, kInfoSection, "pid"));
    sVer = IniReadString(path, kInfoSection, "ver");
    // Text that is not an integer gives pid 0, which counts as no pid.
    return filePid != 0;
}

bool isTargetExeRuning(const std::string& sExeName, int filePid) {
    if (filePid <= 0) return false;
    const std::wstring name = Widen(ExtractFileName(sExeName));
    // ProcessRunsProgram gives nothing when the process cannot be asked; only then is the snapshot
    // walked, matching both id and executable name.
    if (const auto runs = ProcessRunsProgram(static_cast<DWORD>(filePid), name)) return *runs;
    return AnyProcess([&](const PROCESSENTRY32W& entry) {
        return entry.th32ProcessID == static_cast<DWORD>(filePid) && SameExeName(entry.szExeFile, name);
    });
}

bool TVomdClass::GetOtherExeRuned(const std::string& sIni, const std::string& sExeName) {
    int filePid = 0;
    std::string ver;
    // The version is read into a local and dropped; no process is queried when the file gives no
    // pid.
    return GetREZAPidFromIni(sIni, filePid, ver) && isTargetExeRuning(sExeName, filePid);
}

bool TVomdClass::GetREZAPidFromCmd(int& filePid) {
    // Without the debug privilege no command line reads as anything but empty, so nothing could
    // be found: the process list is not taken at all (the usual idle tick of an ordinary user).
    if (TProcessUtil::LacksDebugPrivilege()) return false;
    try {
        const std::wstring name = Widen(kRezaExe);
        DWORD hit = 0;
        const bool found = AnyProcess([&](const PROCESSENTRY32W& entry) {
            // The name check comes first, so command lines are read only for processes with the
            // client's executable name.
            if (entry.th32ProcessID == 0 || !SameExeName(entry.szExeFile, name)) return false;
            if (!HasRezaMarkers(TProcessUtil::GetProcessCmdLine(entry.th32ProcessID))) return false;
            hit = entry.th32ProcessID;
            return true;
        });
        // filePid is left as it was when nothing is found.
        if (found) filePid = static_cast<int>(hit);
        return found;
    } catch (const std::exception&) {
        return false;
    }
}

bool TVomdClass::isREZARun(int filePid) { return isTargetExeRuning(kRezaExe, filePid); }

bool TVomdClass::GetREZAPid(std::string& sVer, CommandLineSearchPace* pace) {
    int filePid = 0;
    bool found = GetREZAPidFromIni(kRezaInfoIni, filePid, sVer);
    // Without a pace the search runs every time; with one, only when Due says so, and Searched is
    // told whether it found anything.
    if (!found && (!pace || pace->Due())) {
        found = GetREZAPidFromCmd(filePid);
        if (pace) pace->Searched(found);
    }
    // Either source's pid is checked against a live process with the client's name, so an info
    // file naming an ended process yields false.
    return found && isREZARun(filePid);
}

TAreaSoftInf* TVomdClass::getAreaConfig(const std::string& sCurArea) {
    // Reset first, so every exit, the exception path included, leaves defaults rather than a
    // previous area's switches.
    pubDataInfo = TAreaSoftInf{};
    try {
        // exchange reads and clears the download thread's flag in one step, so a flag raised
        // meanwhile is not lost; a raised flag drops parse and stamp to force a reread.
        if (bisUpdaedAreaConfig.exchange(false)) {
            gSuperObj.reset();
            gRejectedAreaFile.reset();
        }
        if (!gSuperObj) LoadAreaConfig();
        if (gSuperObj) pubDataInfo = AreaSwitches(&*gSuperObj, sCurArea);
    } catch (const std::exception&) {  // out of memory while reading or parsing: no switches
        gSuperObj.reset();
        pubDataInfo = TAreaSoftInf{};
    }
    // The pointer is to the shared pubDataInfo, which the next call overwrites;
    // DetectRunningClients copies it at once.
    return &pubDataInfo;
}

void TVomdClass::ResetAreaConfigCache() {
    gSuperObj.reset();
    gRejectedAreaFile.reset();
}

bool TVomdClass::QanuExist() {
    DWORD id = 0;
    // Only whether a process is found matters; the id is dropped.
    return TProcessUtil::FindFirstProcess(kQanuExe, id);
}

bool TVomdClass::RimtalExist() {
    DWORD id = 0;
    return TProcessUtil::FindFirstProcess(kRimtalExe, id);
}

std::string FindRimtalExeByReg(const std::string& Pid, const std::string& sfile) {
    const std::string beside = ProgramFolder() + sfile;
    // An empty sfile skips the look beside the program.
    if (!sfile.empty() && FileExists(beside)) return beside;
    const std::string key = "Software\\Tarvesk\\" + Pid;
    std::string folder;
    // A missing or empty InstalledPath ends the search with an empty result.
    if (!RegistryReadString(HKEY_CURRENT_USER, key, "InstalledPath", folder) || folder.empty()) return {};
    std::string name;
    (void)RegistryReadString(HKEY_CURRENT_USER, key, "FileName", name);
    const std::string file = folder + name;
    return FileExists(file) ? file : std::string();
}

ClientDetection DetectRunningClients(CommandLineSearchPace& pace) {
    try {
        DetectionInput input;
        input.rezaFound = TVomdClass::GetREZAPid(input.rezaVersion, &pace);
        input.nbwdRunning = TVomdClass::GetOtherExeRuned(kNbwdInfoIni, kNbwdExe);
        input.qvsbRunning = TVomdClass::GetOtherExeRuned(kQvsbInfoIni, kQvsbExe);
        // The area switches are looked up only when the third client runs.
        if (input.qvsbRunning) input.qvsbArea = *TVomdClass::getAreaConfig(getAreaCode());
        return DetectionTable(input);
    } catch (const std::exception& e) {
        // Every exception is logged and a default ClientDetection returned, which keeps the
        // header's promise never to throw.
        epWriteLog(std::string("DetectRunningClients: ") + e.what());
        return {};
    }
}

}  // namespace nelto
