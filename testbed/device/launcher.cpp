// Stand-in for the device's launcher "ZRMLauncher.exe": records how it was started in
// "ZRMLauncher.log" beside itself and exits. See README.md.

#include <windows.h>

#include <fstream>
#include <string>

#include "common/win/fs.h"
#include "common/win/unicode.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::string folder = nelto::ExtractFilePath(nelto::ModuleFileName(nullptr));
    wchar_t current[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const std::string show =
        (startup.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(startup.wShowWindow) : std::string("default");
    std::ofstream log(nelto::Widen(folder + "ZRMLauncher.log").c_str(), std::ios::binary | std::ios::app);
    log << "start\tcommandLine=" << nelto::Narrow(GetCommandLineW()) << "\tfolder=" << nelto::Narrow(current)
        << "\tshow=" << show << "\r\n";
    return 0;
}
