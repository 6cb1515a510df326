#pragma once
// Process operations of the assistant: finding a running program by its executable name, reading
// another process's command line, and starting a program or opening an address on a thread of its
// own so the caller never waits.

#include <windows.h>
#include <tlhelp32.h>

#include <functional>
#include <string>

#include "common/win/handles.h"
#include "common/win/processes.h"

namespace nelto {

// Whether an executable file name equals name, ignoring case.
bool SameExeName(const wchar_t* exe, const std::wstring& name);

class TProcessUtil {
public:
    TProcessUtil() = delete;

    // The first process in the process table whose executable file name equals the file-name part
    // of fileName (UTF-8), ignoring case. id is 0 when there is none.
    static bool FindFirstProcess(const std::string& fileName, DWORD& id);

    // Enables (or disables) the debug privilege in the own process token. True only when the
    // adjustment took effect: a user who does not hold the privilege gets false.
    static bool EnabledDebugPrivilege(bool enabled);
    // Whether the own token lacks the debug privilege altogether (not merely has it disabled): no
    // other process's command line can be read then. Asked once per process: a token never gains
    // a privilege (and one that lost it only makes the command-line reads come back empty).
    static bool LacksDebugPrivilege();

    // The command line of another process (UTF-8); empty when the debug privilege cannot be
    // enabled, the process cannot be opened or read, or it is of the other bitness.
    static std::string GetProcessCmdLine(DWORD processId);

    // On a background thread that ends by itself: sleeps delayMs, then opens fileName through the
    // shell (verb "open", cmdLine as parameters) when it names an existing file or starts with
    // "http"; otherwise does nothing. The caller returns at once and learns nothing.
    static void ShellInThread(const std::string& fileName, const std::string& cmdLine, int delayMs, int showCmd);

    // Whether ShellInThread would open fileName: an existing file, or a text starting with
    // "http" in any case.
    static bool ShellOpens(const std::string& fileName);
};

}  // namespace nelto
