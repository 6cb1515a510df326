#pragma once
// The probes behind the floating button: the user's region code, which of the maker's tax clients
// run (their info files, the process table, the withholding client's command line), the region's
// switches for the third client from the downloaded area file, whether the two target programs
// run, and where an installed product's program lies. All cheap enough for the main window's
// 2-second tick: a process named by an info file is asked directly, the process list is walked
// only by the command-line search (at its pace) and where a process would not be asked, and the
// area file is parsed only when it changed.
//
// Threading: main thread only (the caches below are not locked); the area file's download thread
// only raises bisUpdaedAreaConfig.

#include <windows.h>

#include <string>

#include "assistant/detection_rules.h"

namespace nelto {

// The area code once computed (empty: not yet). Cleared only by tests.
extern std::string gAreCode;
// The switches returned by TVomdClass::getAreaConfig, overwritten by every call.
extern TAreaSoftInf pubDataInfo;

// The area code of "<folder>version.ini" (folder with a trailing backslash), read every time:
// [area] code padded and cut to 6 characters, "130000" when it is empty or missing or the file is.
std::string AreaCodeOfFolder(const std::string& folder);
// The area code of the program's own folder, computed once per process (gAreCode).
std::string getAreaCode();

// "<system drive>" + iniFile: when it has the section "info", filePid := [info] pid (0 when it is
// not an integer), sVer := [info] ver; true when filePid is not 0. Otherwise false, filePid kept.
// sVer is emptied first in every case.
bool GetREZAPidFromIni(const std::string& iniFile, int& filePid, std::string& sVer);

// Whether a process with the file-name part of sExeName (ignoring case) has the id filePid (a
// filePid of 0 or below never matches): the process is asked itself; the process list is walked
// only when it would not answer.
bool isTargetExeRuning(const std::string& sExeName, int filePid);

class TVomdClass {
public:
    TVomdClass() = delete;

    // The client whose info file sIni names a process id that belongs to a process sExeName.
    static bool GetOtherExeRuned(const std::string& sIni, const std::string& sExeName);

    // The withholding client: its info file's process id, or else the first "DeZazevozor.exe"
    // carrying both markers on its command line; true when that process is a "DeZazevozor.exe".
    // sVer comes from the info file only. With a pace, the command lines are searched only when
    // it says so.
    static bool GetREZAPid(std::string& sVer, CommandLineSearchPace* pace = nullptr);
    // The command-line search of GetREZAPid: true and filePid := the id of the first hit.
    static bool GetREZAPidFromCmd(int& filePid);
    // A "DeZazevozor.exe" runs with this id.
    static bool isREZARun(int filePid);

    // The switches of sCurArea for the third client from "<program folder>data\regionClient.dat",
    // kept parsed between calls and parsed again after a new download. Points to pubDataInfo.
    static TAreaSoftInf* getAreaConfig(const std::string& sCurArea);

    static bool QanuExist();
    static bool RimtalExist();

    // Forgets the parsed area file (tests).
    static void ResetAreaConfigCache();
};

// The program of an installed product: sfile beside this program when it is there, else
// InstalledPath + FileName of HKEY_CURRENT_USER\Software\Tarvesk\<Pid> when that file exists,
// else empty.
std::string FindRimtalExeByReg(const std::string& Pid, const std::string& sfile);

// One tick's probes through the detection table: channels, product codes and whether the button
// is shown; the command lines are searched at the tick's pace. Never throws.
ClientDetection DetectRunningClients(CommandLineSearchPace& pace);

}  // namespace nelto
