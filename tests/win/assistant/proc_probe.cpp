// A small program for the process tests: writes its process id and command line (UTF-8, one line
// each) to the file named by its first argument, then stays until it is ended (at most 2 minutes).
#include <windows.h>

#include <string>

#include "common/win/handles.h"
#include "common/win/unicode.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::string text = std::to_string(GetCurrentProcessId()) + "\n" + nelto::Narrow(GetCommandLineW()) + "\n";
    // Written under another name and moved into place, so a reader never sees half of it.
    const std::wstring temp = std::wstring(argv[1]) + L".tmp";
    {
        nelto::UniqueFile file(
            CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return 3;
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return 4;
    }
    if (!MoveFileExW(temp.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING)) return 5;
    Sleep(120000);
    return 0;
}
