// Test helper: writes N lines to the daemon log of a given program path, as a second process
// beside the test does.
//   log_writer.exe EXE_PATH COUNT TAG START_EVENT
// Waits for the named manual-reset event START_EVENT, so that two writers start together, then
// writes the lines "TAG <i> ...." for i = 0 .. COUNT-1. Exit code 0, or 2 on a usage error.
#include <windows.h>

#include <string>

#include "common/daemon_log.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 2;
    const std::string exePath = nelto::Narrow(argv[1]);
    const int count = _wtoi(argv[2]);
    const std::string tag = nelto::Narrow(argv[3]);
    nelto::UniqueHandle start(OpenEventW(SYNCHRONIZE, FALSE, argv[4]));
    if (!start || count <= 0) return 2;
    WaitForSingleObject(start.get(), 30000);
    nelto::TDaemonLog log(exePath, [] {
        SYSTEMTIME st;
        GetLocalTime(&st);
        // One fixed month: the test reads one file whatever the date.
        return nelto::LogTime{2026, 5, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
    });
    for (int i = 0; i < count; ++i) log.writeDebugLog(tag + " " + std::to_string(i) + " " + std::string(4, '.'));
    return 0;
}
