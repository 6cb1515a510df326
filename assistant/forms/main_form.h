#pragma once
// The assistant's main window: the borderless, topmost tool window that floats the button while
// one of the tax clients runs, and whose 2-second timer drives the program's periodic work. It
// never takes the focus and has no taskbar button; the user drags it anywhere and its position is
// kept in the settings file.

#include <windows.h>

#include <string>

namespace nelto {

// Private messages of the main window.
inline constexpr UINT WM_VOMD_HIDE_FIRST = WM_USER + 100;   // 1124: hide after the very first show
inline constexpr UINT WM_VOMD_OPEN = WM_USER + 101;         // 1125: the button was clicked
inline constexpr UINT WM_VOMD_SHOW_BIZ_HINT = WM_USER + 102;  // 1126: LParam the data's size in bytes
inline constexpr UINT WM_VOMD_USER_URL = WM_USER + 103;     // 1127

// The named events of the guidance bubble.
inline constexpr char kShowBizHintEvent[] = "QV_SHOW_BIZ_HINT";
inline constexpr char kHideBizHintEvent[] = "QV_HIDE_BIZ_HINT";

// The window class of the main window.
inline constexpr wchar_t kMainFormClass[] = L"TfrmMain";

// Creates the main window (shown once and hidden again at once: it stays invisible until a tick
// detects a client) and starts its timer. False when the window cannot be made; the program then
// has no main window and its message loop ends at once.
bool CreateMainForm(HINSTANCE instance);

// The main window, or nullptr before CreateMainForm.
HWND MainFormWindow();

// Stops the main window's timer and hides the window (and the bubble): nothing periodic runs any
// more. Used when the program is about to end.
void StopMainForm();

// Closes the main window; the program's message loop then ends.
void CloseMainForm();

// What the program does at its end, whichever way it ends (the message loop's end, the user
// logging off), once: waits for the tracking library to finish the last records and finalises it
// before it is unloaded, waits a little for configuration fetches still running, and lets the
// service host library go.
void FinishProgram();

// Sees every message the program's loop dispatches: a left-button press anywhere in the program
// restarts the drag delay.
void ApplicationEvents1Message(const MSG& msg);

// The assistant's settings file: "<system drive>\Tarvesk\Common\qanuvomd.ini".
std::string QanuVomdSettingsFile();

// Writes sData (UTF-8) as the event's data file "<EventDataFolder()><evName>.dat" in the ANSI code
// page, every line ended by CR LF; the folder is created when missing. False when the file could
// not be written whole.
bool SaveContent(const std::string& evName, const std::string& sData);

// Signals the named auto-reset event EventID (created when missing), logging the name with the
// suffix "evt". The handle is kept until the next call, so the event outlives the call.
void SendEvent(const std::string& EventID);

// Whether the guidance bubble was left open (read from "[close] kill" at start, set while it shows).
bool Flastkill();
void SetFlastkill(bool open);

// The button's rectangle on the screen: the window's left and top and the normal picture's size.
RECT GetBtnRect();

}  // namespace nelto
