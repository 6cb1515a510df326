#pragma once
// The assistant's main window: the borderless, topmost tool window that floats the button and
// whose 2-second timer drives the program's periodic work.

#include <windows.h>

#include <string>

namespace nelto {

// Creates the main window (hidden until a tick shows it) and starts its timer. False when the
// window cannot be made; the program then has no main window and its message loop ends at once.
bool CreateMainForm(HINSTANCE instance);

// The main window, or nullptr before CreateMainForm.
HWND MainFormWindow();

// The assistant's settings file: "<system drive>\Tarvesk\Common\qanuvomd.ini".
std::string QanuVomdSettingsFile();

}  // namespace nelto
