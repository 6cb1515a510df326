// The user's desktop session for a test run under Wine.
//
// Wine's desktop process (explorer.exe /desktop) is started by the first program that needs a
// window and ends a second after the last program on the desktop has gone. Started anew it runs the
// HKCU Run entries, as a shell does at logon, and it keeps the open files of the program that
// started it: a test program starting it hands it CTest's output pipe, and CTest then waits for the
// desktop to close, which with other tests beside it can be minutes; a Run entry a test has laid out
// (the assistant's) starts a stray copy of that program.
//
// tools/wine-run --up starts this program detached from every open file; it opens the desktop and
// stays on it until the server ends (--down), so the desktop is started once per run, at a time no
// test has anything in the Run key, and holds none of the tests' files.
//
//   desktop_session.exe MARKER   open the desktop, create MARKER, stay
//   desktop_session.exe          open the desktop and end (what a test program does)
#include <windows.h>
#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The desktop window exists once the desktop process runs.
    if (!GetDesktopWindow()) return 1;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) return 0;
    HANDLE marker = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(argv);
    if (marker == INVALID_HANDLE_VALUE) return 2;
    CloseHandle(marker);
    // Nothing to do but be there; the messages of a thread without windows need no answer.
    for (;;) Sleep(INFINITE);
}
